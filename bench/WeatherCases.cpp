// The plug-in's job on its bundled sample: JsonIn plus the thirteen getters through
// the shared library the host loads, against the same extraction written with
// RapidJSON and with nlohmann/json (UTF-8 throughout for the peers). Each case also
// counts the heap allocations of one call; the plug-in's case checks that its slots
// equal the RapidJSON extraction's, byte for byte.
#include <dlfcn.h>
#include <rapidjson/document.h>
#include <rapidjson/writer.h>

#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>

#include "Cases.h"

namespace bench {
namespace {

// Times one weather extraction done three ways and compares the results. The two peers share the
// Extract template and hand it small lambdas for member, element and text access, while TPlugin
// reaches the shared library through function pointers that Load must have set before anything
// else is called. TSlots is the common result that lets the plug-in's output be compared with
// RapidJSON's. After its timed loop each case runs ReportAllocationsPerCall on the same sample, so
// the counting stays out of the timing.
constexpr const char* WindMark = "\xE9\xA3\x8E";     // U+98CE
constexpr const char* DegreeMark = "\xE2\x84\x83";   // U+2103
constexpr const char* TurnMark = "\xD7\xAA";         // replaces every "/"

struct TSlots {
  std::string Wind;
  std::array<std::string, 4> Data, Text, Icon;
  friend bool operator==(const TSlots&, const TSlots&) = default;
};

std::string ReplaceSlashes(const std::string& text) {
  std::string out;
  // Each slash grows from one byte to two, since TurnMark is two bytes in UTF-8; the 8 spare bytes
  // leave room for eight slashes without growing the string again.
  out.reserve(text.size() + 8);
  for (const char c : text) {
    if (c == '/') {
      out += TurnMark;
    } else {
      out += c;
    }
  }
  return out;
}

// The extraction with either peer: `text` gives a value's slot text (a string's own
// text, else its compact JSON), `member` a member or null, `element` an element or null.
template <class Value, class Member, class Element, class Text>
void Extract(const Value& root, Member member, Element element, Text text, TSlots& slots) {
  // Every step tests the one before, so a missing or wrongly typed level ends as a null wind and a
  // return with no slot written.
  const Value* weather = member(root, "weather");
  const Value* station = weather ? element(*weather, 0) : nullptr;
  const Value* now = station ? member(*station, "now") : nullptr;
  const Value* wind = now ? member(*now, "wind_direction") : nullptr;
  if (!wind) return;
  slots.Wind = text(*wind) + WindMark;
  const Value* future = member(*station, "future");
  for (std::size_t day = 0; day < 4; ++day) {
    const Value* entry = future ? element(*future, day) : nullptr;
    const Value* low = entry ? member(*entry, "low") : nullptr;
    const Value* high = entry ? member(*entry, "high") : nullptr;
    // A missing field ends the whole extraction, not just this day: earlier days keep their slots,
    // and a day that lacks its condition text still keeps its Data.
    if (!low || !high) return;
    // A low of 3 and a high of 9 give 3, DegreeMark, a tilde, 9, DegreeMark, whether the sample
    // holds them as numbers or as strings.
    slots.Data[day] = text(*low) + DegreeMark + "~" + text(*high) + DegreeMark;
    const Value* condition = member(*entry, "text");
    if (!condition) return;
    slots.Text[day] = ReplaceSlashes(text(*condition));
    const Value* icon = member(*entry, "code1");
    if (!icon) return;
    slots.Icon[day] = text(*icon);
  }
}

void ExtractWithRapidJson(const std::string& sample, TSlots& slots) {
  // The pointers that the lambdas return lead into this document, so it has to live until Extract
  // is done; text copies what it finds into strings.
  rapidjson::Document root;
  root.Parse(sample.data(), sample.size());
  if (root.HasParseError()) return;
  using TValue = rapidjson::Value;
  auto member = [](const TValue& value, const char* name) -> const TValue* {
    if (!value.IsObject()) return nullptr;
    const auto found = value.FindMember(name);
    return found == value.MemberEnd() ? nullptr : &found->value;
  };
  auto element = [](const TValue& value, std::size_t index) -> const TValue* {
    return value.IsArray() && index < value.Size() ? &value[static_cast<rapidjson::SizeType>(index)] : nullptr;
  };
  auto text = [](const TValue& value) {
    if (value.IsString()) return std::string(value.GetString(), value.GetStringLength());
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    value.Accept(writer);
    return std::string(buffer.GetString(), buffer.GetSize());
  };
  // The cast makes Extract deduce Value as rapidjson::Value, the type the lambdas take and return.
  // Passing root itself would deduce Document, and the lambdas' pointers would not convert to it.
  Extract(static_cast<const TValue&>(root), member, element, text, slots);
}

void ExtractWithNlohmann(const std::string& sample, TSlots& slots) {
  // The null is the absent parser callback, and false turns parse exceptions off, so bad input
  // comes back as a discarded value and leaves slots as they were.
  const nlohmann::json root = nlohmann::json::parse(sample, nullptr, false);
  if (root.is_discarded()) return;
  using TValue = nlohmann::json;
  auto member = [](const TValue& value, const char* name) -> const TValue* {
    if (!value.is_object()) return nullptr;
    const auto found = value.find(name);
    return found == value.end() ? nullptr : &*found;
  };
  auto element = [](const TValue& value, std::size_t index) -> const TValue* {
    return value.is_array() && index < value.size() ? &value[index] : nullptr;
  };
  auto text = [](const TValue& value) { return value.is_string() ? value.get<std::string>() : value.dump(); };
  Extract(root, member, element, text, slots);
}

// The plug-in as the host sees it: the shared library and its five exports.
struct TPlugin {
  void (*JsonIn)(const char*) = nullptr;
  const char* (*GetWind)() = nullptr;
  const char* (*GetData)(std::int32_t) = nullptr;
  const char* (*GetText)(std::int32_t) = nullptr;
  const char* (*GetIcon)(std::int32_t) = nullptr;

