// Path evaluation with every option combination against a small fixed tree holding
// objects, arrays, scalars and a method; the tree must stay writable and readable. A
// put or an ensure that finds no place changes nothing but the containers its steps
// made on the way.
#include <algorithm>
#include <vector>

#include "FuzzInput.h"
#include "trellis/model/JsonArray.h"
#include "trellis/model/MemberIter.h"
#include "trellis/trellis.h"

using namespace trellis;

namespace {

void Echo(const TJsonRef&, const TJsonRef& params, TJsonRef& result) { result = params; }

// A container that a path's steps make: an empty object or array, or one holding
// only such containers (and, in an array, the absent slots it grew by). Walked with
// a stack of its own: a path of many steps makes containers as deep as it is long.
bool IsMadeContainer(IJsonValue* value) {
  std::vector<IJsonValue*> pending{value};
  while (!pending.empty()) {
    IJsonValue* const at = pending.back();
    pending.pop_back();
    if (!at) return false;
    if (at->GetKind() == skObject) {
      for (const TJsonMember& member : Members(TJsonRef(at))) pending.push_back(member.Value);
      continue;
    }
    const TJsonArray* elements = at->ToArray();
    if (!elements) return false;
    for (std::int32_t i = 0; i < elements->ElementCount(); ++i)
      if (elements->ElementAt(i)) pending.push_back(elements->ElementAt(i));
  }
  return true;
}

// Whether `after` is `before` but for made containers in members it gained, in slots
// that were absent or that its arrays grew by. `before` is a deep copy, in which a
// null is absent.
bool SameButMadeContainers(IJsonValue* before, IJsonValue* after) {
  if (!before || before->GetKind() == skNull) return !after || after->GetKind() == skNull || IsMadeContainer(after);
  if (!after || before->GetKind() != after->GetKind()) return false;
  switch (before->GetKind()) {
    case skObject: {
      const TJsonTableString& table = *after->ToTable();
      for (const TJsonMember& member : Members(TJsonRef(before)))
        if (!table.FindEntry(member.Name, fmExact) ||
            !SameButMadeContainers(member.Value, table.GetMember(member.Name).Get()))
          return false;
      for (const TJsonMember& member : Members(TJsonRef(after)))
        if (!before->ToTable()->FindEntry(member.Name, fmExact) && !IsMadeContainer(member.Value)) return false;
      return true;
    }
    case skArray: {
      const TJsonArray& was = *before->ToArray();
      const TJsonArray& now = *after->ToArray();
      if (now.ElementCount() < was.ElementCount()) return false;
      for (std::int32_t i = 0; i < now.ElementCount(); ++i) {
        IJsonValue* const element = now.ElementAt(i);
        if (i < was.ElementCount() ? !SameButMadeContainers(was.ElementAt(i), element)
                                   : element && !IsMadeContainer(element))
          return false;
      }
      return true;
    }
    case skMethod: return before->ToMethod() == after->ToMethod();
    default: return before->ToJsonText(false, false) == after->ToJsonText(false, false);
  }
}

constexpr char16_t FixtureText[] =
    u"{\"a\":{\"b\":[1,2.5,{\"c\":\"x\"}],\"n\":1},\"list\":[[0],[1,[2]],null],\"s\":\"str\",\"t\":true,"
    u"\"0\":\"zero\",\"\":\"empty\"}";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fuzz::TFuzzInput input = fuzz::SplitInput(data, size);
  if (fuzz::HasHugeIndex(input.Text)) return 0;
  TJsonRef root = ParseJson(FixtureText);
  if (!root) fuzz::Fail("fixture does not read");
  root->PutMethodAt(u"f", Echo);
  root->PutMethodAt(u"list[]", Echo);
  // GetAt walks plain paths without the reader: on an object root and on an array
  // root it must find what the reader finds, the tree's own value where that is one.
  for (const TJsonRef& from : {root, root->GetAt(u"list")}) {
    const TJsonRef byReader = TJsonValue::ParseText(input.Text, false, true, from, poNone, TJsonRef(), skNull);
    const TJsonRef byGetAt = from->GetAt(input.Text);
    if (static_cast<bool>(byReader) != static_cast<bool>(byGetAt)) fuzz::Fail("GetAt and the reader disagree");
    if (byReader && TJsonValue::Of(byReader)->RefCount() > 1 && byReader != byGetAt)
      fuzz::Fail("GetAt found another value than the reader");
    if (byReader && byReader->ToJsonText(false, false) != byGetAt->ToJsonText(false, false))
      fuzz::Fail("GetAt and the reader read different values");
  }
  // A put or an ensure that answers nothing, or whose place GetAt then does not find,
  // wrote nowhere: only containers of its own steps may have been made.
  for (const TJsonPathOptions writes : {poCreatePath | poPutValue, poCreatePath}) {
    const TJsonRef before = root->DeepCopy();
    const TJsonRef answer = TJsonValue::ParseText(input.Text, false, true, root, writes, NewInteger(7), skObject);
    if ((!answer || !root->GetAt(input.Text)) && !SameButMadeContainers(before.Get(), root.Get()))
      fuzz::Fail("a write that found no place changed the document");
    root->ClearContent(true);
    root = ParseJson(FixtureText);
    root->PutMethodAt(u"f", Echo);
    root->PutMethodAt(u"list[]", Echo);
  }
  const auto options = static_cast<TJsonPathOptions>(input.Options & 0x0F);
  const auto createKind = static_cast<TJsonValueKind>((input.Options >> 4) % 9);
  const bool strict = input.Options & 0x40;
  TJsonRef putValue = (input.Options & 0x20) ? NewInteger(7) : NewArray();
  TJsonRef result = TJsonValue::ParseText(input.Text, strict, true, root, options, putValue, createKind);
  if (result) (void)result->ToJsonText(false, false);
  // The public operations too, on the same tree.
  (void)root->GetTextAt(input.Text);
  (void)root->ExpandPlaceholders(input.Text, u'{', u'}');
  // Paths can build trees deeper than the reader's 32 levels, so only writing is
  // required; each "." or "[" adds at most one level, and the writer refuses only
  // trees deeper than 1024.
  const auto steps = std::count_if(input.Text.begin(), input.Text.end(), [](char16_t c) { return c == u'.' || c == u'['; });
  if (steps < 1000 && root->ToJsonText(true, true).empty()) fuzz::Fail("tree no longer writes");
  // Puts may have stored the tree inside itself; clearing breaks any such cycle.
  root->ClearContent(true);
  putValue->ClearContent(true);
  return 0;
}
