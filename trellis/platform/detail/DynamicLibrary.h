// TDynamicLibrary: a shared library loaded at run time by path, as a host loads the
// plug-in. The object owns the loaded module and unloads it when destroyed; symbol
// addresses it hands out are valid only while it lives.
//
// POSIX: dlopen (RTLD_NOW | RTLD_LOCAL) and dlsym; there are no ordinals.
// Windows: LoadLibraryA and GetProcAddress, by name or by ordinal.
#pragma once

#include <string>

namespace trellis {

class TDynamicLibrary {
 public:
  // Loads the library at `path` (8-bit, in the system's code page). On failure
  // Loaded() is false and Error() says why; the object can still be destroyed.
  explicit TDynamicLibrary(const std::string& path);
  ~TDynamicLibrary();  // unloads the library if it was loaded
  TDynamicLibrary(const TDynamicLibrary&) = delete;
  TDynamicLibrary& operator=(const TDynamicLibrary&) = delete;

  bool Loaded() const noexcept { return Handle != nullptr; }
  // The platform's description of the last failure of this object, empty if none.
  const std::string& Error() const noexcept { return LastError; }

  // The address of the exported symbol `name`; null (and Error() set) when the
  // library is not loaded or does not export it.
  void* Symbol(const char* name);
  // The address of the export with `ordinal`; null where the platform has no
  // ordinals (POSIX) or the library has no such export.
  void* SymbolByOrdinal(int ordinal);

 private:
  void* Handle = nullptr;
  std::string LastError;
};

}  // namespace trellis
