// Thread exits on POSIX: a thread_local object's destructor; see ThreadExit.h.
#include <thread>

#include "platform/ThreadExit.h"

namespace trellis {

namespace {

const std::thread::id LoadingThread = std::this_thread::get_id();

struct TExitCall {
  TThreadExitCall Call = nullptr;
  TExitCall() noexcept = default;
  TExitCall(const TExitCall&) = delete;
  TExitCall& operator=(const TExitCall&) = delete;
  ~TExitCall() {
    if (Call) Call();
  }
};

}  // namespace

void CallAtThreadExit(TThreadExitCall call) {
  if (std::this_thread::get_id() == LoadingThread) return;
  thread_local TExitCall exitCall;
  exitCall.Call = call;
}

bool ModuleUnloading() noexcept { return false; }

}  // namespace trellis
