// The validator: each check and its reports (kind and path, in order) as a table of
// schema, definitions and document texts; realistic schemas that use everything
// together; and trees built by code: absent values, trees that contain themselves,
// trees deeper than the walk goes, and a value nobody holds a reference to.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "trellis/model/JsonArray.h"
#include "trellis/model/JsonValue.h"
#include "trellis/model/MemberTable.h"
#include "trellis/model/Utf8.h"
#include "trellis/reading/Reader.h"
#include "trellis/structure/detail/Schema.h"

namespace trellis {
namespace {

// One call of the validator's callback. The defaulted equality lets whole report lists be compared
// with EXPECT_EQ, so kind, path, order and number of reports must all match.
struct TReport {
  TJsonSchemaError Error;
  std::u16string Path;
  friend bool operator==(const TReport&, const TReport&) = default;
};

// GoogleTest finds this by argument-dependent lookup and uses it when a comparison fails. It
// prints the error as its enumerator's number and the path as UTF-8, because a char16_t string
// can't go to a narrow stream directly.
void PrintTo(const TReport& report, std::ostream* out) {
  *out << "{" << static_cast<int>(report.Error) << ", \"" << Utf16ToUtf8(report.Path) << "\"}";
}

using TReports = std::vector<TReport>;

// Callback that appends to the TReports behind data. The void pointer is cast back unchecked, so
// each Validate call that passes Record must pass the address of a TReports that outlives the
// call.
void Record(void* data, TJsonSchemaError error, const std::u16string& path) {
  static_cast<TReports*>(data)->push_back({error, path});
}

// What one validation gave. Result and Reports are kept apart because neither implies the other: a
// flag of the wrong kind is reported while the result can still be true.
struct TRun {
  bool Result;
  TReports Reports;
};

// Runs with the recording callback and again without one; both must agree.
TRun ValidateText(const TJsonRef& document, std::u16string_view rules, std::u16string_view definitions) {
  TRun run{false, {}};
  run.Result = document->ValidateWithText(rules, definitions, Record, &run.Reports);
  // The second run repeats the same inputs with neither callback nor data. It shows that the
  // verdict doesn't depend on anyone listening, and that the first run left nothing behind in the
  // document that changes the outcome.
  EXPECT_EQ(document->ValidateWithText(rules, definitions, nullptr, nullptr), run.Result);
  return run;
}

// Same double run as ValidateText, but for rules and definitions already held as values. Trees
// built by code need this way in, since absent values and cycles can't be written as text. Leaving
// out definitions passes an empty reference.
TRun ValidateValues(const TJsonRef& document, const TJsonRef& rules, const TJsonRef& definitions = TJsonRef()) {
  TRun run{false, {}};
  run.Result = document->Validate(rules, definitions, Record, &run.Reports);
  EXPECT_EQ(document->Validate(rules, definitions, nullptr, nullptr), run.Result);
  return run;
}

TJsonRef Parse(std::u16string_view text) {
  TJsonRef value = ParseJson(text);
  // EXPECT and not ASSERT, because ASSERT returns without a value and can't be used in a function
  // that returns one. The caller may therefore get an empty reference back and has to check it
  // before dereferencing if the text could fail to read.
  EXPECT_TRUE(value) << Utf16ToUtf8(text);
  return value;
}

// One row of the table. The views point into string literals, so copies of a row that GoogleTest
// makes stay valid for the whole program.
struct TCase {
  // Becomes the last part of the test's name, so it must be unique in the table and hold only
  // letters, digits and underscores.
  const char* Name;
  // Handed to the validator as text, so a row can also cover rules that don't read: those give a
  // false result and one Invalid report at the root.
  std::u16string_view Rules;
  // Text of an array of named rules that "inherit" can refer to. Text that doesn't read, or isn't
  // an array, is passed over and the rules alone decide, whereas an array entry that isn't an
  // object ends the run with Invalid.
  std::u16string_view Definitions;
  // Must read as a value, unlike the two texts above, because the test needs a document to call
  // the validator on.
  std::u16string_view Document;
  bool Result;
  // Expected reports in the order of the calls. An empty path is the root; the path "unique" in
  // UniqueNotABoolean is the name of the faulty rule key and not a place in the document.
  TReports Reports;
};

class SchemaCases : public testing::TestWithParam<TCase> {};

TEST_P(SchemaCases, ReportsInOrder) {
  const TCase& test = GetParam();
  const TJsonRef document = Parse(test.Document);
  // Stops the row here when the document didn't read; the next step dereferences it.
  ASSERT_TRUE(document);
  const TRun run = ValidateText(document, test.Rules, test.Definitions);
  EXPECT_EQ(run.Result, test.Result);
  EXPECT_EQ(run.Reports, test.Reports);
}

// Short names for the error kinds, so that a table row stays readable. Missing and Required
// differ: Missing is a member that isn't there at all, Required is a member or element that is
// there but holds an absent value.
constexpr auto Invalid = seInvalidRule;
constexpr auto Required = seRequiredMissing;
constexpr auto Kind = seWrongKind;
constexpr auto Missing = seMemberMissing;
constexpr auto Unexpected = seMemberUnexpected;
constexpr auto Duplicate = seDuplicate;
constexpr auto NotInEnum = seNotInEnum;
constexpr auto Length = seBadLength;
constexpr auto Range = seOutOfRange;

// Rules whose member a holds the given rule, for checking one member's value.
#define MEMBER_A(rule) u"{type: map, mapping: {a: " rule u"}}"

// Each row isolates one check or the order between two. In LengthBothBounds the text "abcd" has
// length 4, below min 5 and above max 3, so both bounds report. In LengthFailureSkipsRange "a"
// fails min 2 and the range, which it would fail too, stays silent. In UniqueElements the list 1,
// 2, 1, 1 reports indexes 2 and 3: the first holder of a value is never the duplicate. In
// RulesDocumentRegistersLast both t rules apply to the same name and the one in the rules wins, so
// 1 is refused as a str.
const TCase Cases[] = {
    // Types.
    {"NoType", u"{}", u"", u"1", false, {{Invalid, u""}}},
    {"TypeNamesAreCaseSensitive", u"{type: Str}", u"", u"'a'", false, {{Invalid, u""}}},
    {"TypeThatIsNotAString", u"{type: [str]}", u"", u"'a'", false, {{Invalid, u""}}},
    {"FloatTakesCurrency", u"{type: float}", u"", u"1.5", true, {}},
    {"FloatRefusesInteger", u"{type: float}", u"", u"1", false, {{Kind, u""}}},
    {"TextTakesNumbers", u"{type: text}", u"", u"12", true, {}},
    {"ScalarRefusesArrays", u"{type: scalar}", u"", u"[]", false, {{Kind, u""}}},
    {"AnyTakesEverything", u"{type: any}", u"", u"[{a: 1}]", true, {}},
    {"NullAgainstStr", MEMBER_A(u"{type: str}"), u"", u"{a: null}", false, {{Kind, u".a"}}},
    {"NullAgainstMap", MEMBER_A(u"{type: map, mapping: {b: {type: int}}}"), u"", u"{a: null}", true, {}},
    {"NullAgainstSeq", MEMBER_A(u"{type: seq}"), u"", u"{a: null}", false, {{Invalid, u".a"}}},
    {"MapMeetsScalar", u"{type: map}", u"", u"7", false, {{Invalid, u""}}},
    // Members.
    {"UnexpectedThenMissing", u"{type: map, mapping: {a: {type: any}, b: {type: any}}}", u"", u"{a: 1, c: 2}", false,
     {{Unexpected, u".c"}, {Missing, u".b"}}},
    {"RequiredDoesNotApplyToMissingMembers", MEMBER_A(u"{type: int, required: true}"), u"", u"{}", false,
     {{Missing, u".a"}}},
    {"MappingEntryNotAnObject", u"{type: map, mapping: {a: 1}}", u"", u"{a: 1}", false,
     {{Unexpected, u".a"}}},
    {"MappingNotAnObject", u"{type: map, mapping: 1}", u"", u"{}", true, {}},
    {"NestedPaths", u"{type: map, mapping: {list: {type: seq, sequence: {type: map, mapping: {id: {type: int}}}}}}",
     u"", u"{list: [{id: 1}, {id: 2}, {id: x}]}", false, {{Kind, u".list[2].id"}}},
    // Lengths and ranges.
    {"LengthMin", u"{type: str, length: {min: 2, max: 3}}", u"", u"a", false, {{Length, u""}}},
    {"LengthBothBounds", u"{type: str, length: {min: 5, max: 3}}", u"", u"abcd", false,
     {{Length, u""}, {Length, u""}}},
    {"LengthExclusive", u"{type: str, length: {minex: 2, maxex: 2}}", u"", u"ab", false,
     {{Length, u""}, {Length, u""}}},
    {"LengthOfNumberText", u"{type: scalar, length: {max: 3}}", u"", u"1234", false, {{Length, u""}}},
    {"LengthNotAnObject", u"{type: str, length: 3}", u"", u"abc", false, {{Invalid, u""}}},
    {"LengthFailureSkipsRange", u"{type: str, length: {min: 2}, range: {min: b}}", u"", u"a", false,
     {{Length, u""}}},
    {"RangeMinexAtZero", u"{type: number, range: {minex: 0}}", u"", u"0", false, {{Range, u""}}},
    {"RangeMinexAboveZero", u"{type: number, range: {minex: 0}}", u"", u"0.5", true, {}},
    {"RangeMaxAcrossKinds", u"{type: number, range: {max: 2.5}}", u"", u"3", false, {{Range, u""}}},
    {"RangeOfTextBelow", u"{type: str, range: {min: b}}", u"", u"a", false, {{Range, u""}}},
    {"RangeOfTextAbove", u"{type: str, range: {min: b}}", u"", u"c", true, {}},
    {"RangeBoundWithoutOrder", u"{type: int, range: {min: null, max: [1]}}", u"", u"5", true, {}},
    {"RangeNotAnObject", u"{type: int, range: [1]}", u"", u"5", false, {{Invalid, u""}}},
    // Enumerations.
    {"EnumMatch", u"{type: int, enum: [1, 2]}", u"", u"2", true, {}},
    {"EnumNoMatch", MEMBER_A(u"{type: int, enum: [1, 2]}"), u"", u"{a: 3}", false, {{NotInEnum, u".a"}}},
    {"EnumComparesTexts", u"{type: text, enum: ['1', 2]}", u"", u"1", true, {}},
    {"EnumEmpty", u"{type: int, enum: []}", u"", u"1", false, {{NotInEnum, u""}}},
    {"EnumNotAnArray", MEMBER_A(u"{type: int, enum: '1'}"), u"", u"{a: 1}", false, {{Invalid, u""}}},
    {"EnumNull", u"{type: int, enum: null}", u"", u"1", true, {}},
    {"EnumOnNullMap", MEMBER_A(u"{type: map, enum: [x]}"), u"", u"{a: null}", false, {{NotInEnum, u".a"}}},
    {"FailingMemberSkipsEnum", u"{type: map, enum: [x], mapping: {a: {type: int}}}", u"", u"{a: s}", false,
     {{Kind, u".a"}}},
    // Sequences and uniqueness.
    {"SeqMeetsObject", u"{type: seq}", u"", u"{}", false, {{Invalid, u""}}},
    {"SequenceNotAnObject", u"{type: seq, sequence: 1}", u"", u"[1]", false, {{Invalid, u""}}},
    {"SeqLength", u"{type: seq, length: {max: 1}}", u"", u"[1, 2]", false, {{Length, u""}}},
    {"FailingElementSkipsLength", u"{type: seq, length: {max: 1}, sequence: {type: int}}", u"", u"[1, x]", false,
     {{Kind, u"[1]"}}},
    {"UniqueElements", u"{type: map, mapping: {list: {type: seq, sequence: {type: int, unique: true}}}}", u"",
     u"{list: [1, 2, 1, 1]}", false, {{Duplicate, u".list[2]"}, {Duplicate, u".list[3]"}}},
    {"EmptyTextsNeverRepeat", u"{type: seq, sequence: {type: str, unique: true}}", u"", u"['', '']", true, {}},
    {"EqualDecimalsRepeat", u"{type: seq, sequence: {type: number, unique: true}}", u"", u"[1.5, 1.5]", false,
     {{Duplicate, u"[1]"}}},
    {"UniqueComparesTexts", u"{type: seq, sequence: {type: text, unique: true}}", u"", u"[1, '1']", false,
     {{Duplicate, u"[1]"}}},
    {"UniqueMember", u"{type: seq, sequence: {type: map, mapping: {id: {type: any, unique: true}}}}", u"",
     u"[{id: 7}, {id: 7}]", false, {{Duplicate, u"[1].id"}}},
    {"UniqueChecksRunAfterFailures",
     u"{type: seq, sequence: {type: map, mapping: {id: {type: int, unique: true}}}}", u"",
     u"[{id: 1}, {id: 1, x: 0}]", false, {{Unexpected, u"[1].x"}, {Duplicate, u"[1].id"}}},
    {"UniqueMemberSkipsElementsWithoutIt",
     u"{type: seq, sequence: {type: map, mapping: {id: {type: any, unique: true}}}}", u"", u"[{id: 1}, null, {}, {id: 2}]",
     false, {{Missing, u"[2].id"}}},
    {"UniqueNotABoolean", u"{type: seq, sequence: {type: int, unique: yes}}", u"", u"[1, 1]", true,
     {{Invalid, u"unique"}}},
    // Definitions and inherit.
    {"InheritMap", u"{inherit: person}", u"[{name: person, type: map, mapping: {age: {type: int}, nick: {type: str}}}]",
     u"{nick: x, extra: 1}", false, {{Unexpected, u".extra"}, {Missing, u".age"}}},
    {"InheritExtendsMapping", u"{inherit: base, mapping: {b: {type: int}}}",
     u"[{name: base, type: map, mapping: {a: {type: int}}}]", u"{a: 1, b: 2}", true, {}},
    {"OwnKeyWinsOverInherited", u"{inherit: t, type: str}", u"[{name: t, type: int}]", u"x", true, {}},
    {"LaterDefinitionWins", u"{inherit: t}", u"[{name: t, type: int}, {name: t, type: str}]", u"1", false,
     {{Kind, u""}}},
    {"RulesDocumentRegistersLast", u"{type: map, mapping: {a: {name: t, type: str}, b: {inherit: t}}}",
     u"[{name: t, type: int}]", u"{a: x, b: 1}", false, {{Kind, u".b"}}},
    {"NamesAreTakenVerbatim", u"{inherit: 'a.b[0]'}", u"[{name: 'a.b[0]', type: int}]", u"x", false, {{Kind, u""}}},
    {"UnknownInheritIsIgnored", u"{inherit: nobody, type: int}", u"[]", u"1", true, {}},
    {"DefinitionsNotAnArrayAreIgnored", u"{inherit: t, type: int}", u"{name: t, type: str}", u"1", true, {}},
    {"SelfInheritingDefinition", u"{inherit: a}", u"[{name: a, inherit: a}]", u"1", false, {{Invalid, u""}}},
    {"SelfInheritingMapChecksOnce", u"{name: n, inherit: n, type: map, mapping: {x: {type: int}}}", u"", u"{}", false,
     {{Missing, u".x"}}},
    {"InheritCycleEachDefinitionOnce", u"{inherit: a}",
     u"[{name: a, inherit: b, type: map, mapping: {x: {type: int}}}, {name: b, inherit: a, mapping: {y: {type: int}}}]",
     u"{}", false, {{Missing, u".x"}, {Missing, u".y"}}},
    {"RecursiveDefinition", u"{inherit: node}",
     u"[{name: node, type: map, mapping: {v: {type: int}, kids: {type: seq, sequence: {inherit: node}}}}]",
     u"{v: 1, kids: [{v: 2, kids: []}, {v: 3, kids: [{v: x, kids: []}]}]}", false, {{Kind, u".kids[1].kids[0].v"}}},
    // Flags of the wrong kind.
    {"RequiredNotABooleanOnPresentValue", u"{type: int, required: yes}", u"", u"1", true, {}},
    // Documents that end the run.
    {"RulesTextDoesNotRead", u"{type: ", u"", u"1", false, {{Invalid, u""}}},
    {"RulesNotAnObject", u"[{type: any}]", u"", u"1", false, {{Invalid, u""}}},
    {"DefinitionNotAnObject", u"{type: any}", u"[{name: a, type: int}, 5]", u"1", false, {{Invalid, u""}}},
    {"DefinitionsEndTheRunBeforeTheRules", u"{}", u"[5]", u"1", false, {{Invalid, u""}}},
    {"DefinitionsTextDoesNotRead", u"{type: any}", u"[{", u"1", true, {}},
};

// Names each test after its row instead of its index, so a row can be picked with a filter and
// adding rows in the middle doesn't rename the others.
INSTANTIATE_TEST_SUITE_P(Validation, SchemaCases, testing::ValuesIn(Cases),
                         [](const testing::TestParamInfo<TCase>& info) { return std::string(info.param.Name); });

// A configuration document: nested maps, enums, lengths and ranges through shared definitions.
constexpr std::u16string_view ConfigDefinitions = uR"([
  {"name": "port", "type": "int", "range": {"min": 1, "max": 65535}},
  {"name": "endpoint", "type": "map", "mapping": {
    "host": {"type": "str", "required": true, "length": {"min": 1, "max": 64}},
    "port": {"inherit": "port"}}}
])";
// The server rule has a mapping of its own besides the inherited one, and both apply: host and
// port come from endpoint, workers from here. The upstream rule only inherits, so workers would be
// unexpected there. Endpoint's port inherits in turn, which makes the lookup two steps deep.
constexpr std::u16string_view ConfigRules = uR"({"type": "map", "mapping": {
  "server": {"inherit": "endpoint", "mapping": {"workers": {"type": "int", "range": {"min": 1, "maxex": 65}}}},
  "upstream": {"inherit": "endpoint"},
  "logging": {"type": "map", "mapping": {
    "level": {"type": "str", "enum": ["debug", "info", "warn", "error"]},
    "targets": {"type": "seq", "length": {"min": 1}, "sequence": {"type": "str", "unique": true}}}}}})";

