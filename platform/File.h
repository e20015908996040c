// TPlatformFile: a file written anew, as SaveToFile needs it. The object owns what it
// opens and closes it when destroyed, on every path.
//
// A regular file is replaced whole or not at all: the bytes go to a temporary file
// beside it (in the directory of the file the name leads to, a link followed), which
// takes the file's permissions and takes its place only in Commit, once every byte
// is written and flushed. Until then, and whenever the writing fails, the file keeps
// what it had; a process killed while writing leaves the old file and a stray
// temporary file, never a mix. A name that did not exist is created empty at once
// (so that it can be held, below) and removed again when no Commit comes.
// A device or a FIFO, which cannot be replaced, is written to as it is.
//
// While the object lives, other openers are kept out of the file.
// POSIX: open(O_RDWR | O_CLOEXEC) (O_CREAT | O_EXCL, 0666, for a new name), then an
// exclusive non-blocking flock (advisory: it keeps out other lockers, the closest
// equivalent of an unshared open), so a file locked by someone else is refused. The
// temporary file is ".<name>.<pid>.<n>.tmp"; Commit is fsync and rename.
// Windows: CreateFileA with GENERIC_READ | GENERIC_WRITE, share mode 0, OPEN_ALWAYS
// and FILE_ATTRIBUTE_NORMAL; the temporary file "<name>.<pid>.<n>.tmp" is created
// the same way with CREATE_NEW; Commit is FlushFileBuffers, then ReplaceFileA over
// an existing file (which keeps its attributes and security) or MoveFileExA.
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

class TPlatformFile {
 public:
  // Opens `fileName` (8-bit, in the system's code page) for writing anew. A file that
  // cannot be opened, or whose temporary file cannot be created, raises
  // std::system_error carrying the system's error code, whose what() reads: cannot
  // create file "<absolute path>": <the system's reason>. A name holding a zero byte
  // is refused so (EINVAL, on Windows ERROR_INVALID_NAME).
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
  // Only the destructor may follow.
  bool Commit() noexcept;
  bool WritesInPlace() const noexcept { return InPlace; }

 private:
  std::intptr_t Handle;        // where the bytes go
  std::intptr_t TargetHandle;  // the file itself, held while the object lives
  std::string TemporaryName;   // empty when writing in place or once committed
  std::string Destination;     // the file the temporary file replaces
  bool Created = false;        // the name did not exist before
  bool InPlace = false;        // a device or FIFO
  std::int64_t BytesWritten = 0;
};

}  // namespace trellis
