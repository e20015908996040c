// TPlatformFile on POSIX: a descriptor opened for reading and writing, locked with an
// exclusive flock and truncated; see File.h.
#include "platform/File.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace trellis {

namespace {

[[noreturn]] void ThrowCannotCreate(const std::string& fileName, int error) {
  const std::string shown = ShownFileName(fileName);
  std::error_code ignored;
  std::filesystem::path absolute = std::filesystem::absolute(shown, ignored);
  if (absolute.empty()) absolute = shown;
  throw std::system_error(error, std::generic_category(), "cannot create file \"" + absolute.string() + "\"");
}

}  // namespace

TPlatformFile::TPlatformFile(const std::string& fileName) {
  // The system would read the name only up to a zero byte: another file.
  if (fileName.find('\0') != std::string::npos) ThrowCannotCreate(fileName, EINVAL);
  const int descriptor = ::open(fileName.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (descriptor < 0) ThrowCannotCreate(fileName, errno);
  struct stat status {};
  if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0 || ::fstat(descriptor, &status) != 0 ||
      (S_ISREG(status.st_mode) && ::ftruncate(descriptor, 0) != 0)) {
    const int error = errno;
    ::close(descriptor);
    ThrowCannotCreate(fileName, error);
  }
  Handle = descriptor;
  InPlace = !S_ISREG(status.st_mode);
}

TPlatformFile::~TPlatformFile() { ::close(static_cast<int>(Handle)); }

std::int32_t TPlatformFile::Write(const void* data, std::int32_t count) noexcept {
  const auto* bytes = static_cast<const char*>(data);
  std::int32_t written = 0;
  while (written < count) {
    const ssize_t result = ::write(static_cast<int>(Handle), bytes + written, static_cast<std::size_t>(count - written));
    if (result < 0 && errno == EINTR) continue;
    if (result <= 0) break;
    written += static_cast<std::int32_t>(result);
  }
  BytesWritten += written;
  return written > 0 || count <= 0 ? written : -1;
}

std::int64_t TPlatformFile::Size() noexcept {
  if (InPlace) return BytesWritten;
  struct stat status {};
  if (::fstat(static_cast<int>(Handle), &status) != 0) return -1;
  return status.st_size;
}

bool TPlatformFile::SetSize(std::int64_t size) noexcept {
  const int descriptor = static_cast<int>(Handle);
  if (InPlace || size < 0 || ::ftruncate(descriptor, static_cast<off_t>(size)) != 0) return false;
  const off_t position = ::lseek(descriptor, 0, SEEK_CUR);
  if (position > size) ::lseek(descriptor, static_cast<off_t>(size), SEEK_SET);
  return true;
}

}  // namespace trellis
