// TJsonFileStream: a byte stream over a file written anew (see platform/File.h),
// which the stream owns and closes when destroyed. A write the system refuses
// answers -1; one it takes only in part answers the bytes it took. The text takes
// the place of a regular file's old content only with Commit.
#pragma once

#include <cstdint>
#include <string>

#include "platform/File.h"
#include "trellis/writing/ByteStream.h"

namespace trellis {

class TJsonFileStream final : public TJsonByteStream {
 public:
  // Creates the file; raises std::system_error naming the absolute path and the
  // system's reason when it cannot.
  explicit TJsonFileStream(const std::string& fileName) : File(fileName) {}
  std::int32_t Write(const void* data, std::int32_t count) override;
  std::int64_t Size() override { return File.Size(); }
  void SetSize(std::int64_t size) override { File.SetSize(size); }
  // Raises std::system_error when the file was replaced or removed during the save.
  bool Commit() { return File.Commit(); }
  bool WritesInPlace() const noexcept { return File.WritesInPlace(); }  // a device or FIFO

 private:
  TPlatformFile File;
};

}  // namespace trellis
