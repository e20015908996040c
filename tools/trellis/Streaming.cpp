// check, fmt and get through the event reader (Streaming.h). The file is read in
// pieces of 64 KiB and every value is seen once. check needs one pass: what would stop
// the written text (an infinity, or a NaN, which standard JSON cannot hold) and every
// fault of the text send the command to the whole read. fmt reads the file twice: a
// first pass finds what only the whole read writes as the tool does (a refused number,
// since a refused document writes nothing; a name twice in one object, of which the
// document keeps one member; a U+FFFD, which may stand for an escaped lone surrogate
// that the events cannot carry), then the second copies the events to the output as
// WriteJson writes the tree, members in input order. get reads the file once, to its
// end: the value at the path is kept as a tree and printed only once the whole text
// has read, since a fault anywhere in it, or a later member of the same name on the
// way, changes the answer; for a path that leads nowhere, what stands at each prefix
// of it (a kind, an array's length) says why as the whole tree would. A path that is
// not plain, a U+FFFD in the value and every fault go to the whole read. Only a
// regular file is read so: the whole read must be able to read it again.
#include "tools/trellis/Streaming.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unordered_set>
#include <vector>

#include "tools/trellis/Input.h"
#include "tools/trellis/Paths.h"
#include "trellis/JsonEventReader.h"
#include "trellis/model/Utf8.h"
#include "trellis/writing/EventWriter.h"

namespace trellis::cli {
namespace {

// Answers false at a number the writer refuses.
struct TWritable {
  bool Null() { return true; }
  bool Boolean(bool) { return true; }
  bool Integer(std::int64_t) { return true; }
  bool Double(double value) { return std::isfinite(value); }
  bool String(std::string_view) { return true; }
  bool Key(std::string_view) { return true; }
  bool StartObject() { return true; }
  bool EndObject() { return true; }
  bool StartArray() { return true; }
  bool EndArray() { return true; }
};

// Whether a text or a name reads the same from the events as from the whole text: it
// holds no U+FFFD, which may stand for an escaped lone surrogate.
bool Carried(std::string_view text) { return text.find("\xEF\xBF\xBD") == std::string_view::npos; }

// Answers false, besides, at a second member of one name in an object and at a U+FFFD
// in a text or a name. It keeps the names of the open objects: a name comes directly
// in the innermost one.
struct TCopiedAsRead : TWritable {
  bool String(std::string_view text) { return Carried(text); }
  bool Key(std::string_view name) { return Carried(name) && Names.back().emplace(name).second; }
  bool StartObject() {
    Names.emplace_back();
    return true;
  }
  bool EndObject() {
    Names.pop_back();
    return true;
  }
  std::vector<std::unordered_set<std::string>> Names;
};

// The most elements a last step counted from the end keeps while their array is read.
constexpr std::uint32_t MaxFromEnd = 64;

// Follows a plain path through the events and builds the value at its end as a tree.
// The values on the way are known by where they stand: the open containers that the
// path has led into are the outermost ones, Reached of them, and a value that starts
// directly in the innermost of those is the next on the way when it is the member of
// the step's name or the element at the step's position. Of two members of one name
// the document keeps the later, so a value reached again drops what was found in the
// earlier one, and the value at the end, found again, is built anew. A last step
// counted from the end keeps the last elements of its array, as many as it counts,
// each built as a tree. Answers false, stopping the read, at a root on which the path
// is not plain and at a U+FFFD in a value kept. Memory: the path's steps, what stands
// at each of its prefixes, and the values kept.
class TPathValue {
 public:
  explicit TPathValue(std::u16string_view path) : Path(path) {}

  bool Null() {
    return Scalar(skNull, [](TJsonEventTree& tree) { return tree.Null(); });
  }
  bool Boolean(bool value) {
    return Scalar(skBoolean, [value](TJsonEventTree& tree) { return tree.Boolean(value); });
  }
  bool Integer(std::int64_t value) {
    return Scalar(skInteger, [value](TJsonEventTree& tree) { return tree.Integer(value); });
  }
  bool Double(double value) {
    return Scalar(skDouble, [value](TJsonEventTree& tree) { return tree.Double(value); });
  }
  bool String(std::string_view text) {
    return Scalar(skString, [text](TJsonEventTree& tree) { return Carried(text) && tree.String(text); });
  }
  bool Key(std::string_view name) {
    if (Tree) return Carried(name) && Tree->Key(name);
    if (Depth == Reached && Depth > 0) NameMatches = name == Steps[Depth - 1].Name;
    return true;
  }
  bool StartObject() {
    return Start(skObject, [](TJsonEventTree& tree) { return tree.StartObject(); });
  }
  bool StartArray() {
    return Start(skArray, [](TJsonEventTree& tree) { return tree.StartArray(); });
  }
  bool EndObject() {
    return End([](TJsonEventTree& tree) { return tree.EndObject(); });
  }
  bool EndArray() {
    return End([](TJsonEventTree& tree) { return tree.EndArray(); });
  }

