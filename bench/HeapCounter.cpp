// The malloc family of the benchmark program: forwards to the C library and feeds
// the figures of an open THeapScope. Block sizes come from malloc_usable_size, so
// they include the allocator's rounding, the same way for every library. The aligned
// forms count too: our document arenas take their chunks through them.
#include "HeapCounter.h"

#include <malloc.h>

#include <cerrno>
#include <cstddef>
#include <unordered_set>

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
void __libc_free(void* block);
void* __libc_memalign(std::size_t alignment, std::size_t size);
}

namespace {

// Single-threaded by design: Google Benchmark runs each case on the main thread.
bool Counting = false;
bench::THeapFigures Counted;

// Blocks handed out inside the scope, so that only they are subtracted when freed.
// The set allocates through the C library directly, outside the count.
template <class T>
struct TRawAllocator {
  using value_type = T;
  TRawAllocator() = default;
  template <class U>
  TRawAllocator(const TRawAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) { return static_cast<T*>(__libc_malloc(n * sizeof(T))); }
  void deallocate(T* p, std::size_t) noexcept { __libc_free(p); }
  friend bool operator==(const TRawAllocator&, const TRawAllocator&) = default;
};
using TBlockSet = std::unordered_set<void*, std::hash<void*>, std::equal_to<void*>, TRawAllocator<void*>>;
TBlockSet* ScopeBlocks = nullptr;

void NoteAllocated(void* block) {
  if (!block) return;
  Counting = false;  // the set's own growth must not recurse into the count
  ScopeBlocks->insert(block);
  Counting = true;
  ++Counted.Allocations;
  Counted.LiveBytes += static_cast<std::int64_t>(malloc_usable_size(block));
  if (Counted.LiveBytes > Counted.PeakBytes) Counted.PeakBytes = Counted.LiveBytes;
}

void NoteFreed(void* block) {
  if (!block) return;
  Counting = false;
  const bool ours = ScopeBlocks->erase(block) != 0;
  Counting = true;
  if (ours) Counted.LiveBytes -= static_cast<std::int64_t>(malloc_usable_size(block));
}

}  // namespace

extern "C" {

void* malloc(std::size_t size) {
  void* block = __libc_malloc(size);
  if (Counting) NoteAllocated(block);
  return block;
}

void* calloc(std::size_t count, std::size_t size) {
  void* block = __libc_calloc(count, size);
  if (Counting) NoteAllocated(block);
  return block;
}

void* realloc(void* block, std::size_t size) {
  if (!Counting) return __libc_realloc(block, size);
  NoteFreed(block);
  void* moved = __libc_realloc(block, size);
  NoteAllocated(moved);
  return moved;
}

// The aligned forms, which the C++ library's aligned operator new calls.
void* memalign(std::size_t alignment, std::size_t size) {
  void* block = __libc_memalign(alignment, size);
  if (Counting) NoteAllocated(block);
  return block;
}

void* aligned_alloc(std::size_t alignment, std::size_t size) { return memalign(alignment, size); }

int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
  void* block = memalign(alignment, size);
  if (!block) return ENOMEM;
  *out = block;
  return 0;
}

void free(void* block) {
  if (Counting) NoteFreed(block);
  __libc_free(block);
}

}  // extern "C"

namespace bench {

THeapScope::THeapScope() {
  ScopeBlocks = new (__libc_malloc(sizeof(TBlockSet))) TBlockSet();
  Counted = {};
  Counting = true;
}

THeapScope::~THeapScope() {
  Counting = false;
  ScopeBlocks->~TBlockSet();
  __libc_free(ScopeBlocks);
  ScopeBlocks = nullptr;
}

THeapFigures THeapScope::Figures() const { return Counted; }

}  // namespace bench
