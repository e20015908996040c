// The serializer: layout with and without indentation, member order, skipped
// members and elements, cycles, both escaping modes, results, the visiting flag on
// every way out, and trees deeper than the writer accepts.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "trellis/model/JsonArray.h"
#include "trellis/model/JsonValue.h"
#include "trellis/model/MemberIter.h"
#include "trellis/model/MemberTable.h"
#include "trellis/model/Utf8.h"
#include "trellis/reading/Reader.h"
#include "trellis/writing/JsonWriterString.h"

#if !defined(_WIN32)
#include <unistd.h>
#endif

namespace trellis {
namespace {

TJsonRef Object(std::initializer_list<std::pair<const char16_t*, TJsonRef>> members) {
  TJsonRef object = NewObject();
  for (const auto& [name, value] : members) object->ToTable()->PutMember(name, value);
  return object;
}

TJsonRef Array(std::initializer_list<TJsonRef> elements) {
  TJsonRef array = NewArray();
  for (const auto& element : elements) array->ToArray()->AppendElement(element);
  return array;
}

void NoOp(const TJsonRef&, const TJsonRef&, TJsonRef&) {}

std::u16string Write(const TJsonRef& value, bool indent = false, bool escape = false, std::int32_t level = 0) {
  TJsonWriterString sink;
  value->WriteTo(sink, indent, escape, level);
  return sink.CopyText();
}

TEST(Serializer, Layouts) {
  const TJsonRef sample = Object({{u"a", NewInteger(1)}, {u"b", Array({NewBoolean(true), NewNull()})},
                                  {u"c", NewObject()}});
  const struct {
    TJsonRef Value;
    bool Indent;
    std::u16string Text;
  } cases[] = {
      {Object({{u"a", NewInteger(1)}, {u"b", NewInteger(2)}, {u"c", NewInteger(3)}}), false,
       u"{\"c\":3,\"b\":2,\"a\":1}"},
      {sample, false, u"{\"c\":{},\"b\":[true,null],\"a\":1}"},
      {sample, true, u"{\r\n \"c\": {},\r\n \"b\": [\r\n  true,null],\r\n \"a\": 1\r\n}"},
      {NewObject(), false, u"{}"},
      {NewObject(), true, u"{}"},
      {NewArray(), false, u"[]"},
      {NewArray(), true, u"[]"},
      {Array({TJsonRef(), TJsonRef(), TJsonRef()}), false, u"[null,null,null]"},
      {Object({{u"a", TJsonRef()}}), false, u"{\"a\":null}"},
      {Object({{u"m", NewMethod(NoOp)}}), false, u"{}"},
      {Object({{u"m", NewMethod(NoOp)}}), true, u"{\r\n}"},
      {Object({{u"m", NewMethod(NoOp)}, {u"a", NewInteger(1)}}), false, u"{\"a\":1}"},
      {Array({NewMethod(NoOp), NewInteger(1), NewMethod(NoOp)}), false, u"[1]"},
      {Array({Array({NewInteger(1)})}), true, u"[\r\n [\r\n  1]]"},
      {NewMethod(NoOp), false, u""},
      {NewNull(), false, u"null"},
      {NewBoolean(false), false, u"false"},
      {NewInteger(std::numeric_limits<std::int64_t>::min()), false, u"-9223372036854775808"},
      {NewDouble(-0.0), false, u"0"},
      {NewDouble(0.1), false, u"0.1"},
      {NewCurrency({125000}), false, u"12.5"},
  };
  for (const auto& c : cases) {
    const std::u16string text = Write(c.Value, c.Indent);
    EXPECT_EQ(text, c.Text) << std::string(c.Text.begin(), c.Text.end());
  }
}

// The writer walks the table's cursor itself; the text must follow the same member
// order as the engine's find-first/find-next walk, at the outer levels and deep down.
TEST(Serializer, MemberOrderIsTheWalkOrder) {
  TJsonRef object = NewObject();
  for (int i = 0; i < 300; ++i) {
    std::u16string name(static_cast<std::size_t>(1 + i % 7), u'x');
    name[0] = u'm';
    name += static_cast<char16_t>(u'0' + i % 10);
    name += static_cast<char16_t>(u'a' + i / 10);
    object->ToTable()->PutMember(name, NewInteger(i));
  }
  std::u16string expected = u"{";
  TJsonMemberIter iter;
  for (bool found = FindFirstMember(object, iter); found; found = FindNextMember(iter)) {
    if (expected.size() > 1) expected += u",";
    expected += u"\"" + iter.Name + u"\":" + Write(iter.Value);
  }
  EndMemberSearch(iter);
  expected += u"}";
  EXPECT_EQ(Write(object), expected);

  TJsonRef deep = object;
  for (int i = 0; i < 40; ++i) deep = Array({deep});
  EXPECT_EQ(Write(deep), std::u16string(40, u'[') + expected + std::u16string(40, u']'));
}

std::u16string Quoted(std::initializer_list<std::u16string_view> pieces) {
  std::u16string text(1, u'"');
  for (const std::u16string_view piece : pieces) text.append(piece);
  text.push_back(u'"');
  return text;
}

// A string value and the same text as a member name, written into the string sink
// with and without indentation: all must agree on the quoted text.
void ExpectQuoted(const std::u16string& text, bool escape, const std::u16string& quoted) {
  EXPECT_EQ(Write(NewString(text), false, escape), quoted);
  const TJsonRef holder = NewObject();
  holder->ToTable()->PutMember(text, NewInteger(1));
  EXPECT_EQ(Write(holder, false, escape), u"{" + quoted + u":1}");
  EXPECT_EQ(Write(holder, true, escape), u"{\r\n " + quoted + u": 1\r\n}");
}

TEST(Serializer, Escaping) {
  const struct {
    std::u16string Text;
    std::u16string Escaped;
    std::u16string Plain;
  } cases[] = {
      {u"plain text", u"\"plain text\"", u"\"plain text\""},
      {u"\u00e9", u"\"\\u00e9\"", u"\"\u00e9\""},
      {u"\u4e2d", u"\"\\u4e2d\"", u"\"\u4e2d\""},
      {u"a/b", u"\"a\\/b\"", u"\"a/b\""},
      {u"\u0001\u001f\u007f", u"\"\\u0001\\u001f\u007f\"", u"\"\\u0001\\u001f\u007f\""},
      {u"\b\t\n\f\r", u"\"\\b\\t\\n\\f\\r\"", u"\"\\b\\t\\n\\f\\r\""},
      {u"\u2028 \ufffd", u"\"\\u2028 \\ufffd\"", u"\"\u2028 \ufffd\""},
      {u"q\"b\\", u"\"q\\\"b\\\\\"", u"\"q\\\"b\\\\\""},
      {std::u16string(u"a\0b", 3), u"\"a\\u0000b\"", u"\"a\\u0000b\""},
      {u"\U0001F600", u"\"\\ud83d\\ude00\"", u"\"\U0001F600\""},
      {u"\u00ff\u0100", u"\"\\u00ff\\u0100\"", u"\"\u00ff\u0100\""},
      {u"", u"\"\"", u"\"\""},
  };
  for (const auto& c : cases) {
    ExpectQuoted(c.Text, true, c.Escaped);
    ExpectQuoted(c.Text, false, c.Plain);
  }
}

// Strings are scanned and copied several units at a time (eight, then four, then
// one): a unit to escape is found at every position of strings of every block
// layout, a second one after it too, and units that share a byte or a near value
// with one pass unchanged.
TEST(Serializer, EscapesFoundAtEveryPositionOfEveryLength) {
  const struct {
    char16_t Unit;
    std::u16string Escaped;
    std::u16string Plain;
  } cases[] = {
      {u'"', u"\\\"", u"\\\""},       {u'\\', u"\\\\", u"\\\\"},          {u'\0', u"\\u0000", u"\\u0000"},
      {u'/', u"\\/", u"/"},           {u'\x1f', u"\\u001f", u"\\u001f"},  {u'\n', u"\\n", u"\\n"},
      {u'\x80', u"\\u0080", u"\x80"}, {u'\xffff', u"\\uffff", u"\xffff"},
  };
  for (const auto& c : cases) {
    for (const std::size_t length : {1, 3, 4, 7, 8, 11, 12, 15, 16, 19, 27}) {
      for (std::size_t position = 0; position < length; ++position) {
        std::u16string text(length, u'a');
        text[position] = c.Unit;
        const std::u16string_view before = std::u16string_view(text).substr(0, position);
        const std::u16string_view after = std::u16string_view(text).substr(position + 1);
        ExpectQuoted(text, true, Quoted({before, c.Escaped, after}));
        ExpectQuoted(text, false, Quoted({before, c.Plain, after}));
        text.back() = c.Unit;
        if (position + 1 < length) {
          const std::u16string_view between = std::u16string_view(text).substr(position + 1, length - position - 2);
          ExpectQuoted(text, true, Quoted({before, c.Escaped, between, c.Escaped}));
          ExpectQuoted(text, false, Quoted({before, c.Plain, between, c.Plain}));
        }
      }
    }
  }
  const std::u16string asciiNearMisses = u" !#.0[]~\x7f";
  for (const std::u16string& text : {asciiNearMisses, asciiNearMisses + asciiNearMisses}) {
    ExpectQuoted(text, true, Quoted({text}));
  }
  const std::u16string plainNearMisses = u"\u2222\u5c5c\u0122\u015c\u0100\uff22\u1f1f\u0020!#[]\u8000\u7fff";
  for (const std::u16string& text : {plainNearMisses, plainNearMisses + plainNearMisses}) {
    ExpectQuoted(text, false, Quoted({text}));
  }
}

// Random trees whose strings and names mix every control, the characters JSON
// escapes, the slash, DEL, non-ASCII characters and surrogate pairs, and whose
// numbers print exactly.
class TRandomTree {
 public:
  explicit TRandomTree(unsigned seed) : Random(seed) {}

