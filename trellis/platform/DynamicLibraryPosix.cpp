// TDynamicLibrary on POSIX: dlopen and dlsym. A library has no ordinals here.
#include <dlfcn.h>

#include "trellis/platform/detail/DynamicLibrary.h"

namespace trellis {
namespace {

std::string LastDlError() {
  // Reading dlerror also clears it, so the message is fetched once and copied.
  const char* message = dlerror();
  return message ? message : "unknown error";
}

}  // namespace

TDynamicLibrary::TDynamicLibrary(const std::string& path) {
  Handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!Handle) LastError = LastDlError();
}

TDynamicLibrary::~TDynamicLibrary() {
  if (Handle) dlclose(Handle);
}

void* TDynamicLibrary::Symbol(const char* name) {
  if (!Handle) return nullptr;
  // Drops any older pending message, so the text read after a null result belongs to this lookup;
  // an exported symbol whose address is itself null ends as "unknown error".
  dlerror();
  void* address = dlsym(Handle, name);
  if (!address) LastError = LastDlError();
  return address;
}

void* TDynamicLibrary::SymbolByOrdinal(int) {
  LastError = "exports have no ordinals on this platform";
  return nullptr;
}

}  // namespace trellis