  bool Load() {
    // The handle is not closed: the five pointers lead into the library and would dangle after a
    // dlclose. RTLD_NOW binds its symbols here rather than inside a timed call.
    void* library = dlopen(TRELLIS_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
    if (!library) return false;
    JsonIn = reinterpret_cast<decltype(JsonIn)>(dlsym(library, "JsonIn"));
    GetWind = reinterpret_cast<decltype(GetWind)>(dlsym(library, "GetWind"));
    GetData = reinterpret_cast<decltype(GetData)>(dlsym(library, "GetData"));
    GetText = reinterpret_cast<decltype(GetText)>(dlsym(library, "GetText"));
    GetIcon = reinterpret_cast<decltype(GetIcon)>(dlsym(library, "GetIcon"));
    return JsonIn && GetWind && GetData && GetText && GetIcon;
  }

  void Fill(const std::string& sample, TSlots& slots) const {
    JsonIn(sample.c_str());
    slots.Wind = GetWind();
    // The exports number the days from 1 while the slots count from 0. Assigning to a std::string
    // copies each returned text.
    for (std::int32_t day = 1; day <= 4; ++day) {
      slots.Data[day - 1] = GetData(day);
      slots.Text[day - 1] = GetText(day);
      slots.Icon[day - 1] = GetIcon(day);
    }
  }
};

// Counts the value itself and everything nested in it, but not member names: {"a":[1,2]} gives 4,
// for the object, the array and two numbers.
std::size_t CountValues(const rapidjson::Value& value) {
  std::size_t count = 1;
  if (value.IsObject()) {
    for (auto it = value.MemberBegin(); it != value.MemberEnd(); ++it) count += CountValues(it->value);
  } else if (value.IsArray()) {
    for (const auto& element : value.GetArray()) count += CountValues(element);
  }
  return count;
}

template <class Call>
void ReportAllocationsPerCall(benchmark::State& state, const std::string& sample, Call call) {
  call();  // the first call may fill caches (converters, slots) once
  std::int64_t allocations = 0;
  {
    // The scope covers just this second call; the document parsed below for the value count stays
    // outside it.
    THeapScope scope;
    call();
    allocations = scope.Figures().Allocations;
  }
  rapidjson::Document doc;
  doc.Parse(sample.data(), sample.size());
  state.counters["allocs_per_call"] = static_cast<double>(allocations);
  state.counters["values"] = doc.HasParseError() ? 0.0 : static_cast<double>(CountValues(doc));
}

}  // namespace

void RegisterWeatherCases(const TBenchData& data) {
  const std::string& sample = data.WeatherSample;
  const std::string& samplePath = data.WeatherSamplePath;
  AddCase(CaseName("weather", "sample", "trellis"), [&sample, &samplePath](benchmark::State& state) {
    static TPlugin plugin;  // loaded once, for the program's whole run
    if (sample.empty()) return state.SkipWithError(("no sample at " + samplePath).c_str());
    if (!plugin.JsonIn && !plugin.Load()) return state.SkipWithError("the plug-in does not load or lacks an export");
    for (auto _ : state) {
      plugin.JsonIn(sample.c_str());
      // The addresses are folded into one number, which makes the results used at little cost: the
      // getters are timed, but copying their texts is not.
      std::uintptr_t seen = reinterpret_cast<std::uintptr_t>(plugin.GetWind());
      for (std::int32_t day = 1; day <= 4; ++day) {
        seen ^= reinterpret_cast<std::uintptr_t>(plugin.GetData(day)) ^
                reinterpret_cast<std::uintptr_t>(plugin.GetText(day)) ^
                reinterpret_cast<std::uintptr_t>(plugin.GetIcon(day));
      }
      benchmark::DoNotOptimize(seen);
    }
    // The count covers JsonIn alone, although the timed loop also runs the thirteen getters.
    ReportAllocationsPerCall(state, sample, [&] { plugin.JsonIn(sample.c_str()); });
    TSlots ours, theirs;
    plugin.Fill(sample, ours);
    ExtractWithRapidJson(sample, theirs);
    state.counters["slots_match"] = ours == theirs ? 1.0 : 0.0;
  });
  AddCase(CaseName("weather", "sample", "rapidjson"), [&sample](benchmark::State& state) {
    if (sample.empty()) return state.SkipWithError("no sample");
    TSlots slots;
    for (auto _ : state) {
      ExtractWithRapidJson(sample, slots);
      benchmark::DoNotOptimize(slots.Wind.data());
    }
    ReportAllocationsPerCall(state, sample, [&] { ExtractWithRapidJson(sample, slots); });
  });
  AddCase(CaseName("weather", "sample", "nlohmann"), [&sample](benchmark::State& state) {
    if (sample.empty()) return state.SkipWithError("no sample");
    TSlots slots;
    for (auto _ : state) {
      ExtractWithNlohmann(sample, slots);
      benchmark::DoNotOptimize(slots.Wind.data());
    }
    ReportAllocationsPerCall(state, sample, [&] { ExtractWithNlohmann(sample, slots); });
  });
}

}  // namespace bench
