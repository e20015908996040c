// TPlatformFile: a file created anew for writing, as SaveToFile needs it. The object
// owns the open file and closes it when destroyed, on every path.
//
// Creation truncates an existing regular file to nothing, opens it for reading and
// writing, and keeps other openers out while it is open. A device or a FIFO is not
// truncated (it cannot be) but written to as it is.
// POSIX: open(O_RDWR | O_CREAT | O_CLOEXEC, 0666), then an exclusive non-blocking
// flock (advisory: it keeps out other lockers, the closest equivalent of an unshared
// open), then ftruncate to 0 for a regular file, so a file locked by someone else is
// refused before it is truncated.
// Windows: CreateFileA with GENERIC_READ | GENERIC_WRITE, share mode 0, CREATE_ALWAYS
// and FILE_ATTRIBUTE_NORMAL.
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
  // Creates `fileName` (8-bit, in the system's code page). A file that cannot be
  // created raises std::system_error carrying the system's error code, whose what()
  // reads: cannot create file "<absolute path>": <the system's reason>. A name
  // holding a zero byte is refused so (EINVAL, on Windows ERROR_INVALID_NAME).
  explicit TPlatformFile(const std::string& fileName);
  ~TPlatformFile();
  TPlatformFile(const TPlatformFile&) = delete;
  TPlatformFile& operator=(const TPlatformFile&) = delete;

  // Writes `count` bytes at the current position, completing partial writes. Answers
  // the bytes written: `count`, fewer when the system failed part way, or -1 when
  // nothing could be written.
  std::int32_t Write(const void* data, std::int32_t count) noexcept;
  // The file's size, -1 when the system cannot tell; for a device or FIFO, which has
  // none, the bytes written to it through this object.
  std::int64_t Size() noexcept;
  // Truncates or extends the file to `size` bytes; a position past the new end moves
  // to it. False when the system refused, and always for a device or FIFO.
  bool SetSize(std::int64_t size) noexcept;

 private:
  std::intptr_t Handle;
  bool InPlace = false;  // a device or FIFO
  std::int64_t BytesWritten = 0;
};

}  // namespace trellis
