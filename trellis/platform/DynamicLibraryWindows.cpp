// TDynamicLibrary on Windows: LoadLibraryA, GetProcAddress by name or by ordinal
// (the ordinal passed in the low word of the name argument), FreeLibrary.
#include <windows.h>

#include <string>

#include "trellis/platform/detail/DynamicLibrary.h"

namespace trellis {
namespace {

// The system's message for `code`, without its trailing line break.
std::string ErrorText(DWORD code) {
  char* buffer = nullptr;
  const DWORD length = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
      reinterpret_cast<LPSTR>(&buffer), 0, nullptr);
  std::string text = length != 0 && buffer ? std::string(buffer, length) : std::string();
  if (buffer) LocalFree(buffer);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  if (text.empty()) text = "error " + std::to_string(code);
  return text;
}

}  // namespace

TDynamicLibrary::TDynamicLibrary(const std::string& path) {
  Handle = reinterpret_cast<void*>(LoadLibraryA(path.c_str()));
  if (!Handle) LastError = path + ": " + ErrorText(GetLastError());
}

TDynamicLibrary::~TDynamicLibrary() {
  if (Handle) FreeLibrary(static_cast<HMODULE>(Handle));
}

void* TDynamicLibrary::Symbol(const char* name) {
  if (!Handle) return nullptr;
  const FARPROC address = GetProcAddress(static_cast<HMODULE>(Handle), name);
  if (!address) LastError = std::string(name) + ": " + ErrorText(GetLastError());
  return reinterpret_cast<void*>(address);
}

void* TDynamicLibrary::SymbolByOrdinal(int ordinal) {
  if (!Handle) return nullptr;
  // An ordinal is a 16-bit number; anything else would be read as a name pointer.
  if (ordinal <= 0 || ordinal > 0xFFFF) {
    LastError = "ordinal " + std::to_string(ordinal) + " out of range";
    return nullptr;
  }
  const FARPROC address =
      GetProcAddress(static_cast<HMODULE>(Handle), MAKEINTRESOURCEA(static_cast<WORD>(ordinal)));
  if (!address) LastError = "ordinal " + std::to_string(ordinal) + ": " + ErrorText(GetLastError());
  return reinterpret_cast<void*>(address);
}

}  // namespace trellis
