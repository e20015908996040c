// The dialect's readings of UTF-8 bytes, which read the bytes where they lie, checked
// against reading their UTF-16 conversion: the same value (its exact written form),
// the same error and the same position. Shared by the reader's tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "trellis/trellis.h"

namespace trellis::testing {

// The written form of a value that tells every value apart: escaped, so that zero
// units show, and "nil" when there is none.
inline std::string ExactText(const TJsonRef& value) {
  return value ? Utf16ToUtf8(value->ToJsonText(false, true)) : "nil";
}

// What ReadJsonUtf8 gives for a dialect mode when the text is widened first.
inline TJsonReadResult ReadWidened(std::string_view text, const TJsonReadOptions& options) {
  const std::string_view body = WithoutByteOrderMark(text);
  TJsonReadResult result = ReadJson(Utf8ToUtf16(body), options);
  if (!result) {
    result.Position = PositionInUtf8(body, result.Position.Offset);
    result.Position.Offset += text.size() - body.size();
  }
  return result;
}

// ParseJsonUtf8, ParseTextUtf8 with every switch and ReadJsonUtf8 in both dialect
// modes, with and without trailing text, agree with the widened readings.
inline void ExpectSameAsWidened(std::string_view bytes, const std::string& label) {
  const std::u16string widened = Utf8ToUtf16(WithoutByteOrderMark(bytes));
  EXPECT_EQ(ExactText(ParseJsonUtf8(bytes)), ExactText(ParseJson(widened))) << label;
  for (const bool strict : {false, true})
    for (const bool partial : {false, true})
      EXPECT_EQ(ExactText(ParseTextUtf8(bytes, strict, partial)),
                ExactText(TJsonValue::ParseText(widened, strict, partial, nullptr, poNone, nullptr, skNull)))
          << label << " strict " << strict << " partial " << partial;
  for (const auto mode : {TJsonReadOptions::TMode::Lenient, TJsonReadOptions::TMode::Strict})
    for (const bool trailing : {false, true}) {
      const TJsonReadOptions options{.Mode = mode, .AllowTrailingText = trailing};
      const TJsonReadResult bytesRead = ReadJsonUtf8(bytes, options);
      const TJsonReadResult widenedRead = ReadWidened(bytes, options);
      const std::string where = label + (mode == TJsonReadOptions::TMode::Strict ? " strict" : " lenient") +
                                (trailing ? " trailing" : "");
      EXPECT_EQ(ExactText(bytesRead.Value), ExactText(widenedRead.Value)) << where;
      EXPECT_EQ(bytesRead.Error, widenedRead.Error) << where;
      EXPECT_EQ(bytesRead.Position.Offset, widenedRead.Position.Offset) << where;
      EXPECT_EQ(bytesRead.Position.Line, widenedRead.Position.Line) << where;
      EXPECT_EQ(bytesRead.Position.Column, widenedRead.Position.Column) << where;
    }
}

}  // namespace trellis::testing
