// The schema's faults and the violations in words; see Schema.h.
#include "tools/trellis/Schema.h"

#include <algorithm>
#include <iterator>
#include <vector>

#include "tools/trellis/Paths.h"
#include "trellis/model/JsonArray.h"
#include "trellis/model/MemberIter.h"
#include "trellis/model/MemberTable.h"
#include "trellis/model/Utf8.h"

namespace trellis::cli {

namespace {

// The type names and what each asks for, in words.
constexpr std::pair<std::u16string_view, std::u16string_view> Types[] = {{u"str", u"a string"},
                                                                         {u"int", u"an integer"},
                                                                         {u"float", u"a float"},
                                                                         {u"number", u"a number"},
                                                                         {u"text", u"a string or a number"},
                                                                         {u"bool", u"a boolean"},
                                                                         {u"map", u"a map"},
                                                                         {u"seq", u"a sequence"},
                                                                         {u"scalar", u"a scalar"},
                                                                         {u"any", u"any value"}};

// A chain of "inherit" longer than this comes back to a definition already on it.
constexpr int MaxInheritance = 64;

std::u16string Words(const std::string& text) { return Utf8ToUtf16(text); }

// A value's kind as a validation message names it: numbers by the schema's kinds.
std::u16string FoundKind(TJsonValueKind kind) {
  // Integers and floats are told apart here because a rule can ask for either: KindInWords calls
  // all three numeric kinds "a number", which would turn a float found under type int into
  // "expected an integer, found a number".
  if (kind == skInteger) return u"an integer";
  if (kind == skDouble || kind == skCurrency) return u"a float";
  return Words(KindInWords(kind));
}

// Reads only the rule's own table, without following "inherit". An absent rule, or a value with no
// table, answers absent, so calls can be nested without checks between them, as MemberRule does.
TJsonRef OwnMember(const TJsonRef& rule, std::u16string_view key) {
  const TJsonTableString* table = rule ? rule->ToTable() : nullptr;
  return table ? table->GetMember(key) : TJsonRef();
}

// A key set to null counts as left out, so Check neither demands a kind of it nor descends into
// it.
bool IsPresent(const TJsonRef& value) { return value && value->GetKind() != skNull; }

}  // namespace

// Definitions go in before the rules, so an "inherit" in the rules that names a definition already
// resolves when Register asks for a type.
TSchemaReader::TSchemaReader(TJsonRef rules, TJsonRef definitions)
    : Rules(std::move(rules)), Definitions(std::move(definitions)) {
  if (const TJsonArray* list = Definitions ? Definitions->ToArray() : nullptr) {
    for (std::int32_t i = 0; i < list->ElementCount(); ++i) Register(list->GetElement(i));
  }
  Register(Rules);
}

// Records the rule under its "name", then goes down into its own mapping or sequence so that
// nested named rules can be inherited too. A name met again replaces the earlier entry, so one in
// the rules wins over a definition's. Whatever is not an object is passed over, which is why the
// calls below hand on members unchecked.
void TSchemaReader::Register(const TJsonRef& rule) {
  if (!ValueIsKind(rule, skObject)) return;
  if (TJsonRef name = OwnMember(rule, u"name"); ValueIsKind(name, skString)) Named[name->ToText()] = rule;
  // Resolved through the names registered so far, the rule's own included.
  const std::u16string type = TypeOf(rule);
  if (TJsonRef mapping = OwnMember(rule, u"mapping"); type == u"map" && ValueIsKind(mapping, skObject)) {
    for (auto members = mapping->NewEnumerator(); members->MoveNext();) Register(members->CurrentValue());
  }
  if (TJsonRef sequence = OwnMember(rule, u"sequence"); type == u"seq") Register(sequence);
}

// A missing "inherit", one that is not a string and an unknown name all answer absent, which ends
// the loops that follow the chain.
TJsonRef TSchemaReader::Inherited(const TJsonRef& rule) const {
  TJsonRef inherit = OwnMember(rule, u"inherit");
  if (!ValueIsKind(inherit, skString)) return TJsonRef();
  const auto found = Named.find(inherit->ToText());
  return found == Named.end() ? TJsonRef() : found->second;
}

// The nearest rule on the chain wins. For {"inherit": "id"} with a definition "id" of type str,
// step 0 finds no own "type" and step 1 answers str.
TJsonRef TSchemaReader::Lookup(const TJsonRef& rule, std::u16string_view key) const {
  TJsonRef at = rule;
  // The step limit is what ends a cycle: two rules that inherit each other are visited in turn
  // until 64 steps are used up, and the key is then absent.
  for (int step = 0; step < MaxInheritance && ValueIsKind(at, skObject); ++step, at = Inherited(at)) {
    if (TJsonRef value = OwnMember(at, key)) return value;
  }
  return TJsonRef();
}

// Mappings combine member by member along the chain, where Lookup would stop at the first
// "mapping". If a rule maps y and z and inherits a rule mapping x and y, then x comes from the
// inherited rule and y from the rule itself.
TJsonRef TSchemaReader::MemberRule(const TJsonRef& rule, std::u16string_view name) const {
  TJsonRef at = rule;
  for (int step = 0; step < MaxInheritance && ValueIsKind(at, skObject); ++step, at = Inherited(at)) {
    if (TJsonRef member = OwnMember(OwnMember(at, u"mapping"), name)) return member;
  }
  return TJsonRef();
}

std::u16string TSchemaReader::TypeOf(const TJsonRef& rule) const {
  TJsonRef type = Lookup(rule, u"type");
  return ValueIsKind(type, skString) ? type->ToText() : std::u16string();
}

// Definitions are tested only for being objects; their keys are checked where a rule reached from
// the root inherits them. The answer counts on Checked being empty at the start, since Check
// passes over rules marked there.
std::u16string TSchemaReader::Fault() {
  if (const TJsonArray* list = Definitions ? Definitions->ToArray() : nullptr) {
    for (std::int32_t i = 0; i < list->ElementCount(); ++i) {
      if (!ValueIsKind(list->GetElement(i), skObject)) {
        return u"definition [" + Words(std::to_string(i)) + u"]: not a rule object";
      }
    }
  }
  if (!ValueIsKind(Rules, skObject)) return u"the rules are not an object";
  return Check(Rules, u"");
}

// The first fault of `rule` (at `where` in the schema) or of a rule below it.
std::u16string TSchemaReader::Check(const TJsonRef& rule, const std::u16string& where) {
  // Marked by address before going down, so a schema that contains itself ends: in a map "node"
  // whose member "child" inherits "node", checking child finds child again and stops there.
  if (!Checked.insert(rule.Get()).second) return {};
  const std::u16string at = u"rule at " + (where.empty() ? std::u16string(u"(root)") : where) + u": ";
  const std::u16string type = TypeOf(rule);
  // Tests the value and not the type text, which is empty for a non-string too: "type": 5 is thus
  // reported below as an unknown type, with its text.
  if (!IsPresent(Lookup(rule, u"type"))) return at + u"no \"type\"";
  if (std::none_of(std::begin(Types), std::end(Types), [&](const auto& entry) { return entry.first == type; })) {
    return at + u"unknown type " + Lookup(rule, u"type")->ToJsonText(false, false) +
           u" (str, int, float, number, text, bool, map, seq, scalar or any)";
  }
  static constexpr std::pair<std::u16string_view, TJsonValueKind> Keys[] = {{u"enum", skArray},
                                                                            {u"length", skObject},
                                                                            {u"range", skObject},
                                                                            {u"required", skBoolean},
                                                                            {u"unique", skBoolean}};
  // Lookup follows "inherit", so a key of the wrong kind in a definition is reported at the rule
  // that inherits it.
  for (const auto& [key, kind] : Keys) {
    if (TJsonRef value = Lookup(rule, key); IsPresent(value) && value->GetKind() != kind) {
      return at + u"\"" + std::u16string(key) + u"\" is " + Words(KindInWords(value->GetKind())) + u", not " +
             Words(KindInWords(kind));
    }
  }
  if (type == u"seq") {
    TJsonRef sequence = Lookup(rule, u"sequence");
    // A seq without a "sequence" is accepted and leaves its elements undescribed.
    if (!IsPresent(sequence)) return {};
    if (sequence->GetKind() != skObject) return at + u"\"sequence\" is not a rule object";
    return Check(sequence, where + u".sequence");
  }
  if (type != u"map") return {};
  // Every member a mapping along the chain names, with the rule that MemberRule finds.
  std::vector<std::u16string> names;
  // A name mapped by several links is collected once for each; the repeats resolve to the same
  // rule and end at Checked.
  TJsonRef link = rule;
  for (int step = 0; step < MaxInheritance && ValueIsKind(link, skObject); ++step, link = Inherited(link)) {
    if (TJsonRef mapping = OwnMember(link, u"mapping"); ValueIsKind(mapping, skObject)) {
      for (auto members = mapping->NewEnumerator(); members->MoveNext();) names.emplace_back(members->CurrentName());
    }
  }
  for (const std::u16string& name : names) {
    if (TJsonRef member = MemberRule(rule, name); ValueIsKind(member, skObject)) {
      if (std::u16string fault = Check(member, where + u".mapping." + name); !fault.empty()) return fault;
    }
  }
  return {};
}

// Document and schema are walked side by side, and either may drop out while the other goes on:
// for a missing member the value becomes absent, yet its rule still supplies the expected type.
// For ".items[2]" the steps are member "items" with its mapping rule, then element 2 with the
// "sequence" rule.
std::u16string TSchemaReader::Describe(TJsonSchemaError error, std::u16string_view path, IJsonValue& document) const {
  // The value and the rule at `path`, walked step by step (".name" or "[index]").
  TJsonRef value(&document);
  TJsonRef rule = Rules;
  while (!path.empty() && (value || rule)) {
    if (path.front() == u'[') {
      const std::size_t close = path.find(u']');
      const std::u16string index(path.substr(1, close == std::u16string_view::npos ? 0 : close - 1));
      const TJsonArray* elements = value ? value->ToArray() : nullptr;
      value = elements ? elements->GetElement(std::stoi(std::string(index.begin(), index.end()))) : TJsonRef();
      rule = Lookup(rule, u"sequence");
      path.remove_prefix(close == std::u16string_view::npos ? path.size() : close + 1);
    } else {
      // Drops the leading "." unchecked, so a path has to start with "." or "["; it also shortens
      // the path when the name is empty.
      path.remove_prefix(1);
      // A find without a match gives npos, the largest value, so the nearer separator wins:
      // "items[2]" gives 5 and the name "items". With neither, the name is the rest of the path.
      const std::size_t end = std::min(path.find(u'.'), path.find(u'['));
      const std::u16string_view name = path.substr(0, end);
      value = OwnMember(value, name);
      rule = MemberRule(rule, name);
      path.remove_prefix(name.size());
    }
  }
  const std::u16string type = TypeOf(rule);
  const auto typeWords =
      std::find_if(std::begin(Types), std::end(Types), [&](const auto& entry) { return entry.first == type; });
  // Stays empty when the walk lost the rule or its type is not in the table; the messages below
  // then fall back to general words.
  const std::u16string expected = typeWords == std::end(Types) ? u"" : std::u16string(typeWords->second);
  const std::u16string found = value ? FoundKind(value->GetKind()) : u"nothing";
  // Shows the limits as the schema writes them, inherited ones included, with the space in front
  // only when there are some.
  const auto bounds = [&](std::u16string_view key) {
    TJsonRef limits = Lookup(rule, key);
    return limits ? u" " + limits->ToJsonText(false, false) : u"";
  };
  switch (error) {
    case seInvalidRule: return expected.empty() ? u"invalid rule" : u"expected " + expected + u", found " + found;
    case seRequiredMissing: return u"required value missing";
    case seWrongKind: return u"expected " + (expected.empty() ? u"another kind" : expected) + u", found " + found;
    case seMemberMissing: return u"missing member (named in the mapping)";
    case seMemberUnexpected: return u"unexpected member (not in the mapping)";
    case seDuplicate: return u"duplicate value";
    case seNotInEnum: return u"not one of the enum values";
    case seBadLength: return u"length out of bounds" + bounds(u"length");
    case seOutOfRange: return u"out of range" + bounds(u"range");
  }
  return u"unknown violation";
}

}  // namespace trellis::cli
