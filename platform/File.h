// TPlatformFile: a file written anew, as SaveToFile needs it. The object owns what it
// opens and closes it when destroyed, on every path.
//
// A regular file is replaced whole or not at all: the bytes go to a temporary file
// beside it, which takes its place only in Commit, once every byte is written and
// flushed. Until then, and whenever the writing fails, the file keeps what it had; a
// process killed while writing leaves the old file, or for a new name no file, and
// possibly a stray temporary file, never a mix.
//
// The name is resolved once, in the constructor: a link is followed to the file it
// leads to (a link that leads nowhere is refused), and the directory reached is held
// open. The temporary file is made in that directory and the rename is done there,
// so a name swapped for a link to elsewhere in the meantime redirects nothing.
// Before the rename, Commit checks that the name still leads to the file opened
// (same device and inode; volume and file index on Windows), or for a new name to
// nothing, and refuses otherwise: a file replaced, removed or created by someone
// else during the save is left alone and the save says so. The temporary file is
// named ".<name>.<16 random hexadecimal digits>.tmp", made exclusively and with a
// new name when one is taken, so names planted beforehand block nothing. It takes
// the old file's mode (and owner, where the process may give a file away), set on
// the temporary file's own descriptor; a new name's file gets the mode a file made
// anew gets (0666 less the umask).
//
// While the object lives, other savers are kept out of an existing file.
// A device or a FIFO, which cannot be replaced, is written to as it is.
//
// POSIX: the name is walked link by link with fstatat(AT_SYMLINK_NOFOLLOW) and
// readlinkat, each step from the directory of the one before, to the directory that
// holds the entry; the entry is opened there with openat(O_RDWR | O_NOFOLLOW |
// O_CLOEXEC), so a link put in its place since is refused, and locked with an
// exclusive non-blocking flock (advisory: it keeps out other lockers, the closest
// equivalent of an unshared open), so a file locked by someone else is refused. A
// link that the walk cannot follow by its text (one in /proc) is opened as it is,
// and taken only when it leads to a device or a pipe. The temporary file is made with
// openat(O_CREAT | O_EXCL | O_NOFOLLOW, 0600, or 0666 for a new name); Commit is
// fsync, the identity check with fstatat(AT_SYMLINK_NOFOLLOW), then renameat, or for
// a new name renameat2(RENAME_NOREPLACE) (linkat where the file system has no such
// rename).
// Windows, the nearest equivalent: CreateFileA with GENERIC_READ | GENERIC_WRITE,
// share mode 0, OPEN_EXISTING and FILE_ATTRIBUTE_NORMAL, which also keeps anyone
// from renaming or deleting the file while it is held (a missing name is not created
// here). The path the system reached the file by (GetFinalPathNameByHandleA, links
// followed), or for a new name its full path, names the directory, which is held
// open without delete sharing: it, and every directory above it, can then be neither
// renamed nor removed, so paths into it lead into it until the commit. The
// temporary file is created there with CREATE_NEW. Commit is FlushFileBuffers, the
// file let go (held unshared, it could not be replaced), the identity check on the
// name opened anew without following a reparse point (volume serial number and file
// index), then ReplaceFileA (which keeps the file's attributes and security), or for
// a new name MoveFileExA without replacing. Between letting the file go and the
// replacement there is a moment in which the name can change; the replacement then
// takes the place of whatever is there, in that directory, and leads nowhere else.
#pragma once

#include <cstdint>
#include <string>

namespace trellis {

// The name as error messages show it: a zero byte in it, which the system would
// take for the end of the name, appears as \0.
inline std::string ShownFileName(const std::string& fileName) {
  std::string shown;
  for (const char c : fileName) shown += c == '\0' ? std::string("\\0") : std::string(1, c);
  return shown;
}

// The name of a new temporary file beside `base`: ".<base>.<16 random hexadecimal
// digits>.tmp", from the system's random source.
std::string TemporaryFileName(const std::string& base);

class TPlatformFile {
 public:
  // Opens `fileName` (8-bit, in the system's code page) for writing anew. A file that
  // cannot be opened, or whose temporary file cannot be created, raises
  // std::system_error carrying the system's error code, whose what() reads: cannot
  // create file "<absolute path>": <the system's reason>. A name holding a zero byte
  // is refused so (EINVAL, on Windows ERROR_INVALID_NAME), and so is a link that leads
  // to no file (ENOENT, ERROR_FILE_NOT_FOUND).
  explicit TPlatformFile(const std::string& fileName);
  ~TPlatformFile();
  TPlatformFile(const TPlatformFile&) = delete;
  TPlatformFile& operator=(const TPlatformFile&) = delete;

  // Writes `count` bytes at the current position, completing partial writes. Answers
  // the bytes written: `count`, fewer when the system failed part way, or -1 when
  // nothing could be written.
  std::int32_t Write(const void* data, std::int32_t count) noexcept;
  // The size of the new text, -1 when the system cannot tell; for a device or FIFO,
  // which has none, the bytes written to it through this object.
  std::int64_t Size() noexcept;
  // Truncates or extends the new text to `size` bytes; a position past the new end
  // moves to it. False when the system refused, and always for a device or FIFO.
  bool SetSize(std::int64_t size) noexcept;
  // Puts the new text in the file's place; false when it could not be flushed or
  // moved, and the file then keeps what it had. Nothing to do for a device or FIFO.
  // When the name no longer leads to the file opened (or, for a new name, leads to a
  // file now), nothing is moved and std::system_error is raised, whose what() reads:
  // file "<absolute path>" changed during the save: <the system's reason for
  // ESTALE, on Windows ERROR_FILE_INVALID>. Only the destructor may follow.
  bool Commit();
  bool WritesInPlace() const noexcept { return InPlace; }

 private:
  std::string FileName;              // as the caller gave it, for errors
  std::intptr_t Handle;              // where the bytes go
  std::intptr_t TargetHandle;        // the file itself, held while the object lives; none for a new name
  std::intptr_t DirectoryHandle;     // the directory the name led to
  std::string TemporaryName;         // in that directory; empty when writing in place or once committed
  std::string Destination;           // the name the text takes there
  std::uint64_t TargetVolume = 0;    // the identity of the file opened: device or volume,
  std::uint64_t TargetIdentity = 0;  // and inode or file index
  bool Created = false;              // the name did not exist before
  bool InPlace = false;              // a device or FIFO
  std::int64_t BytesWritten = 0;
};

}  // namespace trellis