// The counterpart of EveryFaultReported with the same rules: values inside their bounds must give
// no report at all, not just a true result.
TEST(SchemaConfig, ConformingDocument) {
  const TJsonRef config = Parse(uR"({
    "server": {"host": "0.0.0.0", "port": 8080, "workers": 8},
    "upstream": {"host": "db.local", "port": 5432},
    "logging": {"level": "info", "targets": ["stderr", "/var/log/app.log"]}})");
  const TRun run = ValidateText(config, ConfigRules, ConfigDefinitions);
  EXPECT_TRUE(run.Result);
  EXPECT_EQ(run.Reports, TReports{});
}

// Members are visited in member order (by name hash), so the reports follow it.
TEST(SchemaConfig, EveryFaultReported) {
  // One fault per expected report. 70000 is above max 65535; 65 equals the exclusive bound maxex
  // 65, so 64 is the highest count allowed; the empty host has length 0, below 1; "5432" is a
  // string where an int is wanted; the second "stderr" repeats the first.
  const TJsonRef config = Parse(uR"({
    "server": {"host": "", "port": 70000, "workers": 65, "tls": true},
    "upstream": {"port": "5432"},
    "logging": {"level": "verbose", "targets": ["stderr", "stderr"]}})");
  const TRun run = ValidateText(config, ConfigRules, ConfigDefinitions);
  EXPECT_FALSE(run.Result);
  // Missing members are reported after the members that are present, so .upstream.host follows
  // .upstream.port. Renaming a key in the document can change its hash and with it the order
  // expected here.
  EXPECT_EQ(run.Reports, (TReports{{Unexpected, u".server.tls"},
                                   {Range, u".server.workers"},
                                   {Range, u".server.port"},
                                   {Length, u".server.host"},
                                   {Kind, u".upstream.port"},
                                   {Missing, u".upstream.host"},
                                   {NotInEnum, u".logging.level"},
                                   {Duplicate, u".logging.targets[1]"}}));
}

