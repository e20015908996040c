// trellis::Json, the C++ value face: parsing with positioned errors, building,
// access and its error messages, conversions, value semantics, equality and hashing,
// iteration, user types, and the JSON Pointer, Patch (with the public suite) and
// Merge Patch rules. The idioms of code written for other JSON libraries are in
// JsonIdiomsTest.cpp, threads in JsonThreadsTest.cpp.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "support/FaceErrors.h"
#include "trellis/trellis.h"

using trellis::Json;
using trellis::JsonError;
using trellis::JsonErrorCode;
using trellis::JsonKind;
using trellis::JsonSyntax;
using trellis::JsonSyntaxError;
using trellis::JsonSyntaxProblem;
using trellis::testing_support::CodeOf;
using trellis::testing_support::ErrorOf;

namespace {

// Checks trellis::Json from the outside: the tests parse texts or build values, change or compare
// them, and check the outcome as a value, a dumped text, an error message or an error code. Many
// tests walk a table of inputs and expected results, so covering another case usually means adding
// a row. Failures are caught through ErrorOf, which gives the message and an empty string when
// nothing was thrown, and CodeOf, which gives the error code. The tests build their own documents
// and share no state, so their order does not matter; the patch suites alone read files, below
// TRELLIS_SOURCE_DIR.
Json Dialect(std::string_view text) { return Json::Parse(text, {.Syntax = JsonSyntax::Dialect}); }

TEST(JsonParse, ErrorsCarryProblemPositionAndMessage) {
  struct TCase {
    std::string Text;
    JsonSyntaxProblem Problem;
    // Line and Column count from 1, Offset counts bytes from 0. Columns count characters: in the
    // row with two accented letters the x is byte 9 but column 8, because two letters before it
    // take two bytes each. A byte order mark adds its three bytes to the offset and nothing to the
    // column, which gives offset 6 and column 4.
    std::size_t Line, Column, Offset;
    std::string What;
  };
  // The expected place is where the reader had to give up, not where the faulty value began: a
  // text cut short reports the position just past its last byte, and too deep nesting reports the
  // first bracket over the limit, the 1001st, at offset 1000.
  const std::vector<TCase> cases = {
      {R"({"a": 1 "b": 2})", JsonSyntaxProblem::MemberSeparator, 1, 9, 8, "1:9: member separator expected"},
      {"[1,\n 2}", JsonSyntaxProblem::ArraySeparator, 2, 3, 6, "2:3: element separator expected"},
      {"{\"a\" 1}", JsonSyntaxProblem::ColonExpected, 1, 6, 5, "1:6: colon expected after member name"},
      {"[\"\xC3\xA9t\xC3\xA9\" x]", JsonSyntaxProblem::ArraySeparator, 1, 8, 9, "1:8: element separator expected"},
      {"\xEF\xBB\xBF[1 2]", JsonSyntaxProblem::ArraySeparator, 1, 4, 6, "1:4: element separator expected"},
      {"[\"ab", JsonSyntaxProblem::UnexpectedEnd, 1, 5, 4, "1:5: unexpected end of text"},
      {"1 2", JsonSyntaxProblem::TrailingText, 1, 3, 2, "1:3: text after the end of the value"},
      {"[\xFF]", JsonSyntaxProblem::BadUtf8, 1, 2, 1, "1:2: ill-formed UTF-8"},
      {std::string(1001, '[') + std::string(1001, ']'), JsonSyntaxProblem::TooDeep, 1, 1001, 1000,
       "1:1001: nesting deeper than the level limit (JsonParseOptions::MaxDepth, 1000 levels)"},
  };
  for (const TCase& c : cases) {
    // The trace is cut to 40 bytes because the nesting row is 2002 bytes long and would swamp a
    // failure report.
    SCOPED_TRACE(c.Text.substr(0, 40));
    try {
      Json::Parse(c.Text);
      // Reached only when Parse returns normally; without it a text that is wrongly accepted would
      // pass this half of the check unnoticed.
      ADD_FAILURE() << "no error";
    } catch (const JsonSyntaxError& error) {
      EXPECT_EQ(error.Code(), JsonErrorCode::Syntax);
      EXPECT_EQ(error.Problem(), c.Problem);
      EXPECT_EQ(error.Line(), c.Line);
      EXPECT_EQ(error.Column(), c.Column);
      EXPECT_EQ(error.Offset(), c.Offset);
      EXPECT_EQ(std::string(error.what()), c.What);
    }
    // TryParse must report the same failure as a value instead of throwing, with the same problem
    // and offset as the exception above.
    const trellis::JsonParseResult tried = Json::TryParse(c.Text);
    EXPECT_FALSE(tried);
    // An ASSERT and not an EXPECT, because the next lines dereference Error and must not run when
    // it is empty.
    ASSERT_TRUE(tried.Error);
    EXPECT_EQ(tried.Error->Problem(), c.Problem);
    EXPECT_EQ(tried.Error->Offset(), c.Offset);
  }
  // The dialect's own errors and its fixed depth, through the same options.
  EXPECT_EQ(ErrorOf([] { Dialect("/x"); }), "1:2: comment expected after slash");
  // The dialect keeps its own limit of 32 levels, so the 33rd of the 40 opening brackets is the
  // one reported, at column 33.
  EXPECT_EQ(ErrorOf([] { Dialect(std::string(40, '[') + std::string(40, ']')); }),
            "1:33: nesting deeper than the level limit (32 levels in the dialect)");
}

// Standard JSON by default: what the dialect would take as words or strings is an
// error; documents 1,000 levels deep read, and the limit is an option.
TEST(JsonParse, StandardByDefaultTheDialectOnRequest) {
  // Each text breaks one rule of standard JSON: a missing value, a stray bracket, a misspelt word,
  // a trailing comma, a comment, an unquoted name, single quotes, a leading zero and a doubled
  // comma.
  for (const char* text : {"", " ", "]", R"({"tls": ture})", "[1,]", "// c\n1", "{a: 1}", "'x'", "01", "[1,,2]"}) {
    EXPECT_FALSE(Json::TryParse(text)) << text;
  }
  // Standard syntax reads a fraction as Double, while the dialect reads the same 2.5 as Currency
  // further down. Code that depends on the kind therefore depends on the syntax chosen.
  EXPECT_EQ(Json::Parse("[1, 0.1, 1e2]")[1].Kind(), JsonKind::Double);
  EXPECT_EQ(Json::Parse("2.5").Kind(), JsonKind::Double);
  // Wraps 1 in 999 arrays, which passes under the default limit of 1000 and fails once MaxDepth is
  // 500. Dumping it back to the identical text also shows that writing reaches this depth.
  const std::string deep = std::string(999, '[') + "1" + std::string(999, ']');
  EXPECT_EQ(Json::Parse(deep).Dump(), deep);
  EXPECT_FALSE(Json::TryParse(deep, {.MaxDepth = 500}));
  EXPECT_TRUE(Json::TryParse(std::string(2000, '[') + std::string(2000, ']'), {.MaxDepth = 3000}));
  EXPECT_EQ(Dialect("[hello, 'x'] // note")[0].As<std::string>(), "hello");
  EXPECT_EQ(Dialect("2.5").Kind(), JsonKind::Currency);
  EXPECT_EQ(Dialect(""), Json(""));  // the dialect's empty bare word
  // StrictDialect is a third syntax: it refuses the bare word that Dialect accepts as a string.
  EXPECT_THROW(Json::Parse("[hello]", {.Syntax = JsonSyntax::StrictDialect}), JsonSyntaxError);
  // With AllowTrailingText the first value is returned and the rest is ignored, where the default
  // refuses the same text as TrailingText.
  EXPECT_EQ(Json::Parse("1 2", {.AllowTrailingText = true}), Json(1));
  // A whole stream, and the literal.
  std::istringstream in(R"({"a": [1, 2]})");
  EXPECT_EQ(Json::Parse(in), Json::Object({{"a", {1, 2}}}));
  using namespace trellis::literals;
  EXPECT_EQ(R"({"a": true})"_json, Json::Object({{"a", true}}));
  // The literal reads standard syntax, so an unquoted name throws here although the dialect would
  // allow such words.
  EXPECT_THROW("{a: 1}"_json, JsonSyntaxError);
}

TEST(JsonBuild, CppValuesDumpAsJson) {
  // The Json half of each pair is made by conversion from the C++ value, so the table tests the
  // constructors as much as Dump. Sets come out in their sorted order, a name given twice keeps
  // the last value, and 1.0 keeps its fraction so that it does not read back as an integer. The
  // unordered_map has one entry because its order would otherwise be unspecified.
  const std::vector<std::pair<Json, std::string>> cases = {
      {Json(), "null"},
      {nullptr, "null"},
      {true, "true"},
      {42, "42"},
      {-7LL, "-7"},
      {std::uint64_t{9223372036854775807u}, "9223372036854775807"},
      {std::tuple<int, std::string, bool>{1, "x", true}, R"([1,"x",true])"},
      {std::pair<int, double>{1, 2.5}, "[1,2.5]"},
      {std::array<int, 2>{3, 4}, "[3,4]"},
      {std::set<std::string>{"b", "a"}, R"(["a","b"])"},
      {std::unordered_map<std::string, int>{{"k", 1}}, R"({"k":1})"},
      {2.5, "2.5"},
      {0.1, "0.1"},
      {1.0, "1.0"},
      {"caf\xC3\xA9", "\"caf\xC3\xA9\""},
      {std::string("x\"y"), R"("x\"y")"},
      {u"\u00e9", "\"\xC3\xA9\""},
      {Json::Array({1, "x", nullptr, Json::Array()}), R"([1,"x",null,[]])"},
      {Json::Object({{"a", 1}, {"a", 2}}), R"({"a":2})"},
      // Braced lists inside Object and Array are arrays; Json itself takes none.
      {Json::Object({{"a", {1, 2}}, {"b", {}}, {"c", {{"d", 1}}}}), R"({"a":[1,2],"b":[],"c":[["d",1]]})"},
      {Json::Array({1, {2}, {Json::Object({{"e", {3}}})}}), R"([1,[2],[{"e":[3]}]])"},
      {Json{5}, "5"},
      {std::vector<int>{1, 2}, "[1,2]"},
      {std::map<std::string, bool>{{"on", true}}, R"({"on":true})"},
      {std::optional<int>(), "null"},
      {std::optional<int>(3), "3"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(value.Dump(), text);
  // Options are compact unless they ask for an indent.
  EXPECT_EQ(Json::Array({"\xC3\xA9", {}}).Dump({.Ascii = true}), R"(["\u00e9",[]])");
  // ByName sorts only the text being written; without it the members would come out as b, then a.
  EXPECT_EQ(Json::Object({{"b", 1}, {"a", 2}}).Dump({.Members = trellis::JsonMemberOrder::ByName}), R"({"a":2,"b":1})");
  // Ascii escapes the delete character 0x7f as well as non-ASCII text, but leaves the slash as it
  // is.
  EXPECT_EQ(Json("a/b\x7f").Dump({.Ascii = true}), R"("a/b\u007f")");
  EXPECT_EQ(Json::Array({1, 2}).Dump({.Indent = 1, .LineBreak = trellis::JsonLineBreak::CrLf}), "[\r\n 1,\r\n 2\r\n]");
  // A number above the 64-bit integers has no Integer: refused, not rounded.
  EXPECT_EQ(CodeOf([] { Json(std::uint64_t{9223372036854775808u}); }), JsonErrorCode::OutOfRange);
  // Casting to double first is the way to store such a number: the value rounds to 2 to the 64th,
  // written in its short form with an exponent.
  EXPECT_EQ(Json(static_cast<double>(std::uint64_t{18446744073709551615u})).Dump(), "1.8446744073709552e19");
  // Parsing differs from construction here: an integer text too large for 64 signed bits becomes a
  // Double instead of an error.
  EXPECT_EQ(Json::Parse("18446744073709551615"), Json(18446744073709551615.0));
  EXPECT_EQ(Json::Parse("18446744073709551615").Kind(), JsonKind::Double);
  std::ostringstream out;
  out << Json::Object({{"a", {1, "x"}}});
  EXPECT_EQ(out.str(), R"({"a":[1,"x"]})");
  EXPECT_EQ(Json::Array({1, Json::Array()}).Dump({.Indent = 2}), "[\n  1,\n  []\n]");
  // 1e308 * 10 overflows to infinity, which JSON has no notation for, so Dump refuses and names
  // the path to the offending number.
  EXPECT_EQ(ErrorOf([] { Json::Object({{"a", Json::Array({1e308 * 10})}}).Dump(); }), "Dump: a[0] is not finite");
}

TEST(JsonAccess, NonConstSubscriptCreatesAndAssigns) {
  Json j;
  j["a"]["b"] = 1;     // null becomes an object, "a" is made on the way
  j["list"][2] = "x";  // appends nulls up to the index
  j["list"].PushBack(true);
  // Both sides are slots, so this must copy the value 1 out of the right one; the later comparison
  // expects a plain number under "n".
  j["n"] = j["a"]["b"];  // a slot assigned from a slot stores the value
  EXPECT_EQ(j, Json::Parse(R"({"a": {"b": 1}, "list": [null, null, "x", true], "n": 1})"));
  const Json missing = j["missing"];  // reading a missing member gives null and adds nothing
  EXPECT_TRUE(missing.IsNull());
  EXPECT_FALSE(j.Contains("missing"));
  Json number = 5;
  // On a value that is neither null nor an object the subscript itself throws, even with nothing
  // assigned. Only null turns into a container on its own.
  EXPECT_EQ(ErrorOf([&] { number["x"]; }), "5 is a number, not an object");
  EXPECT_EQ(ErrorOf([&] { j["list"]["x"]; }), R"([null,null,"x",true] is an array, not an object)");
  Json text = "s";
  EXPECT_EQ(ErrorOf([&] { text.PushBack(1); }), R"("s" is a string, not an array)");
  EXPECT_EQ(CodeOf([&] { text.PushBack(1); }), JsonErrorCode::WrongKind);
  // Filling up to this index would need one element more than size_t can count, and that sum would
  // wrap to 0. The request must fail with a code and not with a tiny or an enormous allocation.
  EXPECT_EQ(CodeOf([&] { j["list"][std::numeric_limits<std::size_t>::max()] = 1; }), JsonErrorCode::OutOfRange);
}

TEST(JsonAccess, ReadsThrowNamingTheStepAndItsPlace) {
  const Json doc = Json::Parse(R"({"a": {"c": 1}, "list": [1, {"name": "x"}], "n": 5})");
  EXPECT_EQ(doc.At("list[1].name"), Json("x"));
  // At is lenient in two ways: leading zeros in an index are accepted, and the dot after a closing
  // bracket may be left out. JSON Pointer refuses the leading zeros.
  EXPECT_EQ(doc.At("list[001]name"), Json("x"));
  EXPECT_EQ(doc.At(""), doc);
  EXPECT_EQ(doc["a"]["c"], Json(1));
  EXPECT_EQ(doc["list"].At(0), Json(1));
  // A message names the failing step and the part of the path already walked, so "a.b" reports "b"
  // in a. An index must be digits only, without sign or blank. 18446744073709551616 is one more
  // than 64 bits hold and so is a bad index, while 18446744073709551615 still fits and is merely
  // absent. Empty names between dots are looked up as names.
  const std::vector<std::pair<std::string, std::string>> paths = {
      {"a.b", R"(no member "b" in a)"},
      {"b", R"(no member "b")"},
      {"list[5]", "no element 5 in list (2 elements)"},
      {"n.x", "n is a number, not an object"},
      {"a[0]", "a is an object, not an array"},
      {"[0]", "the value is an object, not an array"},
      {"list[x]", "bad index in path list[x] after list"},
      {"list[1", "bad index in path list[1 after list"},
      {"list[]", "bad index in path list[] after list"},
      {"list[ 1]", "bad index in path list[ 1] after list"},
      {"list[+1]", "bad index in path list[+1] after list"},
      {"list[1x]", "bad index in path list[1x] after list"},
      {"list[18446744073709551616]", "bad index in path list[18446744073709551616] after list"},
      {"list[18446744073709551615]", "no element 18446744073709551615 in list (2 elements)"},
      {"a..c", R"(no member "" in a)"},
      {".a", R"(no member "")"},
  };
  // The init-capture gives the lambda an ordinary reference to path; before C++20 a lambda cannot
  // capture a structured binding directly.
  for (const auto& [path, message] : paths) EXPECT_EQ(ErrorOf([&, &path = path] { doc.At(path); }), message) << path;
  // On a const Json the subscript throws for what is missing, where the non-const one yields null
  // or creates the member.
  EXPECT_EQ(ErrorOf([&] { doc["missing"]; }), R"(no member "missing")");
  EXPECT_EQ(CodeOf([&] { doc["missing"]; }), JsonErrorCode::NoMember);
  EXPECT_EQ(CodeOf([&] { doc["list"][7]; }), JsonErrorCode::NoElement);
  EXPECT_EQ(CodeOf([&] { doc.At("list[x]"); }), JsonErrorCode::BadPath);
  EXPECT_EQ(doc.Find("n"), Json(5));
  EXPECT_EQ(doc.Find("missing"), std::nullopt);
  EXPECT_EQ(doc["list"].Find(1), Json::Object({{"name", "x"}}));
  EXPECT_EQ(doc["list"].Find(2), std::nullopt);
  // Find gives an empty optional for a scalar too, while At on the wrong kind of value throws.
  EXPECT_EQ(Json(5).Find("n"), std::nullopt);
  EXPECT_EQ(ErrorOf([&] { doc.At(3); }), "the value is an object, not an array");
  EXPECT_FALSE(doc.Contains("missing"));
  EXPECT_TRUE(doc.Contains("n"));
  EXPECT_EQ(doc.Value("n", 0), 5);
  EXPECT_EQ(doc.Value("missing", 7), 7);
  EXPECT_EQ(doc.Value("missing", "none"), "none");
  // The type of the fallback decides the conversion, here to int. A member that is present with
  // the wrong kind is an error and is not hidden by the fallback.
  EXPECT_EQ(ErrorOf([&] { doc.Value("a", 0); }), R"(a: {"c":1} is not a number)");
  // Value falls back for a missing member only: on anything but an object it throws.
  EXPECT_EQ(ErrorOf([] { Json::Parse("[1, 2]").Value("port", 80); }), "[1,2] is not an object");
  EXPECT_EQ(CodeOf([] { Json().Value("port", 80); }), JsonErrorCode::WrongKind);
  const trellis::JsonPointer name("/list/1/name");
  EXPECT_EQ(doc.Value(name, "none"), "x");
  EXPECT_EQ(doc.Value(trellis::JsonPointer("/list/5/name"), "none"), "none");
  // With a pointer the fallback also covers a path that runs into a scalar, here the number at /n.
  // Value with a name is stricter and throws when the value itself is not an object.
  EXPECT_EQ(doc.Value(trellis::JsonPointer("/n/x"), 0), 0);
  EXPECT_EQ(doc.AtPointer(name), Json("x"));
  EXPECT_EQ(ErrorOf([&] { doc.Value(trellis::JsonPointer("/a"), 0); }), R"(/a: {"c":1} is not a number)");
  EXPECT_EQ(doc.At<int>("a.c"), 1);
  EXPECT_EQ(ErrorOf([&] { doc.At<std::string>("a.c"); }), "a.c: 1 is not a string");
}

TEST(JsonAccess, SizesKindsAndErasure) {
  Json doc = Json::Parse(R"({"a": 1, "b": [1, 2, 3], "c": null})");
  EXPECT_EQ(doc.Size(), 3u);
  // Null counts as empty and a scalar counts as one element, so Size alone does not tell a scalar
  // from an array of one.
  EXPECT_EQ(Json().Size(), 0u);
  EXPECT_EQ(Json(1).Size(), 1u);
  EXPECT_TRUE(Json::Array().Empty());
  EXPECT_TRUE(doc["c"].IsNull());
  EXPECT_TRUE(doc["a"].IsInteger() && doc["a"].IsNumber());
  EXPECT_EQ(Json(2.5).Kind(), JsonKind::Double);
  EXPECT_EQ(Dialect("2.5").Kind(), JsonKind::Currency);
  EXPECT_TRUE(doc.Erase("a"));
  EXPECT_FALSE(doc.Erase("a"));
  // The size_t type selects erasing by index. Erasing a missing name returns false, but an index
  // past the end throws, as the check on index 2 of the two remaining elements shows.
  doc["b"].Erase(std::size_t{0});
  EXPECT_EQ(doc, Json::Parse(R"({"b": [2, 3], "c": null})"));
  EXPECT_EQ(ErrorOf([&] { doc["b"].Erase(std::size_t{2}); }), "no element 2 (2 elements)");
  EXPECT_EQ(ErrorOf([&] { doc["b"].Erase("x"); }), "[2,3] is an array, not an object");
}

TEST(JsonConvert, AsGivesCppValuesOrNamesTheMismatch) {
  // "w" and "d" are fractional or exponent forms of whole numbers, there to show that the value
  // and not its spelling decides whether an integer conversion works.
  const Json doc = Json::Parse(R"({"i": 42, "big": 2199023255552, "c": 2.5, "w": 3.0, "d": 1e3, "s": "h\u00e9",
                                  "neg": -1, "list": [1, 2], "map": {"x": 1}, "bad": [1, "x"], "n": null})");
  EXPECT_EQ(doc["i"].As<int>(), 42);
  EXPECT_EQ(doc["big"].As<std::int64_t>(), 2199023255552);
  EXPECT_EQ(doc["w"].As<short>(), 3);
  EXPECT_EQ(doc["d"].As<unsigned>(), 1000u);
  EXPECT_DOUBLE_EQ(doc["c"].As<double>(), 2.5);
  EXPECT_EQ(doc["s"].As<std::string>(), "h\xC3\xA9");
  EXPECT_EQ(doc["s"].As<std::u16string>(), u"h\u00e9");
  EXPECT_EQ(doc["list"].As<std::vector<int>>(), (std::vector<int>{1, 2}));
  EXPECT_EQ((doc["map"].As<std::map<std::string, int>>()), (std::map<std::string, int>{{"x", 1}}));
  EXPECT_EQ(doc["n"].As<std::optional<int>>(), std::nullopt);
  EXPECT_EQ(doc["i"].As<std::optional<int>>(), 42);
  EXPECT_EQ(Json(true).As<bool>(), true);
  // Stored as functions because every conversion has its own target type and must not run before
  // ErrorOf can catch it. Range is checked against the target, so 200 fails for int8_t, which is a
  // signed char. A mismatch inside a container is prefixed with its path, as in a[1].b for the
  // member b in the second element of a.
  const std::vector<std::pair<std::function<void()>, std::string>> errors = {
      {[&] { doc["big"].As<int>(); }, "2199023255552 is out of range for int"},
      {[&] { doc["neg"].As<unsigned>(); }, "-1 is out of range for unsigned int"},
      {[&] { Json(200).As<std::int8_t>(); }, "200 is out of range for signed char"},
      {[&] { doc["c"].As<int>(); }, "2.5 is not a whole number"},
      {[&] { doc["s"].As<double>(); }, "\"h\xC3\xA9\" is not a number"},
      {[&] { doc["i"].As<bool>(); }, "42 is not a boolean"},
      {[&] { doc["i"].As<std::string>(); }, "42 is not a string"},
      {[&] { doc["bad"].As<std::vector<int>>(); }, "[1]: \"x\" is not a number"},
      {[&] { doc["map"].As<std::vector<int>>(); }, "{\"x\":1} is not an array"},
      {[&] { Json(1e300).As<long long>(); }, "1e300 is out of range for long long"},
      {[&] { Json(0.1 + 0.2).As<int>(); }, "0.30000000000000004 is not a whole number"},
      {[&] {
         Json::Array({1, 2, 3}).As<std::array<int, 2>>();
       },
       "[1,2,3] is not an array of 2 elements"},
      {[&] {
         Json::Array({1, "x"}).As<std::tuple<int, int>>();
       },
       R"([1]: "x" is not a number)"},
      {[&] {
         Json::Parse(R"({"a": [{"b": 1}, {"b": "3"}]})")
             .As<std::map<std::string, std::vector<std::map<std::string, int>>>>();
       },
       R"(a[1].b: "3" is not a number)"},
  };
  // Comparing the whole message also checks the path prefix and the way the value is printed in
  // it.
  for (const auto& [action, message] : errors) EXPECT_EQ(ErrorOf(action), message);
  // Both ways for the other standard containers.
  EXPECT_EQ((Json::Parse(R"([1, "x"])").As<std::pair<int, std::string>>()), (std::pair<int, std::string>{1, "x"}));
  EXPECT_EQ((Json::Parse("[1, 2.5, true]").As<std::tuple<int, double, bool>>()), std::make_tuple(1, 2.5, true));
  // Converting to a set drops the repeated 3 silently; a duplicate is not an error.
  EXPECT_EQ((Json::Parse("[3, 1, 3]").As<std::set<int>>()), (std::set<int>{1, 3}));
  EXPECT_EQ((Json::Parse("[3, 4]").As<std::array<int, 2>>()), (std::array<int, 2>{3, 4}));
  EXPECT_EQ((Json::Parse(R"({"k": 1})").As<std::unordered_map<std::string, int>>()),
            (std::unordered_map<std::string, int>{{"k", 1}}));
  // One conversion of currency to double, shared with the engine: the nearest double.
  const Json amount(trellis::ReadJsonUtf8("902000000000.0001").Value);
  EXPECT_EQ(amount.Kind(), JsonKind::Currency);
  // Doubles of this size lie 2 to the minus 13th apart, about 0.000122, so the nearest one to
  // .0001 is a single step above the whole number and prints as .00012.
  EXPECT_EQ(amount.As<double>(), 902000000000.00012);
  EXPECT_EQ(amount.As<double>(), amount.Ref()->ToDouble());
  EXPECT_EQ(amount, Json(902000000000.00012));
  // Equal values must hash equally, so hashing has to use the same conversion to double as the
  // comparison above.
  EXPECT_EQ(std::hash<Json>{}(amount), std::hash<Json>{}(Json(902000000000.00012)));
}

TEST(JsonValues, CopiesAreIndependentAndShareUntilChanged) {
  Json a = Json::Parse(R"({"list": [1, {"x": 1}], "name": "n"})");
  Json b = a;
  // This write goes three steps down, so the outer object, the list and its second element must
  // all be separated from a before the value changes.
  b["list"][1]["x"] = 2;
  b["name"] = "m";
  EXPECT_EQ(a, Json::Parse(R"({"list": [1, {"x": 1}], "name": "n"})"));
  EXPECT_EQ(b, Json::Parse(R"({"list": [1, {"x": 2}], "name": "m"})"));
  // Only the path to the change was copied: the untouched parts are still shared.
  const Json c = a;
  Json d = a;
  d["other"] = 1;
  // Comparing the addresses shows that the list is one object in both, although d has gained a
  // member. The sharing has to survive changes elsewhere in the document.
  EXPECT_EQ(c["list"].Ref().Get(), d["list"].Ref().Get());
  // Stored into itself or its own member: the value as it was before the store.
  Json self = Json::Object({{"a", 1}});
  // The right side must be taken as it was before the store; storing the live object would make it
  // contain itself.
  self["backup"] = self;
  EXPECT_EQ(self.Dump(), R"({"a":1,"backup":{"a":1}})");
  self["backup"]["again"] = self["backup"];
  EXPECT_EQ(self.At("backup.again"), Json::Object({{"a", 1}}));
  Json list = Json::Array({1});
  list.PushBack(list);
  // The list is [1,[1]] by now. Its inner array receives a copy of its own old value, so [1]
  // becomes [1,[1]] and the growth stops there.
  list[1].PushBack(list[1]);
  EXPECT_EQ(list.Dump(), "[1,[1,[1]]]");
  Json member = Json::Object({{"m", Json::Object({{"k", 1}})}});
  // The patch contains its own target. Its member "m", holding k = 1, is merged into {"k":1},
  // which gives one nested copy and not an endless one.
  member["m"].MergePatch(member);
  EXPECT_EQ(member.Dump(), R"({"m":{"k":1,"m":{"k":1}}})");
  // Copying a value into itself is allowed because the source is read before it changes; a move of
  // the same kind is refused, as the patch tests show.
  member.Patch(Json::Parse(R"([{"op": "copy", "from": "/m", "path": "/m/copy"}])"));
  EXPECT_EQ(member.At("m.copy"), Json::Parse(R"({"m": {"k": 1}, "k": 1})"));
  // To and from the engine's interface: Ref() shares; the first change through the
  // Json then gives it a copy.
  Json e = Json::Object();
  trellis::TJsonRef ref = e.Ref();
  // A write through the engine's reference is visible in e, as both still hold the same object at
  // this point.
  ref->PutIntegerAt(u"y", 3);
  EXPECT_EQ(e["y"], Json(3));
  e["z"] = 1;
  // The reference keeps the old object, so it never sees "z". Fetch Ref() again after a change
  // through the Json if the engine side must see it.
  EXPECT_EQ(ref->GetAt(u"z"), nullptr);
  EXPECT_EQ(Json().Ref()->GetKind(), trellis::skNull);
  Json clone = a.Clone();
  EXPECT_EQ(clone, a);
  // Clone copies deeply at once, unlike plain assignment, which would leave both lists at the same
  // address.
  EXPECT_NE(clone["list"].Ref().Get(), a["list"].Ref().Get());
}

// Through a const Json nothing changes (the compile errors are in the idiom table's
// comments); what a const [] gives is a value of its own.
TEST(JsonValues, ConstReadsGiveValuesOfTheirOwn) {
  const Json defaults = Json::Parse(R"({"headers": {"a": 1}})");
  // Although taken out of a const document, this is a separate Json: adding "audit" to it must not
  // show up in defaults.
  Json headers = defaults["headers"];
  headers["audit"] = true;
  Json effective = defaults;
  effective.MergePatch(Json::Parse(R"({"headers": {"b": 2}})"));
  EXPECT_EQ(defaults, Json::Parse(R"({"headers": {"a": 1}})"));
  EXPECT_EQ(effective, Json::Parse(R"({"headers": {"a": 1, "b": 2}})"));
  // is_assignable treats a plain type as a temporary and a reference type as a named variable. The
  // pairs of checks thus pin opposite rules: Json is assigned only when named, JsonSlot only as
  // the temporary a subscript returns.
  static_assert(!std::is_assignable_v<Json, int>, "a temporary Json takes no assignment");
  static_assert(std::is_assignable_v<Json&, int>);
  static_assert(!std::is_assignable_v<trellis::JsonSlot&, int>, "a slot kept in a variable changes nothing");
  static_assert(std::is_assignable_v<trellis::JsonSlot, int>);
  // Writing through a subscript of a const document must fail to compile, where otherwise the
  // assignment would be lost without a sign.
  static_assert(!std::is_assignable_v<decltype(std::declval<const Json&>()["a"]), int>);
}

TEST(JsonEquality, DeepAndByValue) {
  // The texts are read as dialect because that is where fractions become currency, so one table
  // can compare all three number kinds. 9007199254740993 is 2 to the 53rd plus 1; converted to
  // double it would round to the other side's value and look equal, so this pair needs an exact
  // comparison.
  const std::vector<std::tuple<std::string, std::string, bool>> cases = {
      {R"({"a": [1, {"b": null}], "c": "x"})", R"({"c": "x", "a": [1, {"b": null}]})", true},
      {R"({"a": 1})", R"({"a": 1, "b": 2})", false},
      {R"({"a": 1})", R"({"b": 1})", false},
      {"[1, 2]", "[2, 1]", false},
      {"[1, 2]", "[1, 2, 3]", false},
      {"1", "1.0", true},      // integer and currency
      {"2.5", "2.5e0", true},  // currency and double
      {"0.1", "1e-1", true},
      {"100", "1e2", true},  // integer and double
      {"1", "1.5", false},
      {"9007199254740993", "9007199254740992e0", false},
      {"\"a\"", "\"b\"", false},
      {"true", "1", false},
      {"null", "{}", false},
      {R"({"a\u0000b": 1})", R"({"a": 1})", false},  // a name is its whole text
      {R"({"a\u0000b": 1})", R"({"a\u0000c": 1})", false},
      {R"({"a\u0000b": 1, "a": 2})", R"({"a": 2, "a\u0000b": 1})", true},
  };
  for (const auto& [left, right, equal] : cases) {
    EXPECT_EQ(Dialect(left) == Dialect(right), equal) << left << " vs " << right;
    // The hash is checked only for equal pairs, since unequal values may share a hash.
    if (equal) {
      EXPECT_EQ(std::hash<Json>{}(Dialect(left)), std::hash<Json>{}(Dialect(right))) << left;
    }
  }
  EXPECT_NE(Json(1), Json("1"));
  EXPECT_NE(std::hash<Json>{}(Json::Parse("[1, 2]")), std::hash<Json>{}(Json::Parse("[2, 1]")));
  // Negative and positive zero are equal numbers with different bits, so the hash cannot be taken
  // from the raw double.
  EXPECT_EQ(std::hash<Json>{}(Json(-0.0)), std::hash<Json>{}(Json(0)));
}

// Engine trees can contain themselves; a Json over one compares, hashes, dumps and
// copies, and ends.
TEST(JsonEquality, EngineTreesThatContainThemselvesEnd) {
  // Builds the smallest cycle, an object whose member "self" is the object itself.
  const auto selfHolding = [] {
    trellis::TJsonRef object = trellis::NewObject();
    object->ToTable()->PutMember(u"self", object);
    return object;
  };
  // The references are kept beside the Json values because the cycles have to be broken through
  // them at the end.
  const trellis::TJsonRef ra = selfHolding(), rb = selfHolding();
  Json a(ra), b(rb);
  EXPECT_EQ(a, a);
  EXPECT_EQ(a, b);  // the same shape all the way down
  EXPECT_EQ(std::hash<Json>{}(a), std::hash<Json>{}(b));
  EXPECT_EQ(a.Dump(), "{}");
  // A copy cannot reproduce the loop as a plain tree, so Clone puts null where the object would
  // contain itself. Dump leaves the member out instead.
  EXPECT_EQ(a.Clone().Dump(), R"({"self":null})");
  Json changed = b;
  changed["x"] = 1;  // a copy of the outer object; the loop inside stays the engine's
  EXPECT_NE(a, changed);
  ra->ClearContent(true);  // breaks the cycles so that both are freed
  rb->ClearContent(true);
}

// Members come in the order they were read or added, in Items(), iteration and
// Dump(), through every change: a member stored again keeps its place, a new one
// comes last, an erased one leaves the others' order, copies keep it, and a merge
// patch adds in the patch's order. ByName and Table are asked for.
TEST(JsonIterate, MembersInInputOrder) {
  Json doc = Json::Parse(R"({"zeta": 1, "alpha": {"y": 1, "x": 2}, "mid": [1]})");
  // Each name is followed by a blank, which explains the trailing blank in the expected strings.
  const auto names = [](const Json& object) {
    std::string list;
    for (const auto& [name, value] : object.Items()) list += name + " ";
    return list;
  };
  EXPECT_EQ(names(doc), "zeta alpha mid ");
  std::string values;
  for (const Json& value : doc) values += value.Dump();
  EXPECT_EQ(values, R"(1{"y":1,"x":2}[1])");
  Json copy = doc;
  // The steps below try each rule once: "w" goes last inside alpha, zeta keeps the first place
  // with its new value, mid disappears, "b" goes last, and the merge then adds q and c after it
  // while its "a" joins the end of alpha.
  copy["alpha"]["w"] = 0;
  copy["zeta"] = 9;
  copy.Erase("mid");
  copy["b"] = true;
  copy.MergePatch(Json::Parse(R"({"q": 1, "c": {"k": 1}, "alpha": {"a": 1}})"));
  EXPECT_EQ(copy.Dump(), R"({"zeta":9,"alpha":{"y":1,"x":2,"w":0,"a":1},"b":true,"q":1,"c":{"k":1}})");
  EXPECT_EQ(doc.Dump(), R"({"zeta":1,"alpha":{"y":1,"x":2},"mid":[1]})");
  // The second "b" replaces the value but keeps the first one's place, hence b before a.
  EXPECT_EQ(Json::Object({{"b", 1}, {"a", 2}, {"b", 3}}).Dump(), R"({"b":3,"a":2})");
  // The sorting applies at every level, so x also comes before y inside alpha.
  EXPECT_EQ(doc.Dump({.Members = trellis::JsonMemberOrder::ByName}), R"({"alpha":{"x":2,"y":1},"mid":[1],"zeta":1})");
  // The table's order is the engine's: its own text writes it.
  EXPECT_EQ(doc.Dump({.Members = trellis::JsonMemberOrder::Table}),
            trellis::Utf16ToUtf8(doc.Ref()->ToJsonText(false, false)));
  Json patched = doc;
  patched.Patch(
      Json::Parse(R"([{"op": "add", "path": "/new", "value": 1}, {"op": "replace", "path": "/zeta", "value": 2}])"));
  EXPECT_EQ(names(patched), "zeta alpha mid new ");
}

TEST(JsonIterate, ElementsValuesAndItems) {
  const Json doc = Json::Parse(R"({"b": 2, "a": 1, "c": [10, 20]})");
  int sum = 0;
  for (Json element : doc["c"]) sum += element.As<int>();
  EXPECT_EQ(sum, 30);
  std::map<std::string, Json> seen;
  for (auto [name, value] : doc.Items()) seen.emplace(name, value);
  EXPECT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen.at("b"), Json(2));
  std::size_t values = 0;
  // Iterating an object directly gives its member values without the names; the bool counts as 0
  // or 1 in the sum.
  for (Json value : doc) values += value.IsNumber() || value.IsArray();
  EXPECT_EQ(values, 3u);
  // A scalar has nothing to iterate, so the body must not run, even though Size gives 1 for it.
  for (Json nothing : Json(5)) ADD_FAILURE() << nothing.Dump();
  // A loop goes on over the value it started with, whatever the loop changes.
  Json list = Json::Array({1, 2});
  // The loop sees only 1 and 2 and appends 10 and 20. If it followed the growing list it would
  // never come to an end.
  for (const Json& element : list) list.PushBack(element.As<int>() * 10);
  EXPECT_EQ(list, Json::Array({1, 2, 10, 20}));
  // Items covers object members only; for an array it is empty and gives no index names.
  for (auto item : Json::Array({1}).Items()) ADD_FAILURE() << item.Name;
}

}  // namespace