  // The value at the path, once the document is read; absent when there is none.
  TJsonRef Value() const {
    if (Steps.empty() || !Steps.back().FromEnd) return Found;
    return Last.size() == Steps.back().Position ? Last.front() : TJsonRef();
  }

  // Why the path leads to no value, as WhyNothingAt says it of the whole tree; nothing
  // when the places on the way do not tell.
  std::optional<std::u16string> WhyNothing() const {
    bool told = true;
    std::u16string why = WhyNothingAt(Path, [&](std::u16string_view prefix) -> std::optional<TPlace> {
      std::size_t taken = 0;
      if (!prefix.empty()) {
        const std::optional<std::vector<TPlainStep>> steps = PlainSteps(prefix, Places[0]->Kind == skArray);
        if (!steps || steps->size() > Steps.size()) return told = false, std::nullopt;
        taken = steps->size();
      }
      std::optional<TPlace> place = Places[taken];
      if (place && taken < Steps.size()) place->Elements = Elements[taken];
      return place;
    });
    if (!told) return std::nullopt;
    return why;
  }

 private:
  struct TStep {
    bool Named;
    std::string Name;  // UTF-8, as the events carry names
    std::uint32_t Position;
    bool FromEnd;
  };

  // Takes the path's steps for the root that starts now: false when the path is not
  // plain on it, or names a member whose UTF-8 form is not its own.
  bool Plan(TJsonValueKind root) {
    if (root != skObject && root != skArray) return false;
    const std::optional<std::vector<TPlainStep>> steps = PlainSteps(Path, root == skArray);
    if (!steps) return false;
    for (const TPlainStep& step : *steps) {
      std::string name = Utf16ToUtf8(step.Name);
      if (!Carried(name) || Utf8ToUtf16(name) != step.Name || (step.FromEnd && step.Position > MaxFromEnd))
        return false;
      Steps.push_back({step.Named, std::move(name), step.Position, step.FromEnd});
    }
    Elements.assign(Steps.size(), 0);
    Places.assign(Steps.size() + 1, std::nullopt);
    return true;
  }

  // Whether the value that starts now is the next on the way (the root is the first),
  // counting it among the elements of the innermost array on the way.
  bool OnTheWay() {
    if (Depth != Reached) return false;
    if (Depth == 0) return true;
    const TStep& step = Steps[Depth - 1];
    if (step.Named) return NameMatches;
    const std::uint64_t at = Elements[Depth - 1]++;
    return step.FromEnd || at == step.Position;
  }

  // A value of `kind` starts, outside the value kept: whether the read goes on, and in
  // `opens` whether the value is a container the path goes on into.
  bool Begin(TJsonValueKind kind, bool& opens) {
    opens = false;
    if (!OnTheWay()) return true;
    if (Depth == 0 && !Plan(kind)) return false;
    if (Depth == 0 || !Steps[Depth - 1].FromEnd) {
      Found = TJsonRef();
      Last.clear();
      Places[Depth] = TPlace{kind, 0};
      std::fill(Places.begin() + static_cast<std::ptrdiff_t>(Depth) + 1, Places.end(), std::nullopt);
    }
    if (Depth == Steps.size()) {
      Tree.emplace();
      Kept = Depth;
    } else {
      opens = kind == (Steps[Depth].Named ? skObject : skArray);
    }
    return true;
  }

  template <class TEvent>
  bool Scalar(TJsonValueKind kind, TEvent event) {
    bool opens;
    if (!Tree && !Begin(kind, opens)) return false;
    if (!Tree) return true;
    if (!event(*Tree)) return false;
    if (Depth == Kept) Keep();
    return true;
  }