// A sequence of records with a unique id, an enumerated kind and bounded fields.
constexpr std::u16string_view RecordDefinitions = uR"([
  {"name": "record", "type": "map", "mapping": {
    "id": {"type": "int", "required": true, "unique": true},
    "kind": {"type": "str", "enum": ["alpha", "beta"]},
    "name": {"type": "str", "length": {"min": 1, "max": 8}},
    "size": {"type": "number", "range": {"min": 0, "max": 99}}}}
])";
// The length belongs to the list and the inherited record rule to its elements. At most 100
// records pass, so longer lists need rules of their own.
constexpr std::u16string_view RecordRules = uR"({"type": "seq", "length": {"max": 100}, "sequence": {"inherit": "record"}})";

// Shows that a unique member is compared across all the records, while the other checks look at
// one record at a time.
TEST(SchemaRecords, FaultsAcrossRecords) {
  const TJsonRef records = Parse(uR"([
    {"id": 1, "kind": "alpha", "name": "first", "size": 10},
    {"id": 2, "kind": "gamma", "name": "second", "size": 99.5},
    {"id": 1, "kind": "beta", "name": "", "size": 0},
    {"id": 3, "kind": "beta", "name": "fourth", "size": 42}])");
  const TRun run = ValidateText(records, RecordRules, RecordDefinitions);
  EXPECT_FALSE(run.Result);
  // 99.5 is above max 99, while the size 0 in record [2] equals its inclusive min and passes. The
  // repeated id 1 is reported at the later record, [2], and after that record's length fault.
  // Within [1] size comes before kind although the text has them the other way round, because
  // reports follow member order.
  EXPECT_EQ(run.Reports, (TReports{{Range, u"[1].size"},
                                   {NotInEnum, u"[1].kind"},
                                   {Length, u"[2].name"},
                                   {Duplicate, u"[2].id"}}));
}

