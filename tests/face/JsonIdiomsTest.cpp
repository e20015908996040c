// The idioms a C++ programmer brings from other JSON libraries (nlohmann/json above
// all), each written as such code writes it and checked for the value it must give:
// value semantics in every form of copying, const that protects, standard JSON by
// default, iterators for the standard algorithms, conversions, the struct and enum
// macros, the converter hook, hashing, and errors that say what went wrong.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <ranges>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "support/FaceErrors.h"
#include "trellis/trellis.h"

using trellis::Json;
using trellis::JsonError;
using trellis::JsonErrorCode;
using trellis::testing_support::CodeOf;
using trellis::testing_support::ErrorOf;

namespace shop {
// Equality is defaulted here because the round-trip test compares whole vectors of Item; Order has
// none, so that test compares its Items alone.
struct Item {
  std::string Name;
  int Count = 0;
  std::vector<std::string> Tags;
  friend bool operator==(const Item&, const Item&) = default;
};
// The member names in JSON are the field names as written, so renaming a field changes the JSON
// text. Reading requires the listed members: an object without "Count" is refused with an error,
// and the initializer 0 does not stand in for it.
TRELLIS_JSON_TYPE(Item, Name, Count, Tags);

struct Order {
  std::string Id;
  std::vector<Item> Items;
};
TRELLIS_JSON_TYPE(Order, Id, Items);

enum class Color { Red, Green };
// The list is the whole mapping. A Color outside it, such as static_cast<Color>(7), gives
// OutOfRange when turned into a Json, and a text outside it gives an error that names the
// permitted texts.
TRELLIS_JSON_ENUM(Color, {Color::Red, "red"}, {Color::Green, "green"});
}  // namespace shop

namespace foreign {
struct Celsius {  // a type one does not own: no ToJson beside it
  double Degrees = 0;
};
}  // namespace foreign

template <>
struct trellis::JsonConverter<foreign::Celsius> {
  // std::to_string writes six decimals, so 21.5 becomes "21.500000 C"; the test expects that exact
  // text.
  static void ToJson(Json& json, const foreign::Celsius& value) { json = std::to_string(value.Degrees) + " C"; }
  static void FromJson(const Json& json, foreign::Celsius& value) {
    // std::stod reads the leading number and stops at the blank, so the " C" that ToJson adds
    // needs no stripping. A text that does not start with a number makes it throw
    // std::invalid_argument.
    value.Degrees = std::stod(json.As<std::string>());
  }
};

