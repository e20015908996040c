// The end of threads as the engine's node pool needs it: a callback run on a thread
// as it ends, for as long as the module that holds the engine is loaded, and whether
// the module is going away with other threads still running.
//
// POSIX: a thread_local object whose destructor makes the call. The system keeps a
// module loaded while a thread holding such an object runs, so the call's code is
// still there when it comes. The thread that loaded the module is not watched: its
// exit ends the process, and a pending call would keep the module from unloading.
// Windows: a TLS callback of the module (DLL_THREAD_DETACH) and a TLS slot marking
// the threads that asked. The loader calls a module only while it is loaded, so a
// thread alive across FreeLibrary ends without the call, and nothing pins the module
// (a thread_local destructor would, and the thread would then unload the module from
// its own exit and never end).
#pragma once

#include <atomic>
#include <cstdint>

namespace trellis {

using TThreadExitCall = void (*)() noexcept;

// Arranges that `call` runs on the calling thread when it ends (one call per module;
// asking again replaces it). Raises std::bad_alloc when it cannot be arranged.
void CallAtThreadExit(TThreadExitCall call);

// True once the module is being unloaded for good (Windows: DLL_PROCESS_DETACH of a
// library), when no thread runs the module's code again; a thread still running then
// has left its per-thread state behind for good. Always false on POSIX, where a
// watched thread keeps the module loaded.
bool ModuleUnloading() noexcept;

#if defined(_WIN32)
// Windows: per-thread state lives in TLS slots of the module, not in C++ thread_local
// storage. That storage is the runtime's emulation, which takes an index of the
// thread library on each loading and never gives it back (about a thousand loadings
// exhaust the process's TLS indexes), and leaves every thread's copy behind when
// the library goes.
#define TRELLIS_THREAD_STATE_IN_SLOT 1

// One word of per-thread state, 0 until set, in a TLS slot taken on first use and
// given back when the module goes (after which it reads 0 and takes nothing).
// Initialised as a constant, so it works from any static initialiser.
class TThreadWord {
 public:
  constexpr TThreadWord() noexcept = default;
  ~TThreadWord();
  TThreadWord(const TThreadWord&) = delete;
  TThreadWord& operator=(const TThreadWord&) = delete;

  std::uintptr_t Get() noexcept;
  bool Set(std::uintptr_t value) noexcept;  // false when no slot can be had

 private:
  static constexpr unsigned long None = 0, Gone = ~0ul;  // else the slot's index + 1
  unsigned long Slot() noexcept;
  std::atomic<unsigned long> Taken{None};
};
#endif

}  // namespace trellis