// A long list with a different id in each record, so the uniqueness check has 2000 values to tell
// apart without a false duplicate.
TEST(SchemaRecords, ManyConformingRecords) {
  std::u16string text = u"[";
  for (int i = 0; i < 2000; ++i) {
    // The comma goes before each record but the first. Sizes run through i % 100, so record 99 has
    // 99 and record 100 starts again at 0: both inclusive ends of the range 0 to 99 are met. Keys
    // and names are unquoted, which the reader accepts here.
    text += (i ? u"," : u"") + std::u16string(u"{id: ") + Utf8ToUtf16(std::to_string(i)) +
            u", kind: alpha, name: n, size: " + Utf8ToUtf16(std::to_string(i % 100)) + u"}";
  }
  text += u"]";
  // Uses its own rule instead of RecordRules, whose length limit of 100 would refuse 2000 records.
  const TRun run = ValidateText(Parse(text), u"{type: seq, sequence: {inherit: record}}", RecordDefinitions);
  EXPECT_TRUE(run.Result);
  EXPECT_EQ(run.Reports, TReports{});
}

// Trees built by code can hold absent values, which parsed text never does.
TEST(SchemaAbsent, RequiredAndFlagsOfTheWrongKind) {
  TJsonRef object = NewObject();
  // Member a is in the table but its reference is empty. That is neither a missing member nor a
  // JSON null, and the validator treats the three differently.
  object->ToTable()->PutMember(u"a", TJsonRef());
  TJsonRef array = NewArray();
  // Writing index 1 of an empty array leaves index 0 as an absent element, which the last check of
  // this test expects to see reported.
  array->ToArray()->PutElement(1, NewInteger(1));
  struct TAbsentCase {
    const char16_t* Rule;
    bool Result;
    TReports Reports;
  };
  // An absent value is held only to "required": without that flag neither the type nor the enum
  // choices are applied, so the result is true. A "required" that isn't a boolean is reported
  // under its own name and doesn't fail the run. An enum that isn't an array fails even with
  // nothing to compare, and its path is the root, not .a. In the last row the absent a still
  // counts as present, so only b is missing.
  const TAbsentCase objectCases[] = {
      {MEMBER_A(u"{type: int, required: true}"), false, {{Required, u".a"}}},
      {MEMBER_A(u"{type: int}"), true, {}},
      {MEMBER_A(u"{type: int, required: yes}"), true, {{Invalid, u"required"}}},
      {MEMBER_A(u"{type: int, enum: [1]}"), true, {}},
      {MEMBER_A(u"{type: int, enum: 1}"), false, {{Invalid, u""}}},
      {u"{type: map, mapping: {a: {type: any}, b: {type: any}}}", false, {{Missing, u".b"}}},
  };
  // The same object serves all the rows, which works as long as validation leaves the document as
  // it was. The rule text is added to each failure message because these rows have no names.
  for (const TAbsentCase& test : objectCases) {
    const TRun run = ValidateValues(object, ParseJson(test.Rule));
    EXPECT_EQ(run.Result, test.Result) << Utf16ToUtf8(test.Rule);
    EXPECT_EQ(run.Reports, test.Reports) << Utf16ToUtf8(test.Rule);
  }
  const TRun elements = ValidateValues(array, ParseJson(u"{type: seq, sequence: {type: int, required: true}}"));
  EXPECT_FALSE(elements.Result);
  EXPECT_EQ(elements.Reports, (TReports{{Required, u"[0]"}}));
}

