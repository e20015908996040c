// trellis::Json, the C++ value face: parsing with positioned errors, building,
// access and its error messages, conversions, sharing, equality, iteration, user
// types, and the JSON Pointer, Patch (with the public suite) and Merge Patch rules.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "trellis/reading/detail/Tokenizer.h"
#include "trellis/trellis.h"

using trellis::Json;
using trellis::JsonError;
using trellis::JsonKind;
using trellis::JsonParseError;

namespace {

// The message of the JsonError that `action` throws; empty when it throws none.
template <class Action>
std::string ErrorOf(Action action) {
  try {
    action();
  } catch (const JsonError& error) {
    return error.what();
  }
  return {};
}

Json Strict(std::string_view text) { return Json::Parse(text, {.Mode = trellis::JsonParseOptions::TMode::Strict}); }

TEST(JsonParse, ErrorsCarryCodePositionAndMessage) {
  struct TCase {
    std::string Text;
    trellis::TJsonParseError Code;
    std::size_t Line, Column, Offset;
    std::string What;
  };
  const std::vector<TCase> cases = {
      {R"({"a": 1 "b": 2})", trellis::peMemberSeparator, 1, 9, 8, "1:9: member separator expected"},
      {"[1,\n 2}", trellis::peArraySeparator, 2, 3, 6, "2:3: element separator expected"},
      {"{\"a\" 1}", trellis::peColonExpected, 1, 6, 5, "1:6: colon expected after member name"},
      {"[\"\xC3\xA9t\xC3\xA9\" x]", trellis::peArraySeparator, 1, 8, 9, "1:8: element separator expected"},
      {"\xEF\xBB\xBF[1 2]", trellis::peArraySeparator, 1, 4, 6, "1:4: element separator expected"},
      {"[1, 2", trellis::peArraySeparator, 1, 6, 5, "1:6: element separator expected"},
      {"[\"ab", trellis::peUnexpectedEnd, 1, 5, 4, "1:5: unexpected end of text"},
      {"1 2", trellis::peTrailingText, 1, 3, 2, "1:3: text after the end of the value"},
      {"/x", trellis::peBadComment, 1, 2, 1, "1:2: comment expected after slash"},
      {std::string(40, '[') + std::string(40, ']'), trellis::peTooDeep, 1, 33, 32,
       "1:33: nesting deeper than the level limit"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    try {
      Json::Parse(c.Text);
      ADD_FAILURE() << "no error";
    } catch (const JsonParseError& error) {
      EXPECT_EQ(error.Code(), c.Code);
      EXPECT_EQ(error.Line(), c.Line);
      EXPECT_EQ(error.Column(), c.Column);
      EXPECT_EQ(error.Offset(), c.Offset);
      EXPECT_EQ(std::string(error.what()), c.What);
    }
    const trellis::JsonParseResult tried = Json::TryParse(c.Text);
    EXPECT_FALSE(tried);
    ASSERT_TRUE(tried.Error);
    EXPECT_EQ(tried.Error->Code(), c.Code);
    EXPECT_EQ(tried.Error->Offset(), c.Offset);
  }
  // The standard mode, through the same options.
  const trellis::JsonParseResult standard =
      Json::TryParse("[1, 0.1, 'x']", {.Mode = trellis::JsonParseOptions::TMode::Standard});
  ASSERT_TRUE(standard.Error);
  EXPECT_STREQ(standard.Error->what(), "1:10: unexpected character");
  EXPECT_EQ(Json::Parse("[1, 0.1]", {.Mode = trellis::JsonParseOptions::TMode::Standard})[1].Kind(), JsonKind::Double);
}

TEST(JsonParse, ModesAndTrailingText) {
  EXPECT_EQ(Json::Parse("[hello, 'x'] // note")[0].As<std::string>(), "hello");
  EXPECT_THROW(Strict("[hello]"), JsonParseError);
  EXPECT_EQ(Strict(R"({"a": [1, 2.5, "x"]})").Dump(), R"({"a":[1,2.5,"x"]})");
  EXPECT_EQ(Json::Parse("1 2", {.AllowTrailingText = true}), Json(1));
  EXPECT_EQ(Json::TryParse("true")->Kind(), JsonKind::Boolean);
  EXPECT_EQ(Json::Parse(""), Json(""));  // lenient: an empty text is the empty bare word
  EXPECT_EQ(ErrorOf([] { Strict(" "); }), "1:2: unexpected character");
}

TEST(JsonBuild, CppValuesDumpAsJson) {
  const std::vector<std::pair<Json, std::string>> cases = {
      {Json(), "null"},
      {nullptr, "null"},
      {true, "true"},
      {42, "42"},
      {-7LL, "-7"},
      {std::uint64_t{18446744073709551615u}, "1.8446744073709552e19"},
      {2.5, "2.5"},
      {0.1, "0.1"},
      {1.0, "1.0"},
      {"caf\xC3\xA9", "\"caf\xC3\xA9\""},
      {std::string("x\"y"), R"("x\"y")"},
      {u"\u00e9", "\"\xC3\xA9\""},
      {Json::Array({1, "x", nullptr, Json::Array()}), R"([1,"x",null,[]])"},
      {Json::Object({{"a", 1}, {"a", 2}}), R"({"a":2})"},
      // Braced lists inside Object and Array are arrays; Json itself takes none.
      {Json::Object({{"a", {1, 2}}, {"b", {}}, {"c", {{"d", 1}}}}), R"({"c":[["d",1]],"b":[],"a":[1,2]})"},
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
  EXPECT_EQ(Json::Object({{"b", 1}, {"a", 2}}).Dump({.Members = trellis::moByName}), R"({"a":2,"b":1})");
  EXPECT_EQ(Json::Array({1, Json::Array()}).Dump({.Indent = 2}), "[\n  1,\n  []\n]");
  EXPECT_EQ(ErrorOf([] { Json::Object({{"a", Json::Array({1e308 * 10})}}).Dump(); }), "Dump: a[0] is not finite");
  EXPECT_EQ(Json::Object({{"a", Json::Array({1})}}).Dump({.Indent = true}),
            Json::Parse(R"({"a":[1]})").Dump({.Indent = true}));
}

TEST(JsonAccess, NonConstSubscriptCreatesAndAssigns) {
  Json j;
  j["a"]["b"] = 1;     // null becomes an object, "a" is made on the way
  j["list"][2] = "x";  // appends nulls up to the index
  j["list"].PushBack(true);
  j["n"] = j["a"]["b"];  // a slot assigned from a slot stores the value
  EXPECT_EQ(j, Json::Parse(R"({"a": {"b": 1}, "list": [null, null, "x", true], "n": 1})"));
  auto slot = j["a"];
  slot = 5;  // a slot kept past its expression still stores into the container
  EXPECT_EQ(j["a"], Json(5));
  Json number = 5;
  EXPECT_EQ(ErrorOf([&] { number["x"]; }), "5 is a number, not an object");
  EXPECT_EQ(ErrorOf([&] { j["list"]["x"]; }), R"([null,null,"x",true] is an array, not an object)");
  EXPECT_EQ(ErrorOf([&] { Json("s").PushBack(1); }), R"("s" is a string, not an array)");
}

TEST(JsonAccess, ReadsThrowNamingTheStepAndItsPlace) {
  const Json doc = Json::Parse(R"({"a": {"c": 1}, "list": [1, {"name": "x"}], "n": 5})");
  EXPECT_EQ(doc.At("list[1].name"), Json("x"));
  EXPECT_EQ(doc.At(""), doc);
  EXPECT_EQ(doc["a"]["c"], Json(1));
  EXPECT_EQ(doc["list"].At(0), Json(1));
  const std::vector<std::pair<std::string, std::string>> paths = {
      {"a.b", "no member b in a"},
      {"b", "no member b"},
      {"list[5]", "no element 5 in list (2 elements)"},
      {"n.x", "n is a number, not an object"},
      {"a[0]", "a is an object, not an array"},
      {"[0]", "the value is an object, not an array"},
      {"list[x]", "bad index in path list[x] after list"},
      {"list[1", "bad index in path list[1 after list"},
  };
  for (const auto& [path, message] : paths) EXPECT_EQ(ErrorOf([&, &path = path] { doc.At(path); }), message) << path;
  EXPECT_EQ(ErrorOf([&] { doc["missing"]; }), "no member missing");
  EXPECT_EQ(ErrorOf([&] { doc.At(3); }), "the value is an object, not an array");
  EXPECT_FALSE(doc.Contains("missing"));
  EXPECT_TRUE(doc.Contains("n"));
  EXPECT_EQ(doc.Value("n", 0), 5);
  EXPECT_EQ(doc.Value("missing", 7), 7);
  EXPECT_EQ(doc.Value("missing", "none"), "none");
  EXPECT_EQ(ErrorOf([&] { doc.Value("a", 0); }), R"({"c":1} is not a number)");
}

TEST(JsonAccess, SizesKindsAndErasure) {
  Json doc = Json::Parse(R"({"a": 1, "b": [1, 2, 3], "c": null})");
  EXPECT_EQ(doc.Size(), 3u);
  EXPECT_EQ(Json().Size(), 0u);
  EXPECT_EQ(Json(1).Size(), 1u);
  EXPECT_TRUE(Json::Array().Empty());
  EXPECT_TRUE(doc["c"].IsNull());
  EXPECT_TRUE(doc["a"].IsInteger() && doc["a"].IsNumber());
  EXPECT_EQ(Json(2.5).Kind(), JsonKind::Double);
  EXPECT_EQ(Json::Parse("2.5").Kind(), JsonKind::Currency);
  EXPECT_TRUE(doc.Erase("a"));
  EXPECT_FALSE(doc.Erase("a"));
  doc["b"].Erase(std::size_t{0});
  EXPECT_EQ(doc, Json::Parse(R"({"b": [2, 3], "c": null})"));
  EXPECT_EQ(ErrorOf([&] { doc["b"].Erase(std::size_t{2}); }), "no element 2 (2 elements)");
  EXPECT_EQ(ErrorOf([&] { doc["b"].Erase("x"); }), "the value is an array, not an object");
}

TEST(JsonConvert, AsGivesCppValuesOrNamesTheMismatch) {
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
      {[&] { Json(1e300).As<long long>(); }, "1E300 is out of range for long long"},
  };
  for (const auto& [action, message] : errors) EXPECT_EQ(ErrorOf(action), message);
}

TEST(JsonOwnership, CopiesShareAndCloneDoesNot) {
  Json a = Json::Object();
  Json b = a;
  b["x"] = 1;
  EXPECT_EQ(a["x"], Json(1));
  Json c = a.Clone();
  c["x"] = 2;
  EXPECT_EQ(a["x"], Json(1));
  b = 7;  // assigning to a variable rebinds it alone
  EXPECT_TRUE(a.IsObject());
  // To and from the engine's interface.
  trellis::TJsonRef ref = a.Ref();
  ref->PutIntegerAt(u"y", 3);
  EXPECT_EQ(Json(ref)["y"], Json(3));
  EXPECT_EQ(Json().Ref()->GetKind(), trellis::skNull);
}

TEST(JsonEquality, DeepAndByValue) {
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
    EXPECT_EQ(Json::Parse(left) == Json::Parse(right), equal) << left << " vs " << right;
  }
  EXPECT_NE(Json(1), Json("1"));
}

TEST(JsonEquality, TreesThatContainThemselvesCompareAndEnd) {
  Json a = Json::Object(), b = Json::Object();
  a["self"] = a;
  b["self"] = b;
  EXPECT_EQ(a, a);
  EXPECT_EQ(a, b);  // the same shape all the way down
  b["x"] = 1;
  EXPECT_NE(a, b);
  a.Ref()->ClearContent(true);  // breaks the cycles so that both are freed
  b.Ref()->ClearContent(true);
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
  for (Json value : doc) values += value.IsNumber() || value.IsArray();
  EXPECT_EQ(values, 3u);
  for (Json nothing : Json(5)) ADD_FAILURE() << nothing.Dump();
  for (auto item : Json::Array({1}).Items()) ADD_FAILURE() << item.Name;
}

}  // namespace

