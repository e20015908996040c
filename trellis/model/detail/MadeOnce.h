// TMadeOnce: a global object made on first use and never destroyed, for the engine's
// shared stores that values released during static destruction still reach.
//
// It is made under an atomic flag, not as a function's local static: the thread-safe
// start of a local static goes through the thread library's once-only call, which on
// Windows (MinGW's thread library, linked into the plug-in) takes a TLS index that no
// unloading of the library gives back, so that a host loading the plug-in about a
// thousand times runs out of them. The flag and the storage are initialised as
// constants, before any code runs.
#pragma once

#include <atomic>
#include <new>
#include <thread>

namespace trellis::detail {

template <class T>
class TMadeOnce {
 public:
  constexpr TMadeOnce() noexcept = default;
  TMadeOnce(const TMadeOnce&) = delete;
  TMadeOnce& operator=(const TMadeOnce&) = delete;

  T& Get() {
    if (State.load(std::memory_order_acquire) != Made) {
      int expected = NotMade;
      if (State.compare_exchange_strong(expected, Making, std::memory_order_acquire)) {
        new (Storage) T();
        State.store(Made, std::memory_order_release);
      }
      while (State.load(std::memory_order_acquire) != Made) std::this_thread::yield();
    }
    return *std::launder(reinterpret_cast<T*>(Storage));
  }

 private:
  static constexpr int NotMade = 0, Making = 1, Made = 2;
  alignas(T) unsigned char Storage[sizeof(T)] = {};
  std::atomic<int> State{NotMade};
};

}  // namespace trellis::detail