TEST(SchemaAbsent, UniquenessSkipsAbsentElementsAndEnumChoices) {
  TJsonRef list = NewArray();
  // Indexes 0 and 2 stay absent. If absent elements were compared, 2 would be reported as
  // repeating 0; only the second integer 1, at index 3, may be.
  list->ToArray()->PutElement(1, NewInteger(1));
  list->ToArray()->PutElement(3, NewInteger(1));
  const TRun plain = ValidateValues(list, ParseJson(u"{type: seq, sequence: {type: int, unique: true}}"));
  EXPECT_FALSE(plain.Result);
  EXPECT_EQ(plain.Reports, (TReports{{Duplicate, u"[3]"}}));

  // A list of choices whose index 0 is absent and whose index 1 is the integer 2. The document 2
  // must be found beyond the gap, and the document 0 must not match the absent choice.
  TJsonRef choices = NewArray();
  choices->ToArray()->PutElement(1, NewInteger(2));
  TJsonRef rule = ParseJson(u"{type: int}");
  // The enum is put in by code, since no rule text can produce a choice list with an absent entry.
  rule->ToTable()->PutMember(u"enum", choices);
  EXPECT_TRUE(ValidateValues(NewInteger(2), rule).Result);
  EXPECT_EQ(ValidateValues(NewInteger(0), rule).Reports, (TReports{{NotInEnum, u""}}));
}

