// TPlatformFile on Windows: CreateFileA with GENERIC_READ | GENERIC_WRITE, share mode
// 0, CREATE_ALWAYS and FILE_ATTRIBUTE_NORMAL; see File.h. A file that cannot be
// created raises std::system_error with the Win32 error code, whose message is the
// system's own text for it.
#include <windows.h>

#include <string>
#include <system_error>

#include "platform/File.h"

namespace trellis {
namespace {

// Win32 error codes (GetLastError) with the system's messages (FormatMessageA).
class TWin32ErrorCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "win32"; }
  std::string message(int code) const override {
    char* buffer = nullptr;
    const DWORD length = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        static_cast<DWORD>(code), 0, reinterpret_cast<LPSTR>(&buffer), 0, nullptr);
    std::string text = length != 0 && buffer ? std::string(buffer, length) : std::string();
    if (buffer) LocalFree(buffer);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.'))
      text.pop_back();
    return text.empty() ? "error " + std::to_string(code) : text;
  }
};

const std::error_category& Win32Category() {
  static const TWin32ErrorCategory category;
  return category;
}

// The full path of `fileName` as the system resolves it, or the name itself.
std::string FullPath(const std::string& fileName) {
  const DWORD needed = GetFullPathNameA(fileName.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return fileName;
  std::string path(needed, '\0');
  const DWORD length = GetFullPathNameA(fileName.c_str(), needed, path.data(), nullptr);
  if (length == 0 || length >= needed) return fileName;
  path.resize(length);
  return path;
}

HANDLE FileHandle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

[[noreturn]] void ThrowCannotCreate(const std::string& fileName, DWORD error) {
  throw std::system_error(static_cast<int>(error), Win32Category(), "cannot create file \"" + FullPath(ShownFileName(fileName)) + "\"");
}

}  // namespace

TPlatformFile::TPlatformFile(const std::string& fileName) {
  // The system would read the name only up to a zero byte: another file.
  if (fileName.find('\0') != std::string::npos) ThrowCannotCreate(fileName, ERROR_INVALID_NAME);
  const HANDLE file = CreateFileA(fileName.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) ThrowCannotCreate(fileName, GetLastError());
  Handle = reinterpret_cast<std::intptr_t>(file);
  InPlace = GetFileType(file) != FILE_TYPE_DISK;
}

TPlatformFile::~TPlatformFile() { CloseHandle(FileHandle(Handle)); }

std::int32_t TPlatformFile::Write(const void* data, std::int32_t count) noexcept {
  const auto* bytes = static_cast<const char*>(data);
  std::int32_t written = 0;
  while (written < count) {
    DWORD done = 0;
    if (!WriteFile(FileHandle(Handle), bytes + written, static_cast<DWORD>(count - written), &done, nullptr) ||
        done == 0)
      break;
    written += static_cast<std::int32_t>(done);
  }
  BytesWritten += written;
  return written > 0 || count <= 0 ? written : -1;
}

std::int64_t TPlatformFile::Size() noexcept {
  if (InPlace) return BytesWritten;
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(FileHandle(Handle), &size)) return -1;
  return size.QuadPart;
}

bool TPlatformFile::SetSize(std::int64_t size) noexcept {
  if (InPlace || size < 0) return false;
  const HANDLE file = FileHandle(Handle);
  LARGE_INTEGER zero{}, position{}, end{};
  if (!SetFilePointerEx(file, zero, &position, FILE_CURRENT)) return false;
  end.QuadPart = size;
  // SetEndOfFile cuts or extends at the file pointer; the pointer then goes back
  // unless it would lie past the new end.
  if (!SetFilePointerEx(file, end, nullptr, FILE_BEGIN)) return false;
  const bool resized = SetEndOfFile(file) != 0;
  if (position.QuadPart < size || !resized) SetFilePointerEx(file, position, nullptr, FILE_BEGIN);
  return resized;
}

}  // namespace trellis
