// TPlatformFile on Windows: the file held with CreateFileA (share mode 0), the new
// text written to a temporary file beside it that ReplaceFileA or MoveFileExA puts
// in its place; see File.h. A file that cannot be created raises std::system_error
// with the Win32 error code, whose message is the system's own text for it.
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
  throw std::system_error(static_cast<int>(error), Win32Category(),
                          "cannot create file \"" + FullPath(ShownFileName(fileName)) + "\"");
}

}  // namespace

TPlatformFile::TPlatformFile(const std::string& fileName) : FileName(fileName), DirectoryHandle(0) {
  // The system would read the name only up to a zero byte: another file.
  if (fileName.find('\0') != std::string::npos) ThrowCannotCreate(fileName, ERROR_INVALID_NAME);
  const HANDLE target = CreateFileA(fileName.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (target == INVALID_HANDLE_VALUE) ThrowCannotCreate(fileName, GetLastError());
  Created = GetLastError() != ERROR_ALREADY_EXISTS;
  TargetHandle = reinterpret_cast<std::intptr_t>(target);
  if (GetFileType(target) != FILE_TYPE_DISK) {
    InPlace = true;
    Handle = TargetHandle;
    return;
  }
  Destination = FullPath(fileName);
  const std::size_t separator = Destination.find_last_of("\\/");
  const std::string directory = separator == std::string::npos ? std::string() : Destination.substr(0, separator + 1);
  const std::string base = Destination.substr(directory.size());
  HANDLE temporary = INVALID_HANDLE_VALUE;
  DWORD error = ERROR_FILE_EXISTS;
  for (int attempt = 0; attempt < 100 && temporary == INVALID_HANDLE_VALUE && error == ERROR_FILE_EXISTS; ++attempt) {
    TemporaryName = directory + TemporaryFileName(base);
    temporary = CreateFileA(TemporaryName.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
    if (temporary == INVALID_HANDLE_VALUE) error = GetLastError();
  }
  if (temporary == INVALID_HANDLE_VALUE) {
    CloseHandle(target);
    if (Created) DeleteFileA(Destination.c_str());
    ThrowCannotCreate(fileName, error);
  }
  Handle = reinterpret_cast<std::intptr_t>(temporary);
}

TPlatformFile::~TPlatformFile() {
  if (Handle != TargetHandle) CloseHandle(FileHandle(Handle));
  if (TargetHandle != 0) CloseHandle(FileHandle(TargetHandle));
  if (!TemporaryName.empty()) {
    DeleteFileA(TemporaryName.c_str());
    if (Created) DeleteFileA(Destination.c_str());
  }
}

// The file is let go first: held unshared, it could not be replaced.
bool TPlatformFile::Commit() {
  if (InPlace) return true;
  const HANDLE temporary = FileHandle(Handle);
  if (!FlushFileBuffers(temporary)) return false;
  CloseHandle(temporary);
  CloseHandle(FileHandle(TargetHandle));
  Handle = TargetHandle = 0;
  const bool moved = Created ? MoveFileExA(TemporaryName.c_str(), Destination.c_str(),
                                           MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
                             : ReplaceFileA(Destination.c_str(), TemporaryName.c_str(), nullptr, 0, nullptr, nullptr);
  if (moved) TemporaryName.clear();
  return moved;
}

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