namespace geometry {
struct Point {
  int X = 0;
  int Y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};
void ToJson(Json& json, const Point& point) { json = Json::Object({{"x", point.X}, {"y", point.Y}}); }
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
  const Json list = std::vector<geometry::Point>{{1, 2}, point};
  EXPECT_EQ(list.As<std::vector<geometry::Point>>()[1], point);
  EXPECT_EQ(ErrorOf([] { Json::Parse(R"({"x": 1})").As<geometry::Point>(); }), "no member y");
}

TEST(JsonPointer, ReadsThroughEscapesAndNamesWhatIsMissing) {
  const Json doc = Json::Parse(R"({"a": [10, {"b": 1}], "c/d": 2, "e~f": 3, "": 4})");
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
  EXPECT_EQ(zeros.AtPointer(std::string("/a\0b", 4)), Json(1));
  EXPECT_EQ(zeros[std::string("a\0b", 3)], Json(1));
  EXPECT_EQ(zeros["a"], Json(2));
  const std::vector<std::pair<std::string, std::string>> missing = {
      {"/x", "no member x at the value"},
      {"/a/2", "no element 2 at /a"},
      {"/a/01", "no element 01 at /a"},
      {"/a/-", "no element - at /a"},
      {"/a/0/x", "/a/0 is a number, which has no x"},
      {"a", "pointer a does not start with /"},
      {"/e~2f", "pointer /e~2f has a ~ not followed by 0 or 1"},
  };
  for (const auto& [pointer, message] : missing) {
    EXPECT_EQ(ErrorOf([&, &pointer = pointer] { doc.AtPointer(pointer); }), message);
  }
}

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
    const Json cases = Strict(ReadFile(std::string(TRELLIS_SOURCE_DIR) + "/tests/data/json-patch/" + file));
    ASSERT_TRUE(cases.IsArray()) << file;
    std::size_t run = 0;
    for (const Json c : cases) {
      if (c.Value("disabled", false)) continue;
      ++run;
      SCOPED_TRACE(std::string(file) + ": " + c.Value("comment", c["patch"].Dump()));
      Json doc = c["doc"].Clone();
      const Json before = doc.Clone();
      if (c.Contains("error")) {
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
    EXPECT_GT(run, 10u);
  }
}

