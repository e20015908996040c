// Thread exits on Windows: a TLS callback of the module and a TLS slot; see
// ThreadExit.h. The callback sits in .CRT$XLB, ahead of the C runtime's and the
// thread library's own (.CRT$XLC and after), so the engine's per-thread state is
// still there when it runs.
#include <windows.h>

#include <atomic>
#include <new>

#include "platform/ThreadExit.h"

#if defined(__GLIBCXX__)
// The C++ runtime's buffer for exceptions thrown when memory is out, which it frees
// only on request.
namespace __gnu_cxx {
void __freeres();
}  // namespace __gnu_cxx
#endif

namespace trellis {

namespace {

const DWORD CallSlot = TlsAlloc();
const DWORD StateSlot = TlsAlloc();
std::atomic<bool> Unloading{false};

void NTAPI OnThreadEvent(PVOID, DWORD reason, PVOID) {
  if (reason == DLL_THREAD_DETACH && CallSlot != TLS_OUT_OF_INDEXES) {
    const auto call = reinterpret_cast<TThreadExitCall>(TlsGetValue(CallSlot));
    if (call) {
      TlsSetValue(CallSlot, nullptr);
      call();
    }
  }
  // A library freed, or ended with the process: no thread runs its code again (a
  // program's own module is told so only after its static objects are gone). The
  // C++ runtime is linked into the module, so its buffer would otherwise be left
  // behind by every unloading.
  if (reason == DLL_PROCESS_DETACH) {
    Unloading = true;
    if (CallSlot != TLS_OUT_OF_INDEXES) TlsFree(CallSlot);
    if (StateSlot != TLS_OUT_OF_INDEXES) TlsFree(StateSlot);
#if defined(__GLIBCXX__)
    __gnu_cxx::__freeres();
#endif
  }
}

// The loader finds the callback through the image's TLS directory, which the C
// runtime provides; `used` keeps the pointer, which nothing in the code names.
[[gnu::section(".CRT$XLB"), gnu::used]] const PIMAGE_TLS_CALLBACK ThreadExitCallback = OnThreadEvent;

}  // namespace

void CallAtThreadExit(TThreadExitCall call) {
  if (CallSlot == TLS_OUT_OF_INDEXES || !TlsSetValue(CallSlot, reinterpret_cast<LPVOID>(call))) throw std::bad_alloc();
}

bool ModuleUnloading() noexcept { return Unloading; }

void* ThreadSlot() noexcept { return StateSlot == TLS_OUT_OF_INDEXES ? nullptr : TlsGetValue(StateSlot); }

bool SetThreadSlot(void* value) noexcept { return StateSlot != TLS_OUT_OF_INDEXES && TlsSetValue(StateSlot, value); }

}  // namespace trellis