namespace geometry {
struct Point {
  int X = 0;
  int Y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};
// Found through the namespace of Point by argument-dependent lookup, so a user type needs just
// this pair of functions beside it.
void ToJson(Json& json, const Point& point) { json = Json::Object({{"x", point.X}, {"y", point.Y}}); }
// At throws for a missing member and As for a wrong kind, so no checks are needed here. X has
// already been written when Y fails, so the target may be half filled after an error.
void FromJson(const Json& json, Point& point) {
  point.X = json.At("x").As<int>();
  point.Y = json.At("y").As<int>();
}
}  // namespace geometry

namespace {

TEST(JsonUserTypes, ConvertThroughToJsonAndFromJson) {
  const geometry::Point point{3, 4};
  Json j = point;
  EXPECT_EQ(j, Json::Parse(R"({"x": 3, "y": 4})"));
  EXPECT_EQ(j.As<geometry::Point>(), point);
  // Containers of user types convert element by element through the same two functions.
  const Json list = std::vector<geometry::Point>{{1, 2}, point};
  EXPECT_EQ(list.As<std::vector<geometry::Point>>()[1], point);
  EXPECT_EQ(ErrorOf([] { Json::Parse(R"({"x": 1})").As<geometry::Point>(); }), R"(no member "y")");
}

TEST(JsonPointer, ReadsThroughEscapesAndNamesWhatIsMissing) {
  const Json doc = Json::Parse(R"({"a": [10, {"b": 1}], "c/d": 2, "e~f": 3, "": 4})");
  // The empty pointer is the whole document, while "/" names the member whose name is empty. In a
  // pointer ~1 stands for a slash and ~0 for a tilde. The first row lists the members in another
  // order because equality ignores order.
  const std::vector<std::pair<std::string, std::string>> found = {
      {"", R"({"":4,"e~f":3,"c/d":2,"a":[10,{"b":1}]})"},
      {"/a/0", "10"},
      {"/a/1/b", "1"},
      {"/c~1d", "2"},
      {"/e~0f", "3"},
      {"/", "4"},
  };
  for (const auto& [pointer, text] : found) EXPECT_EQ(doc.AtPointer(pointer), Json::Parse(text)) << pointer;
  // A name that holds U+0000 is reached whole, by a pointer or by [].
  const Json zeros = Json::Parse(R"({"a\u0000b": 1, "a": 2})");
  // The length is given explicitly because a plain literal would end at the zero byte and reach
  // member "a" instead.
  EXPECT_EQ(zeros.AtPointer(std::string("/a\0b", 4)), Json(1));
  EXPECT_EQ(zeros[std::string("a\0b", 3)], Json(1));
  EXPECT_EQ(zeros["a"], Json(2));
  // Pointer indexes are strict: 01 is refused, and "-", the place after the last element, can
  // never be read.
  const std::vector<std::pair<std::string, std::string>> missing = {
      {"/x", R"(no member "x" at the value)"},
      {"/a/2", "no element 2 at /a"},
      {"/a/01", "no element 01 at /a"},
      {"/a/-", "no element - at /a"},
      {"/a/0/x", R"(/a/0 is a number, which has no "x")"},
      {"a", "pointer a does not start with /"},
      {"/e~2f", "pointer /e~2f has a ~ not followed by 0 or 1"},
  };
  for (const auto& [pointer, message] : missing) {
    EXPECT_EQ(ErrorOf([&, &pointer = pointer] { doc.AtPointer(pointer); }), message);
  }
}

// Reads the bytes unchanged, without line end translation. A file that cannot be opened gives an
// empty string, which Parse then refuses, so missing test data makes the test fail and not pass
// silently.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Every case of the public JSON Patch suites that is not disabled: an expected
// result must come out, an error must leave the document as it was.
TEST(JsonPatch, PublicSuites) {
  for (const char* file : {"tests.json", "spec_tests.json"}) {
    const Json cases = Json::Parse(ReadFile(std::string(TRELLIS_SOURCE_DIR) + "/tests/data/json-patch/" + file));
    ASSERT_TRUE(cases.IsArray()) << file;
    std::size_t run = 0;
    for (const Json& c : cases) {
      if (c.Value("disabled", false)) continue;
      ++run;
      // The fallback is computed even when there is a comment, and c is const, so a case that is
      // not disabled must have a "patch" member or this line throws.
      SCOPED_TRACE(std::string(file) + ": " + c.Value("comment", c["patch"].Dump()));
      // Cloned so that neither the patched document nor the copy kept for comparison shares
      // anything with the suite or with each other.
      Json doc = c["doc"].Clone();
      const Json before = doc.Clone();
      if (c.Contains("error")) {
        // Any error will do: the suite's own error texts are not compared with the library's
        // messages.
        EXPECT_NE(ErrorOf([&] { doc.Patch(c["patch"]); }), "");
        EXPECT_EQ(doc, before);
        continue;
      }
      EXPECT_EQ(ErrorOf([&] { doc.Patch(c["patch"]); }), "");
      if (c.Contains("expected")) {
        EXPECT_EQ(doc, c["expected"]) << doc.Dump();
        // A diff of the two documents is a patch that makes one into the other.
        Json again = before.Clone();
        again.Patch(Json::Diff(before, c["expected"]));
        EXPECT_EQ(again, c["expected"]);
      }
    }
    // Guards against a suite that parses but runs hardly any case, which would otherwise pass.
    EXPECT_GT(run, 10u);
  }
}

TEST(JsonPatch, AllOrNothingAndTheFailedOperationIsNamed) {
  Json doc = Json::Parse(R"({"a": 1, "list": [1, 2]})");
  Json shared = doc;
  const Json ops = Json::Parse(R"([{"op": "add", "path": "/b", "value": [3]}, {"op": "remove", "path": "/list/0"},
                              {"op": "remove", "path": "/missing"}])");
  // Operations count from 0. The first two succeed before the third fails, so their effects must
  // be undone or kept apart from doc.
  EXPECT_EQ(ErrorOf([&] { doc.Patch(ops); }), R"(operation 2 (remove /missing): no member "missing")");
  // Repeating the patch gives the same error only if the first attempt left the document
  // unchanged.
  EXPECT_EQ(CodeOf([&] { doc.Patch(ops); }), JsonErrorCode::NoMember);
  EXPECT_EQ(doc, Json::Parse(R"({"a": 1, "list": [1, 2]})"));
  // The operation and path appear in the message only when both could be read; otherwise the index
  // alone identifies it. Adding at an index past the end is refused, and no nulls are filled in as
  // a subscript would do.
  const std::vector<std::pair<std::string, std::string>> bad = {
      {R"({"op": "jump", "path": "/a"})", "operation 0 (jump /a): unknown operation"},
      {R"({"op": "add", "path": "/b"})", "operation 0 (add /b): the operation has no value"},
      {R"({"path": "/b"})", "operation 0: the operation has no op"},
      {R"({"op": "test", "path": "/a", "value": 2})", "operation 0 (test /a): the test failed"},
      {R"({"op": 1, "path": "/a"})", "operation 0: the operation's op is not a string"},
      {R"({"op": "add", "path": "/list/5", "value": 0})", "operation 0 (add /list/5): no element 5 in an array of 2"},
      {R"({"op": "move", "from": "/list", "path": "/list/0"})",
       "operation 0 (move /list/0): a value cannot move into itself"},
      {"7", "operation 0: 7 is not an operation object"},
  };
  EXPECT_EQ(CodeOf([&] { doc.Patch(Json::Parse(R"([{"op": "jump", "path": "/a"}])")); }), JsonErrorCode::BadPatch);
  EXPECT_EQ(CodeOf([&] { doc.Patch(Json::Parse(R"([{"op": "test", "path": "/a", "value": 2}])")); }),
            JsonErrorCode::TestFailed);
  EXPECT_EQ(CodeOf([] { Json(1e308 * 10).Dump(); }), JsonErrorCode::NotFinite);
  for (const auto& [op, message] : bad) {
    EXPECT_EQ(ErrorOf([&, &op = op] { doc.Patch(Json::Parse("[" + op + "]")); }), message);
  }
  // Values added are copies: changing the patch later leaves the document alone.
  Json value = Json::Array({1});
  doc.Patch(Json::Array({Json::Object({{"op", "add"}, {"path", "/v"}, {"value", value}})}));
  value.PushBack(2);
  EXPECT_EQ(doc["v"], Json::Array({1}));
  // The patched document is this handle's; the handle shared before keeps the old value.
  EXPECT_FALSE(shared.Contains("v"));
}

