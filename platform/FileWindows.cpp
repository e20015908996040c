// TPlatformFile on Windows: the file held with CreateFileA (share mode 0) and its
// directory without delete sharing, the new text written to a temporary file beside
// it that ReplaceFileA or MoveFileExA puts in its place once the name is seen to
// lead to the file still; see File.h. A file that cannot be created raises std::system_error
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

[[noreturn]] void ThrowChanged(const std::string& fileName) {
  throw std::system_error(static_cast<int>(ERROR_FILE_INVALID), Win32Category(),
                          "file \"" + FullPath(ShownFileName(fileName)) + "\" changed during the save");
}

}  // namespace

TPlatformFile::TPlatformFile(const std::string& fileName)
    : FileName(fileName), Handle(0), TargetHandle(0), DirectoryHandle(0) {
  // The system would read the name only up to a zero byte: another file.
  if (fileName.find('\0') != std::string::npos) ThrowCannotCreate(fileName, ERROR_INVALID_NAME);
  // Undoes what the constructor did so far and raises the error it met.
  const auto fail = [&](DWORD error) {
    if (TargetHandle != 0) CloseHandle(FileHandle(TargetHandle));
    if (DirectoryHandle != 0) CloseHandle(FileHandle(DirectoryHandle));
    ThrowCannotCreate(fileName, error);
  };
  const HANDLE target = CreateFileA(fileName.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  Created = target == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_NOT_FOUND;
  if (target == INVALID_HANDLE_VALUE && !Created) ThrowCannotCreate(fileName, GetLastError());
  if (!Created) {
    TargetHandle = reinterpret_cast<std::intptr_t>(target);
    if (GetFileType(target) != FILE_TYPE_DISK) {
      InPlace = true;
      Handle = TargetHandle;
      return;
    }
    // The file a link led to, by the path the system reached it through.
    BY_HANDLE_FILE_INFORMATION identity{};
    char final[MAX_PATH * 4];
    const DWORD length = GetFinalPathNameByHandleA(target, final, sizeof final, FILE_NAME_NORMALIZED);
    if (!GetFileInformationByHandle(target, &identity) || length == 0 || length >= sizeof final) fail(GetLastError());
    TargetVolume = identity.dwVolumeSerialNumber;
    TargetIdentity = (std::uint64_t{identity.nFileIndexHigh} << 32) | identity.nFileIndexLow;
    Destination.assign(final, length);
  } else {
    Destination = FullPath(fileName);
  }
  const std::size_t separator = Destination.find_last_of("\\/");
  const std::string directory = separator == std::string::npos ? std::string() : Destination.substr(0, separator + 1);
  const std::string base = Destination.substr(directory.size());
  // Held without delete sharing, the directory cannot be renamed or removed, nor can
  // a directory above it, so the paths built on it lead into it until the commit.
  const HANDLE held = CreateFileA(directory.empty() ? "." : directory.c_str(), FILE_LIST_DIRECTORY,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (held == INVALID_HANDLE_VALUE) fail(GetLastError());
  DirectoryHandle = reinterpret_cast<std::intptr_t>(held);
  HANDLE temporary = INVALID_HANDLE_VALUE;
  DWORD error = ERROR_FILE_EXISTS;
  for (int attempt = 0; attempt < 100 && temporary == INVALID_HANDLE_VALUE && error == ERROR_FILE_EXISTS; ++attempt) {
    TemporaryName = directory + TemporaryFileName(base);
    temporary = CreateFileA(TemporaryName.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
    if (temporary == INVALID_HANDLE_VALUE) error = GetLastError();
  }
  if (temporary == INVALID_HANDLE_VALUE) {
    TemporaryName.clear();
    fail(error);
  }
  Handle = reinterpret_cast<std::intptr_t>(temporary);
}

TPlatformFile::~TPlatformFile() {
  if (Handle != 0 && Handle != TargetHandle) CloseHandle(FileHandle(Handle));
  if (TargetHandle != 0) CloseHandle(FileHandle(TargetHandle));
  if (!TemporaryName.empty()) DeleteFileA(TemporaryName.c_str());
  if (DirectoryHandle != 0) CloseHandle(FileHandle(DirectoryHandle));
}

// The file is let go first: held unshared, it could not be replaced. The name is
// then opened anew, without following a reparse point, to see that it still leads
// to the file that was held; a new name must still lead to nothing, which the move
// (without replacing) makes sure of.
bool TPlatformFile::Commit() {
  if (InPlace) return true;
  const HANDLE temporary = FileHandle(Handle);
  if (!FlushFileBuffers(temporary)) return false;
  CloseHandle(temporary);
  Handle = 0;
  if (!Created) {
    CloseHandle(FileHandle(TargetHandle));
    TargetHandle = 0;
    const HANDLE now = CreateFileA(Destination.c_str(), FILE_READ_ATTRIBUTES,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    BY_HANDLE_FILE_INFORMATION identity{};
    const bool same = now != INVALID_HANDLE_VALUE && GetFileInformationByHandle(now, &identity) &&
                      identity.dwVolumeSerialNumber == TargetVolume &&
                      ((std::uint64_t{identity.nFileIndexHigh} << 32) | identity.nFileIndexLow) == TargetIdentity;
    if (now != INVALID_HANDLE_VALUE) CloseHandle(now);
    if (!same) ThrowChanged(FileName);
  }
  const bool moved = Created ? MoveFileExA(TemporaryName.c_str(), Destination.c_str(), MOVEFILE_WRITE_THROUGH)
                             : ReplaceFileA(Destination.c_str(), TemporaryName.c_str(), nullptr, 0, nullptr, nullptr);
  if (!moved && Created && (GetLastError() == ERROR_ALREADY_EXISTS || GetLastError() == ERROR_FILE_EXISTS))
    ThrowChanged(FileName);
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