  template <class TEvent>
  bool Start(TJsonValueKind kind, TEvent event) {
    bool opens = false;
    if (!Tree && !Begin(kind, opens)) return false;
    if (Tree && !event(*Tree)) return false;
    ++Depth;
    if (opens) {
      Reached = Depth;
      Elements[Depth - 1] = 0;
      NameMatches = false;
    }
    return true;
  }

  template <class TEvent>
  bool End(TEvent event) {
    if (Tree && !event(*Tree)) return false;
    if (Depth == Reached) --Reached;
    --Depth;
    if (Tree && Depth == Kept) Keep();
    return true;
  }

  void Keep() {
    if (Steps.back().FromEnd) {
      Last.push_back(std::move(Tree->Root));
      if (Last.size() > Steps.back().Position) Last.pop_front();
    } else {
      Found = std::move(Tree->Root);
    }
    Tree.reset();
  }

  const std::u16string_view Path;
  std::vector<TStep> Steps;
  std::vector<std::uint64_t> Elements;        // of each array on the way, the elements begun
  std::vector<std::optional<TPlace>> Places;  // what stands at each prefix of the path, as far as the way went
  std::size_t Depth = 0;                      // the containers open
  std::size_t Reached = 0;                    // of those, the outermost ones on the way
  bool NameMatches = false;                   // the innermost object on the way: its last name is the step's
  std::optional<TJsonEventTree> Tree;         // the value kept, while it is read
  std::size_t Kept = 0;                       // the containers open around it
  TJsonRef Found;                             // the value at the path, as far as the read went
  std::deque<TJsonRef> Last;                  // for a last step counted from the end, the elements it counts
};

struct TCloseFile {
  void operator()(std::FILE* file) const noexcept { std::fclose(file); }
};

// Reads the file `name` as events into `handler`: whether it read whole.
template <class H>
bool ReadEvents(const std::string& name, std::int32_t maxDepth, H& handler) {
  const std::unique_ptr<std::FILE, TCloseFile> file(std::fopen(name.c_str(), "rb"));
  if (!file) return false;
  JsonEventReader reader({.MaxDepth = maxDepth});
  constexpr std::size_t PieceBytes = 1 << 16;
  const std::unique_ptr<char[]> piece(new char[PieceBytes]);
  for (std::size_t read; (read = std::fread(piece.get(), 1, PieceBytes, file.get())) > 0;)
    if (!reader.Feed(std::string_view(piece.get(), read), handler)) return false;
  return !std::ferror(file.get()) && reader.Finish(handler);
}

// get: the value at the path, printed once the whole document has read, or why there is
// none; nothing for a path that is not plain.
std::optional<int> StreamedGet(const TCommand& command, const TOptions& options, const std::string& input,
                               TDocumentRun& run) {
  TPathValue value(command.Path);
  if (!ReadEvents(input, options.Read.Depth(), value)) return std::nullopt;
  if (const TJsonRef found = value.Value()) return ShowValue(command, options, found, run);
  const std::optional<std::u16string> why = value.WhyNothing();
  if (!why) return std::nullopt;
  return ShowNothing(command, *why, run);
}

}  // namespace

std::optional<int> RunStreamed(const TCommand& command, const TOptions& options, const std::string& input,
                               TDocumentRun& run) {
  // Only a regular file can be read again, whole, when the events do not tell.
  struct stat info {};
  if (input == "-" || stat(input.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || options.Read.Lenient ||
      options.Read.Ansi || options.InPlace)
    return std::nullopt;
  if (command.Name == "get") return StreamedGet(command, options, input, run);
  const bool check = command.Name == "check";
  if ((!check && command.Name != "fmt") || options.Write.Ansi || options.Write.SortKeys) return std::nullopt;
  const std::int32_t depth = options.Read.Depth();
  if (check) {
    TWritable writable;
    return ReadEvents(input, depth, writable) ? std::optional<int>(ExitOk) : std::nullopt;
  }
  TCopiedAsRead plain;
  if (!ReadEvents(input, depth, plain)) return std::nullopt;
  TOutputSink& out = run.Out;
  TJsonEventWriter writer(out, {.Indent = options.Write.Indent, .Members = moInput, .Ascii = options.Write.Ascii});
  if (!ReadEvents(input, depth, writer)) {
    // A sink that failed is reported when the output is finished, as for the whole read.
    if (writer.Result().Error == weSinkFailed) return ExitOk;
    throw TInputError(DisplayName(input) + ": changed while it was read");
  }
  out.Write(u"\n");
  return ExitOk;
}

}  // namespace trellis::cli
