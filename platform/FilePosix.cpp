// TPlatformFile on POSIX: the file opened and locked with an exclusive flock, the
// name walked once to the directory that holds the file, the new text written to a
// temporary file there and renamed over the file by that directory's descriptor;
// see File.h.
#include "platform/File.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <filesystem>
#include <system_error>

namespace trellis {

namespace {

// Links followed in one name before it counts as a loop, as the system's own limit.
constexpr int MostLinks = 40;
// Enough to look up, create and rename entries in a directory, without reading it.
#ifdef O_PATH
constexpr int DirectoryFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int DirectoryFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

std::string AbsoluteName(const std::string& fileName) {
  const std::string shown = ShownFileName(fileName);
  std::error_code ignored;
  std::filesystem::path absolute = std::filesystem::absolute(shown, ignored);
  return absolute.empty() ? shown : absolute.string();
}

[[noreturn]] void ThrowCannotCreate(const std::string& fileName, int error) {
  throw std::system_error(error, std::generic_category(), "cannot create file \"" + AbsoluteName(fileName) + "\"");
}

[[noreturn]] void ThrowChanged(const std::string& fileName) {
  throw std::system_error(ESTALE, std::generic_category(),
                          "file \"" + AbsoluteName(fileName) + "\" changed during the save");
}

// Splits a name at its last slash into the directory part ("." when there is none,
// "/" for the root) and the last part.
void SplitName(const std::string& name, std::string& directory, std::string& last) {
  const std::size_t slash = name.rfind('/');
  directory = slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : name.substr(0, slash);
  last = slash == std::string::npos ? name : name.substr(slash + 1);
}

// Where a name leads: the directory that holds the entry, open, the entry's name in
// it, and whether it exists.
struct TEntry {
  int Directory = -1;
  std::string Name;
  bool Exists = false;
};

// Walks the name to the entry it leads to. A link is read from the directory that
// holds it and the walk goes on from there, so every step, and the directory
// answered, is reached through the one before; the system resolves only the
// directory parts of each step. Answers 0, or the errno value that stopped the walk
// (ENOENT for a link that leads to no file).
int WalkToEntry(const std::string& fileName, TEntry& entry) {
  std::string directory, last;
  SplitName(fileName, directory, last);
  int at = AT_FDCWD;
  int error = 0;
  for (int links = 0;; ++links) {
    const int next = last.empty() ? (errno = EISDIR, -1) : ::openat(at, directory.c_str(), DirectoryFlags);
    error = errno;
    if (at >= 0) ::close(at);
    if (next < 0) return error;
    at = next;
    struct stat status {};
    if (::fstatat(at, last.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
      error = errno;
      if (error != ENOENT || links > 0) break;
      entry = TEntry{at, last, false};
      return 0;
    }
    if (!S_ISLNK(status.st_mode)) {
      entry = TEntry{at, last, true};
      return 0;
    }
    char target[PATH_MAX];
    const ssize_t length = ::readlinkat(at, last.c_str(), target, sizeof target);
    error = links == MostLinks                              ? ELOOP
            : length < 0                                    ? errno
            : length == static_cast<ssize_t>(sizeof target) ? ENAMETOOLONG
                                                            : 0;
    if (error != 0) break;
    SplitName(std::string(target, static_cast<std::size_t>(length)), directory, last);
  }
  ::close(at);
  return error;
}

// Creates a temporary file of an unguessable name in `directory`, a new name tried
// whenever one is taken, and answers its descriptor (-1 with errno set when it
// cannot) and its name.
int CreateTemporary(int directory, const std::string& base, mode_t mode, std::string& name) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    name = TemporaryFileName(base);
    const int descriptor = ::openat(directory, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (descriptor >= 0 || errno != EEXIST) return descriptor;
  }
  name.clear();
  return -1;
}

// Moves `from` to the name `to` in `directory` unless that name exists (EEXIST).
bool MoveToNewName(int directory, const char* from, const char* to) {
#ifdef RENAME_NOREPLACE
  if (::renameat2(directory, from, directory, to, RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return false;
#endif
  // Where the file system has no such rename: a link fails as well when the name exists.
  if (::linkat(directory, from, directory, to, 0) != 0) return false;
  ::unlinkat(directory, from, 0);
  return true;
}

}  // namespace

TPlatformFile::TPlatformFile(const std::string& fileName)
    : FileName(fileName), Handle(-1), TargetHandle(-1), DirectoryHandle(-1) {
  // The system would read the name only up to a zero byte: another file.
  if (fileName.find('\0') != std::string::npos) ThrowCannotCreate(fileName, EINVAL);
  // Undoes what the constructor did so far and raises the error it met.
  const auto fail = [&](int error) {
    if (TargetHandle >= 0) ::close(static_cast<int>(TargetHandle));
    if (DirectoryHandle >= 0) ::close(static_cast<int>(DirectoryHandle));
    ThrowCannotCreate(fileName, error);
  };
  // Locks the file opened and reads its status; a device or FIFO is written in place.
  struct stat status {};
  const auto hold = [&](int target) {
    TargetHandle = target;
    if (target < 0 || ::flock(target, LOCK_EX | LOCK_NB) != 0 || ::fstat(target, &status) != 0) fail(errno);
    InPlace = !S_ISREG(status.st_mode);
    if (InPlace) Handle = target;
  };
  TEntry entry;
  const int error = WalkToEntry(fileName, entry);
  // A link the walk cannot follow by its text (one that leads nowhere, or a
  // descriptor's link in /proc) may still open, as a device or a pipe; a regular
  // file it leads to is refused, as it has no directory the save could hold.
  if (error == ENOENT) {
    hold(::open(fileName.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY));
    if (!InPlace) fail(ENOENT);
    return;
  }
  if (error != 0) fail(error);
  DirectoryHandle = entry.Directory;
  Destination = entry.Name;
  Created = !entry.Exists;
  if (!Created) {
    // The entry itself, not a link put in its place since the walk.
    hold(::openat(entry.Directory, Destination.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY));
    if (InPlace) {
      ::close(static_cast<int>(DirectoryHandle));
      DirectoryHandle = -1;
      return;
    }
    TargetVolume = static_cast<std::uint64_t>(status.st_dev);
    TargetIdentity = static_cast<std::uint64_t>(status.st_ino);
  }
  // A new name's file gets the mode of any file made anew; an existing file's mode
  // is set once the temporary file is made, which starts readable by its owner only.
  const int temporary =
      CreateTemporary(static_cast<int>(DirectoryHandle), Destination, Created ? 0666 : 0600, TemporaryName);
  if (temporary < 0) fail(errno);
  Handle = temporary;
  if (Created) return;
  // The mode is kept always, the owner where the process may give the file away.
  if (status.st_uid != ::geteuid() || status.st_gid != ::getegid()) {
    [[maybe_unused]] const bool ownerKept = ::fchown(temporary, status.st_uid, status.st_gid) == 0;
  }
  ::fchmod(temporary, status.st_mode & 07777);
}

TPlatformFile::~TPlatformFile() {
  if (Handle >= 0 && Handle != TargetHandle) ::close(static_cast<int>(Handle));
  if (!TemporaryName.empty()) ::unlinkat(static_cast<int>(DirectoryHandle), TemporaryName.c_str(), 0);
  if (TargetHandle >= 0) ::close(static_cast<int>(TargetHandle));
  if (DirectoryHandle >= 0) ::close(static_cast<int>(DirectoryHandle));
}

bool TPlatformFile::Commit() {
  if (InPlace) return true;
  const int directory = static_cast<int>(DirectoryHandle);
  if (::fsync(static_cast<int>(Handle)) != 0) return false;
  struct stat status {};
  const bool exists = ::fstatat(directory, Destination.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0;
  if (Created ? exists
              : !exists || static_cast<std::uint64_t>(status.st_dev) != TargetVolume ||
                    static_cast<std::uint64_t>(status.st_ino) != TargetIdentity)
    ThrowChanged(FileName);
  const bool moved = Created ? MoveToNewName(directory, TemporaryName.c_str(), Destination.c_str())
                             : ::renameat(directory, TemporaryName.c_str(), directory, Destination.c_str()) == 0;
  if (!moved && Created && errno == EEXIST) ThrowChanged(FileName);
  if (!moved) return false;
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
