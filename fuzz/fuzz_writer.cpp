// The standard writer's round trip over trees built straight from the input's bits:
// doubles of any bit pattern (subnormals, -0.0, the largest, infinities and NaNs),
// integers of the whole 64-bit range, currency amounts, texts and names of any
// UTF-16 units (lone surrogates, controls, quotes, DEL, pairs) and method members.
// Written as standard JSON in UTF-8 and UTF-16 under any options, the tree must come
// back from the engine's standard mode exactly: integers as integers, doubles bit for
// bit, currency as the double nearest its decimal, texts unit for unit, methods left
// out. The peer (nlohmann/json) must read the text to the same numbers wherever it can
// hold the texts (no lone surrogate), Ascii must give printable ASCII only, the face's
// Dump must give the same text, and a tree holding an infinity or a NaN is refused.
#include <fuzzer/FuzzedDataProvider.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "FuzzInput.h"
#include "trellis/trellis.h"

using namespace trellis;
using TPeerJson = nlohmann::json;
using fuzz::Fail;

namespace {

void Echo(const TJsonRef&, const TJsonRef& params, TJsonRef& result) { result = params; }

// What the tree holds that the writer refuses or the peer cannot read.
struct TFacts {
  bool NotFinite = false;      // an infinity or a NaN somewhere
  bool LoneSurrogate = false;  // in a text or a name
};

void Gather(IJsonValue& value, TFacts& facts) {
  switch (value.GetKind()) {
    case skDouble: facts.NotFinite |= !std::isfinite(value.ToDouble()); break;
    case skString: facts.LoneSurrogate |= fuzz::HasLoneSurrogate(value.ToText()); break;
    case skArray:
      for (std::int32_t i = 0; i < value.ToArray()->ElementCount(); ++i) Gather(*value.ToArray()->ElementAt(i), facts);
      break;
    case skObject:
      for (const TJsonMember& member : Members(TJsonRef(&value))) {
        facts.LoneSurrogate |= fuzz::HasLoneSurrogate(member.Name);
        Gather(*member.Value, facts);
      }
      break;
    default: break;
  }
}

class TBuilder {
 public:
  explicit TBuilder(FuzzedDataProvider& input) : In(input) {}

  TJsonRef Value(int depth) {
    switch (In.ConsumeIntegralInRange(0, depth > 0 ? 9 : 6)) {
      case 0: return NewNull();
      case 1: return NewBoolean(In.ConsumeBool());
      case 2: return NewInteger(Integer());
      case 3:
      case 4: return NewDouble(Double());
      case 5: return NewCurrency({Integer()});
      case 6: return NewString(Text());
      case 7:
      case 8: {
        TJsonRef object = NewObject();
        for (int n = In.ConsumeIntegralInRange(0, 4); n > 0; --n) {
          TJsonRef member = In.ConsumeIntegralInRange(0, 15) == 0 ? NewMethod(Echo) : Value(depth - 1);
          object->ToTable()->PutMember(Text(), std::move(member));
        }
        return object;
      }
      default: {
        TJsonRef array = NewArray();
        for (int n = In.ConsumeIntegralInRange(0, 4); n > 0; --n) array->ToArray()->AppendElement(Value(depth - 1));
        return array;
      }
    }
  }

 private:
  std::int64_t Integer() {
    static constexpr std::int64_t Edges[] = {0, -1, INT64_MIN, INT64_MAX, INT64_MIN + 1, 9007199254740993};
    return In.ConsumeBool() ? In.PickValueInArray(Edges) : In.ConsumeIntegral<std::int64_t>();
  }

  double Double() {
    static constexpr double Edges[] = {0.0,
                                       -0.0,
                                       5e-324,
                                       2.2250738585072014e-308,
                                       2.225073858507201e-308,
                                       1.7976931348623157e308,
                                       0.1,
                                       1e21,
                                       1e-7,
                                       123456789012345680.0,
                                       9007199254740993.0,
                                       std::numeric_limits<double>::infinity(),
                                       -std::numeric_limits<double>::infinity(),
                                       std::numeric_limits<double>::quiet_NaN()};
    return In.ConsumeBool() ? In.PickValueInArray(Edges) : std::bit_cast<double>(In.ConsumeIntegral<std::uint64_t>());
  }

