// Schema validation: TJsonValue::Validate and ValidateWithText, and the run that
// walks the value tree and the rule tree together, reporting every violation with
// its kind and the path of the offending value, in the order the checks run.
#include "trellis/structure/detail/Schema.h"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <limits>
#include <unordered_set>

#include "trellis/model/JsonArray.h"
#include "trellis/model/JsonValue.h"
#include "trellis/model/MemberTable.h"

namespace trellis {

namespace {

constexpr std::u16string_view KeyNames[] = {u"type", u"required", u"enum", u"length", u"range", u"sequence", u"unique"};

// The members of "length" and "range", in the order they are checked.
constexpr std::u16string_view BoundNames[] = {u"min", u"max", u"minex", u"maxex"};

// Index + 1 is the type's TJsonRuleType number.
constexpr std::u16string_view TypeNames[] = {u"str",  u"int", u"float", u"number", u"text",
                                             u"bool", u"map", u"seq",   u"scalar", u"any"};

// A TJsonRef over a value that must not be counted: the validated value may come
// straight from a constructor with count 0, and a reference taken and dropped on it
// would destroy it.
class TUncountedRef {
 public:
  explicit TUncountedRef(IJsonValue* value) noexcept : Ref(TJsonRef::Adopt(value)) {}
  ~TUncountedRef() { static_cast<void>(Ref.Detach()); }
  TUncountedRef(const TUncountedRef&) = delete;
  TUncountedRef& operator=(const TUncountedRef&) = delete;
  const TJsonRef& Get() const noexcept { return Ref; }

