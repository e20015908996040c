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

constinit TThreadWord CallSlot;
std::atomic<bool> Unloading{false};

void NTAPI OnThreadEvent(PVOID, DWORD reason, PVOID) {
  if (reason == DLL_THREAD_DETACH) {
    const auto call = reinterpret_cast<TThreadExitCall>(CallSlot.Get());
    if (call) {
      CallSlot.Set(0);
      call();
    }
  }
  // A library freed, or ended with the process: no thread runs its code again (a
  // program's own module is told so only after its static objects are gone). The
  // C++ runtime is linked into the module, so its buffer would otherwise be left
  // behind by every unloading.
  if (reason == DLL_PROCESS_DETACH) {
    Unloading = true;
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
  if (!CallSlot.Set(reinterpret_cast<std::uintptr_t>(call))) throw std::bad_alloc();
}

bool ModuleUnloading() noexcept { return Unloading; }

TThreadWord::~TThreadWord() {
  const unsigned long taken = Taken.exchange(Gone);
  if (taken != None && taken != Gone) TlsFree(taken - 1);
}

unsigned long TThreadWord::Slot() noexcept {
  unsigned long taken = Taken.load(std::memory_order_acquire);
  if (taken != None) return taken;
  const DWORD index = TlsAlloc();
  if (index == TLS_OUT_OF_INDEXES) return None;
  if (Taken.compare_exchange_strong(taken, index + 1, std::memory_order_acq_rel)) return index + 1;
  TlsFree(index);  // another thread took one first
  return taken;
}

std::uintptr_t TThreadWord::Get() noexcept {
  const unsigned long slot = Slot();
  return slot == None || slot == Gone ? 0 : reinterpret_cast<std::uintptr_t>(TlsGetValue(slot - 1));
}

bool TThreadWord::Set(std::uintptr_t value) noexcept {
  const unsigned long slot = Slot();
  return slot != None && slot != Gone && TlsSetValue(slot - 1, reinterpret_cast<LPVOID>(value));
}

}  // namespace trellis