  std::u16string Text() {
    static constexpr char16_t Units[] = {u'a',   u'"',   u'\\',  u'/',   0x00,   0x1F,   0x7F, 0xE9,
                                         0x2028, 0xFFFF, 0xD83D, 0xDE00, 0xD800, 0xDFFF, u' ', u'\n'};
    std::u16string text;
    for (int n = In.ConsumeIntegralInRange(0, 6); n > 0; --n)
      text +=
          In.ConsumeBool() ? In.PickValueInArray(Units) : static_cast<char16_t>(In.ConsumeIntegral<std::uint16_t>());
    return text;
  }

  FuzzedDataProvider& In;
};

bool SameBits(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

// The double nearest a currency amount's exact decimal, worked out here from its text.
double NearestDouble(TJsonCurrency amount) {
  const bool negative = amount.Count < 0;
  const std::uint64_t count = negative ? 0 - static_cast<std::uint64_t>(amount.Count) : amount.Count;
  std::string decimal = std::to_string(count % 10000);
  decimal =
      (negative ? "-" : "") + std::to_string(count / 10000) + "." + std::string(4 - decimal.size(), '0') + decimal;
  return std::strtod(decimal.c_str(), nullptr);
}

// The tree read back is the tree written: methods are left out, currency comes back
// as the nearest double, everything else exactly.
bool CameBack(IJsonValue& original, IJsonValue& reread) {
  const TJsonValueKind kind = original.GetKind();
  switch (kind) {
    case skNull: return reread.GetKind() == skNull;
    case skBoolean: return reread.GetKind() == skBoolean && reread.ToBoolean() == original.ToBoolean();
    case skInteger: return reread.GetKind() == skInteger && reread.ToInteger() == original.ToInteger();
    case skDouble: return reread.GetKind() == skDouble && SameBits(reread.ToDouble(), original.ToDouble());
    case skCurrency:
      return reread.GetKind() == skDouble && SameBits(reread.ToDouble(), NearestDouble(original.ToCurrency()));
    case skString: return reread.GetKind() == skString && reread.ToText() == original.ToText();
    case skArray: {
      const TJsonArray& a = *original.ToArray();
      if (reread.GetKind() != skArray || reread.ToArray()->ElementCount() != a.ElementCount()) return false;
      for (std::int32_t i = 0; i < a.ElementCount(); ++i)
        if (!CameBack(*a.ElementAt(i), *reread.ToArray()->ElementAt(i))) return false;
      return true;
    }
    case skObject: {
      if (reread.GetKind() != skObject) return false;
      std::int32_t kept = 0;
      for (const TJsonMember& member : Members(TJsonRef(&original))) {
        const TJsonRef back = reread.ToTable()->GetMember(member.Name);
        if (member.Value->GetKind() == skMethod) {
          if (back) return false;
          continue;
        }
        if (!back || !CameBack(*member.Value, *back)) return false;
        ++kept;
      }
      return kept == reread.ToTable()->EntryCount();
    }
    default: return false;
  }
}

// The peer's numbers are the engine's: integers exactly, doubles bit for bit.
bool PeerAgrees(IJsonValue& engine, const TPeerJson& peer) {
  switch (engine.GetKind()) {
    case skNull: return peer.is_null();
    case skBoolean: return peer.is_boolean() && peer.get<bool>() == engine.ToBoolean();
    case skInteger:
      return peer.is_number_unsigned() ? engine.ToInteger() >= 0 &&
                                             peer.get<std::uint64_t>() == static_cast<std::uint64_t>(engine.ToInteger())
                                       : peer.is_number_integer() && peer.get<std::int64_t>() == engine.ToInteger();
    case skDouble: return peer.is_number_float() && SameBits(peer.get<double>(), engine.ToDouble());
    case skString: return peer.is_string() && Utf8ToUtf16(peer.get_ref<const std::string&>()) == engine.ToText();
    case skArray: {
      const TJsonArray& a = *engine.ToArray();
      if (!peer.is_array() || peer.size() != static_cast<std::size_t>(a.ElementCount())) return false;
      for (std::int32_t i = 0; i < a.ElementCount(); ++i)
        if (!PeerAgrees(*a.ElementAt(i), peer[static_cast<std::size_t>(i)])) return false;
      return true;
    }
    case skObject: {
      if (!peer.is_object() || peer.size() != static_cast<std::size_t>(engine.ToTable()->EntryCount())) return false;
      for (const TJsonMember& member : Members(TJsonRef(&engine))) {
        const auto found = peer.find(Utf16ToUtf8(member.Name));
        if (found == peer.end() || !PeerAgrees(*member.Value, *found)) return false;
      }
      return true;
    }
    default: return false;
  }
}

TJsonWriteOptions WriteOptionsOf(std::uint8_t bits) {
  TJsonWriteOptions options;
  options.Indent = bits & 3;
  options.LineBreak = bits & 4 ? lbCrLf : lbLf;
  options.Members = static_cast<TJsonMemberOrder>((bits >> 3) % 3);
  options.Ascii = bits & 0x20;
  return options;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const TJsonWriteOptions options = WriteOptionsOf(input.ConsumeIntegral<std::uint8_t>());
  TBuilder builder(input);
  const TJsonRef tree = builder.Value(4);
  TFacts facts;
  Gather(*tree, facts);
  TJsonWriteResult written;
  const std::string text = ToJsonTextUtf8(*tree, options, written);
  TJsonWriteResult writtenWide;
  const std::u16string wide = ToJsonText(*tree, options, writtenWide);
  if (written.Error != writtenWide.Error || written.Path != writtenWide.Path)
    fuzz::Fail("the UTF-8 and UTF-16 writers answer differently");
  const Json face(tree);
  const trellis::JsonDumpOptions dump{
      .Indent = options.Indent,
      .LineBreak = options.LineBreak == lbCrLf ? JsonLineBreak::CrLf : JsonLineBreak::Lf,
      .Members = options.Members == moByName  ? JsonMemberOrder::ByName
                 : options.Members == moInput ? JsonMemberOrder::Input
                                              : JsonMemberOrder::Table,
      .Ascii = options.Ascii};
  if (facts.NotFinite) {
    if (written.Error != weNotFinite || !text.empty()) Fail("a tree with an infinity or a NaN was not refused");
    try {
      (void)face.Dump(dump);
      Fail("Dump wrote an infinity or a NaN");
    } catch (const JsonError& error) {
      if (error.Code() != JsonErrorCode::NotFinite) Fail("Dump refused an infinity or a NaN for another reason");
    }
    return 0;
  }
  if (!written) Fail("the standard writer refused a finite tree");
  if (Utf16ToUtf8(wide) != text) Fail("the UTF-16 text is not the UTF-8 text");
  if (options.Ascii) {
    for (const char c : text)
      if (!(c >= 0x20 && c < 0x7F) && c != '\n' && c != '\r') Fail("Ascii text holds a unit outside printable ASCII");
  }
  const TJsonReadResult reread = ReadJsonUtf8(text, {.Mode = TJsonReadOptions::TMode::Standard, .MaxDepth = 64});
  if (!reread) Fail("the written text does not read back");
  if (!CameBack(*tree, *reread.Value)) Fail("the tree read back is not the tree written");
  if (face.Dump(dump) != text) Fail("Dump gives another text than the writer");
  if (!facts.LoneSurrogate) {
    const TPeerJson peer = TPeerJson::parse(text, nullptr, false);
    if (peer.is_discarded()) Fail("the peer refuses the written text");
    if (!PeerAgrees(*reread.Value, peer)) Fail("the peer reads other numbers or texts");
  }
  return 0;
}