 private:
  TJsonRef Ref;
};

TJsonTableString* TableOf(IJsonValue* value) noexcept { return value ? TJsonValue::Of(value)->ToTable() : nullptr; }

void ReadBounds(const TJsonRef& bounds, TJsonRef (&into)[4]) {
  if (const TJsonTableString* table = TableOf(bounds.Get())) {
    for (std::size_t bound = 0; bound < std::size(BoundNames); ++bound) into[bound] = table->GetMember(BoundNames[bound]);
  }
}

bool IsObject(IJsonValue* value) noexcept { return value && TJsonValue::Of(value)->ValueKind() == skObject; }

bool IsAbsentOrNull(const TJsonRef& value) noexcept { return ValueIsKind(value, skNull); }

// The rule's own member `key` (not followed through "inherit"); absent when the
// member is missing or holds an absent value, or when the rule is not an object.
TJsonRef OwnMember(IJsonValue* rule, std::u16string_view key) {
  const TJsonTableString* table = TableOf(rule);
  return table ? table->GetMember(key) : TJsonRef();
}

TJsonRef KeyAlongChain(const std::vector<IJsonValue*>& chain, std::u16string_view key) {
  for (IJsonValue* rule : chain) {
    if (TJsonRef value = OwnMember(rule, key)) return value;
  }
  return TJsonRef();
}

bool Accepts(TJsonRuleType type, TJsonValueKind kind) noexcept {
  const bool number = kind == skDouble || kind == skCurrency || kind == skInteger;
  switch (type) {
    case rtStr: return kind == skString;
    case rtInt: return kind == skInteger;
    case rtFloat: return kind == skDouble || kind == skCurrency;
    case rtNumber: return number;
    case rtText: return number || kind == skString;
    case rtBool: return kind == skBoolean;
    case rtMap: return kind == skObject || kind == skNull;
    case rtSeq: return kind == skArray;
    case rtScalar: return number || kind == skString || kind == skBoolean;
    case rtAny: return true;
    case rtNone: break;
  }
  return false;
}

// The rules that only say which kinds they accept report a mismatch as a wrong kind;
// "map", "seq" and a missing type report it as a rule that cannot apply.
bool ReportsWrongKind(TJsonRuleType type) noexcept { return type != rtMap && type != rtSeq && type != rtNone; }

std::int32_t TextLength(IJsonValue* value) {
  const std::size_t length = TJsonValue::Of(value)->ToText().size();
  return static_cast<std::int32_t>(std::min<std::size_t>(length, std::numeric_limits<std::int32_t>::max()));
}

void AppendIndex(std::u16string& path, std::int32_t index) {
  char digits[16];
  const char* end = std::to_chars(digits, digits + sizeof digits, index).ptr;
  path += u'[';
  for (const char* digit = digits; digit != end; ++digit) path += static_cast<char16_t>(*digit);
  path += u']';
}

void AppendName(std::u16string& path, std::u16string_view name) {
  path += u'.';
  path += name;
}

}  // namespace

TJsonSchemaContext::TJsonSchemaContext(TJsonSchemaCallback callback, void* callbackData)
    : Callback(callback), CallbackData(callbackData), TypeTable(NewObject()), DefinitionTable(NewObject()),
      Definitions(DefinitionTable->ToTable()) {
  TJsonTableString& types = *TypeTable->ToTable();
  for (std::size_t index = 0; index < std::size(TypeNames); ++index) {
    types.PutMember(std::u16string(TypeNames[index]), NewInteger(static_cast<std::int64_t>(index) + 1));
  }
}

TJsonSchemaContext::~TJsonSchemaContext() = default;

void TJsonSchemaContext::Report(TJsonSchemaError error, const std::u16string& path) {
  if (Callback) Callback(CallbackData, error, path);
}

bool TJsonSchemaContext::Run(IJsonValue* value, const TJsonRef& rules, const TJsonRef& definitions) {
  if (TJsonArray* list = definitions ? definitions->ToArray() : nullptr) {
    const std::int32_t count = list->ElementCount();
    for (std::int32_t index = 0; index < count; ++index) {
      const TJsonRef definition = list->GetElement(index);
      if (!IsObject(definition.Get())) {
        Report(seInvalidRule, NoPath);
        return false;
      }
      RegisterNamedRules(definition.Get());
    }
  }
  if (!IsObject(rules.Get())) {
    Report(seInvalidRule, NoPath);
    return false;
  }
  RegisterNamedRules(rules.Get());
  return ValidateNode(value, rules.Get());
}

// The rule, then each definition its "inherit" names in turn. A definition that is
// already on the chain (one that inherits itself, directly or through others) ends
// the chain: the repeat provides nothing, so every lookup along the chain ends.
// With `until`, the walk also ends at the first link that has that key of its own.
std::vector<IJsonValue*> TJsonSchemaContext::InheritChain(IJsonValue* rule, std::u16string_view until) const {
  // Short chains are searched directly; long ones built by code get a set.
  constexpr std::size_t ScanLimit = 16;
  std::vector<IJsonValue*> chain{rule};
  std::unordered_set<IJsonValue*> onChain;
  for (IJsonValue* current = rule;;) {
    if (!until.empty() && OwnMember(current, until)) break;
    const TJsonRef inherit = OwnMember(current, u"inherit");
    if (!ValueIsKind(inherit, skString)) break;
    const TJsonRef definition = Definitions->GetMember(inherit->ToText());
    if (!definition) break;
    IJsonValue* next = definition.Get();
    if (chain.size() < ScanLimit) {
      if (std::find(chain.begin(), chain.end(), next) != chain.end()) break;
    } else {
      if (onChain.empty()) onChain.insert(chain.begin(), chain.end());
      if (!onChain.insert(next).second) break;
    }
    chain.push_back(next);
    current = next;
  }
  return chain;
}

TJsonRuleType TJsonSchemaContext::TypeNamed(const TJsonRef& type) const {
  if (!type) return rtNone;
  const TJsonRef number = TypeTable->ToTable()->GetMember(type->ToText());
  return number ? static_cast<TJsonRuleType>(number->ToInteger()) : rtNone;
}

// Views are made only once registration is over, so they see the final definitions.
const TJsonSchemaContext::TRuleView& TJsonSchemaContext::View(IJsonValue* rule) {
  const auto [slot, made] = Views.try_emplace(rule);
  TRuleView& view = slot->second;
  if (made) {
    view.Pin = TJsonRef(rule);
    view.Chain = InheritChain(rule);
    for (IJsonValue* link : view.Chain) {
      const TJsonRef mapping = OwnMember(link, u"mapping");
      if (TJsonTableString* table = TableOf(mapping.Get())) view.Mappings.push_back(table);
    }
    for (std::size_t key = 0; key < rkCount; ++key) view.Keys[key] = KeyAlongChain(view.Chain, KeyNames[key]);
    view.Type = TypeNamed(view.Keys[rkType]);
    ReadBounds(view.Keys[rkLength], view.LengthBounds);
    ReadBounds(view.Keys[rkRange], view.RangeBounds);
  }
  return view;
}

bool TJsonSchemaContext::RuleFlag(TRuleKey key, const TRuleView& rule) {
  const TJsonRef& flag = LookupRuleKey(key, rule);
  if (IsAbsentOrNull(flag)) return false;
  if (flag->GetKind() == skBoolean) return flag->ToBoolean();
  Report(seInvalidRule, std::u16string(KeyNames[key]));
  return false;
}

// A rule that is absent or not an object has no keys, so its flags are all false.
bool TJsonSchemaContext::RuleFlag(TRuleKey key, IJsonValue* rule) {
  return IsObject(rule) && RuleFlag(key, View(rule));
}

// Registers the rule and the rules nested in it, each before its own nested rules,
// with an explicit stack so that deeply nested rules built by code cannot exhaust the
// call stack. A rule met again inside itself (a rule tree that contains itself) is
// not descended into a second time.
void TJsonSchemaContext::RegisterNamedRules(IJsonValue* rule) {
  std::vector<std::pair<IJsonValue*, std::size_t>> pending{{rule, 0}};
  std::vector<IJsonValue*> enclosing;
  std::unordered_set<IJsonValue*> enclosingSet;
  std::vector<IJsonValue*> nested;
  while (!pending.empty()) {
    const auto [current, depth] = pending.back();
    pending.pop_back();
    while (enclosing.size() > depth) {
      enclosingSet.erase(enclosing.back());
      enclosing.pop_back();
    }
    if (!enclosingSet.insert(current).second) continue;
    enclosing.push_back(current);

    const TJsonRef name = OwnMember(current, u"name");
    if (ValueIsKind(name, skString)) Definitions->PutMember(name->ToText(), TJsonRef(current));

    const TJsonRuleType type = TypeNamed(KeyAlongChain(InheritChain(current, u"type"), u"type"));
    nested.clear();
    if (type == rtMap) {
      const TJsonRef mapping = OwnMember(current, u"mapping");
      if (const TJsonTableString* table = TableOf(mapping.Get())) {
        TJsonAvlIterator cursor = table->NewCursor();
        for (cursor.Rewind(); const TJsonAvlEntry* entry = cursor.CurrentEntry(); cursor.Advance()) {
          if (IsObject(entry->MemberValue)) nested.push_back(entry->MemberValue);
        }
      }
    } else if (type == rtSeq) {
      const TJsonRef sequence = OwnMember(current, u"sequence");
      if (IsObject(sequence.Get())) nested.push_back(sequence.Get());
    }
    for (auto child = nested.rbegin(); child != nested.rend(); ++child) pending.emplace_back(*child, depth + 1);
  }
}

IJsonValue* TJsonSchemaContext::LookupMemberRule(std::u16string_view name, const TRuleView& rule) const {
  for (const TJsonTableString* mapping : rule.Mappings) {
    const TJsonAvlEntry* entry = mapping->FindEntry(name, fmExact);
    if (entry && entry->MemberValue) return entry->MemberValue;
  }
  return nullptr;
}

bool TJsonSchemaContext::VerifyMembersPresent(IJsonValue* object, const TRuleView& rule) {
  const TJsonTableString& members = *TableOf(object);
  bool present = true;
  const std::size_t mark = Path.size();
  for (const TJsonTableString* mapping : rule.Mappings) {
    TJsonAvlIterator cursor = mapping->NewCursor();
    for (cursor.Rewind(); const TJsonAvlEntry* entry = cursor.CurrentEntry(); cursor.Advance()) {
      if (members.FindEntry(entry->Name(), fmExact)) continue;
      present = false;
      AppendName(Path, entry->Name());
      Report(seMemberMissing, Path);
      Path.resize(mark);
    }
  }
  return present;
}

void TJsonSchemaContext::GatherMemberRules(TJsonTableString& set, const TRuleView& rule) const {
  for (const TJsonTableString* mapping : rule.Mappings) {
    TJsonAvlIterator cursor = mapping->NewCursor();
    for (cursor.Rewind(); const TJsonAvlEntry* entry = cursor.CurrentEntry(); cursor.Advance()) {
      if (!set.FindEntry(entry->Name(), fmExact)) set.PutMember(entry->Name(), entry->HashCode, entry->GetEntryValue());
    }
  }
}

// An absent value has no text to compare; it passes the enumeration, since whether
// a value must be there at all is what "required" says. Absent elements of the
// enumeration have no text either and match nothing.
bool TJsonSchemaContext::VerifyEnum(IJsonValue* value, const TRuleView& rule) {
  const TJsonRef& choices = LookupRuleKey(rkEnum, rule);
  if (IsAbsentOrNull(choices)) return true;
  const TJsonArray* elements = choices->ToArray();
  if (!elements) {
    Report(seInvalidRule, NoPath);
    return false;
  }
  if (!value) return true;
  const std::u16string text = TJsonValue::Of(value)->ToText();
  const std::int32_t count = elements->ElementCount();
  for (std::int32_t index = 0; index < count; ++index) {
    IJsonValue* choice = elements->ElementAt(index);
    if (choice && TJsonValue::Of(choice)->ToText() == text) return true;
  }
  Report(seNotInEnum, Path);
  return false;
}

bool TJsonSchemaContext::VerifyLength(std::int32_t length, const TRuleView& rule) {
  const TJsonRef& bounds = LookupRuleKey(rkLength, rule);
  if (IsAbsentOrNull(bounds)) return true;
  if (bounds->GetKind() != skObject) {
    Report(seInvalidRule, NoPath);
    return false;
  }
  const std::int64_t n = length;
  bool within = true;
  const auto check = [&](const TJsonRef& bound, auto violates) {
    if (bound && violates(bound->ToInteger())) {
      Report(seBadLength, Path);
      within = false;
    }
  };
  check(rule.LengthBounds[0], [n](std::int64_t min) { return n < min; });
  check(rule.LengthBounds[1], [n](std::int64_t max) { return n > max; });
  check(rule.LengthBounds[2], [n](std::int64_t minex) { return n <= minex; });
  check(rule.LengthBounds[3], [n](std::int64_t maxex) { return n >= maxex; });
  return within;
}

// Each bound is compared with the value (the bound is the left side), so a bound
// that has no order with the value never reports.
bool TJsonSchemaContext::VerifyRange(IJsonValue* value, const TRuleView& rule) {
  const TJsonRef& bounds = LookupRuleKey(rkRange, rule);
  if (IsAbsentOrNull(bounds)) return true;
  if (bounds->GetKind() != skObject) {
    Report(seInvalidRule, NoPath);
    return false;
  }
  const TUncountedRef subject(value);
  bool within = true;
  const auto check = [&](const TJsonRef& bound, auto violates) {
    if (bound && violates(bound->CompareWith(subject.Get()))) {
      Report(seOutOfRange, Path);
      within = false;
    }
  };
  check(rule.RangeBounds[0], [](TJsonComparison c) { return c == cmGreater; });
  check(rule.RangeBounds[1], [](TJsonComparison c) { return c == cmLess; });
  check(rule.RangeBounds[2], [](TJsonComparison c) { return c == cmEqual || c == cmGreater; });
  check(rule.RangeBounds[3], [](TJsonComparison c) { return c == cmLess || c == cmEqual; });
  return within;
}

// The value's path is in Path when this is called.
bool TJsonSchemaContext::ValidateNode(IJsonValue* value, IJsonValue* rule) {
  const TRuleView& view = View(rule);
  bool conforms = true;
  if (!value) {
    if (RuleFlag(rkRequired, view)) {
      Report(seRequiredMissing, Path);
      conforms = false;
    }
  } else {
    const TJsonRuleType type = RuleTypeOf(view);
    const TJsonValueKind kind = value->GetKind();
    if (!Accepts(type, kind)) {
      Report(ReportsWrongKind(type) ? seWrongKind : seInvalidRule, Path);
      conforms = false;
    } else {
      switch (type) {
        case rtStr:
        case rtText:
        case rtScalar:
          conforms = VerifyLength(TextLength(value), view) && VerifyRange(value, view);
          break;
        case rtInt:
        case rtFloat:
        case rtNumber:
        case rtBool:
          conforms = VerifyRange(value, view);
          break;
        case rtMap:
          // A null value is accepted and not looked into.
          if (kind == skObject) conforms = ValidateMembers(value, rule, view);
          break;
        case rtSeq:
          conforms = ValidateElements(value, rule, view);
          break;
        case rtAny:
        case rtNone:
          break;
      }
    }
  }
  return conforms && VerifyEnum(value, view);
}

// A container is walked unless it lies MaxWalkDepth containers deep, or it is
// already being walked against the same rule further up: the tree then contains
// itself and the rules recurse with it, so that walk would never end. Either case
// is reported once, at the container's path, as a rule that cannot be applied.
bool TJsonSchemaContext::EnterContainer(IJsonValue* container, IJsonValue* rule) {
  const std::pair<IJsonValue*, IJsonValue*> step{container, rule};
  if (Walking.size() >= MaxWalkDepth || std::find(Walking.begin(), Walking.end(), step) != Walking.end()) {
    Report(seInvalidRule, Path);
    return false;
  }
  Walking.push_back(step);
  return true;
}

bool TJsonSchemaContext::ValidateMembers(IJsonValue* object, IJsonValue* rule, const TRuleView& view) {
  if (!EnterContainer(object, rule)) return false;
  bool conforms = true;
  const std::size_t mark = Path.size();
  TJsonAvlIterator cursor = TableOf(object)->NewCursor();
  for (cursor.Rewind(); const TJsonAvlEntry* entry = cursor.CurrentEntry(); cursor.Advance()) {
    IJsonValue* memberRule = LookupMemberRule(entry->Name(), view);
    AppendName(Path, entry->Name());
    if (IsObject(memberRule)) {
      conforms = ValidateNode(entry->MemberValue, memberRule) && conforms;
    } else {
      Report(seMemberUnexpected, Path);
      conforms = false;
    }
    Path.resize(mark);
  }
  Walking.pop_back();
  return VerifyMembersPresent(object, view) && conforms;
}

bool TJsonSchemaContext::ValidateElements(IJsonValue* array, IJsonValue* rule, const TRuleView& view) {
  TJsonArray& elements = *array->ToArray();
  const std::int32_t count = elements.ElementCount();
  bool conforms = true;
  const TJsonRef& elementRule = LookupRuleKey(rkSequence, view);
  if (!IsAbsentOrNull(elementRule)) {
    if (!IsObject(elementRule.Get())) {
      Report(seInvalidRule, Path);
      conforms = false;
    } else if (!EnterContainer(array, rule)) {
      conforms = false;
    } else {
      const std::size_t mark = Path.size();
      for (std::int32_t index = 0; index < count; ++index) {
        AppendIndex(Path, index);
        conforms = ValidateNode(elements.ElementAt(index), elementRule.Get()) && conforms;
        Path.resize(mark);
      }
      Walking.pop_back();
      const TRuleView& elementView = View(elementRule.Get());
      if (RuleFlag(rkUnique, elementView)) conforms = VerifyUniqueElements(elements, count) && conforms;
      if (RuleTypeOf(elementView) == rtMap) conforms = VerifyUniqueMembers(elements, count, elementView) && conforms;
    }
  }
  return conforms && VerifyLength(count, view);
}

// Absent elements and empty texts have nothing to repeat and are skipped; only the
// second and later occurrences of a text are reported.
bool TJsonSchemaContext::VerifyUniqueElements(TJsonArray& elements, std::int32_t count) {
  TJsonTableString seen;
  bool distinct = true;
  const std::size_t mark = Path.size();
  for (std::int32_t index = 0; index < count; ++index) {
    IJsonValue* element = elements.ElementAt(index);
    if (!element) continue;
    std::u16string text = TJsonValue::Of(element)->ToText();
    if (text.empty()) continue;
    if (seen.FindEntry(text, fmExact)) {
      distinct = false;
      AppendIndex(Path, index);
      Report(seDuplicate, Path);
      Path.resize(mark);
    } else {
      seen.PutMember(std::move(text), TJsonRef());
    }
  }
  return distinct;
}

// Elements that are absent or not objects, that lack the member or hold an absent
// value there have no text for it and are skipped, as empty texts are.
bool TJsonSchemaContext::VerifyUniqueMembers(TJsonArray& elements, std::int32_t count, const TRuleView& elementRule) {
  TJsonTableString gathered;
  GatherMemberRules(gathered, elementRule);
  bool distinct = true;
  const std::size_t mark = Path.size();
  TJsonAvlIterator cursor = gathered.NewCursor();
  for (cursor.Rewind(); const TJsonAvlEntry* memberRule = cursor.CurrentEntry(); cursor.Advance()) {
    if (!RuleFlag(rkUnique, memberRule->MemberValue)) continue;
    const std::u16string_view name = memberRule->Name();
    TJsonTableString seen;
    for (std::int32_t index = 0; index < count; ++index) {
      const TJsonTableString* members = TableOf(elements.ElementAt(index));
      const TJsonAvlEntry* member = members ? members->FindEntry(name, fmExact) : nullptr;
      if (!member || !member->MemberValue) continue;
      std::u16string text = TJsonValue::Of(member->MemberValue)->ToText();
      if (text.empty()) continue;
      if (seen.FindEntry(text, fmExact)) {
        distinct = false;
        AppendIndex(Path, index);
        AppendName(Path, name);
        Report(seDuplicate, Path);
        Path.resize(mark);
      } else {
        seen.PutMember(std::move(text), TJsonRef());
      }
    }
  }
  return distinct;
}

bool TJsonValue::Validate(const TJsonRef& rules, const TJsonRef& definitions, TJsonSchemaCallback callback,
                          void* callbackData) {
  TJsonSchemaContext context(callback, callbackData);
  return context.Run(this, rules, definitions);
}

// The definitions are read first, then the rules; a text that does not read gives
// an absent value, which Validate treats like any other non-object.
bool TJsonValue::ValidateWithText(std::u16string_view rules, std::u16string_view definitions,
                                  TJsonSchemaCallback callback, void* callbackData) {
  const TJsonRef definitionsValue = ParseText(definitions, false, true, TJsonRef(), poNone, TJsonRef(), skNull);
  const TJsonRef rulesValue = ParseText(rules, false, true, TJsonRef(), poNone, TJsonRef(), skNull);
  return Validate(rulesValue, definitionsValue, callback, callbackData);
}

}  // namespace trellis