TEST(SchemaTrees, ValueWithoutReferencesSurvives) {
  // A bare pointer with a reference count of 0. If the validator takes a counted reference to the
  // value it runs on, releasing it must not bring about the value's destruction, or the checks
  // below would read freed memory.
  TJsonValue* value = TJsonValue::Make(std::int64_t{5});
  // 5 passes type and range and fails only the enum, so the value goes through all three checks
  // before the run ends.
  const TJsonRef rule = ParseJson(u"{type: int, range: {max: 9}, enum: [4]}");
  TReports reports;
  EXPECT_FALSE(value->Validate(rule, TJsonRef(), Record, &reports));
  EXPECT_EQ(reports, (TReports{{NotInEnum, u""}}));
  EXPECT_EQ(value->RefCount(), 0);
  // With no reference to release, nothing else would free the value.
  TJsonValue::Destroy(value);
}

// The validator must hand data through untouched. The marker goes from 0 to 1, which also shows
// that a single fault calls back exactly once.
TEST(SchemaTrees, CallbackDataComesBackUnchanged) {
  int marker = 0;
  struct TSeen {
    static void Check(void* data, TJsonSchemaError, const std::u16string&) { *static_cast<int*>(data) += 1; }
  };
  EXPECT_FALSE(NewInteger(1)->Validate(ParseJson(u"{type: str}"), TJsonRef(), TSeen::Check, &marker));
  EXPECT_EQ(marker, 1);
}