namespace {

// What must not compile, asked of templates so that the answer is false, not an error.
template <class J>
concept ChangesThroughConst = requires(const J& r) { r["headers"]["audit"] = true; };
template <class J>
concept PushesThroughConst = requires(const J& r) { r["list"].PushBack(1); };
// Naming the slot as an lvalue is the point: d["k"] = 5 on the spot must go on compiling, while
// assigning to a slot kept in a variable must not.
template <class J>
concept KeptSlotAssigns = requires(decltype(std::declval<J&>()["k"])& s) { s = 5; };  // auto s = d["k"]; s = 5;
template <class J>
concept MergesIntoConst = requires(const J& r, const J& p) { r.MergePatch(p); };

static_assert(!ChangesThroughConst<Json>);
static_assert(!PushesThroughConst<Json>);
static_assert(!MergesIntoConst<Json>);
// Forward iteration promises more than a single pass: copies of an iterator stay usable on their
// own, and it++ gives the old position. The range constructor and the algorithms below build on
// that.
static_assert(std::forward_iterator<trellis::JsonIterator>);
static_assert(std::forward_iterator<trellis::JsonItemIterator>);
static_assert(std::ranges::forward_range<Json>);

void ChangeParameter(Json copy) { copy["changed"] = true; }

struct TIdiom {
  const char* Name;
  std::function<Json()> Run;  // what the idiom gives, with what it must leave alone
  std::string Expected;       // that, as JSON text
};

TEST(JsonIdioms, ValueSemanticsEverywhere) {
  const std::vector<TIdiom> idioms = {
      {"j[\"backup\"] = j",
       [] {
         Json j = Json::Parse(R"({"a": 1})");
         // The value stored is j as it was before the assignment: "backup" holds {"a": 1} with no
         // "backup" inside. Storing j itself would make the object contain itself. Size() is then
         // 2, for "a" and "backup".
         j["backup"] = j;
         return Json::Array({j.Size(), j});
       },
       R"([2, {"a": 1, "backup": {"a": 1}}])"},
      {"a.PushBack(a)",
       [] {
         Json a = Json::Array({1});
         a.PushBack(a);
         return a;
       },
       "[1, [1]]"},
      {"a reused row pushed three times",
       [] {
         Json rows = Json::Array(), row = Json::Object();
         for (int i = 0; i < 3; ++i) {
           row["i"] = i;
           // The row must be copied at the push. Were it shared, the next pass would change the
           // rows already pushed and all three would read {"i": 2}.
           rows.PushBack(row);
         }
         return rows;
       },
       R"([{"i": 0}, {"i": 1}, {"i": 2}])"},
      {"std::vector<Json>(3, Json::Object())",
       [] {
         std::vector<Json> v(3, Json::Object());
         v[0]["x"] = 1;
         return Json(v);
       },
       R"([{"x": 1}, {}, {}])"},
      {"Json s = d[\"k\"]; s = 5;",
       [] {
         Json d = Json::Parse(R"({"k": 1})");
         // Writing the type Json turns the slot into a value of its own, so the 5 does not reach
         // d. With auto, s would stay a slot, which is the form the static_assert after the loop
         // rules out.
         Json s = d["k"];
         s = 5;
         return Json::Array({d, s});
       },
       R"([{"k": 1}, 5])"},
      {"a by-value parameter",
       [] {
         Json caller = Json::Object();
         ChangeParameter(caller);
         return caller;
       },
       "{}"},
      {"a change to an element of a copied document",
       [] {
         const Json original = Json::Parse(R"({"list": [{"n": 1}]})");
         Json copy = original;
         // The write goes through an object, an array and another object. A copy that separated
         // only its top level would change n in the original too.
         copy["list"][0]["n"] = 2;
         return Json::Array({original, copy});
       },
       R"([{"list": [{"n": 1}]}, {"list": [{"n": 2}]}])"},
      {"Patch and MergePatch leave an alias alone alike",
       [] {
         Json doc = Json::Parse(R"({"a": 1})");
         // Both aliases are taken before the patch, so they show whether Patch changes doc alone.
         // doc2 then starts from alias2, and the result checks that MergePatch leaves alias2 at
         // {"a": 1}.
         Json alias1 = doc, alias2 = doc;
         doc.Patch(Json::Parse(R"([{"op": "add", "path": "/b", "value": 2}])"));
         Json doc2 = alias2;
         doc2.MergePatch(Json::Parse(R"({"c": 3})"));
         return Json::Array({alias1, alias2, doc, doc2});
       },
       R"([{"a": 1}, {"a": 1}, {"a": 1, "b": 2}, {"a": 1, "c": 3}])"},
      {"Json eff = Defaults; eff.MergePatch(file) with const Defaults",
       [] {
         const Json defaults = Json::Parse(R"({"port": 80, "tls": {"on": false}})");
         Json effective = defaults;
         // A merge patch goes down into objects: "on" is replaced inside "tls", and "port", which
         // the patch does not mention, stays 80.
         effective.MergePatch(Json::Parse(R"({"tls": {"on": true}})"));
         return Json::Array({defaults, effective});
       },
       R"([{"port": 80, "tls": {"on": false}}, {"port": 80, "tls": {"on": true}}])"},
      {"a template copied and changed in a loop",
       [] {
         const Json templ = Json::Parse(R"({"user": {"id": 0}, "tags": []})");
         Json all = Json::Array();
         for (int id = 1; id <= 2; ++id) {
           Json record = templ;
           record["user"]["id"] = id;
           // The nested array must be separate for each record as well: the second record ends
           // with [2], where a shared array would give [1, 2].
           record["tags"].PushBack(id);
           all.PushBack(record);
         }
         return Json::Array({templ, all});
       },
       R"([{"user": {"id": 0}, "tags": []},
           [{"user": {"id": 1}, "tags": [1]}, {"user": {"id": 2}, "tags": [2]}]])"},
  };
  // Both sides are compared as values, so the spacing in Expected does not matter.
  for (const TIdiom& idiom : idioms) EXPECT_EQ(idiom.Run(), Json::Parse(idiom.Expected)) << idiom.Name;
  static_assert(!KeptSlotAssigns<Json>, "auto s = d[\"k\"]; s = 5; does not compile");
}

