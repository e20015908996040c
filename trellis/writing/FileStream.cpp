// TJsonFileStream; see FileStream.h.
#include "trellis/writing/detail/FileStream.h"

namespace trellis {

std::int32_t TJsonFileStream::Write(const void* data, std::int32_t count) {
  if (count <= 0) return 0;
  return File.Write(data, count);
}

}  // namespace trellis
