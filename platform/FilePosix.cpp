// TPlatformFile on POSIX: the file opened and locked with an exclusive flock, the
// new text written to a temporary file beside it and renamed over it; see File.h.
#include "platform/File.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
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

// The file the name leads to, links followed; the name itself when that fails.
std::string ResolvedPath(const std::string& fileName) {
  char* resolved = ::realpath(fileName.c_str(), nullptr);
  if (!resolved) return fileName;
  std::string path(resolved);
  std::free(resolved);
  return path;
}

// Creates a new temporary file beside `destination`, named after it, and answers
// its descriptor (-1 with errno set when it cannot) and its name.
int CreateTemporary(const std::string& destination, std::string& name) {
  static std::atomic<unsigned> serial{0};
  const std::size_t slash = destination.rfind('/');
  const std::string directory = slash == std::string::npos ? std::string() : destination.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? destination : destination.substr(slash + 1);
  for (int attempt = 0; attempt < 100; ++attempt) {
    name = directory + "." + base + "." + std::to_string(::getpid()) + "." + std::to_string(serial++) + ".tmp";
    const int descriptor = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (descriptor >= 0 || errno != EEXIST) return descriptor;
  }
  return -1;
}

}  // namespace

TPlatformFile::TPlatformFile(const std::string& fileName) {
  // The system would read the name only up to a zero byte: another file.
  if (fileName.find('\0') != std::string::npos) ThrowCannotCreate(fileName, EINVAL);
  int target = ::open(fileName.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY);
  if (target < 0 && errno == ENOENT) {
    target = ::open(fileName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    Created = target >= 0;
  }
  if (target < 0) ThrowCannotCreate(fileName, errno);
  // Undoes what the constructor did so far and raises the error it met.
  const auto fail = [&](int error) {
    ::close(target);
    if (Created) ::unlink(fileName.c_str());
    ThrowCannotCreate(fileName, error);
  };
  struct stat status {};
  if (::flock(target, LOCK_EX | LOCK_NB) != 0 || ::fstat(target, &status) != 0) fail(errno);
  TargetHandle = target;
  if (!S_ISREG(status.st_mode)) {
    InPlace = true;
    Handle = target;
    return;
  }
  Destination = ResolvedPath(fileName);
  const int temporary = CreateTemporary(Destination, TemporaryName);
  if (temporary < 0) fail(errno);
  // The mode is kept always, the owner where the process may give the file away.
  if (status.st_uid != ::geteuid() || status.st_gid != ::getegid()) {
    [[maybe_unused]] const bool ownerKept = ::fchown(temporary, status.st_uid, status.st_gid) == 0;
  }
  ::fchmod(temporary, status.st_mode & 07777);
  Handle = temporary;
}

TPlatformFile::~TPlatformFile() {
  if (Handle != TargetHandle) ::close(static_cast<int>(Handle));
  if (!TemporaryName.empty()) {
    ::unlink(TemporaryName.c_str());
    if (Created) ::unlink(Destination.c_str());
  }
  ::close(static_cast<int>(TargetHandle));
}

bool TPlatformFile::Commit() noexcept {
  if (InPlace) return true;
  if (::fsync(static_cast<int>(Handle)) != 0 || ::rename(TemporaryName.c_str(), Destination.c_str()) != 0) return false;
  TemporaryName.clear();
  return true;
}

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