  TJsonRef Value(int depth) {
    switch (Pick(depth > 0 ? 8 : 6)) {
      case 0: return NewNull();
      case 1: return NewBoolean(Pick(2) == 1);
      case 2: return NewInteger(static_cast<std::int64_t>(Random()));
      case 3: return NewDouble(static_cast<double>(static_cast<std::int32_t>(Random()) % 1000000000) / 1000);
      case 4:
      case 5: return NewString(Text(0));
      case 6: {
        TJsonRef object = NewObject();
        for (int i = Pick(5); i > 0; --i) object->ToTable()->PutMember(Text(1), Value(depth - 1));
        return object;
      }
      default: {
        TJsonRef array = NewArray();
        for (int i = Pick(5); i > 0; --i) array->ToArray()->AppendElement(Value(depth - 1));
        return array;
      }
    }
  }

 private:
  int Pick(int count) { return static_cast<int>(Random() % static_cast<unsigned>(count)); }
  // Member names end at a zero unit, so names take the controls from `lowest` on.
  std::u16string Text(int lowest) {
    static constexpr std::u16string_view Others = u"\"\\/ aZ~\u007f\u0080\u00e9\u2028\u4e2d\ufffd";
    std::u16string text;
    for (int i = Pick(12); i > 0; --i) {
      const int choice = Pick(3);
      if (choice == 0)
        text += static_cast<char16_t>(lowest + Pick(32 - lowest));
      else if (choice == 1)
        text += Others[static_cast<std::size_t>(Pick(static_cast<int>(Others.size())))];
      else
        text += u"\U0001F600";
    }
    return text;
  }
  std::mt19937 Random;
};

// Text written with escape off reads back as the value it was written from: read
// and written again it gives the same text. A standard reader (Python's json) takes
// it too, as the same value as the pure-ASCII form.
TEST(Serializer, TextWrittenWithEscapeOffReadsBackAsTheSameValue) {
  TRandomTree trees(20240611);
  std::string forPython;
  for (int i = 0; i < 500; ++i) {
    const TJsonRef value = trees.Value(4);
    const bool indent = i % 2 == 1;
    const std::u16string text = Write(value, indent, false);
    const TJsonRef reread = ParseJson(text);
    ASSERT_TRUE(reread) << i;
    EXPECT_TRUE(Write(reread, indent, false) == text) << i;
    forPython += Utf16ToUtf8(text) + '\0' + Utf16ToUtf8(Write(value, indent, true)) + '\0';
  }
#if defined(_WIN32)
  GTEST_SKIP() << "Python is checked on the POSIX builds";
#else
  if (std::system("python3 -c '' 2>/dev/null") != 0) GTEST_SKIP() << "no python3 to compare with";
  char name[] = "/tmp/trellis-escape-XXXXXX";
  const int file = ::mkstemp(name);
  ASSERT_GE(file, 0);
  ASSERT_EQ(::write(file, forPython.data(), forPython.size()), static_cast<ssize_t>(forPython.size()));
  ::close(file);
  const std::string check = std::string("python3 -c '") +
                            "import json, sys\n"
                            "texts = open(sys.argv[1], encoding=\"utf-8\").read().split(\"\\0\")[:-1]\n"
                            "for i in range(0, len(texts), 2):\n"
                            "    assert json.loads(texts[i]) == json.loads(texts[i + 1]), i // 2\n"
                            "' " +
                            name;
  EXPECT_EQ(std::system(check.c_str()), 0);
  ::unlink(name);
#endif
}

TEST(Serializer, SelfContainingValuesAreWrittenOnce) {
  const TJsonRef object = Object({{u"a", NewInteger(1)}});
  object->ToTable()->PutMember(u"self", object);
  EXPECT_EQ(Write(object), u"{\"a\":1}");
  EXPECT_FALSE(object->GetVisiting());
  TJsonRef removed;
  object->ToTable()->DeleteMember(u"self", removed);

  const TJsonRef array = Array({NewInteger(1)});
  array->ToArray()->AppendElement(array);
  array->ToArray()->AppendElement(NewInteger(2));
  EXPECT_EQ(Write(array), u"[1,2]");
  array->ToArray()->DeleteElement(1, removed);
}

TEST(Serializer, ValueAlreadyBeingWrittenIsNull) {
  const TJsonRef array = Array({NewInteger(1)});
  array->SetVisiting(true);
  EXPECT_EQ(Write(array), u"null");
  EXPECT_TRUE(array->GetVisiting());  // a flag set by someone else is theirs to clear
  array->SetVisiting(false);
}

TEST(Serializer, ResultIsThatOfTheLastWrite) {
  TJsonWriterString sink;
  EXPECT_EQ(NewObject()->WriteTo(sink, false, false, 0), 2);
  EXPECT_EQ(Object({{u"a", NewInteger(1)}})->WriteTo(sink, true, false, 0), 1);
  EXPECT_EQ(NewString(u"text")->WriteTo(sink, false, false, 0), 0);
  EXPECT_EQ(NewInteger(-12)->WriteTo(sink, false, false, 0), 3);
  TJsonWriterString fresh;
  EXPECT_EQ(NewMethod(NoOp)->WriteTo(fresh, false, false, 0), 0);
  EXPECT_EQ(fresh.Length(), 0);
}

// Indentation is one space per level at any depth, bounded for absurd start levels.
TEST(Serializer, IndentationBeyondLevel128) {
  const TJsonRef value = Array({NewInteger(1)});
  EXPECT_EQ(Write(value, true, false, 200), u"[\r\n" + std::u16string(201, u' ') + u"1]");
  EXPECT_EQ(Write(value, true, false, -5), u"[\r\n1]");
  EXPECT_EQ(Write(value, true, false, std::numeric_limits<std::int32_t>::max()),
            u"[\r\n" + std::u16string(1024, u' ') + u"1]");
}

TJsonRef NestedArrays(int depth) {
  TJsonRef value = NewInteger(1);
  for (int i = 0; i < depth; ++i) value = Array({value});
  return value;
}

TJsonRef NestedObjects(int depth) {
  TJsonRef value = NewInteger(1);
  for (int i = 0; i < depth; ++i) value = Object({{u"k", value}});
  return value;
}

class TThrowingSink final : public TJsonWriter {
 public:
  explicit TThrowingSink(int failAt) : FailAt(failAt) {}
  std::int32_t WriteChars(const char16_t*, std::int32_t count) override {
    if (++Calls == FailAt) throw std::runtime_error("sink failed");
    return count;
  }
  void Discard() override {}

