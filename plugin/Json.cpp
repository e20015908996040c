// The weather plug-in: its five exports, its thirteen result slots and the
// extraction that fills them from a weather document.
//
// JsonIn reads the host's text as a document: under a UTF-8 code page from its bytes
// where they lie, each text converted as it is read, under any other code page
// widened whole with AnsiToWide (so is a text that starts with a byte-order mark,
// which AnsiToWide keeps as a character and the UTF-8 reader would skip). It then
// walks the fixed paths (each step a direct member or element look-up, as the path
// reader takes it on a parsed document: a name in an object, a position in an array,
// else absent) and writes the slots in a fixed order (wind; then data, text and icon
// of day 1 to day 4), stopping at the first value it needs and does not find. The
// value tree lives only inside the call; the slots own their texts and live as long
// as the library. No exception leaves an export: a failure inside JsonIn (out of
// memory) ends the call with the slots written so far.
//
// The thread's code page is looked up once per JsonIn call (TThreadCodePage), for the
// reading (whether it is UTF-8, else the widening) and for the thirteen narrowings,
// and each slot's text is joined in one buffer the call reuses, with numbers written
// by the engine's number-text code.
//
// JsonIn calls are serialised by one lock, held from the call's first slot write to
// its last (the widening and parsing before need none), so two calls never mix their
// writes. Getters take no lock: each slot publishes a finished text atomically
// (TResultSlot), so a getter sees a slot's old text or its new one, never a write in
// progress.
#include <array>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/Export.h"
#include "plugin/ResultSlot.h"
#include "trellis/Utf8Access.h"
#include "trellis/model/CodePage.h"
#include "trellis/model/JsonArray.h"
#include "trellis/model/JsonValue.h"
#include "trellis/model/MemberTable.h"
#include "trellis/model/Utf8.h"
#include "trellis/model/detail/Arena.h"
#include "trellis/reading/Reader.h"

