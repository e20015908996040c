// What the command-line tool says about a validation: the faults of a schema that
// is itself invalid, and each violation in words. The validator reports a kind and a
// path; this reads the rules the way the validator looks them up (own keys, then
// along "inherit"; a member's rule from the mappings, an element's from
// "sequence") to name the rule at fault and the kinds involved.
#pragma once

#include <map>
#include <set>
#include <string>

#include "trellis/model/JsonValueIntf.h"

namespace trellis::cli {

class TSchemaReader {
 public:
  TSchemaReader(TJsonRef rules, TJsonRef definitions);

  // The first rule that the validator would call invalid, as "rule at WHERE: reason"
  // (WHERE a path into the schema), or empty when the schema is sound. Only rules
  // that validation can reach are looked at.
  std::u16string Fault();

  // One violation at `path` (the validator's form: ".list[2].id") of `document`, in
  // words: "duplicate value", "expected a map, found an array".
  std::u16string Describe(TJsonSchemaError error, std::u16string_view path, IJsonValue& document) const;

 private:
  // The definition that `rule`'s "inherit" names, or absent.
  TJsonRef Inherited(const TJsonRef& rule) const;
  TJsonRef Lookup(const TJsonRef& rule, std::u16string_view key) const;
  TJsonRef MemberRule(const TJsonRef& rule, std::u16string_view name) const;
  std::u16string TypeOf(const TJsonRef& rule) const;
  void Register(const TJsonRef& rule);
  std::u16string Check(const TJsonRef& rule, const std::u16string& where);

  TJsonRef Rules;
  TJsonRef Definitions;
  std::map<std::u16string, TJsonRef> Named;
  std::set<IJsonValue*> Checked;
};

}  // namespace trellis::cli