 private:
  int FailAt;
  int Calls = 0;
};

// A sink seen through the interface only, that records every write and answers a
// fixed result: the string sink gets line breaks merged with the units around them,
// every other sink the pieces one by one, and both make the same text.
class TRecordingSink final : public TJsonWriter {
 public:
  std::int32_t WriteChars(const char16_t* chars, std::int32_t count) override {
    Text.append(chars, static_cast<std::size_t>(count));
    ++Writes;
    return 7;
  }
  void Discard() override { Text.clear(); }
  std::u16string Text;
  int Writes = 0;
};

TEST(Serializer, EverySinkGetsTheSameText) {
  const TJsonRef tree = Object({{u"a", Array({NewInteger(1), Object({}), Object({{u"b", NewNull()}})})},
                                {u"c", NewMethod(NoOp)},
                                {u"d", NewString(u"x")}});
  for (const bool indent : {false, true}) {
    TRecordingSink recording;
    EXPECT_EQ(tree->WriteTo(recording, indent, false, 3), 7) << indent;
    EXPECT_EQ(recording.Text, Write(tree, indent, false, 3)) << indent;
  }
  // What the string sink gets written in place (numbers, strings and names with and
  // without escapes, short and long indentation) is the same text too.
  const TJsonRef rich = Object({{u"plain name", Array({NewDouble(-65.613616999999977), NewDouble(1E-7),
                                                       NewCurrency({-12345}), NewInteger(-9007199254740993)})},
                                {u"esc\"aped/\u00e9", NewString(u"a long string value with \"quotes\" and \u00e9")},
                                {u"s", NewString(u"short")},
                                {u"deep", NestedObjects(20)}});
  for (const bool indent : {false, true}) {
    for (const bool escape : {false, true}) {
      TRecordingSink recording;
      rich->WriteTo(recording, indent, escape, 0);
      EXPECT_EQ(recording.Text, Write(rich, indent, escape, 0)) << indent << escape;
    }
  }
  TRecordingSink pieces;
  Object({{u"a", NewNull()}})->WriteTo(pieces, true, false, 0);
  EXPECT_EQ(pieces.Text, u"{\r\n \"a\": null\r\n}");
  EXPECT_EQ(pieces.Writes, 8);  // {, line break, ", a, ": , null, line break, }
}

TEST(Serializer, VisitingFlagsClearedWhenTheSinkThrows) {
  const TJsonRef inner = Array({NewInteger(1), NewInteger(2)});
  const TJsonRef outer = Object({{u"x", inner}});
  for (int failAt = 1; failAt <= 8; ++failAt) {
    TThrowingSink sink(failAt);
    EXPECT_THROW(outer->WriteTo(sink, true, true, 0), std::runtime_error) << failAt;
    EXPECT_FALSE(outer->GetVisiting());
    EXPECT_FALSE(inner->GetVisiting());
  }
}

// 1024 nested containers are written; deeper trees are refused as a whole, with -1.
TEST(Serializer, DepthLimit) {
  TJsonWriterString sink;
  EXPECT_EQ(NestedArrays(1024)->WriteTo(sink, false, false, 0), 1);
  EXPECT_EQ(sink.Length(), 2 * 1024 + 1);
  TJsonWriterString objects;
  EXPECT_EQ(NestedObjects(1024)->WriteTo(objects, true, false, 0), 1);
  for (const TJsonRef& deep : {NestedArrays(1025), NestedObjects(1025), NestedArrays(1000000),
                               NestedObjects(1000000)}) {
    TJsonWriterString refused;
    EXPECT_EQ(deep->WriteTo(refused, true, false, 0), -1);
    EXPECT_FALSE(deep->GetVisiting());
  }
  EXPECT_EQ(NestedObjects(2000)->ToJsonText(true, true), u"");
  EXPECT_EQ(NestedArrays(2000)->MeasureText(false, false), 0);
}

TEST(WriterString, WritesGrowsAndTrims) {
  TJsonWriterString sink;
  EXPECT_EQ(sink.WriteChars(u"x", 0), 0);
  EXPECT_EQ(sink.WriteChars(u"x", -3), -3);
  EXPECT_EQ(sink.Length(), 0);
  EXPECT_EQ(sink.Data()[0], 0);

  std::u16string expected;
  for (int i = 0; i < 1000; ++i) {
    const std::u16string piece(static_cast<std::size_t>(i % 7 + 1), static_cast<char16_t>(u'a' + i % 26));
    EXPECT_EQ(sink.WriteChars(piece.data(), static_cast<std::int32_t>(piece.size())), static_cast<int>(piece.size()));
    expected += piece;
  }
  EXPECT_EQ(sink.CopyText(), expected);
  EXPECT_EQ(sink.Data()[sink.Length()], 0);

  sink.Discard();
  EXPECT_EQ(sink.Length(), 0);
  EXPECT_EQ(sink.WriteText(u"a\tb \r\n \n"), 8);
  sink.TrimTrailingBlanks();
  EXPECT_EQ(sink.CopyText(), u"a\tb");
  sink.WriteChars(u"\t", 1);
  sink.TrimTrailingBlanks();
  EXPECT_EQ(sink.CopyText(), u"a\tb\t");

  sink.Discard();
  sink.WriteChars(u"a\0b", 3);
  EXPECT_EQ(sink.CopyText(), std::u16string(u"a\0b", 3));
  EXPECT_EQ(sink.ViewToFirstZero(), u"a");
}

// The sink's own text appended to itself, as std::u16string::append does it: each
// append doubles the text (or nearly), so the buffer moves, from the units inside
// the sink to the heap and then within the heap.
TEST(WriterString, AppendsItsOwnText) {
  for (const std::size_t skip : {0, 1, 7}) {
    TJsonWriterString sink;
    std::u16string expected = u"0123456789abcdefghij";
    sink.WriteText(expected.c_str());
    for (int round = 0; round < 12; ++round) {
      sink.WriteChars(sink.Data() + skip, sink.Length() - static_cast<std::int32_t>(skip));
      expected.append(expected, skip);
    }
    EXPECT_EQ(sink.CopyText(), expected) << skip;
    EXPECT_EQ(sink.Data()[sink.Length()], 0);
  }
}

TEST(WriterString, TextThatCannotGrowFailsAndKeepsTheSink) {
  TJsonWriterString sink;
  sink.WriteText(u"kept");
  // The count alone is too large: the sink refuses before touching the units.
  const std::u16string units(16, u'x');
  EXPECT_THROW(sink.WriteChars(units.data(), std::numeric_limits<std::int32_t>::max()), std::length_error);
  EXPECT_EQ(sink.CopyText(), u"kept");
  sink.WriteText(u"!");
  EXPECT_EQ(sink.CopyText(), u"kept!");
}

}  // namespace
}  // namespace trellis
