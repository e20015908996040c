// The weather plug-in: its five exports, its thirteen result slots and the
// extraction that fills them from a weather document.
//
// JsonIn widens the host's text with AnsiToWide, parses it, walks the fixed paths
// (each step a direct member or element look-up, as the path reader takes it on a
// parsed document: a name in an object, a position in an array, else absent) and
// writes the slots in a fixed order (wind; then data, text and icon of day 1 to
// day 4), stopping at the first value it needs and does not find. The value tree
// lives only inside the call; the slots own their texts and live as long as the
// library. No exception leaves an export: a failure inside JsonIn (out of memory)
// ends the call with the slots written so far.
//
// Calls are serialised by one lock: JsonIn holds it from its first slot read to its
// last write (the widening and parsing before need none), each getter while it
// reads its slot. So a getter sees a slot's old text or its new one, never a write
// in progress, and two JsonIn calls never mix their writes.
#include <array>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/Export.h"
#include "plugin/ResultSlot.h"
#include "trellis/model/CodePage.h"
#include "trellis/model/JsonArray.h"
#include "trellis/model/JsonValue.h"
#include "trellis/model/MemberTable.h"
#include "trellis/model/detail/Arena.h"
#include "trellis/reading/Reader.h"

namespace trellis::plugin {
namespace {

constexpr int DayCount = 4;

// Serialises the five exports; it guards the thirteen slots.
std::mutex CallLock;

// Every slot is empty when the library is loaded.
TResultSlot WindSlot;
std::array<TResultSlot, DayCount> DataSlot;
std::array<TResultSlot, DayCount> TextSlot;
std::array<TResultSlot, DayCount> IconSlot;

constexpr char16_t WindSuffix = u'\u98CE';                // after the wind text
constexpr std::u16string_view Degrees = u"\u2103";        // after each temperature
constexpr std::u16string_view RangeJoin = u"~";           // between low and high
constexpr char Slash = '/';
constexpr std::string_view SlashReplacement = "\xD7\xAA";  // code page 936 reads U+8F6C

// Entry `index` (1 to 4) of a slot array; the shared empty text for any other index.
const char* ReadEntry(const std::array<TResultSlot, DayCount>& slots, std::int32_t index) noexcept {
  if (index < 1 || index > DayCount) return TResultSlot::EmptyText;
  return slots[static_cast<std::size_t>(index - 1)].Read();
}

// What a getter answers: `read`'s text, or the shared empty text if anything fails,
// so that no failure reaches the host.
template <class TRead>
const char* GuardedRead(TRead read) noexcept {
  try {
    const std::lock_guard<std::mutex> hold(CallLock);
    return read();
  } catch (...) {
    return TResultSlot::EmptyText;
  }
}

// The member `name` of `value` when it is an object; absent otherwise. The paths are
// fixed, so they are walked step by step here rather than read as path text at
// every call. Steps lend their values: the root holds the whole tree through the walk.
IJsonValue* Member(IJsonValue* value, std::u16string_view name) noexcept {
  const TJsonTableString* table = value ? TJsonValue::Of(value)->ToTable() : nullptr;
  return table ? table->MemberValueAt(name) : nullptr;
}

// The element at `position` of `value` when it is an array; absent otherwise.
IJsonValue* Element(IJsonValue* value, std::int32_t position) noexcept {
  const TJsonArray* elements = value ? TJsonValue::Of(value)->ToArray() : nullptr;
  return elements ? elements->ElementAt(position) : nullptr;
}

// Every "/" byte of the 8-bit text becomes the two bytes D7 AA, whatever the code page.
std::string ReplaceSlashes(std::string text) {
  std::size_t slashes = 0;
  for (const char byte : text) slashes += byte == Slash;
  if (slashes == 0) return text;
  std::string replaced;
  replaced.reserve(text.size() + slashes * (SlashReplacement.size() - 1));
  for (const char byte : text) {
    if (byte == Slash) {
      replaced.append(SlashReplacement);
    } else {
      replaced.push_back(byte);
    }
  }
  return replaced;
}

// The temperature range "low℃~high℃", narrowed.
std::string RangeText(IJsonValue* low, IJsonValue* high) {
  std::u16string range = low->ToText();
  range.append(Degrees).append(RangeJoin).append(high->ToText()).append(Degrees);
  return WideToAnsi(range);
}

// Fills day slot `day` (0-based) from one element of the day list. False when a
// value is absent, which ends the whole extraction.
bool ExtractDay(IJsonValue* element, std::size_t day) {
  IJsonValue* const low = Member(element, u"low");
  if (!low) return false;
  IJsonValue* const high = Member(element, u"high");
  if (!high) return false;
  DataSlot[day].Write(RangeText(low, high));

  IJsonValue* const condition = Member(element, u"text");
  if (!condition) return false;
  TextSlot[day].Write(ReplaceSlashes(WideToAnsi(condition->ToText())));

  IJsonValue* const icon = Member(element, u"code1");
  if (!icon) return false;
  IconSlot[day].Write(WideToAnsi(icon->ToText()));
  return true;
}

// Parses the document, then walks it and writes the slots under CallLock. The tree
// lies in a document arena of its own, however short the document (the call's
// TArenaCall), and the root is the call's only reference (the walk lends every
// value), so the arena is the call's: it goes back whole, in one step, when the call
// returns, and nothing of it outlives the call.
void ExtractWeather(std::u16string_view document) {
  const detail::TArenaCall call;
  const TJsonRef root = ParseJson(document);
  if (!root) return;
  const std::lock_guard<std::mutex> hold(CallLock);
  IJsonValue* const station = Element(Member(root.Get(), u"weather"), 0);
  IJsonValue* const wind = Member(Member(station, u"now"), u"wind_direction");
  if (!wind) return;
  std::u16string windText = wind->ToText();
  windText.push_back(WindSuffix);
  WindSlot.Write(WideToAnsi(windText));

  IJsonValue* const future = Member(station, u"future");
  for (std::int32_t day = 0; day < DayCount; ++day) {
    if (!ExtractDay(Element(future, day), static_cast<std::size_t>(day))) return;
  }
}

}  // namespace
}  // namespace trellis::plugin

using namespace trellis::plugin;

extern "C" {

// A null pointer counts as an empty text, which changes no slot.
JSON_EXPORT void JSON_STDCALL JsonIn(const char* text) {
  try {
    if (text == nullptr) return;
    ExtractWeather(trellis::AnsiToWide(text, std::strlen(text)));
  } catch (...) {
    // Nothing reaches the host; the slots written before the failure keep their texts.
  }
}

JSON_EXPORT const char* JSON_STDCALL GetWind() {
  return GuardedRead([] { return WindSlot.Read(); });
}

JSON_EXPORT const char* JSON_STDCALL GetData(std::int32_t index) {
  return GuardedRead([index] { return ReadEntry(DataSlot, index); });
}

JSON_EXPORT const char* JSON_STDCALL GetText(std::int32_t index) {
  return GuardedRead([index] { return ReadEntry(TextSlot, index); });
}

JSON_EXPORT const char* JSON_STDCALL GetIcon(std::int32_t index) {
  return GuardedRead([index] { return ReadEntry(IconSlot, index); });
}

}  // extern "C"