TEST(JsonIdioms, StandardJsonAndDepthByDefault) {
  // A config loader: an empty or broken file is an error, never all defaults.
  for (const char* text : {"", "]", R"({"tls": ture})", "[1,]", "{\"a\":1}}"}) {
    // The last text is a complete object followed by one more brace: text left over after the
    // document is an error unless the options allow it.
    EXPECT_EQ(CodeOf([&] { Json::Parse(text); }), JsonErrorCode::Syntax) << text;
  }
  // The fallback 80 is for a member that is absent; asking an array for a named member is an error
  // even with a fallback given.
  EXPECT_EQ(ErrorOf([] { Json::Parse("[1, 2]").Value("port", 80); }), "[1,2] is not an object");
  // A stream that failed to open yields no characters, so it is read as an empty text and refused
  // like the "" above.
  std::ifstream missing("/nonexistent/config.json");
  EXPECT_EQ(CodeOf([&] { Json::Parse(missing); }), JsonErrorCode::Syntax);
  // i_structure_500_nested_arrays, and as deep as the default goes, out and back.
  for (const std::size_t depth : {500u, 1000u}) {
    const std::string text = std::string(depth, '[') + std::string(depth, ']');
    const Json deep = Json::Parse(text);
    EXPECT_EQ(deep.Dump(), text);
    EXPECT_EQ(deep.Clone(), deep);
    EXPECT_TRUE(Json::Diff(deep, deep).Empty());
    Json patched = deep;
    // The patch is made and applied at full depth, so Diff and Patch, like Dump, Clone and the
    // comparison above, have to cope with 1000 levels.
    patched.Patch(Json::Diff(deep, Json::Array()));
    EXPECT_EQ(patched, Json::Array());
  }
}

TEST(JsonIdioms, IteratorsForTheStandardAlgorithms) {
  const Json j = Json::Parse(R"({"list": [1, "x", 2.5, null], "obj": {"a": 1, "b": 2}})");
  const Json list = j["list"];
  int numbers = 0;
  for (auto& x : list) numbers += x.IsNumber();
  EXPECT_EQ(numbers, 2);
  const auto text = std::find_if(list.begin(), list.end(), [](const Json& x) { return x.IsString(); });
  // An ASSERT, since the next line dereferences the iterator.
  ASSERT_NE(text, list.end());
  EXPECT_EQ(text->As<std::string>(), "x");
  EXPECT_EQ(std::ranges::count_if(list, [](const Json& x) { return x.IsNull(); }), 1);
  const std::vector<Json> copied(list.begin(), list.end());
  EXPECT_EQ(Json(copied), list);
  EXPECT_EQ(std::distance(list.begin(), list.end()), 4);
  std::map<std::string, int> members;
  for (const auto& [name, value] : j["obj"].Items()) members[name] = value.As<int>();
  EXPECT_EQ(members, (std::map<std::string, int>{{"a", 1}, {"b", 2}}));
  auto it = j["obj"].Items().begin();
  // The name is copied before the step, so the comparisons do not depend on what the iterator
  // refers to afterwards.
  const std::string first = it->Name;
  EXPECT_EQ((it++)->Name, first);
  EXPECT_NE(it->Name, first);
}

