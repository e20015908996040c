// TLatch, a single-use countdown for tests that line threads up, as std::latch does,
// but on a mutex and a condition variable. libstdc++ 12's std::latch waits through
// its atomic-wait proxy on MinGW-w64, which can miss a wake-up and leave the waiters
// asleep for good (seen as a hang under Wine); the mutex and the condition variable
// do not. Owned by the test that makes it; the threads borrow it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace trellis::testing_support {

class TLatch {
 public:
  explicit TLatch(std::ptrdiff_t count) : Count(count) {}

  void CountDown() {
    const std::lock_guard<std::mutex> hold(Lock);
    if (--Count == 0) Opened.notify_all();
  }

  void Wait() {
    std::unique_lock<std::mutex> hold(Lock);
    Opened.wait(hold, [this] { return Count <= 0; });
  }

 private:
  std::mutex Lock;
  std::condition_variable Opened;
  std::ptrdiff_t Count;
};

}  // namespace trellis::testing_support