// A tree that contains itself ends the walk where the rules would follow it round:
// the root is walked against the rules, [0] (the root again) against their element
// rule, and [0][0] would repeat that pair.
TEST(SchemaTrees, SelfContainingTree) {
  TJsonRef loop = NewArray();
  // The array now holds a reference to itself, so its count can't fall to 0 by itself when loop
  // goes out of scope.
  loop->ToArray()->AppendElement(loop);
  const TJsonRef recursive = ParseJson(u"{name: n, type: seq, sequence: {inherit: n}}");
  const TRun endless = ValidateValues(loop, recursive);
  EXPECT_FALSE(endless.Result);
  EXPECT_EQ(endless.Reports, (TReports{{Invalid, u"[0][0]"}}));
  // The same endless tree is accepted when the rules end: the root meets the outer seq, [0] the
  // inner seq and [0][0] the any rule, which goes no deeper. The value is the same at each step
  // but the rule differs, so no pair repeats.
  const TRun finite = ValidateValues(loop, ParseJson(u"{type: seq, sequence: {type: seq, sequence: {type: any}}}"));
  EXPECT_TRUE(finite.Result);
  EXPECT_EQ(finite.Reports, TReports{});
  // Empties the array to break the cycle; without this the tree would never be freed.
  loop->ClearContent(true);
}