TEST(JsonPatch, AllOrNothingAndTheFailedOperationIsNamed) {
  Json doc = Json::Parse(R"({"a": 1, "list": [1, 2]})");
  Json shared = doc;
  const Json ops = Strict(R"([{"op": "add", "path": "/b", "value": [3]}, {"op": "remove", "path": "/list/0"},
                              {"op": "remove", "path": "/missing"}])");
  EXPECT_EQ(ErrorOf([&] { doc.Patch(ops); }), "operation 2 (remove /missing): no member missing");
  EXPECT_EQ(doc, Json::Parse(R"({"a": 1, "list": [1, 2]})"));
  const std::vector<std::pair<std::string, std::string>> bad = {
      {R"({"op": "jump", "path": "/a"})", "operation 0 (jump /a): unknown operation"},
      {R"({"op": "add", "path": "/b"})", "operation 0 (add /b): the operation has no value"},
      {R"({"path": "/b"})", "operation 0: the operation has no op"},
      {R"({"op": "test", "path": "/a", "value": 2})", "operation 0 (test /a): the test failed"},
      {R"({"op": "add", "path": "/list/5", "value": 0})", "operation 0 (add /list/5): no element 5 in an array of 2"},
      {R"({"op": "move", "from": "/list", "path": "/list/0"})",
       "operation 0 (move /list/0): a value cannot move into itself"},
      {"7", "operation 0: 7 is not an operation object"},
  };
  for (const auto& [op, message] : bad) {
    EXPECT_EQ(ErrorOf([&, &op = op] { doc.Patch(Strict("[" + op + "]")); }), message);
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
    Json doc = Strict(target);
    doc.MergePatch(Strict(patch));
    EXPECT_EQ(doc, Strict(result)) << target << " + " << patch << " gave " << doc.Dump();
  }
}

