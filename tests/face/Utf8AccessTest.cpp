// The UTF-8 document readers: one leading byte-order mark is skipped, in lenient and
// strict reading, and the rest reads exactly as the UTF-16 reader reads it.
#include "trellis/Utf8Access.h"

#include <gtest/gtest.h>

#include <string>

#include "trellis/model/JsonValue.h"
#include "trellis/model/Utf8.h"
#include "trellis/reading/Reader.h"

namespace trellis {
namespace {

std::string Written(const TJsonRef& value) { return value ? ToJsonTextUtf8(*value, false, false) : "(absent)"; }

struct ByteOrderMarkCase {
  std::string text;
  std::string rest;  // what the readers see of it
};

TEST(Utf8Access, DocumentReadersSkipOneLeadingByteOrderMark) {
  const ByteOrderMarkCase cases[] = {
      {"\xEF\xBB\xBF{\"a\":1}", "{\"a\":1}"},
      {"\xEF\xBB\xBF[1,\"\xEF\xBB\xBF\"]", "[1,\"\xEF\xBB\xBF\"]"},  // only the leading one
      {"\xEF\xBB\xBF", ""},
      {"\xEF\xBB\xBF\xEF\xBB\xBF{}", "\xEF\xBB\xBF{}"},  // a second one is text
      {" \xEF\xBB\xBF{}", " \xEF\xBB\xBF{}"},            // after a space it is text
      {"\xEF\xBB{}", "\xEF\xBB{}"},                      // a cut-off mark is ill-formed text
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WithoutByteOrderMark(c.text), c.rest);
    const std::u16string rest = Utf8ToUtf16(c.rest);
    EXPECT_EQ(Written(ParseJsonUtf8(c.text)), Written(ParseJson(rest))) << c.text;
    for (const bool strict : {false, true}) {
      EXPECT_EQ(Written(ParseTextUtf8(c.text, strict, false)),
                Written(TJsonValue::ParseText(rest, strict, false, nullptr, poNone, nullptr, skNull)))
          << c.text << " strict " << strict;
    }
  }
  EXPECT_EQ(Written(ParseTextUtf8("\xEF\xBB\xBF{\"a\":1}", true, false)), "{\"a\":1}");
}

}  // namespace
}  // namespace trellis