// The mirror of SelfContainingTree: here the rule is endless and the document finite. The same
// rule meets a new value at each level, which isn't a repeated pair, so the walk goes on to
// [0][0][0], where the 1 is no array and is refused as Invalid.
TEST(SchemaTrees, RulesThatContainThemselves) {
  TJsonRef rule = ParseJson(u"{type: seq}");
  rule->ToTable()->PutMember(u"sequence", rule);
  const TRun run = ValidateValues(Parse(u"[[[1]]]"), rule);
  EXPECT_FALSE(run.Result);
  EXPECT_EQ(run.Reports, (TReports{{Invalid, u"[0][0][0]"}}));
  // The rule refers to itself through its sequence member and has to be emptied for the same
  // reason as the looping array.
  rule->ClearContent(true);
}

TEST(SchemaTrees, DeeperThanTheWalkGoes) {
  // Must stay above MaxWalkDepth, or the walk would reach the innermost array and the run would
  // succeed.
  constexpr int Depth = 20000;
  TJsonRef root = NewArray();
  // Moves down one array per step while root keeps the whole chain alive.
  TJsonRef innermost = root;
  for (int i = 0; i < Depth; ++i) {
    TJsonRef next = NewArray();
    innermost->ToArray()->AppendElement(next);
    innermost = next;
  }
  std::u16string cutPath;
  // Builds the path of the first value the walk refuses, with the root at depth 0. A limit of 3
  // would give [0][0][0]. Each level is a different array, so it is the depth limit that ends this
  // walk and not a repeated pair.
  for (std::size_t i = 0; i < TJsonSchemaContext::MaxWalkDepth; ++i) cutPath += u"[0]";
  const TRun run = ValidateValues(root, ParseJson(u"{name: n, type: seq, sequence: {inherit: n}}"));
  EXPECT_FALSE(run.Result);
  EXPECT_EQ(run.Reports, (TReports{{Invalid, cutPath}}));
}

// Collecting named rules must reach any depth, unlike the walk over a document, which stops at its
// limit. The nesting here equals that of DeeperThanTheWalkGoes, where the walk is cut off.
TEST(SchemaTrees, DeeplyNestedRulesRegister) {
  constexpr int Depth = 20000;
  TJsonRef rules = ParseJson(u"{type: seq}");
  TJsonRef innermost = rules;
  for (int i = 0; i < Depth; ++i) {
    TJsonRef next = ParseJson(u"{type: seq}");
    innermost->ToTable()->PutMember(u"sequence", next);
    innermost = next;
  }
  // Only the innermost rule has a name, so it can be found only if all the levels above it were
  // searched.
  innermost->ToTable()->PutMember(u"name", NewString(u"deepest"));
  TJsonRef definitions = NewArray();
  definitions->ToArray()->AppendElement(rules);
  // The rule has no type of its own. If "deepest" weren't registered, the inherit would be ignored
  // and the missing type reported as Invalid, so a true result proves that the name was found.
  const TRun found = ValidateValues(NewArray(), ParseJson(u"{inherit: deepest}"), definitions);
  EXPECT_TRUE(found.Result);
  EXPECT_EQ(found.Reports, TReports{});
}

}  // namespace
}  // namespace trellis