TEST(JsonMergePatch, AppendixExamples) {
  // The rows are target, patch and result. A null in the patch removes a member, and nulls nested
  // in a newly added object are dropped, leaving "bb" empty, but a null already in the target
  // stays. Arrays are replaced whole, never merged, and a patch that is not an object replaces the
  // target.
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {R"({"a":"b"})", R"({"a":"c"})", R"({"a":"c"})"},
      {R"({"a":"b"})", R"({"b":"c"})", R"({"a":"b","b":"c"})"},
      {R"({"a":"b"})", R"({"a":null})", R"({})"},
      {R"({"a":"b","b":"c"})", R"({"a":null})", R"({"b":"c"})"},
      {R"({"a":["b"]})", R"({"a":"c"})", R"({"a":"c"})"},
      {R"({"a":"c"})", R"({"a":["b"]})", R"({"a":["b"]})"},
      {R"({"a":{"b":"c"}})", R"({"a":{"b":"d","c":null}})", R"({"a":{"b":"d"}})"},
      {R"({"a":[{"b":"c"}]})", R"({"a":[1]})", R"({"a":[1]})"},
      {R"(["a","b"])", R"(["c","d"])", R"(["c","d"])"},
      {R"({"a":"b"})", R"(["c"])", R"(["c"])"},
      {R"({"a":"foo"})", "null", "null"},
      {R"({"a":"foo"})", R"("bar")", R"("bar")"},
      {R"({"e":null})", R"({"a":1})", R"({"e":null,"a":1})"},
      {R"([1,2])", R"({"a":"b","c":null})", R"({"a":"b"})"},
      {R"({})", R"({"a":{"bb":{"ccc":null}}})", R"({"a":{"bb":{}}})"},
  };
  for (const auto& [target, patch, result] : cases) {
    Json doc = Json::Parse(target);
    doc.MergePatch(Json::Parse(patch));
    EXPECT_EQ(doc, Json::Parse(result)) << target << " + " << patch << " gave " << doc.Dump();
  }
}

