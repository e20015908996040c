// TJsonFileStream: a byte stream over a file created anew (see trellis/platform/detail/File.h),
// which the stream owns and closes when destroyed. A write the system refuses
// answers -1; one it takes only in part answers the bytes it took.
#pragma once

#include <cstdint>
#include <string>

#include "trellis/platform/detail/File.h"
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

 private:
  TPlatformFile File;
};

}  // namespace trellis