TEST(JsonIdioms, StreamsLiteralsPointersAndFind) {
  using namespace trellis::literals;
  const Json j = R"({"a": {"b/c": [10, 20]}})"_json;
  std::ostringstream out;
  out << j;
  EXPECT_EQ(out.str(), R"({"a":{"b/c":[10,20]}})");
  std::istringstream in(out.str());
  EXPECT_EQ(Json::Parse(in), j);
  // In a JSON Pointer "~1" stands for "/" inside a name, so this leads to "a", then "b/c", then
  // element 1, which is 20.
  const trellis::JsonPointer pointer("/a/b~1c/1");
  EXPECT_EQ(j.AtPointer(pointer), Json(20));
  // The operator takes the plain name and escapes it: "b/c" becomes one step, not two.
  EXPECT_EQ(trellis::JsonPointer("/a") / "b/c" / 1, pointer);
  EXPECT_EQ(j.Value(pointer, 0), 20);
  EXPECT_EQ(j.Value(trellis::JsonPointer("/a/none"), 7), 7);
  EXPECT_EQ(j.Find("a")->Find("b/c")->Find(0), Json(10));
  EXPECT_FALSE(j.Find("z"));
}

TEST(JsonIdioms, ConversionsBothWays) {
  // Pairs and tuples become arrays, and the set is written in its own sorted order, hence ["x",
  // "y"] from {"y", "x"}.
  const Json all = Json::Object({{"u", std::unordered_map<std::string, int>{{"k", 1}}},
                                 {"a", std::array<int, 3>{1, 2, 3}},
                                 {"s", std::set<std::string>{"y", "x"}},
                                 {"p", std::pair<std::string, int>{"n", 2}},
                                 {"t", std::tuple<int, bool, std::string>{1, true, "z"}}});
  EXPECT_EQ(all, Json::Parse(R"({"u": {"k": 1}, "a": [1, 2, 3], "s": ["x", "y"], "p": ["n", 2], "t": [1, true, "z"]})"));
  EXPECT_EQ((all["u"].As<std::unordered_map<std::string, int>>().at("k")), 1);
  EXPECT_EQ((all["a"].As<std::array<int, 3>>()), (std::array<int, 3>{1, 2, 3}));
  EXPECT_EQ(all["s"].As<std::set<std::string>>(), (std::set<std::string>{"x", "y"}));
  EXPECT_EQ((all["p"].As<std::pair<std::string, int>>()), (std::pair<std::string, int>{"n", 2}));
  EXPECT_EQ((all["t"].As<std::tuple<int, bool, std::string>>()), std::make_tuple(1, true, std::string("z")));
  EXPECT_EQ(CodeOf([&] { all["a"].As<std::array<int, 2>>(); }), JsonErrorCode::WrongKind);
  // The first two elements, 1 and true, would fit the pair; it is the third that makes the length
  // wrong. Lengths must match exactly, as with the array of 2 above.
  EXPECT_EQ(CodeOf([&] { all["t"].As<std::pair<int, bool>>(); }), JsonErrorCode::WrongKind);
  EXPECT_EQ(CodeOf([&] { Json::Array({300}).As<std::array<std::uint8_t, 1>>(); }), JsonErrorCode::OutOfRange);
  // A uint64_t above INT64_MAX has no Integer: refused rather than rounded.
  EXPECT_EQ(CodeOf([] { Json(std::uint64_t{18446744073709551615u}); }), JsonErrorCode::OutOfRange);
  // The largest value accepted, 2^63 - 1, comes back unchanged.
  EXPECT_EQ(Json(std::uint64_t{9223372036854775807u}).As<std::uint64_t>(), 9223372036854775807u);
}

