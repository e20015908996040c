// Heap accounting for the benchmark program. The program defines the C library's
// malloc family itself and forwards to the C library's own entries; while a
// THeapScope is open, every call is counted and live and peak bytes are tracked.
// operator new reaches malloc too, so every library measured here is seen alike.
// Outside a scope the hooks only forward, so timed loops pay one branch.
#pragma once

#include <cstdint>

namespace bench {

struct THeapFigures {
  std::int64_t Allocations = 0;  // malloc, calloc and realloc calls
  std::int64_t PeakBytes = 0;    // highest live total since the scope opened
  std::int64_t LiveBytes = 0;    // live total now, relative to the scope's start
};

// One measurement window; scopes do not nest. Blocks allocated before the scope
// and freed inside it are not subtracted, so the figures never go below zero.
class THeapScope {
 public:
  THeapScope();
  ~THeapScope();
  THeapScope(const THeapScope&) = delete;
  THeapScope& operator=(const THeapScope&) = delete;

  THeapFigures Figures() const;
};

}  // namespace bench
