// CompareWith and CompareWithText: the order of two scalar values, the primitive
// behind the validator's range checks. Booleans and integers compare exactly as
// 64-bit integers; as soon as a double or currency amount takes part the two compare
// as numbers in extended precision (on the currency scale when an amount is involved);
// as soon as a string takes part both compare as texts, by UTF-16 code units. Null,
// objects, arrays, methods and an absent other have no order.
#include <cstdint>
#include <string>

#include "trellis/model/JsonValue.h"
#include "trellis/model/MemberTable.h"
#include "trellis/model/detail/Powers.h"

namespace trellis {
namespace {

enum class TCompareMethod { Incomparable, Integer, Real, Text };

bool IsScalar(TJsonValueKind kind) {
  return kind == skBoolean || kind == skDouble || kind == skCurrency || kind == skInteger || kind == skString;
}

TCompareMethod MethodFor(TJsonValueKind mine, TJsonValueKind theirs) {
  if (!IsScalar(mine) || !IsScalar(theirs)) return TCompareMethod::Incomparable;
  if (mine == skString || theirs == skString) return TCompareMethod::Text;
  if (mine == skDouble || mine == skCurrency || theirs == skDouble || theirs == skCurrency) return TCompareMethod::Real;
  return TCompareMethod::Integer;
}

template <typename T>
TJsonComparison OrderOf(T mine, T theirs) {
  if (mine < theirs) return cmLess;
  return mine == theirs ? cmEqual : cmGreater;
}

// The operand as a number; on the currency scale an amount is its count of
// ten-thousandths and anything else is multiplied by the currency scale.
long double RealOperand(IJsonValue& value, bool currencyScale) {
  const long double scale = currencyScale ? detail::CurrencyScale : 1;
  switch (value.GetKind()) {
    case skBoolean: return value.ToBoolean() ? scale : 0.0L;
    case skCurrency: return static_cast<long double>(value.ToCurrency().Count);
    case skInteger: return static_cast<long double>(value.ToInteger()) * scale;
    default: return static_cast<long double>(value.ToDouble()) * scale;
  }
}

}  // namespace

TJsonComparison TJsonValue::CompareWith(const TJsonRef& other) {
  switch (MethodFor(Kind, ValueKindOf(other))) {
    case TCompareMethod::Incomparable: return cmIncomparable;
    case TCompareMethod::Integer: {
      const std::int64_t theirs = other->GetKind() == skBoolean ? (other->ToBoolean() ? 1 : 0) : other->ToInteger();
      return OrderOf(ToInteger(), theirs);
    }
    case TCompareMethod::Real: {
      const bool currencyScale = Kind == skCurrency || other->GetKind() == skCurrency;
      long double difference = RealOperand(*this, currencyScale) - RealOperand(*other, currencyScale);
      if (currencyScale) difference /= detail::CurrencyScale;
      const auto rounded = static_cast<double>(difference);
      // A difference that is not a number (a NaN operand, or infinities that cancel) orders as less.
      if (!(rounded >= 0)) return cmLess;
      return rounded == 0 ? cmEqual : cmGreater;
    }
    case TCompareMethod::Text: {
      // Both texts compare as zero-terminated, exactly as member names do.
      const int order = CompareWide(ToText().c_str(), other->ToText().c_str());
      return OrderOf(order, 0);
    }
  }
  return cmIncomparable;
}

// The text is read leniently and only up to its first complete value; text that does
// not read gives an absent other, which has no order.
TJsonComparison TJsonValue::CompareWithText(std::u16string_view text) {
  const TJsonRef other = ParseText(text, false, true, TJsonRef(), poNone, TJsonRef(), skNull);
  return CompareWith(other);
}

}  // namespace trellis
