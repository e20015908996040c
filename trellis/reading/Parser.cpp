// The reader's entry points over UTF-16 texts: documents in the dialect and in the
// standard mode, and paths evaluated against a root (ParseWithTokenizer, ParseText,
// ParseJson). The rules are in detail/ReaderRun.h, the path rules in
// detail/ReaderPaths.h.
#include <string_view>

#include "trellis/model/JsonValue.h"
#include "trellis/reading/Reader.h"
#include "trellis/reading/detail/ReaderPaths.h"
#include "trellis/reading/detail/ReaderRun.h"
#include "trellis/reading/detail/Tokenizer.h"

namespace trellis {

TJsonRef TJsonValue::ParseWithTokenizer(TJsonTokenizer& tokenizer, std::u16string_view text, bool strict,
                                        const TJsonRef& root, TJsonPathOptions options, const TJsonRef& putValue,
                                        TJsonValueKind createKind) {
  tokenizer.Consumed = 0;
  tokenizer.ErrorCode = peNone;
  TReaderRun<false> run(tokenizer, strict, root, options, putValue, createKind);
  TJsonRef result = RunOver(run, tokenizer, text);
  if (!result || (options & poCallMethod) == 0) return result;
  // The final call: a method value at the end of the path is called with the value
  // it was found in as owner and the put value as parameters.
  TJsonValue* value = TJsonValue::Of(result);
  const TJsonMethodProc method = value->ValueKind() == skMethod ? value->ToMethod() : nullptr;
  if (!method) return result;
  TJsonRef callResult;
  method(tokenizer.Levels[0].Container, putValue, callResult);
  return callResult;
}

TJsonRef ReadStandardDocument(TJsonTokenizer& tokenizer, std::u16string_view text, std::int32_t levelLimit) {
  tokenizer.Consumed = 0;
  tokenizer.ErrorCode = peNone;
  TReaderRun<true> run(tokenizer, true, levelLimit);
  return RunOver(run, tokenizer, text);
}

TJsonRef TJsonValue::ParseText(std::u16string_view text, bool strict, bool partial, const TJsonRef& root,
                               TJsonPathOptions options, const TJsonRef& putValue, TJsonValueKind createKind) {
  TJsonTokenizer tokenizer;
  TJsonRef result = ParseWithTokenizer(tokenizer, text, strict, root, options, putValue, createKind);
  if (tokenizer.ErrorCode != peNone) return {};
  if (!partial && !StoppedAtTerminator(text, tokenizer.Consumed)) return {};
  return result;
}

TJsonRef ParseJson(std::u16string_view text) {
  return TJsonValue::ParseText(text, false, true, TJsonRef(), poNone, TJsonRef(), skNull);
}

}  // namespace trellis
