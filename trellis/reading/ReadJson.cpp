// ReadJson and ReadJsonUtf8 over the reader's runs, and the positions of their
// errors: PositionInText, the one place where a line and column are counted, and
// PositionInUtf8, which finds the byte a UTF-16 position comes from.
#include "trellis/reading/ReadJson.h"

#include <algorithm>

#include "trellis/model/JsonValue.h"
#include "trellis/model/Utf8.h"
#include "trellis/reading/detail/Tokenizer.h"

namespace trellis {
namespace {

bool IsContinuation(char c) noexcept { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The number of UTF-16 units of the well-formed sequence that starts with `lead`.
std::size_t UnitsOfSequence(char lead) noexcept { return (static_cast<unsigned char>(lead) & 0xF8) == 0xF0 ? 2 : 1; }

// The byte offset in `text` of the character whose conversion holds the unit at
// `units`. The well-formed prefix is walked sequence by sequence; past it, the offset
// is the longest prefix that converts to at most `units` units (conversion grows with
// the prefix, so a binary search finds it with the converter's own rules for
// ill-formed bytes), moved back to the start of its character.
std::size_t ByteOffsetOfUnits(std::string_view text, std::size_t units) {
  const std::size_t wellFormed = std::min(FindInvalidUtf8(text), text.size());
  std::size_t at = 0;
  std::size_t counted = 0;
  while (at < wellFormed) {
    const std::size_t width = UnitsOfSequence(text[at]);
    if (counted + width > units) return at;
    counted += width;
    do ++at;
    while (at < wellFormed && IsContinuation(text[at]));
  }
  if (at == text.size()) return at;
  std::size_t low = at, high = text.size();
  while (low < high) {
    const std::size_t middle = low + (high - low + 1) / 2;
    if (counted + Utf8ToUtf16(text.substr(at, middle - at)).size() <= units) {
      low = middle;
    } else {
      high = middle - 1;
    }
  }
  while (low > at && low < text.size() && IsContinuation(text[low])) --low;
  return low;
}

// One read of a UTF-16 text: the value, or the error and the unit where it lies;
// `Stop` is where the reading stopped (for a value, past the blanks after it).
struct TRead {
  TJsonRef Value;
  TJsonParseError Error = peNone;
  std::size_t Stop = 0;
};

// The outcome of a run over `text` that has left its tokenizer as it stopped.
template <typename TText>
TRead Outcome(TJsonTokenizer& tokenizer, TJsonRef value, TText text, bool standard, const TJsonReadOptions& options) {
  TRead read;
  read.Value = std::move(value);
  read.Error = tokenizer.ErrorCode;
  read.Stop = std::min(tokenizer.Consumed, text.size());
  if (read.Error == peNone && !read.Value) read.Error = peUnexpectedEnd;
  // The dialect's text ends at a zero unit too; the standard text only at its end.
  const bool atEnd = standard ? read.Stop == text.size() : StoppedAtTerminator(text, tokenizer.Consumed);
  if (read.Error == peNone && !options.AllowTrailingText && !atEnd) read.Error = peTrailingText;
  if (read.Error != peNone) read.Value = nullptr;
  return read;
}

TRead ReadUnits(std::u16string_view text, const TJsonReadOptions& options) {
  TJsonTokenizer tokenizer;
  const bool standard = options.Mode == TJsonReadOptions::TMode::Standard;
  TJsonRef value =
      standard ? ReadStandardDocument(tokenizer, text, std::max(options.MaxDepth, 1))
               : TJsonValue::ParseWithTokenizer(tokenizer, text, options.Mode == TJsonReadOptions::TMode::Strict,
                                                nullptr, poNone, nullptr, skNull);
  return Outcome(tokenizer, std::move(value), text, standard, options);
}

}  // namespace

TJsonTextPosition PositionInText(std::u16string_view text, std::size_t offset) noexcept {
  TJsonTextPosition position;
  position.Offset = std::min(offset, text.size());
  for (std::size_t at = 0; at < position.Offset; ++at) {
    const char16_t unit = text[at];
    if (unit == u'\n') {
      ++position.Line;
      position.Column = 1;
    } else if (!(IsLowSurrogate(unit) && at > 0 && IsHighSurrogate(text[at - 1]))) {
      ++position.Column;  // the low half of a pair is the character of its high half
    }
  }
  return position;
}

TJsonTextPosition PositionInUtf8(std::string_view text, std::size_t units) {
  const std::size_t offset = ByteOffsetOfUnits(text, units);
  const std::u16string before = Utf8ToUtf16(text.substr(0, offset));
  TJsonTextPosition position = PositionInText(before, before.size());
  position.Offset = offset;
  return position;
}

// A well-formed prefix is counted over its bytes: a column for each byte that starts
// a character; any other is counted over its conversion.
TJsonTextPosition PositionAtByte(std::string_view text, std::size_t offset) {
  const std::string_view before = text.substr(0, std::min(offset, text.size()));
  if (FindInvalidUtf8(before) != std::string_view::npos) {
    TJsonTextPosition position = PositionInText(Utf8ToUtf16(before), std::u16string_view::npos);
    position.Offset = before.size();
    return position;
  }
  TJsonTextPosition position;
  position.Offset = before.size();
  const std::size_t lineBreak = before.rfind('\n');
  position.Line += static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
  const std::string_view line = lineBreak == std::string_view::npos ? before : before.substr(lineBreak + 1);
  position.Column += line.size() - static_cast<std::size_t>(std::count_if(line.begin(), line.end(), IsContinuation));
  return position;
}

TJsonReadResult ReadJson(std::u16string_view text, const TJsonReadOptions& options) {
  TRead read = ReadUnits(text, options);
  TJsonReadResult result;
  result.Value = std::move(read.Value);
  result.Error = read.Error;
  if (read.Error != peNone) result.Position = PositionInText(text, read.Stop);
  return result;
}

// Every mode reads the bytes where they lie: the standard mode takes an ill-formed
// byte as the error where the reader meets it, the dialect reads it as U+FFFD.
TJsonReadResult ReadJsonUtf8(std::string_view text, const TJsonReadOptions& options) {
  const std::string_view body = WithoutByteOrderMark(text);
  const bool standard = options.Mode == TJsonReadOptions::TMode::Standard;
  TJsonTokenizer tokenizer;
  TJsonRef value = standard ? ReadStandardDocument(tokenizer, body, std::max(options.MaxDepth, 1))
                            : ReadDialectDocument(tokenizer, body, options.Mode == TJsonReadOptions::TMode::Strict);
  TRead read = Outcome(tokenizer, std::move(value), body, standard, options);
  // Text after the value that starts with an ill-formed byte is that byte's fault.
  if (standard && read.Error == peTrailingText && FindInvalidUtf8(body.substr(read.Stop, 4)) == 0)
    read.Error = peBadUtf8;
  TJsonReadResult result;
  result.Value = std::move(read.Value);
  result.Error = read.Error;
  if (read.Error != peNone) {
    result.Position = PositionAtByte(body, read.Stop);
    result.Position.Offset += text.size() - body.size();
  }
  return result;
}

}  // namespace trellis
