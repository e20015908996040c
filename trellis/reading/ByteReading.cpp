// The reader's entry points over UTF-8 bytes read where they lie: documents in the
// standard mode and in the dialect. The rules are in detail/ReaderRun.h.
#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "trellis/reading/detail/ReaderRun.h"
#include "trellis/reading/detail/Tokenizer.h"

namespace trellis {

TJsonRef ReadStandardDocument(TJsonTokenizer& tokenizer, std::string_view text, std::int32_t levelLimit) {
  tokenizer.Consumed = 0;
  tokenizer.ErrorCode = peNone;
  TReaderRun<true, char8_t> run(tokenizer, true, levelLimit);
  return RunOver(run, tokenizer, std::u8string_view(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

TJsonRef ReadDialectDocument(TJsonTokenizer& tokenizer, std::string_view text, bool strict) {
  tokenizer.Consumed = 0;
  tokenizer.ErrorCode = peNone;
  TReaderRun<false, char8_t> run(tokenizer, strict);
  return RunOver(run, tokenizer, std::u8string_view(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

}  // namespace trellis