TEST(JsonIdioms, StructsEnumsAndConverters) {
  const shop::Order order{"o1", {{"pen", 2, {"blue"}}, {"ink", 1, {}}}};
  const Json j = order;
  EXPECT_EQ(j, Json::Parse(R"({"Id": "o1", "Items": [{"Name": "pen", "Count": 2, "Tags": ["blue"]},
                                                     {"Name": "ink", "Count": 1, "Tags": []}]})"));
  EXPECT_EQ(j.As<shop::Order>().Items, order.Items);
  // The text "3" is not converted to a number, and the message gives the path from the outermost
  // value down to the member that failed.
  EXPECT_EQ(ErrorOf([] { Json::Parse(R"({"Id": "o", "Items": [{"Name": "a", "Count": "3", "Tags": []}]})").As<shop::Order>(); }),
            R"(Items[0].Count: "3" is not a number)");
  EXPECT_EQ(ErrorOf([] { Json::Parse(R"({"Id": "o", "Items": [{"Name": "a", "Tags": []}]})").As<shop::Order>(); }),
            R"(Items[0]: no member "Count")");
  EXPECT_EQ(Json(shop::Color::Green), Json("green"));
  EXPECT_EQ(Json("red").As<shop::Color>(), shop::Color::Red);
  EXPECT_EQ(ErrorOf([] { Json("blue").As<shop::Color>(); }), R"("blue" is not a Color (one of "red", "green"))");
  EXPECT_EQ(CodeOf([] { Json(static_cast<shop::Color>(7)); }), JsonErrorCode::OutOfRange);
  const Json temperature = foreign::Celsius{21.5};
  EXPECT_EQ(temperature, Json("21.500000 C"));
  // 21.5 has an exact binary form and survives the six decimals, so comparing with == is sound
  // here.
  EXPECT_EQ(temperature.As<foreign::Celsius>().Degrees, 21.5);
}

TEST(JsonIdioms, HashingAndErrors) {
  std::unordered_set<Json> seen;
  seen.insert(Json::Parse(R"({"a": 1, "b": [1, 2]})"));
  // Equal values must hash alike: neither the order of the members nor 1.0 in place of 1 may make
  // a difference. The order of array elements does, as the next check shows.
  EXPECT_TRUE(seen.contains(Json::Parse(R"({"b": [1.0, 2], "a": 1})")));
  EXPECT_FALSE(seen.contains(Json::Parse(R"({"a": 1, "b": [2, 1]})")));
  // 2199023255552 is 2^41: it fits a 64-bit integer but not a 32-bit int, so the failure comes
  // from the conversion and not from the parsing.
  const Json doc = Json::Parse(R"({"items": [{"count": 3}], "big": 2199023255552})");
  const std::vector<std::tuple<std::function<void()>, JsonErrorCode, std::string>> errors = {
      {[&] { doc["in"]; }, JsonErrorCode::NoMember, R"(no member "in")"},
      {[&] { doc.At("items[3]"); }, JsonErrorCode::NoElement, "no element 3 in items (1 elements)"},
      {[&] { doc["items"].As<int>(); }, JsonErrorCode::WrongKind, R"([{"count":3}] is not a number)"},
      {[&] { doc["big"].As<int>(); }, JsonErrorCode::OutOfRange, "2199023255552 is out of range for int"},
      {[&] { doc.At<std::vector<std::map<std::string, std::string>>>("items"); }, JsonErrorCode::WrongKind,
       "items[0].count: 3 is not a string"},
  };
  for (const auto& [action, code, message] : errors) {
    // Each action runs twice, once for its code and once for its message, so it must be
    // repeatable; doc is const, and a failed lookup adds nothing to it.
    EXPECT_EQ(CodeOf(action), code) << message;
    EXPECT_EQ(ErrorOf(action), message);
  }
}

}  // namespace
