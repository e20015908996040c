// The validator's run state: TJsonSchemaContext checks one value tree against a rule
// tree, reporting each violation through the caller's callback. TJsonValue::Validate
// makes one context per run; nothing outlives the run.
//
// Ownership: the context owns its type table, definition table and the per-rule
// views it caches; the definition table holds one reference per registered rule.
// The value, rules and definitions belong to the caller and are only read; the
// callback must not change them while the run lasts. The path the callback receives
// is the run's own buffer, valid only during that call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "trellis/model/JsonValueIntf.h"
#include "trellis/model/ValueTypes.h"

namespace trellis {

class TJsonArray;
class TJsonTableString;

// What a rule's "type" names. The numbers are those stored in the type table.
enum TJsonRuleType : std::uint8_t {
  rtNone = 0,  // no type, or a name that is not one of the ten: nothing is accepted
  rtStr = 1,
  rtInt = 2,
  rtFloat = 3,
  rtNumber = 4,
  rtText = 5,
  rtBool = 6,
  rtMap = 7,
  rtSeq = 8,
  rtScalar = 9,
  rtAny = 10,
};

class TJsonSchemaContext {
 public:
  // Containers nested deeper than this below the validated value are not walked:
  // each is reported once as seInvalidRule at its own path and fails the run. This
  // bounds the validator's stack use for trees built by code.
  static constexpr std::size_t MaxWalkDepth = 256;

  TJsonSchemaContext(TJsonSchemaCallback callback, void* callbackData);
  TJsonSchemaContext(const TJsonSchemaContext&) = delete;
  TJsonSchemaContext& operator=(const TJsonSchemaContext&) = delete;
  ~TJsonSchemaContext();

  // The whole run: registers the definitions array's rules and the rules document's
  // named rules, then checks `value` (never absent) against `rules`.
  bool Run(IJsonValue* value, const TJsonRef& rules, const TJsonRef& definitions);

 private:
  // The keys that are looked up through "inherit".
  enum TRuleKey : std::uint8_t { rkType, rkRequired, rkEnum, rkLength, rkRange, rkSequence, rkUnique, rkCount };

  // What a rule resolves to once the definitions are all registered: its "inherit"
  // chain (the rule first, each definition once), the own mappings along it and the
  // value of every inherited key. Built on first use, so a chain is walked once per run.
  struct TRuleView {
    TJsonRef Pin;                             // keeps the rule (the cache key) alive
    std::vector<IJsonValue*> Chain;           // borrowed: held by the rules or the definition table
    std::vector<TJsonTableString*> Mappings;  // own "mapping" tables along the chain, objects only
    TJsonRef Keys[rkCount];
    // "min", "max", "minex", "maxex" of "length" and of "range", when those are objects.
    TJsonRef LengthBounds[4];
    TJsonRef RangeBounds[4];
    TJsonRuleType Type = rtNone;
  };

  void Report(TJsonSchemaError error, const std::u16string& path);

  std::vector<IJsonValue*> InheritChain(IJsonValue* rule, std::u16string_view until = {}) const;
  TJsonRuleType TypeNamed(const TJsonRef& type) const;
  const TRuleView& View(IJsonValue* rule);

  const TJsonRef& LookupRuleKey(TRuleKey key, const TRuleView& rule) const { return rule.Keys[key]; }
  TJsonRuleType RuleTypeOf(const TRuleView& rule) const { return rule.Type; }
  bool RuleFlag(TRuleKey key, const TRuleView& rule);
  bool RuleFlag(TRuleKey key, IJsonValue* rule);
  void RegisterNamedRules(IJsonValue* rule);
  IJsonValue* LookupMemberRule(std::u16string_view name, const TRuleView& rule) const;
  bool VerifyMembersPresent(IJsonValue* object, const TRuleView& rule);
  void GatherMemberRules(TJsonTableString& set, const TRuleView& rule) const;
  bool VerifyEnum(IJsonValue* value, const TRuleView& rule);
  bool VerifyLength(std::int32_t length, const TRuleView& rule);
  bool VerifyRange(IJsonValue* value, const TRuleView& rule);
  bool ValidateNode(IJsonValue* value, IJsonValue* rule);

  bool ValidateMembers(IJsonValue* object, IJsonValue* rule, const TRuleView& view);
  bool ValidateElements(IJsonValue* array, IJsonValue* rule, const TRuleView& view);
  bool VerifyUniqueElements(TJsonArray& elements, std::int32_t count);
  bool VerifyUniqueMembers(TJsonArray& elements, std::int32_t count, const TRuleView& elementRule);
  // Whether the container may be walked against `rule`; reports when it may not.
  bool EnterContainer(IJsonValue* container, IJsonValue* rule);

  TJsonSchemaCallback Callback;
  void* CallbackData;
  TJsonRef TypeTable;             // object: type name -> its TJsonRuleType number
  TJsonRef DefinitionTable;       // object: definition name -> rule (shared)
  TJsonTableString* Definitions;  // DefinitionTable's member table
  const std::u16string NoPath;    // the empty path of document-level and key-level reports
  std::unordered_map<IJsonValue*, TRuleView> Views;
  // The path of the value being checked, grown and cut back as the walk descends.
  std::u16string Path;
  // (container, rule) pairs being walked, outermost first.
  std::vector<std::pair<IJsonValue*, IJsonValue*>> Walking;
};

}  // namespace trellis
