// The differential driver: runs the reader of whichever engine it is linked with over
// the same inputs and prints one line per run, so that two builds (a reference commit
// and a candidate) can be compared line by line with cmp or diff. Each line shows the
// value read, with every kind and number spelled exactly, the run's error code and
// consumed count and, in path mode, the root's tree after the run and the method
// calls made on the way.
//
//   driver files FILE...        every file as a document and as a path, in every mode
//   driver generate SEED COUNT  COUNT generated documents and COUNT generated paths
//
// The generated texts depend only on SEED and this file, never on the engine, so the
// two builds read exactly the same texts.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "../FuzzInput.h"
#include "trellis/model/JsonValue.h"
// The tokenizer's header moved into detail/; the driver builds with trees of either layout.
#if __has_include("trellis/reading/detail/Tokenizer.h")
#include "trellis/reading/detail/Tokenizer.h"
#else
#include "trellis/reading/Tokenizer.h"
#endif
#include "trellis/trellis.h"

using namespace trellis;

namespace {

// Feeds texts to the engine and prints what came back in a form made for line-by-line comparison.
// main takes the texts from files or from a seeded generator and passes them to RunDocument for
// plain parsing and to RunPath and RunOperation for paths. Those two build a new root with
// MakeRoot, perform a run, print the result and tree through Show, and clear the tree in Release.
// CallLog is the state they share with the method callbacks: it is emptied after the root is built
// and before each run, so that a line lists the calls of its own run.
std::string CallLog;

// A text as UTF-8 in double quotes, every unit below U+0020, a quote, a backslash
// and every surrogate escaped, so lines stay one line and stay comparable.
std::string Quote(std::u16string_view text) {
  std::string out = "\"";
  for (char16_t unit : text) {
    if (unit < 0x20 || unit == u'"' || unit == u'\\' || (unit >= 0xD800 && unit <= 0xDFFF) || unit >= 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\u%04X", static_cast<unsigned>(unit));
      out += hex;
    } else {
      out += static_cast<char>(unit);
    }
  }
  return out + "\"";
}

// MethodName compares with these callbacks by address, so they are declared ahead of their bodies,
// which in turn need Show and Brief.
void Echo(const TJsonRef& owner, const TJsonRef& params, TJsonRef& result);
void OwnerOf(const TJsonRef& owner, const TJsonRef& params, TJsonRef& result);
void Nothing(const TJsonRef& owner, const TJsonRef& params, TJsonRef& result);

// Callbacks are shown by name because their addresses can differ between two builds. A non-null
// pointer to anything else gives other, and a null pointer gives unset.
const char* MethodName(TJsonMethodProc method) {
  if (method == Echo) return "echo";
  if (method == OwnerOf) return "owner";
  if (method == Nothing) return "nothing";
  return method ? "other" : "unset";
}

// Every kind and number exactly: doubles in hexadecimal, currency as its count.
void Dump(IJsonValue* value, std::string& out, std::set<IJsonValue*>& open, int depth) {
  // An empty reference is written ~, which keeps it apart from a JSON null, written n.
  if (!value) {
    out += "~";
    return;
  }
  // open holds the containers between the root and this value, not everything seen so far: a node
  // reachable by two branches is written out twice, and one that contains itself ends here. The
  // depth test also bounds the recursion for trees that are deep without a cycle.
  if (open.count(value) != 0 || depth > 2000) {
    out += "<cycle>";
    return;
  }
  char number[64];
  switch (value->GetKind()) {
    case skNull: out += "n"; return;
    case skBoolean: out += value->ToBoolean() ? "T" : "F"; return;
    case skDouble:
      // %a writes the binary value without rounding, so 1.5 comes out as d0x1.8p+0 and two doubles
      // that differ in the last bit give different lines.
      std::snprintf(number, sizeof number, "d%a", value->ToDouble());
      out += number;
      return;
    case skCurrency:
      std::snprintf(number, sizeof number, "c%lld", static_cast<long long>(value->ToCurrency().Count));
      out += number;
      return;
    case skInteger:
      std::snprintf(number, sizeof number, "i%lld", static_cast<long long>(value->ToInteger()));
      out += number;
      return;
    case skString: out += Quote(value->ToText()); return;
    case skMethod:
      out += "m:";
      out += MethodName(value->ToMethod());
      return;
    case skObject: {
      open.insert(value);
      out += "{";
      bool first = true;
      for (const TJsonMember& member : Members(TJsonRef(value))) {
        if (!first) out += ",";
        first = false;
        out += Quote(member.Name);
        out += ":";
        Dump(member.Value, out, open, depth + 1);
      }
      out += "}";
      open.erase(value);
      return;
    }
    case skArray: {
      open.insert(value);
      out += "[";
      const TJsonArray& elements = *value->ToArray();
      for (std::int32_t i = 0; i < elements.ElementCount(); ++i) {
        if (i) out += ",";
        Dump(elements.ElementAt(i), out, open, depth + 1);
      }
      out += "]";
      open.erase(value);
      return;
    }
  }
  out += "?";
}

std::string Show(const TJsonRef& value) {
  std::string out;
  std::set<IJsonValue*> open;
  Dump(value.Get(), out, open, 0);
  return out;
}

// The owner is shown by kind and size only: its whole tree is shown after the run.
std::string Brief(const TJsonRef& value) {
  if (!value) return "~";
  switch (value->GetKind()) {
    case skObject: return "obj" + std::to_string(TJsonValue::Of(value)->ToTable()->EntryCount());
    case skArray: return "arr" + std::to_string(value->ToArray()->ElementCount());
    default: return Show(value);
  }
}

void Echo(const TJsonRef& owner, const TJsonRef& params, TJsonRef& result) {
  CallLog += " echo(" + Brief(owner) + "," + Show(params) + ")";
  result = params;
}

void OwnerOf(const TJsonRef& owner, const TJsonRef& params, TJsonRef& result) {
  CallLog += " owner(" + Brief(owner) + "," + Show(params) + ")";
  result = owner;
}

// Leaves result untouched, so the run shows what the engine makes of a method that sets nothing.
void Nothing(const TJsonRef& owner, const TJsonRef& params, TJsonRef&) {
  CallLog += " nothing(" + Brief(owner) + "," + Show(params) + ")";
}

// The roots a path is evaluated against.
constexpr int RootCount = 6;
// Indexed by the same number as the cases in MakeRoot, with integer standing for its default
// branch; the two must stay in step or the lines name the wrong root.
const char* const RootNames[RootCount] = {"object", "array", "method", "string", "empty", "integer"};

TJsonRef MakeRoot(int which) {
  switch (which) {
    case 0: {
      // Many of these member names also stand in Names, so generated paths can reach something.
      // The members 0, null and now, and the one with the empty name, have names that a path
      // reader could take for an index, a reserved word or nothing.
      TJsonRef root = ParseJson(
          u"{\"a\":{\"b\":[1,2.5,{\"c\":\"x\"}],\"n\":1},\"list\":[[0],[1,[2]],null],\"s\":\"str\",\"t\":true,"
          u"\"0\":\"zero\",\"\":\"empty\",\"n\":2,\"x\":\"xv\",\"e\":[],\"o\":{},\"null\":\"nm\",\"now\":{\"w\":3}}");
      root->PutMethodAt(u"f", Echo);
      root->PutMethodAt(u"a.g", OwnerOf);
      root->PutMethodAt(u"h", Nothing);
      root->PutMethodAt(u"list[]", Echo);
      return root;
    }
    case 1: {
      TJsonRef root = ParseJson(u"[10,{\"a\":1,\"b\":[5]},[1,2],\"s\",null]");
      root->ToArray()->AppendElement(NewMethod(Echo));
      return root;
    }
    case 2: return NewMethod(Echo);
    case 3: return NewString(u"str");
    case 4: return NewObject();
    default: return NewInteger(5);
  }
}

TJsonRef MakePutValue(int which) {
  switch (which) {
    case 0: return NewInteger(7);
    case 1: return NewArray();
    case 2: return TJsonRef();
    default: return NewString(u"pv");
  }
}

void Release(TJsonRef& root, TJsonRef& putValue) {
  // Puts may store the tree inside itself; clearing breaks any such cycle.
  if (root) root->ClearContent(true);
  // The put value is cleared on its own as well, since a run that did not store it leaves it
  // outside the root's tree.
  if (putValue) putValue->ClearContent(true);
}

// Prints six lines per text: for strict off and on, one line from the tokenizer run with error
// code e and consumed count c, then one from ParseText for each partial setting p. No root,
// options or put value is given, so the text is read as a plain document.
void RunDocument(const std::string& id, std::u16string_view text) {
  for (int strict = 0; strict < 2; ++strict) {
    TJsonTokenizer tokenizer;
    const TJsonRef value =
        TJsonValue::ParseWithTokenizer(tokenizer, text, strict != 0, TJsonRef(), poNone, TJsonRef(), skNull);
    std::printf("%s doc s%d e%d c%lld %s\n", id.c_str(), strict, static_cast<int>(tokenizer.ErrorCode),
                static_cast<long long>(tokenizer.Consumed), Show(value).c_str());
    for (int partial = 0; partial < 2; ++partial) {
      const TJsonRef read =
          TJsonValue::ParseText(text, strict != 0, partial != 0, TJsonRef(), poNone, TJsonRef(), skNull);
      std::printf("%s doc s%d p%d %s\n", id.c_str(), strict, partial, Show(read).c_str());
    }
  }
}

struct TPathRun {
  int Root = 0;
  int Options = 0;
  int CreateKind = 0;
  int PutValue = 0;
  bool Strict = false;
  bool Partial = true;
};

// One path run twice on fresh roots: through the engine with its error code and
// consumed count, then through ParseText in the run's partial mode.
void RunPath(const std::string& id, std::u16string_view text, const TPathRun& run) {
  const auto options = static_cast<TJsonPathOptions>(run.Options);
  const auto kind = static_cast<TJsonValueKind>(run.CreateKind);
  // head carries the settings that both runs share; partial is missing because ParseWithTokenizer
  // takes none, and the second line adds it as p.
  std::string head = id + " path " + RootNames[run.Root] + " o" + std::to_string(run.Options) + " k" +
                     std::to_string(run.CreateKind) + " v" + std::to_string(run.PutValue) + " s" +
                     std::to_string(run.Strict);
  // A third root, built just to be dumped: a tree that comes out the same is printed as =, which
  // keeps the lines short and makes changed trees stand out.
  const std::string initial = Show(MakeRoot(run.Root));
  {
    TJsonRef root = MakeRoot(run.Root);
    TJsonRef putValue = MakePutValue(run.PutValue);
    CallLog.clear();
    TJsonTokenizer tokenizer;
    TJsonRef value = TJsonValue::ParseWithTokenizer(tokenizer, text, run.Strict, root, options, putValue, kind);
    const std::string tree = Show(root);
    std::printf("%s e%d c%lld %s tree %s calls%s\n", head.c_str(), static_cast<int>(tokenizer.ErrorCode),
                static_cast<long long>(tokenizer.Consumed), Show(value).c_str(), tree == initial ? "=" : tree.c_str(),
                CallLog.c_str());
    // The result may be a node of the root's tree, so this reference is dropped before Release
    // clears that tree.
    value = TJsonRef();
    Release(root, putValue);
  }
  {
    TJsonRef root = MakeRoot(run.Root);
    TJsonRef putValue = MakePutValue(run.PutValue);
    CallLog.clear();
    TJsonRef value = TJsonValue::ParseText(text, run.Strict, run.Partial, root, options, putValue, kind);
    const std::string tree = Show(root);
    std::printf("%s p%d %s tree %s calls%s\n", head.c_str(), run.Partial, Show(value).c_str(),
                tree == initial ? "=" : tree.c_str(), CallLog.c_str());
    value = TJsonRef();
    Release(root, putValue);
  }
}

// The public path operations, each on a fresh object or array root.
void RunOperation(const std::string& id, std::u16string_view text, int operation, int rootWhich) {
  TJsonRef root = MakeRoot(rootWhich);
  // Only operations 1 and 4 use the value: 1 % 4 picks the new array and 4 % 4 the integer 7.
  TJsonRef putValue = MakePutValue(operation % 4);
  CallLog.clear();
  std::string result;
  // For the puts, operations 1, 7 and 10, result stays empty and the tree printed at the end
  // carries the outcome.
  switch (operation) {
    case 0: result = Show(root->GetAt(text)); break;
    case 1: root->PutAt(text, putValue); break;
    case 2: result = Show(root->EnsurePath(text, skArray)); break;
    case 3: result = Show(root->DeleteAt(text)); break;
    case 4: result = Show(root->CallAt(text, putValue)); break;
    case 5: result = Show(root->CallAtWithText(text, u"[1,'a']")); break;
    case 6: result = Quote(root->ExpandPlaceholders(text, u'{', u'}')); break;
    case 7: root->PutOrNullAt(text, TJsonRef()); break;
    case 8: result = Quote(root->GetTextAt(text)); break;
    case 9: result = std::to_string(root->GetIntegerAt(text)); break;
    case 10: root->PutTextAt(text, u"t"); break;
    // Here the text is the argument list of method f instead of a path. MakeRoot puts f on the
    // object root, not on the array.
    default: result = Show(root->CallAtWithText(u"f", text)); break;
  }
  std::printf("%s op%d %s %s tree %s calls%s\n", id.c_str(), operation, RootNames[rootWhich], result.c_str(),
              Show(root).c_str(), CallLog.c_str());
  Release(root, putValue);
}

// Counts the cases 0 to 10 of RunOperation plus its default, 11; a further case needs this raised
// or it is not reached.
constexpr int OperationCount = 12;

// Puts and creations at a huge index would build arrays billions long.
bool Writes(int options) { return (options & (poPutValue | poCreatePath)) != 0; }

// For a text without a huge index this makes 6 roots x 16 option sets x 4 modes = 384 path runs of
// two lines each, then 12 operations on 2 roots, 24 lines: 792 lines in all. With a huge index the
// option sets that put or create are skipped.
void RunAllPathModes(const std::string& id, std::u16string_view text) {
  const bool huge = fuzz::HasHugeIndex(text);
  for (int rootWhich = 0; rootWhich < RootCount; ++rootWhich) {
    for (int options = 0; options < 16; ++options) {
      if (huge && Writes(options)) continue;
      for (int mode = 0; mode < 4; ++mode) {
        TPathRun run;
        run.Root = rootWhich;
        run.Options = options;
        // Kind and put value are derived from the counters instead of getting loops of their own.
        // Options 5 with mode 2 gives kind 17 % 9 = 8 and put value 7 % 4 = 3. The remainders keep
        // them within 0 to 8 and 0 to 3.
        run.CreateKind = (options * 3 + mode) % 9;
        run.PutValue = (options + mode) % 4;
        run.Strict = (mode & 1) != 0;
        run.Partial = (mode & 2) != 0;
        RunPath(id, text, run);
      }
    }
  }
  for (int operation = 0; operation < OperationCount; ++operation) {
    // The five operations named here read, delete or expand and may run with a huge index; the
    // puts, the path creation and the calls are left out.
    if (huge && operation != 0 && operation != 3 && operation != 6 && operation != 8 && operation != 9) continue;
    for (int rootWhich = 0; rootWhich < 2; ++rootWhich) RunOperation(id, text, operation, rootWhich);
  }
}

std::u16string ReadFileUnits(const char* name, bool latin1) {
  std::ifstream in(name, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!latin1) return Utf8ToUtf16(bytes);
  std::u16string units;
  // The cast stops sign extension where char is signed: byte 0xE9 becomes unit 0x00E9, not 0xFFE9.
  for (char byte : bytes) units.push_back(static_cast<unsigned char>(byte));
  return units;
}

// ---- generated texts --------------------------------------------------------

using TRandom = std::mt19937_64;
using namespace std::literals;

constexpr char16_t LoneSurrogateUnits[] = {0xD800, 0};
constexpr std::u16string_view LoneSurrogate(LoneSurrogateUnits, 1);

// Takes the remainder of the raw engine output rather than a standard distribution: the sequence
// of mt19937_64 is fixed by the C++ standard, while the distributions may differ between
// libraries. bound must be above zero.
int Below(TRandom& random, int bound) { return static_cast<int>(random() % static_cast<std::uint64_t>(bound)); }

template <std::size_t N>
std::u16string_view Pick(TRandom& random, const std::u16string_view (&choices)[N]) {
  // The table's length enters each draw, so adding or removing an entry changes the texts a seed
  // gives; builds to be compared need the same tables.
  return choices[Below(random, static_cast<int>(N))];
}

const std::u16string_view Blanks[] = {u" ",    u"  ",    u"\t",    u"\n",   u"\r\n",     u"\b",     u"\f",
                                      u"    ", u"/*c*/", u"//l\n", u"/**/", u"/* a **/", u" /*x*/ "};
// Mixes well-formed and broken spellings with values at the edges: the signed 64-bit limits and
// one step past them, 1e400 and 1e-400 beyond the range of a double, and four against five
// decimals. 922337203685477.5807 is 9223372036854775807 divided by 10000.
const std::u16string_view Numbers[] = {u"0",
                                       u"-0",
                                       u"7",
                                       u"12",
                                       u"007",
                                       u"1.5",
                                       u"-2.25",
                                       u"1.1234",
                                       u"1.12345",
                                       u"3.",
                                       u"-.5",
                                       u"1e5",
                                       u"1E+2",
                                       u"1.5e-3",
                                       u"1-2",
                                       u"1.2.3",
                                       u"--1",
                                       u"-",
                                       u"1e",
                                       u"1e5.5",
                                       u"9223372036854775807",
                                       u"9223372036854775808",
                                       u"-9223372036854775808",
                                       u"-9223372036854775809",
                                       u"0.0001",
                                       u"-0.0001",
                                       u"922337203685477.5807",
                                       u"922337203685477.5808",
                                       u"123456789012345678901234567890",
                                       u"1e400",
                                       u"-1e400",
                                       u"1e-400",
                                       u"0.1",
                                       u"2.2250738585072014e-308",
                                       u"4.9e-324",
                                       u"179769313486231570000000000000000000000000000000000000000000000000",
                                       u"1E",
                                       u"1e+",
                                       u"+1",
                                       u".5",
                                       u"5.",
                                       u"00",
                                       u"-00.10",
                                       u"1.000000000000000000001",
                                       u"12345678901234567",
                                       u"0.30000000000000004",
                                       u"99999999999999999999",
                                       u"1234.56789e2"};
const std::u16string_view Words[] = {
    u"null",  u"true",     u"false",  u"nul",         u"Null",       u"nullx",  u"true_1",
    u"tru",   u"fals",     u"falsey", u"n",           u"t",          u"f",      u"N",
    u"T",     u"F",        u"abc",    u"a b",         u"\u00e9",     u"\u0100", u"\u4e2d\u6587",
    u"x.y",   u"null.",    u"trueA",  u"false\u00e9", u"true\u0100", u"nulL",   u"fAlse",
    u"a\\nb", u"q\\u0041", u"w\\x4"};
// The bare quotes end a string early when they match its opening quote, and a body ending in a
// lone backslash can escape whatever follows, the closing quote included. The sv suffix on the
// last entry keeps its zero unit, which a view made from a pointer would stop at.
const std::u16string_view StringBodies[] = {u"",
                                            u"a",
                                            u"abc def",
                                            u"\\n",
                                            u"\\u0041",
                                            u"\\u00e9",
                                            u"\\uD83D\\uDE00",
                                            u"\\u0000",
                                            u"\\x41",
                                            u"\\x4",
                                            u"\\q",
                                            u"\\\\",
                                            u"\\'",
                                            u"\\\"",
                                            u"\\/",
                                            u"\\u12G4",
                                            u"\\b\\f\\r\\t",
                                            u"\u00e9\u4e2d",
                                            u"'",
                                            u"\"",
                                            u"\t\n",
                                            u"a long run of plain text that goes past sixteen units",
                                            u"\\",
                                            u"x\\uZZZZ",
                                            u"\\x",
                                            u"\\u",
                                            u"\0"sv};
// Each entry needs at least one unit, because Mutate takes the first one by index.
const std::u16string_view Specials[] = {u"{",      u"}",      u"[",          u"]",  u",",  u":",  u"'", u"\"", u"\\",
                                        u"/",      u"*",      u"(",          u")",  u"+",  u".",  u"-", u"e",  u"\0"sv,
                                        u"\u00ff", u"\uffff", LoneSurrogate, u"//", u"/*", u"*/", u"x"};

void Append(std::u16string& out, std::u16string_view piece) { out += piece; }

void MaybeBlank(TRandom& random, std::u16string& out) {
  if (Below(random, 3) == 0) Append(out, Pick(random, Blanks));
}

void GenerateString(TRandom& random, std::u16string& out) {
  const char16_t quote = Below(random, 3) == 0 ? u'\'' : u'"';
  out += quote;
  const int pieces = Below(random, 4);
  for (int i = 0; i < pieces; ++i) Append(out, Pick(random, StringBodies));
  if (Below(random, 25) != 0) out += quote;
}

void GenerateValue(TRandom& random, std::u16string& out, int depth) {
  MaybeBlank(random, out);
  // At depth 0 the draw stops at 5, which leaves out arrays and objects and so ends the recursion.
  // With depth left, 4 of 10 draws give a container.
  const int choice = Below(random, depth > 0 ? 10 : 6);
  switch (choice) {
    case 0:
    case 1: Append(out, Pick(random, Numbers)); break;
    case 2:
    case 3: GenerateString(random, out); break;
    case 4: Append(out, Pick(random, Words)); break;
    case 5:
      if (Below(random, 4) == 0)
        Append(out, Pick(random, Specials));
      else
        Append(out, Pick(random, Numbers));
      break;
    case 6:
    case 7: {
      out += u'[';
      const int count = Below(random, 5);
      for (int i = 0; i < count; ++i) {
        if (i) out += u',';
        GenerateValue(random, out, depth - 1);
      }
      if (Below(random, 6) == 0) out += u',';
      MaybeBlank(random, out);
      if (Below(random, 30) != 0) out += u']';
      break;
    }
    default: {
      out += u'{';
      const int count = Below(random, 4);
      for (int i = 0; i < count; ++i) {
        if (i) out += u',';
        MaybeBlank(random, out);
        if (Below(random, 4) == 0)
          Append(out, Pick(random, Words));
        else
          GenerateString(random, out);
        MaybeBlank(random, out);
        if (Below(random, 30) != 0) out += u':';
        GenerateValue(random, out, depth - 1);
      }
      if (Below(random, 6) == 0) out += u',';
      MaybeBlank(random, out);
      if (Below(random, 30) != 0) out += u'}';
      break;
    }
  }
  MaybeBlank(random, out);
}

// A few edits in place: a unit dropped, a special piece put in, a unit replaced.
void Mutate(TRandom& random, std::u16string& text) {
  const int edits = 1 + Below(random, 3);
  for (int i = 0; i < edits; ++i) {
    // Drawn anew for each edit because the one before may have changed the length. An empty text
    // gives position 0, where an insertion works and the other two edits do nothing.
    const std::size_t at = text.empty() ? 0 : static_cast<std::size_t>(Below(random, static_cast<int>(text.size())));
    switch (Below(random, 3)) {
      case 0:
        if (!text.empty()) text.erase(at, 1);
        break;
      case 1: text.insert(at, Pick(random, Specials)); break;
      default:
        // Only the first unit of the piece is used, so the length stays the same: // puts in a
        // single slash.
        if (!text.empty()) text[at] = Pick(random, Specials)[0];
        break;
    }
  }
}

std::u16string GenerateDocument(TRandom& random) {
  std::u16string text;
  // One text in 20 is deeply nested, three are loose pieces in a row, and the other 16 come from
  // GenerateValue.
  const int shape = Below(random, 20);
  if (shape == 0) {
    // Near the depth limit: 30 to 33 levels of arrays or objects.
    const int depth = 30 + Below(random, 4);
    const bool objects = Below(random, 2) == 0;
    for (int i = 0; i < depth; ++i) text += objects ? u"{'k':" : u"[";
    // Half of these texts have no innermost value, which leaves [] or {'k':} at the centre. A
    // value drawn with depth 1 can add one more level.
    if (Below(random, 2)) GenerateValue(random, text, 1);
    for (int i = 0; i < depth; ++i) text += objects ? u"}" : u"]";
  } else if (shape < 4) {
    const int pieces = 1 + Below(random, 12);
    for (int i = 0; i < pieces; ++i) {
      switch (Below(random, 4)) {
        case 0: Append(text, Pick(random, Specials)); break;
        case 1: Append(text, Pick(random, Numbers)); break;
        case 2: Append(text, Pick(random, Words)); break;
        default: Append(text, Pick(random, Blanks)); break;
      }
    }
  } else {
    GenerateValue(random, text, 1 + Below(random, 4));
    if (Below(random, 3) == 0) Mutate(random, text);
    if (Below(random, 8) == 0) GenerateValue(random, text, 1);  // trailing content
  }
  return text;
}

const std::u16string_view Names[] = {u"a",      u"b",   u"c",        u"list", u"f",    u"g",     u"h",         u"s",
                                     u"t",      u"n",   u"0",        u"1",    u"x",    u"e",     u"o",         u"now",
                                     u"w",      u"nul", u"nullable", u"null", u"true", u"false", u"trueValue", u"new",
                                     u"\u00e9", u"k-1", u"a'b",      u"a\\b", u"y/z",  u"",      u"2",         u"5"};
// 2147483647 and 2147483648 lie on both sides of the largest signed 32-bit limit. Paths with them
// count as huge, so they reach the reading modes but not the puts.
const std::u16string_view Indexes[] = {
    u"0",   u"1",   u"2",          u"5",          u"-1",          u"1.5", u"'1'", u"n",    u"a.n",
    u" 1 ", u" n ", u"2147483647", u"2147483648", u"99999999999", u"",    u"f()", u"true", u"null",
    u"[0]", u"0]",  u"1,2",        u"(1)",        u"list[0][0]",  u"-0",  u"1e0", u"x"};
const std::u16string_view Arguments[] = {u"1",    u"'a'", u"n",   u"a.n", u"[1]", u"{'k':1}",  u"null", u"list[]",
                                         u"f(2)", u"",    u" 1 ", u"s",   u"-3",  u"a.b[2].c", u"1.5",  u"abc def"};
const std::u16string_view Starts[] = {u"'x'", u"\"y\"", u"null", u"true",   u"false", u"[a, b]", u"{'k':a}",
                                      u"(1)", u"(",     u"-1",   u"5",      u"0",     u"3",      u"[]",
                                      u"{}",  u"1.5",   u"-",    u"(list)", u"()"};
const std::u16string_view Junk[] = {u" ", u",", u"]", u")",  u"}", u"\0"sv, u"/*c*/", u" b",  u"..", u".",
                                    u"[", u"(", u":", u"\t", u"'", u"\"",   u"{",     u"//x", u"/",  u" ,x"};

void GenerateArguments(TRandom& random, std::u16string& out, int depth);
void GenerateStep(TRandom& random, std::u16string& out, int depth);

// One time in `oneIn` (while depth is left) a nested path, a name and one step; else a
// piece from `pieces`.
template <std::size_t N>
void NestedPathOrPiece(TRandom& random, std::u16string& out, int depth, int oneIn,
                       const std::u16string_view (&pieces)[N]) {
  // Depth is tested first, so at depth 0 no number is drawn. Each nesting passes depth - 1, and
  // from GeneratePath's 2 that allows two levels.
  if (depth > 0 && Below(random, oneIn) == 0) {
    Append(out, Pick(random, Names));
    GenerateStep(random, out, depth - 1);
  } else {
    Append(out, Pick(random, pieces));
  }
}

void GenerateStep(TRandom& random, std::u16string& out, int depth) {
  // Of nine draws three give a dotted name, two an index, and one each an empty index, an argument
  // list, a junk piece and a name stuck on without a dot.
  switch (Below(random, 9)) {
    case 0:
    case 1:
    case 2:
      out += u'.';
      Append(out, Pick(random, Names));
      break;
    case 3:
    case 4:
      out += u'[';
      NestedPathOrPiece(random, out, depth, 5, Indexes);
      if (Below(random, 15) != 0) out += u']';
      break;
    case 5: out += u"[]"; break;
    case 6: GenerateArguments(random, out, depth); break;
    case 7: Append(out, Pick(random, Junk)); break;
    default: Append(out, Pick(random, Names)); break;
  }
}

void GenerateArguments(TRandom& random, std::u16string& out, int depth) {
  out += u'(';
  const int count = Below(random, 4);
  for (int i = 0; i < count; ++i) {
    if (i) out += u',';
    NestedPathOrPiece(random, out, depth, 4, Arguments);
  }
  if (Below(random, 15) != 0) out += u')';
}

std::u16string GeneratePath(TRandom& random) {
  std::u16string text;
  const int shape = Below(random, 10);
  if (shape == 0) {
    Append(text, Pick(random, Starts));
  } else if (shape == 1) {
    text = GenerateDocument(random);
    return text;
  } else {
    Append(text, Pick(random, Names));
  }
  const int steps = Below(random, 6);
  for (int i = 0; i < steps; ++i) GenerateStep(random, text, 2);
  if (Below(random, 6) == 0) Mutate(random, text);
  return text;
}

void RunGenerated(std::uint64_t seed, long count) {
  // One stream feeds documents, paths and run settings in turn, so an extra draw anywhere shifts
  // everything after it. Two builds still agree, since no draw depends on what the engine returns.
  TRandom random(seed);
  for (long i = 0; i < count; ++i) {
    const std::u16string document = GenerateDocument(random);
    const std::string docId = "g" + std::to_string(seed) + "d" + std::to_string(i) + " " + Quote(document);
    RunDocument(docId, document);

    const std::u16string path = GeneratePath(random);
    const std::string pathId = "g" + std::to_string(seed) + "p" + std::to_string(i) + " " + Quote(path);
    const bool huge = fuzz::HasHugeIndex(path);
    // Every strict and partial mode, each with its own root, options and values.
    for (int mode = 0; mode < 4; ++mode) {
      TPathRun run;
      // The object root is taken outright in 6 of 10 draws and again in one sixth of the rest, two
      // thirds in all; the other five roots share the last third.
      run.Root = Below(random, 10) < 6 ? 0 : Below(random, RootCount);
      run.Options = Below(random, 16);
      // The writing bits are cleared after the draw, so the stream moves on by the same amount for
      // a huge index.
      if (huge) run.Options &= ~(poPutValue | poCreatePath);
      run.CreateKind = Below(random, 9);
      run.PutValue = Below(random, 4);
      run.Strict = (mode & 1) != 0;
      run.Partial = (mode & 2) != 0;
      RunPath(pathId, path, run);
    }
    int operation = Below(random, OperationCount);
    // A put, creation or call with a huge index becomes operation 0, a plain GetAt, instead of
    // being skipped, so each path still gets one operation line.
    if (huge && operation != 3 && operation != 6 && operation != 8 && operation != 9) operation = 0;
    RunOperation(pathId, path, operation, Below(random, 2));
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "files") {
    for (int i = 2; i < argc; ++i) {
      // Each file is read twice: decoded as UTF-8, and with every byte as one unit, so bytes that
      // are not valid UTF-8 still reach the reader unaltered.
      for (int latin1 = 0; latin1 < 2; ++latin1) {
        const std::u16string text = ReadFileUnits(argv[i], latin1 != 0);
        const std::string id = std::string(argv[i]) + (latin1 ? " bytes" : " utf8");
        RunDocument(id, text);
        RunAllPathModes(id, text);
      }
    }
    return 0;
  }
  if (command == "generate" && argc == 4) {
    RunGenerated(std::stoull(argv[2]), std::stol(argv[3]));
    return 0;
  }
  std::fprintf(stderr, "usage: driver files FILE... | driver generate SEED COUNT\n");
  return 2;
}
