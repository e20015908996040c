// The standard reading mode against a second reader of standard JSON (nlohmann/json,
// header-only and strict by default: no comments, no trailing commas, well-formed
// UTF-8 only, no depth limit, every parse iterative). For each text both readers
// must agree on accepting it and, where both do, read the same tree; the engine's
// tree must then write as lossless standard JSON, that text must be standard JSON to
// the peer too, and it must read back to the same tree, doubles bit for bit.
//
// The first byte holds the options: the read limit of levels and the write options;
// the rest is the text, as bytes.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "FuzzInput.h"
#include "trellis/trellis.h"

using namespace trellis;
using TPeerJson = nlohmann::json;

namespace {

// A limit that no fuzzer input reaches, so that depth never decides.
constexpr std::int32_t NoDepthLimit = std::numeric_limits<std::int32_t>::max();
// The writer refuses trees nested deeper than it goes (1024 containers below the
// value); a tree of at most this many levels must always write.
constexpr std::size_t WritableLevels = 1024;

// Levels as the standard mode counts them: a scalar or an empty container is one
// level, a container one more than its deepest element.
std::size_t PeerLevels(const TPeerJson& root) {
  std::size_t deepest = 0;
  std::vector<std::pair<const TPeerJson*, std::size_t>> pending{{&root, 1}};
  while (!pending.empty()) {
    const auto [value, level] = pending.back();
    pending.pop_back();
    deepest = std::max(deepest, level);
    if (value->is_structured())
      for (const TPeerJson& element : *value) pending.emplace_back(&element, level + 1);
  }
  return deepest;
}

// Calls `visit` for every value of the engine's tree (borrowed pointers; an absent
// value is passed as null) and `name` for every member name.
template <class TVisit, class TName>
void WalkEngine(IJsonValue* root, TVisit visit, TName name) {
  std::vector<IJsonValue*> pending{root};
  while (!pending.empty()) {
    IJsonValue* value = pending.back();
    pending.pop_back();
    visit(value);
    if (!value) continue;
    if (value->GetKind() == skObject) {
      for (const TJsonMember& member : Members(TJsonRef(value))) {
        name(member.Name);
        pending.push_back(member.Value);
      }
    } else if (value->GetKind() == skArray) {
      const TJsonArray& elements = *value->ToArray();
      for (std::int32_t i = 0; i < elements.ElementCount(); ++i) pending.push_back(elements.ElementAt(i));
    }
  }
}

struct TEngineFacts {
  bool LoneSurrogate = false;  // in a string or a member name
  bool NotFinite = false;      // an infinity (a number beyond the double range)
};

TEngineFacts FactsOf(IJsonValue* root) {
  TEngineFacts facts;
  WalkEngine(
      root,
      [&](IJsonValue* value) {
        if (!value) return;
        if (value->GetKind() == skString) facts.LoneSurrogate |= fuzz::HasLoneSurrogate(value->ToText());
        if (value->GetKind() == skDouble) facts.NotFinite |= !std::isfinite(value->ToDouble());
      },
      [&](std::u16string_view name) { facts.LoneSurrogate |= fuzz::HasLoneSurrogate(name); });
  return facts;
}

bool SameDouble(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

// One number of the engine against the peer's. The peer keeps non-negative integers
// unsigned, up to 2^64 - 1, where the engine holds 64-bit signed integers and reads
// every integer beyond them as the nearest double; both read other numbers as the
// nearest double.
bool SameNumber(IJsonValue& engine, const TPeerJson& peer) {
  switch (engine.GetKind()) {
    case skInteger: {
      const std::int64_t number = engine.ToInteger();
      if (peer.is_number_unsigned())
        return number >= 0 && static_cast<std::uint64_t>(number) == peer.get<std::uint64_t>();
      return peer.is_number_integer() && number == peer.get<std::int64_t>();
    }
    case skDouble:
      if (peer.is_number_unsigned())
        return peer.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) &&
               SameDouble(engine.ToDouble(), static_cast<double>(peer.get<std::uint64_t>()));
      return peer.is_number_float() && SameDouble(engine.ToDouble(), peer.get<double>());
    default: return false;
  }
}

// The same tree: the same kinds of structure, members compared by name (the engine
// keeps members in its table's order, the peer sorted), the same texts and numbers.
// Of two members of one name both readers keep the later one, as the engine promises.
bool SameTree(IJsonValue* engineRoot, const TPeerJson& peerRoot) {
  std::vector<std::pair<IJsonValue*, const TPeerJson*>> pending{{engineRoot, &peerRoot}};
  while (!pending.empty()) {
    const auto [engine, peer] = pending.back();
    pending.pop_back();
    if (!engine) return false;
    switch (engine->GetKind()) {
      case skNull:
        if (!peer->is_null()) return false;
        break;
      case skBoolean:
        if (!peer->is_boolean() || engine->ToBoolean() != peer->get<bool>()) return false;
        break;
      case skInteger:
      case skDouble:
        if (!SameNumber(*engine, *peer)) return false;
        break;
      case skString:
        if (!peer->is_string() || Utf16ToUtf8(engine->ToText()) != peer->get_ref<const std::string&>()) return false;
        break;
      case skArray: {
        const TJsonArray& elements = *engine->ToArray();
        if (!peer->is_array() || static_cast<std::size_t>(elements.ElementCount()) != peer->size()) return false;
        for (std::int32_t i = 0; i < elements.ElementCount(); ++i)
          pending.emplace_back(elements.ElementAt(i), &(*peer)[static_cast<std::size_t>(i)]);
        break;
      }
      case skObject: {
        if (!peer->is_object()) return false;
        std::size_t count = 0;
        for (const TJsonMember& member : Members(TJsonRef(engine))) {
          const auto found = peer->find(Utf16ToUtf8(member.Name));
          if (found == peer->end()) return false;
          pending.emplace_back(member.Value, &*found);
          ++count;
        }
        if (count != peer->size()) return false;
        break;
      }
      default: return false;  // currency and methods are never read from standard JSON
    }
  }
  return true;
}

// Bits 0-3: the read limit of levels, none for 0-7, else -1 to 6 (below 1 holds one
// level); bit 4: indentation of 1 to 4 spaces (bits 0-1); bit 5: Ascii; bit 6:
// members by name; bit 7: CR LF line breaks.
TJsonReadOptions ReadOptionsOf(std::uint8_t bits) {
  TJsonReadOptions options;
  options.Mode = TJsonReadOptions::TMode::Standard;
  const int selector = bits & 0x0F;
  options.MaxDepth = selector < 8 ? NoDepthLimit : selector - 9;
  return options;
}

TJsonWriteOptions WriteOptionsOf(std::uint8_t bits) {
  TJsonWriteOptions options;
  options.Indent = bits & 0x10 ? (bits & 3) + 1 : 0;
  options.Ascii = bits & 0x20;
  options.Members = bits & 0x40 ? moByName : moTable;
  options.LineBreak = bits & 0x80 ? lbCrLf : lbLf;
  return options;
}

// The engine's text writes, is standard JSON to the peer and reads back to the peer's tree.
void CheckRoundTrip(IJsonValue& value, const TPeerJson& peer, std::size_t levels, std::uint8_t bits) {
  TJsonWriteResult written;
  const std::string text = ToJsonTextUtf8(value, WriteOptionsOf(bits), written);
  if (!written) {
    if (written.Error == weTooDeep && levels > WritableLevels) return;
    fuzz::Fail("the standard writer refused a tree it can write");
  }
  if (!TPeerJson::accept(text)) fuzz::Fail("the peer refuses the written text");
  const TJsonReadResult reread = ReadJsonUtf8(text, ReadOptionsOf(0));
  if (!reread) fuzz::Fail("the written text does not read back");
  if (!SameTree(reread.Value.Get(), peer)) fuzz::Fail("the tree changed after a round trip");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t bits = data[0];
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  const TJsonReadOptions options = ReadOptionsOf(bits);
  const TJsonReadResult engine = ReadJsonUtf8(text, options);
  // The peer takes a zero byte for the end of its input; standard JSON never holds
  // one unescaped (it is neither a blank nor allowed raw in a string).
  if (text.find('\0') != std::string_view::npos) {
    if (engine) fuzz::Fail("the engine accepts a raw zero byte");
    return 0;
  }
  const TPeerJson peer = TPeerJson::parse(text.begin(), text.end(), nullptr, false, false);

  if (peer.is_discarded()) {
    // The peer refuses two things the grammar allows: an escaped surrogate that is
    // not half of a pair, which the engine keeps as the unit it names, and a number
    // beyond the double range, which the engine reads as the nearest double (an
    // infinity) and then refuses to write.
    if (!engine) return 0;
    const TEngineFacts facts = FactsOf(engine.Value.Get());
    if (!facts.LoneSurrogate && !facts.NotFinite) fuzz::Fail("the engine accepts a text the peer refuses");
    return 0;
  }
  const std::size_t levels = PeerLevels(peer);
  const bool tooDeep = levels > static_cast<std::size_t>(std::max(options.MaxDepth, 1));
  if (!engine) {
    if (!(tooDeep && engine.Error == peTooDeep)) fuzz::Fail("the engine refuses a text the peer accepts");
    return 0;
  }
  if (tooDeep) fuzz::Fail("the engine reads more levels than its limit");
  if (!SameTree(engine.Value.Get(), peer)) fuzz::Fail("the engine reads another tree than the peer");
  CheckRoundTrip(*engine.Value, peer, levels, bits);
  return 0;
}