TEST(JsonMergePatch, ThroughSlotsAndLeavingCopiesAlone) {
  Json doc = Json::Parse(R"({"conf": {"a": 1}, "n": 1})");
  const Json before = doc;
  Json patch = Json::Parse(R"({"a": null, "b": {"c": 2}})");
  // Merging through a slot changes the member inside doc: "a" is removed by its null and "b" is
  // added. The copy taken before must not notice.
  doc["conf"].MergePatch(patch);
  doc["n"].MergePatch(Json::Object({{"x", 1}}));  // a scalar member becomes the object
  EXPECT_EQ(doc, Json::Parse(R"({"conf": {"b": {"c": 2}}, "n": {"x": 1}})"));
  EXPECT_EQ(before, Json::Parse(R"({"conf": {"a": 1}, "n": 1})"));
  patch["b"]["c"] = 3;
  // The merged object must not follow the patch, which now holds 3.
  EXPECT_EQ(doc.At("conf.b.c"), Json(2));
}

TEST(JsonDiff, TurnsOneValueIntoTheOther) {
  // The pairs cover a shrinking and a growing array, a change of kind, no change at all, and a
  // name with both ~ and /, which the patch has to escape in its pointer.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"a": 1, "b": [1, 2, 3], "c": {"d": "x"}})", R"({"a": 2, "b": [1], "c": {"e": "x"}, "f~/": null})"},
      {"[1, 2]", "[1, 2, [3], {}]"},
      {"1", R"({"a": 1})"},
      {R"({"a": 1})", R"({"a": 1})"},
      // Names with a lone surrogate have no UTF-8 pointer: their object is replaced whole.
      {R"({"x": {"\ud800": 1}, "y": 1})", R"({"x": {"\udc00": 1, "b": 2}, "y": 1})"},
      {R"({"\ud800": [1]})", R"({"\ud800": [2]})"},
  };
  for (const auto& [from, to] : cases) {
    Json doc = Json::Parse(from);
    const Json patch = Json::Diff(doc, Json::Parse(to));
    // The exact operations are left open here; what counts is that applying the patch gives the
    // second value.
    doc.Patch(patch);
    EXPECT_EQ(doc, Json::Parse(to)) << from << " -> " << to << " by " << patch.Dump();
  }
  // 1 and 1.0 are equal by value, so the diff must be empty even though their kinds differ.
  EXPECT_TRUE(Json::Diff(Json::Parse("[1, {}]"), Json::Parse("[1.0, {}]")).Empty());
  EXPECT_EQ(Json::Diff(Json::Parse(R"({"x": {"\ud800": 1}})"), Json::Parse(R"({"x": {"\ud800": 2}})")).Dump(),
            R"([{"op":"replace","path":"/x","value":{"\ud800":2}}])");
}