namespace trellis::plugin {
namespace {

constexpr int DayCount = 4;

// Serialises the JsonIn calls' writes to the thirteen slots.
std::mutex CallLock;

// Every slot is empty when the library is loaded.
TResultSlot WindSlot;
std::array<TResultSlot, DayCount> DataSlot;
std::array<TResultSlot, DayCount> TextSlot;
std::array<TResultSlot, DayCount> IconSlot;

constexpr std::u16string_view WindSuffix = u"\u98CE";     // after the wind text
constexpr std::u16string_view Degrees = u"\u2103";        // after each temperature
constexpr std::u16string_view RangeJoin = u"~";           // between low and high
constexpr char Slash = '/';
constexpr std::string_view SlashReplacement = "\xD7\xAA";  // code page 936 reads U+8F6C

// Entry `index` (1 to 4) of a slot array; the shared empty text for any other index.
const char* ReadEntry(const std::array<TResultSlot, DayCount>& slots, std::int32_t index) noexcept {
  if (index < 1 || index > DayCount) return TResultSlot::EmptyText;
  return slots[static_cast<std::size_t>(index - 1)].Read();
}

// A member name of the fixed paths with its NameHash, worked out when the library is
// built rather than at every look-up.
struct TFixedName {
  std::u16string_view Text;
  std::uint32_t Hash;
};

constexpr TFixedName FixedName(std::u16string_view text) {
  std::uint32_t hash = 0;
  for (const char16_t unit : text) hash = TJsonAvlEntry::HashStep(hash, unit);
  return {text, hash};
}

constexpr TFixedName WeatherName = FixedName(u"weather");
constexpr TFixedName NowName = FixedName(u"now");
constexpr TFixedName WindName = FixedName(u"wind_direction");
constexpr TFixedName FutureName = FixedName(u"future");
constexpr TFixedName LowName = FixedName(u"low");
constexpr TFixedName HighName = FixedName(u"high");
constexpr TFixedName TextName = FixedName(u"text");
constexpr TFixedName IconName = FixedName(u"code1");

// The member `name` of `value` when it is an object; absent otherwise. The paths are
// fixed, so they are walked step by step here rather than read as path text at
// every call. Steps lend their values: the root holds the whole tree through the walk.
IJsonValue* Member(IJsonValue* value, const TFixedName& name) noexcept {
  const TJsonTableString* table = value ? TJsonValue::Of(value)->ToTable() : nullptr;
  return table ? table->MemberValueAt(name.Text, name.Hash) : nullptr;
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

// The slot texts of one call: each is joined in one UTF-16 buffer, reused from slot
// to slot, and narrowed in the code page the call looked up.
class TSlotTexts {
 public:
  explicit TSlotTexts(TThreadCodePage& codePage) : CodePage(codePage) {}

  // The ToText of `value`, then the fixed text `suffix`, narrowed.
  std::string Text(IJsonValue* value, std::u16string_view suffix = {}) {
    Joined.clear();
    TJsonValue::Of(value)->AppendText(Joined);
    Joined.append(suffix);
    return CodePage.ToAnsi(Joined);
  }

  // The temperature range "low℃~high℃", narrowed.
  std::string Range(IJsonValue* low, IJsonValue* high) {
    Joined.clear();
    TJsonValue::Of(low)->AppendText(Joined);
    Joined.append(Degrees).append(RangeJoin);
    TJsonValue::Of(high)->AppendText(Joined);
    Joined.append(Degrees);
    return CodePage.ToAnsi(Joined);
  }

 private:
  TThreadCodePage& CodePage;
  std::u16string Joined;
};

// Fills day slot `day` (0-based) from one element of the day list. False when a
// value is absent, which ends the whole extraction.
bool ExtractDay(IJsonValue* element, std::size_t day, TSlotTexts& texts) {
  IJsonValue* const low = Member(element, LowName);
  if (!low) return false;
  IJsonValue* const high = Member(element, HighName);
  if (!high) return false;
  DataSlot[day].Write(texts.Range(low, high));

  IJsonValue* const condition = Member(element, TextName);
  if (!condition) return false;
  TextSlot[day].Write(ReplaceSlashes(texts.Text(condition)));

  IJsonValue* const icon = Member(element, IconName);
  if (!icon) return false;
  IconSlot[day].Write(texts.Text(icon));
  return true;
}

// Parses the document, then walks it and writes the slots under CallLock. The tree
// lies in a document arena of its own, however short the document (the call's
// TArenaCall), and the root is the call's only reference (the walk lends every
// value), so the arena is the call's: it goes back whole, in one step, when the call
// returns, and nothing of it outlives the call.
void ExtractWeather(std::string_view text, TThreadCodePage& codePage) {
  const detail::TArenaCall call;
  const TJsonRef root = codePage.IsUtf8() && WithoutByteOrderMark(text).size() == text.size()
                            ? ParseJsonUtf8(text)
                            : ParseJson(codePage.ToWide(text));
  if (!root) return;
  const std::lock_guard<std::mutex> hold(CallLock);
  IJsonValue* const station = Element(Member(root.Get(), WeatherName), 0);
  IJsonValue* const wind = Member(Member(station, NowName), WindName);
  if (!wind) return;
  TSlotTexts texts(codePage);
  WindSlot.Write(texts.Text(wind, WindSuffix));

  IJsonValue* const future = Member(station, FutureName);
  for (std::int32_t day = 0; day < DayCount; ++day) {
    if (!ExtractDay(Element(future, day), static_cast<std::size_t>(day), texts)) return;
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
    trellis::TThreadCodePage codePage;
    ExtractWeather(std::string_view(text, std::strlen(text)), codePage);
  } catch (...) {
    // Nothing reaches the host; the slots written before the failure keep their texts.
  }
}

JSON_EXPORT const char* JSON_STDCALL GetWind() { return WindSlot.Read(); }

JSON_EXPORT const char* JSON_STDCALL GetData(std::int32_t index) { return ReadEntry(DataSlot, index); }

JSON_EXPORT const char* JSON_STDCALL GetText(std::int32_t index) { return ReadEntry(TextSlot, index); }

JSON_EXPORT const char* JSON_STDCALL GetIcon(std::int32_t index) { return ReadEntry(IconSlot, index); }

}  // extern "C"