TEST(JsonMergePatch, InPlaceThroughSlotsAndNeverSharingThePatch) {
  Json doc = Json::Parse(R"({"conf": {"a": 1}, "n": 1})");
  Json shared = doc;
  Json patch = Json::Parse(R"({"a": null, "b": {"c": 2}})");
  doc["conf"].MergePatch(patch);
  doc["n"].MergePatch(Json::Object({{"x", 1}}));  // a scalar member becomes the object
  EXPECT_EQ(shared, Json::Parse(R"({"conf": {"b": {"c": 2}}, "n": {"x": 1}})"));
  patch["b"]["c"] = 3;
  EXPECT_EQ(doc.At("conf.b.c"), Json(2));
}

TEST(JsonDiff, TurnsOneValueIntoTheOther) {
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
    doc.Patch(patch);
    EXPECT_EQ(doc, Json::Parse(to)) << from << " -> " << to << " by " << patch.Dump();
  }
  EXPECT_TRUE(Json::Diff(Json::Parse("[1, {}]"), Json::Parse("[1.0, {}]")).Empty());
  EXPECT_EQ(Json::Diff(Json::Parse(R"({"x": {"\ud800": 1}})"), Json::Parse(R"({"x": {"\ud800": 2}})")).Dump(),
            R"([{"value":{"\ud800":2},"op":"replace","path":"/x"}])");
}

// Trees built deeper than the reader reads: equality and merging take no call stack
// per level, and Diff refuses past its depth instead of exhausting the stack.
TEST(JsonDeepTrees, CompareMergeAndDiffEnd) {
  const auto nested = [](std::size_t depth, const char* name) {
    Json root = Json::Object(), at = root;
    for (std::size_t level = 0; level < depth; ++level) at = at[name] = Json::Object();
    return root;
  };
  EXPECT_EQ(nested(100000, "a"), nested(100000, "a"));
  EXPECT_NE(nested(100000, "a"), nested(100000, "b"));
  Json doc = nested(100000, "a");
  doc.MergePatch(nested(100000, "a"));
  EXPECT_EQ(doc, nested(100000, "a"));
  EXPECT_EQ(ErrorOf([&] { Json::Diff(nested(2000, "a"), nested(2001, "a")); }),
            "values nested deeper than 1000 levels");
  EXPECT_EQ(Json::Diff(nested(500, "a"), nested(501, "a")).Size(), 1u);
}

}  // namespace