// Trees built deeper than the reader reads: equality and merging take no call stack
// per level, and Diff refuses past its depth instead of exhausting the stack.
TEST(JsonDeepTrees, CompareMergeAndDiffEnd) {
  // Builds from the inside out: depth wrappers around an empty object make depth + 1 nested
  // objects.
  const auto nested = [](std::size_t depth, const char* name) {
    Json value = Json::Object();
    for (std::size_t level = 0; level < depth; ++level) value = Json::Object({{name, value}});
    return value;
  };
  EXPECT_EQ(nested(100000, "a"), nested(100000, "a"));
  // These differ in the outermost name already, while the equal pair above has to be followed to
  // the bottom.
  EXPECT_NE(nested(100000, "a"), nested(100000, "b"));
  Json doc = nested(100000, "a");
  doc.MergePatch(nested(100000, "a"));
  EXPECT_EQ(doc, nested(100000, "a"));
  // The two trees differ only at the innermost level, far below 1024, so Diff cannot answer early
  // and must refuse.
  EXPECT_EQ(ErrorOf([&] { Json::Diff(nested(2000, "a"), nested(2001, "a")); }),
            "Diff: values nested deeper than 1024 levels");
  // Down to the 500th wrapper both sides agree; there one has {} and the other one member more,
  // which takes a single operation.
  EXPECT_EQ(Json::Diff(nested(500, "a"), nested(501, "a")).Size(), 1u);
  // Dump has a depth limit of its own and reports it as TooDeep.
  EXPECT_EQ(CodeOf([&] { nested(1100, "a").Dump(); }), JsonErrorCode::TooDeep);
  EXPECT_EQ(CodeOf([&] { Json::Diff(nested(2000, "a"), nested(2001, "a")); }), JsonErrorCode::TooDeep);
  // 1023 wrappers and the empty object make exactly 1024 levels, which Dump still writes. Reading
  // them back needs MaxDepth raised, as the default stops at 1000.
  EXPECT_EQ(Json::Parse(nested(1023, "a").Dump(), {.MaxDepth = 1024}), nested(1023, "a"));
}

}  // namespace
