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
// Windows: per-thread state lives in a block that a TLS slot of the module points
// to, not in C++ thread_local storage. That storage is the runtime's emulation, which
// takes an index of the thread library on each loading and never gives it back
// (about a thousand loadings exhaust the process's TLS indexes), and leaves every
// thread's copy behind when the library goes.
#define TRELLIS_THREAD_STATE_IN_SLOT 1
// The calling thread's slot; null until set.
void* ThreadSlot() noexcept;
bool SetThreadSlot(void* value) noexcept;
#endif

}  // namespace trellis
