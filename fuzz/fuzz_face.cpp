// trellis::Json, the C++ face: the input (UTF-8 bytes) is a document, then, after the
// first zero byte, a second text read as pointer and patch operations. Parse and
// TryParse must agree in every syntax; what reads must dump and parse back equal;
// AtPointer, Patch, MergePatch and a Diff replayed as a patch must answer or throw
// JsonError, Patch must change nothing when it throws, a slot must patch as a handle
// does, == must be reflexive and agree with the hash, and no change through a copy
// may show in the value it was copied from.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "FuzzInput.h"
#include "trellis/trellis.h"

using trellis::Json;
using trellis::JsonError;
using trellis::JsonParseOptions;
using trellis::JsonSyntax;

namespace {

// A patch may copy a value onto itself over and over, doubling the document with each
// operation; longer patches are left out so that a run measures the face, not memory.
constexpr std::size_t MaxOperations = 10;

// Parse throws exactly when TryParse answers an error, and then the same error.
std::optional<Json> ReadBothWays(std::string_view text, const JsonParseOptions& options) {
  const trellis::JsonParseResult tried = Json::TryParse(text, options);
  try {
    Json parsed = Json::Parse(text, options);
    if (!tried || !(parsed == *tried)) trellis::fuzz::Fail("Parse read what TryParse refused, or read it differently");
    return parsed;
  } catch (const trellis::JsonSyntaxError& error) {
    if (tried || tried.Error->Problem() != error.Problem() || tried.Error->Offset() != error.Offset())
      trellis::fuzz::Fail("Parse and TryParse disagree on an error");
  }
  return std::nullopt;
}

void CheckEqualToItself(const Json& value) {
  if (!(value == value) || !(value == value.Clone()))
    trellis::fuzz::Fail("a value is not equal to itself or its clone");
  if (std::hash<Json>{}(value) != std::hash<Json>{}(value.Clone())) trellis::fuzz::Fail("equal values hash apart");
}

// Whether the tree holds a currency amount. The standard mode reads its text back as
// the nearest double, which is another number when the amount has more digits than a
// double keeps (333333333333333.33).
bool HoldsCurrency(const Json& value) {
  if (value.Kind() == trellis::JsonKind::Currency) return true;
  if (!value.IsArray() && !value.IsObject()) return false;
  for (const Json& element : value)
    if (HoldsCurrency(element)) return true;
  return false;
}

// Whatever dumps reads back, in the standard mode, equal to what was dumped; a tree
// with currency amounts may read back with doubles in their place, and that tree then
// reads back as it is.
void CheckDumpReadsBack(const Json& value) {
  const JsonParseOptions standard{.MaxDepth = 2048};
  for (const trellis::JsonDumpOptions& options :
       {trellis::JsonDumpOptions{},
        trellis::JsonDumpOptions{.Indent = 1, .Members = trellis::JsonMemberOrder::ByName, .Ascii = true}}) {
    std::string text;
    try {
      text = value.Dump(options);
    } catch (const JsonError&) {
      continue;  // an infinity, a NaN, or deeper than the writer goes
    }
    const trellis::JsonParseResult again = Json::TryParse(text, standard);
    if (!again) trellis::fuzz::Fail("dumped text does not read back");
    if (*again == value) continue;
    if (!HoldsCurrency(value)) trellis::fuzz::Fail("dumped text reads back different");
    const trellis::JsonParseResult twice = Json::TryParse(again->Dump(options), standard);
    if (!twice || !(*twice == *again)) trellis::fuzz::Fail("dumped text reads back different, twice");
  }
}

void ApplyOperations(const Json& document, std::string_view text) {
  try {
    (void)document.AtPointer(text);
  } catch (const JsonError&) {
  }
  const trellis::JsonParseResult operations = Json::TryParse(text, {.Syntax = JsonSyntax::Dialect});
  if (!operations) return;
  if (operations->IsString()) {
    try {
      (void)document.AtPointer(operations->As<std::string>());
    } catch (const JsonError&) {
    }
  }
  // Through a handle and through a slot of a container, to the same effect; every
  // change goes to a copy, and the document must stay as its deep copy shows it.
  const Json original = document.Clone();
  Json holder = Json::Array({document});
  if (operations->Size() <= MaxOperations) {
    Json patched = document;
    bool failed = false;
    try {
      patched.Patch(*operations);
    } catch (const JsonError&) {
      failed = true;
      if (!(patched == document)) trellis::fuzz::Fail("a failed patch changed the value");
    }
    CheckEqualToItself(patched);
    try {
      holder[0].Patch(*operations);
      if (failed) trellis::fuzz::Fail("a patch failed on a handle but not on a slot");
    } catch (const JsonError&) {
      if (!failed) trellis::fuzz::Fail("a patch failed on a slot but not on a handle");
    }
    if (!(holder[0] == patched)) trellis::fuzz::Fail("a slot's patch stored another value");
  }
  Json merged = document;
  merged.MergePatch(*operations);
  CheckEqualToItself(merged);
  holder[0] = document;
  holder[0].MergePatch(*operations);
  if (!(holder[0] == merged)) trellis::fuzz::Fail("a slot's merge patch stored another value");
  // The difference, replayed as a patch, gives the merged value.
  Json replayed = document;
  replayed.Patch(Json::Diff(document, merged));
  if (!(replayed == merged)) trellis::fuzz::Fail("a diff replayed does not give its target");
  if (!(document == original)) trellis::fuzz::Fail("a change through a copy showed in the original");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t split = input.find('\0');
  const std::string_view text = input.substr(0, split);
  std::optional<Json> first;
  for (const JsonSyntax syntax : {JsonSyntax::Dialect, JsonSyntax::StrictDialect, JsonSyntax::Standard}) {
    for (const bool trailing : {false, true}) {
      std::optional<Json> document = ReadBothWays(text, {.Syntax = syntax, .AllowTrailingText = trailing});
      if (!document) continue;
      CheckEqualToItself(*document);
      CheckDumpReadsBack(*document);
      if (!first) first = std::move(document);
    }
  }
  if (first && split != std::string_view::npos) ApplyOperations(*first, input.substr(split + 1));
  return 0;
}
