// trellis::Json deep equality and the hash that agrees with it. Two trees are walked
// side by side with an explicit stack, so depth costs no call stack. Member tables
// walk their members in one fixed order (name hash, then name), whatever the input
// order, so two objects with the same names list them in the same order and are
// compared in one pass. A pair of containers met again
// while it is still being compared (a tree that contains itself) counts as equal
// there, which ends the walk.
//
// The hash gives equal values equal hashes: a number that is a whole 64-bit integer
// hashes as that integer whatever its kind, any other by its double; an object sums
// its members' hashes, so member order plays no part. It looks 64 levels deep.
#include <cmath>
#include <functional>
#include <optional>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "trellis/Json.h"
#include "trellis/face/detail/Face.h"
#include "trellis/model/JsonValue.h"
#include "trellis/model/MemberTable.h"
#include "trellis/model/detail/Powers.h"

namespace trellis {
namespace {

TJsonValueKind KindOf(IJsonValue* value) { return value ? TJsonValue::Of(value)->ValueKind() : skNull; }

bool IsNumberKind(TJsonValueKind kind) { return kind == skInteger || kind == skCurrency || kind == skDouble; }

// An integer and a double are equal only when the double is that integer exactly.
bool IntegerEqualsDouble(std::int64_t integer, double real) {
  return std::trunc(real) == real && real >= -9223372036854775808.0 && real < 9223372036854775808.0 &&
         static_cast<std::int64_t>(real) == integer;
}

bool NumbersEqual(TJsonValue& a, TJsonValue& b) {
  const TJsonValueKind ka = a.ValueKind(), kb = b.ValueKind();
  if (ka == kb) {
    if (ka == skInteger) return a.ToInteger() == b.ToInteger();
    if (ka == skCurrency) return a.ToCurrency() == b.ToCurrency();
    return a.ToDouble() == b.ToDouble();
  }
  if (kb == skInteger) return NumbersEqual(b, a);  // the integer first from here on
  if (ka == skInteger && kb == skCurrency) {
    const std::int64_t count = b.ToCurrency().Count;
    return count % detail::CurrencyScale == 0 && count / detail::CurrencyScale == a.ToInteger();
  }
  if (ka == skInteger) return IntegerEqualsDouble(a.ToInteger(), b.ToDouble());
  return a.ToDouble() == b.ToDouble();  // a currency amount and a double
}

enum class TVerdict { Unequal, Equal, Descend };

struct TFrame {
  TJsonValue* A = nullptr;
  TJsonValue* B = nullptr;
  std::int32_t Next = 0;                     // arrays: the next index
  std::optional<TJsonAvlIterator> MembersA;  // objects: both cursors, in step
  std::optional<TJsonAvlIterator> MembersB;
};

using TPairSet = std::set<std::pair<const IJsonValue*, const IJsonValue*>>;

// Everything but the content of two containers of one kind and size.
TVerdict Shallow(IJsonValue* a, IJsonValue* b, const TPairSet& beingCompared) {
  if (a == b) return TVerdict::Equal;
  const TJsonValueKind ka = KindOf(a), kb = KindOf(b);
  if (IsNumberKind(ka) && IsNumberKind(kb)) {
    return NumbersEqual(*TJsonValue::Of(a), *TJsonValue::Of(b)) ? TVerdict::Equal : TVerdict::Unequal;
  }
  if (ka != kb) return TVerdict::Unequal;
  if (ka == skNull) return TVerdict::Equal;  // either may be absent
  TJsonValue& va = *TJsonValue::Of(a);
  TJsonValue& vb = *TJsonValue::Of(b);
  switch (ka) {
    case skBoolean: return va.ToBoolean() == vb.ToBoolean() ? TVerdict::Equal : TVerdict::Unequal;
    case skString: return va.ToText() == vb.ToText() ? TVerdict::Equal : TVerdict::Unequal;
    case skMethod: return va.ToMethod() == vb.ToMethod() ? TVerdict::Equal : TVerdict::Unequal;
    case skObject:
      if (va.ToTable()->EntryCount() != vb.ToTable()->EntryCount()) return TVerdict::Unequal;
      break;
    case skArray:
      if (va.ToArray()->ElementCount() != vb.ToArray()->ElementCount()) return TVerdict::Unequal;
      break;
    default: return TVerdict::Unequal;
  }
  return beingCompared.contains({a, b}) ? TVerdict::Equal : TVerdict::Descend;
}

// The next pair of children of the frame's containers; false when there are no
// more, and `namesDiffer` when two members in the same place have different names.
bool NextPair(TFrame& frame, IJsonValue*& a, IJsonValue*& b, bool& namesDiffer) {
  if (frame.MembersA) {
    const TJsonAvlEntry* entryA = frame.MembersA->CurrentEntry();
    const TJsonAvlEntry* entryB = frame.MembersB->CurrentEntry();
    if (!entryA || !entryB) return false;
    if (entryA->HashCode != entryB->HashCode || entryA->Name() != entryB->Name()) {
      namesDiffer = true;
      return false;
    }
    a = entryA->MemberValue;
    b = entryB->MemberValue;
    frame.MembersA->Advance();
    frame.MembersB->Advance();
    return true;
  }
  if (frame.Next >= frame.A->ToArray()->ElementCount()) return false;
  a = frame.A->ToArray()->ElementAt(frame.Next);
  b = frame.B->ToArray()->ElementAt(frame.Next);
  ++frame.Next;
  return true;
}

bool DeepEqual(IJsonValue* rootA, IJsonValue* rootB) {
  std::vector<TFrame> stack;
  TPairSet beingCompared;
  const auto visit = [&](IJsonValue* a, IJsonValue* b) {
    const TVerdict verdict = Shallow(a, b, beingCompared);
    if (verdict != TVerdict::Descend) return verdict == TVerdict::Equal;
    TFrame& frame = stack.emplace_back();
    frame.A = TJsonValue::Of(a);
    frame.B = TJsonValue::Of(b);
    if (frame.A->ValueKind() == skObject) {
      frame.MembersA.emplace(*frame.A->ToTable());
      frame.MembersB.emplace(*frame.B->ToTable());
      frame.MembersA->Rewind();
      frame.MembersB->Rewind();
    }
    beingCompared.insert({a, b});
    return true;
  };
  if (!visit(rootA, rootB)) return false;
  while (!stack.empty()) {
    IJsonValue* a = nullptr;
    IJsonValue* b = nullptr;
    bool namesDiffer = false;
    if (!NextPair(stack.back(), a, b, namesDiffer)) {
      if (namesDiffer) return false;
      beingCompared.erase({stack.back().A, stack.back().B});
      stack.pop_back();
      continue;
    }
    if (!visit(a, b)) return false;
  }
  return true;
}

std::size_t HashInteger(std::int64_t value) { return std::hash<std::int64_t>{}(value); }

std::size_t HashReal(double value) {
  if (std::trunc(value) == value && value >= -9223372036854775808.0 && value < 9223372036854775808.0) {
    return HashInteger(static_cast<std::int64_t>(value));
  }
  return std::hash<double>{}(value);
}

constexpr int HashDepth = 64;

std::size_t HashOf(IJsonValue* held, int depth) {
  constexpr auto Spread = static_cast<std::size_t>(0x9E3779B97F4A7C15u);  // any odd constant spreads
  TJsonValue* value = held ? TJsonValue::Of(held) : nullptr;
  switch (value ? value->ValueKind() : skNull) {
    case skNull: return 0x6E756C6C;
    case skBoolean: return value->ToBoolean() ? 0x74727565 : 0x66616C73;
    case skInteger: return HashInteger(value->ToInteger());
    case skCurrency: {
      const std::int64_t count = value->ToCurrency().Count;
      return count % detail::CurrencyScale == 0 ? HashInteger(count / detail::CurrencyScale)
                                                : HashReal(value->ToDouble());
    }
    case skDouble: return HashReal(value->ToDouble());
    case skString: return std::hash<std::u16string>{}(value->ToText());
    case skMethod: return std::hash<const void*>{}(reinterpret_cast<const void*>(value->ToMethod()));
    case skObject: {
      const TJsonTableString& table = *value->ToTable();
      std::size_t sum = static_cast<std::size_t>(table.EntryCount()) * Spread;
      if (depth == 0) return sum;
      TJsonAvlIterator cursor = table.NewCursor();
      for (cursor.Rewind(); const TJsonAvlEntry* entry = cursor.CurrentEntry(); cursor.Advance()) {
        const std::size_t name = std::hash<std::u16string_view>{}(entry->Name());
        sum +=
            (name ^ (HashOf(entry->MemberValue, depth - 1) * Spread)) * static_cast<std::size_t>(0xFF51AFD7ED558CCDu);
      }
      return sum;
    }
    case skArray: {
      const TJsonArray& list = *value->ToArray();
      std::size_t combined = static_cast<std::size_t>(list.ElementCount()) + 0x5B5D;
      if (depth == 0) return combined;
      for (std::int32_t at = 0; at < list.ElementCount(); ++at) {
        combined = (combined ^ HashOf(list.ElementAt(at), depth - 1)) * Spread + 0x7F4A7C15u;
      }
      return combined;
    }
  }
  return 0;
}

}  // namespace

bool operator==(const Json& a, const Json& b) {
  return DeepEqual(face::TFaceAccess::Held(a).Get(), face::TFaceAccess::Held(b).Get());
}

}  // namespace trellis

std::size_t std::hash<trellis::Json>::operator()(const trellis::Json& value) const noexcept {
  return trellis::HashOf(trellis::face::TFaceAccess::Held(value).Get(), trellis::HashDepth);
}
