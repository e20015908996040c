// Paths: lookups on each kind of root, the index forms and their failures, literals
// and quoted texts as paths, the create, put, delete and append forms, paths that lead
// nowhere and change nothing, the typed getters and setters, and placeholder expansion.
#include <gtest/gtest.h>

#include <string>

#include "trellis/model/JsonArray.h"
#include "trellis/model/JsonValue.h"
#include "trellis/model/MemberTable.h"
#include "trellis/model/Utf8.h"
#include "trellis/reading/Reader.h"
#include "trellis/reading/detail/Tokenizer.h"

namespace trellis {
namespace {

std::string Show(const TJsonRef& value) { return value ? Utf16ToUtf8(value->ToJsonText(false, false)) : "nil"; }

TJsonRef Doc(std::u16string_view text) {
  TJsonRef value = ParseJson(text);
  EXPECT_TRUE(value) << Utf16ToUtf8(text);
  return value;
}

constexpr char16_t Sample[] =
    u"{a:[10,20,30],n:1,s:'str',o:{b:{c:5}},'':'empty','0':'zero',nullable:1,trueValue:2,"
    u"list:[],future:[{low:3}],name:'Ann',big:2147483648}";

struct LookupCase {
  std::u16string root;
  std::u16string path;
  std::string expected;
};

TEST(PathAccess, Lookups) {
  const LookupCase cases[] = {
      {Sample, u"", R"("empty")"},  // the member with the empty name
      {Sample, u"a", "[10,20,30]"},
      {Sample, u"a b", "nil"},        // a blank ends the path: what follows is left over
      {Sample, u"a ", "[10,20,30]"},  // blanks may follow it
      {Sample, u"0", R"("zero")"},    // digits name a member of an object
      {Sample, u"name", R"("Ann")"},
      {Sample, u"a[1]", "20"},
      {Sample, u"a[ 1 ]", "20"},
      {Sample, u"a[n]", "20"},  // the index looked up from the root
      {Sample, u"a[ n ]", "nil"},
      {Sample, u"a[]", "30"},
      {Sample, u"a[-1]", "nil"},
      {Sample, u"a['1']", "nil"},
      {Sample, u"a[1.5]", "nil"},
      {Sample, u"a[5]", "nil"},
      {Sample, u"a[1", "nil"},
      {Sample, u"a[missing]", "nil"},  // an index that reads nothing is no "[]"
      {Sample, u"a[+1]", "nil"},
      {Sample, u"a[1]x", "nil"},
      {Sample, u"a[big]", "nil"},                   // above 2147483647: a bad index
      {Sample, u"a[4294967297]", "nil"},            // never wrapped to 1
      {Sample, u"a[99999999999999999999]", "nil"},  // read as a double
      {Sample, u"o.b.c", "5"},
      {Sample, u"o..b.c", "5"},
      {Sample, u".o.b.c", "5"},  // an empty name looks nothing up, at the start too
      {Sample, u".", R"("empty")"},
      {Sample, u"o.b", R"({"c":5})"},
      {Sample, u"o.x", "nil"},
      {Sample, u"o.x.y", "nil"},
      {Sample, u"s.x", "nil"},
      {Sample, u"s[0]", "nil"},
      {Sample, u"missing[0]", "nil"},
      {Sample, u"future[0].low", "3"},
      {Sample, u"future[1].low", "nil"},
      {Sample, u"future[].low", "3"},
      {Sample, u"a[0].x", "nil"},  // a number has no members
      {Sample, u"list[]", "nil"},
      {Sample, u"null", "null"},
      {Sample, u"true", "true"},
      {Sample, u"false", "false"},
      {Sample, u"nullable", "1"},
      {Sample, u"trueValue", "2"},
      {u"{'null.x':1,'null':{x:2}}", u"null.x", "1"},  // a whole literal and the unit after it start one name
      {Sample, u"'x'", R"("x")"},
      {Sample, u"[n, s]", R"([1,"str"])"},
      {Sample, u"-1", "-1"},
      {u"[5,6,7]", u"", "7"},
      {u"[5,6,7]", u"0", "5"},
      {u"[5,6,7]", u"2", "7"},
      {u"[5,6,7]", u"3", "nil"},
      {u"[5,6,7]", u"-1", "nil"},
      {u"[5,6,7]", u"2147483648", "nil"},
      {u"[5,6,7]", u"1.5", "nil"},  // element 1 has no member 5
      {u"[5,6,7]", u"1e0", "1"},    // a number that is no position is a new value
      {u"[5,6,7]", u"a", "nil"},    // no names in an array
      {u"[{k:'first'},{k:'second'}]", u"1.k", R"("second")"},
      {u"[{k:'first'},{k:'second'}]", u"1 ", R"({"k":"second"})"},
      {u"[[5,6]]", u"0[1]", "6"},
      {u"[[5,6]]", u"0[ 1 ]", "6"},  // an index is a number, not a position in the root
      {u"[[5,6]]", u"0[]", "6"},
      // comments stand where blanks may: at the end of the path, after a position
      {Sample, u"a /*c*/", "[10,20,30]"},
      {Sample, u"a //c", "[10,20,30]"},
      {Sample, u"o.b /* never closed", R"({"c":5})"},
      {Sample, u"a[1] /*c*/", "20"},
      {Sample, u"a[1]//c", "20"},
      {Sample, u"a[ 1 /*c*/ ]", "20"},
      {Sample, u"/*c*/ a[1]", "20"},
      {Sample, u"a /*c*/ b", "nil"},
      {u"{'a/*c*/':1}", u"a/*c*/", "1"},  // no blank before it: part of the name
      {u"[10,20,[5,6]]", u"1/**/", "20"},
      {u"[10,20,[5,6]]", u"1//c", "20"},
      {u"[10,20,[5,6]]", u"1 /**/", "20"},
      {u"[10,20,[5,6]]", u"1/**/.x", "nil"},  // as 1 .x: the comment ended the path
      {u"[10,20,[5,6]]", u"1/x", "nil"},
      // integers in a literal that starts the path are positions in an array root
      {u"[10,20,30]", u"[0, 2]", "[10,30]"},
      {u"[10,20,30]", u"{a: 1}", R"({"a":20})"},
      {u"[10,20,30]", u"[[1], {b: [2 /*c*/]}]", R"([[20],{"b":[30]}])"},
      {u"[10,20,30]", u"[5]", "[null]"},  // an absent element
      {u"[10,20,30]", u"[-1]", "nil"},
      {u"[10,20,30]", u"['0', 1e0]", R"(["0",1])"},  // texts and numbers that are no positions
      {u"[[5,6]]", u"[0[1], 0[ 1 ]]", "[6,6]"},      // an index holds a plain number
      {Sample, u"[0, 1]", "[0,1]"},                  // not on an object root
      {u"'str'", u"a", "nil"},
      {u"12", u"a.b", "nil"},
      {u"true", u"a", "nil"},
      {u"null", u"a[0]", "nil"},
  };
  for (const auto& c : cases) {
    const TJsonRef root = Doc(c.root);
    EXPECT_EQ(Show(root->GetAt(c.path)), c.expected) << Utf16ToUtf8(c.root) << " at " << Utf16ToUtf8(c.path);
  }
}

// GetAt walks plain paths (names and positions) without the reader, and hands every
// other path to it: each path here, plain, nearly plain or not, must give the very
// value the reader itself finds, on an object root and on an array root.
TEST(PathAccess, PlainPathsFindWhatTheReaderFinds) {
  const std::u16string_view objectPaths[] = {u"a",
                                             u"a[0]",
                                             u"a[2]",
                                             u"a[3]",
                                             u"a[007]",
                                             u"a[2147483647]",
                                             u"a[2147483648]",
                                             u"a[99999999999]",
                                             u"o.b.c",
                                             u"o.b.c.d",
                                             u"o.b[0]",
                                             u"o.b.",
                                             u"o.",
                                             u"o..b",
                                             u".o",
                                             u"o[0]",
                                             u"o(",
                                             u"o.b c",
                                             u"o.b ",
                                             u" o",
                                             u"/*x*/o",
                                             u"o/b",
                                             u"o.b/c",
                                             u"o.'b",
                                             u"'o",
                                             u"-o",
                                             u"-1",
                                             u"0",
                                             u"01",
                                             u"0.5",
                                             u"\u00e9t\u00e9",
                                             u"\u00e9t\u00e9.x",
                                             u"k-1",
                                             u"$x",
                                             u"null",
                                             u"nullable",
                                             u"null.x",
                                             u"nul",
                                             u"truex",
                                             u"t",
                                             u"f.null",
                                             u"f[0].low",
                                             u"f[0].low.x",
                                             u"f[1].low",
                                             u"f[0][0]",
                                             u"f[0]x",
                                             u"f[0] ",
                                             u"f[0]/**/",
                                             u"f[0].",
                                             u"f[]",
                                             u"f[ 0]",
                                             u"f[0 ]",
                                             u"f[-0]",
                                             u"f[+0]",
                                             u"f[0",
                                             u"f[",
                                             u"f[0]]",
                                             u"a.b",
                                             u"s.x",
                                             u"s[0]",
                                             u"missing.x",
                                             u"missing[0]",
                                             u"m[0][1]",
                                             u"m[0][1].x"};
  // A zero unit ends the text.
  const std::u16string_view objectPathsWithZero[] = {{u"a[1]\0x", 6}, {u"a\0.b", 4}, {u"o\0", 2}, {u"\0o", 2}};
  const std::u16string_view arrayPaths[] = {u"0",       u"1",      u"3",    u"0.k", u"0.k.x", u"1[0]",
                                            u"1[1]",    u"2.k",    u"0[0]", u"1.k", u"00",    u"0 ",
                                            u"0x",      u"0.",     u"0..k", u"a",   u"-0",    u"2147483648",
                                            u"1[0][0]", u"1[0].x", u"",     u"[0]", u"0[0]",  {u"0\0x", 3}};
  const TJsonRef object =
      Doc(u"{a:[10,20,30],o:{b:{c:5}},'0':'zero','01':'one','0':{'5':'half'},'\u00e9t\u00e9':{x:1},'k-1':2,'$x':3,"
          u"nullable:1,'null.x':4,truex:5,t:6,f:[{low:3,'null':7}],s:'str',m:[[5,{x:9}]],\"'b\":0,'o/b':8}");
  const TJsonRef array = Doc(u"[{k:'first'},[[1],{x:2}],{k:null}]");
  const auto check = [](const TJsonRef& root, std::u16string_view path) {
    const TJsonRef byReader = TJsonValue::ParseText(path, false, true, root, poNone, TJsonRef(), skNull);
    const TJsonRef byGetAt = root->GetAt(path);
    EXPECT_EQ(Show(byGetAt), Show(byReader)) << Utf16ToUtf8(path);
    // A value of the tree is handed out itself; only a path that spells a value makes one.
    if (byReader && TJsonValue::Of(byReader)->RefCount() > 1) {
      EXPECT_EQ(byGetAt, byReader) << Utf16ToUtf8(path);
    }
  };
  for (const std::u16string_view path : objectPaths) check(object, path);
  for (const std::u16string_view path : objectPathsWithZero) check(object, path);
  for (const std::u16string_view path : arrayPaths) check(array, path);
  // A name on any other root leads nowhere, as the reader has it.
  for (const std::u16string_view path : {u"a", u"0"}) check(Doc(u"'str'"), path);
}

struct PathErrorCase {
  std::u16string root;
  std::u16string path;
  TJsonParseError expected;
};

TEST(PathAccess, ErrorCodesOfTheRun) {
  const PathErrorCase cases[] = {
      {Sample, u"o.b.c", peNone},
      {Sample, u"o.x.y", pePathNotObject},
      {Sample, u"s.x", pePathNotObject},
      {Sample, u"future[1].low", pePathNotObject},
      {Sample, u"s[0]", pePathNotArray},
      {Sample, u"missing[0]", pePathNotArray},
      {Sample, u"a[1", pePathNotArray},
      {Sample, u"a[missing]", peBadIndex},
      {Sample, u"a b", pePathLeftover},
      {Sample, u"'x' y", pePathLeftover},
      {u"[5,6,7]", u"a", pePathNotObject},
      {Sample, u"a[ n ]", pePathNotArray},
      {Sample, u"s(1)", pePathNotMethod},
      {Sample, u"a[-1]", peBadIndex},
      {Sample, u"a['1']", peBadIndex},
      {Sample, u"a[1.5]", peBadIndex},
      {Sample, u"a[big]", peBadIndex},
      {u"[5,6,7]", u"-1", peBadIndex},
      {u"[5,6,7]", u"2147483648", peBadIndex},
      {u"'str'", u"a", peUnexpectedEnd},  // a scalar has no elements
      {Sample, u"a" + std::u16string(40, u'['), peTooDeep},
  };
  for (const auto& c : cases) {
    const TJsonRef root = Doc(c.root);
    TJsonTokenizer tokenizer;
    TJsonValue::ParseWithTokenizer(tokenizer, c.path, false, root, poNone, TJsonRef(), skNull);
    EXPECT_EQ(tokenizer.ErrorCode, c.expected) << Utf16ToUtf8(c.root) << " at " << Utf16ToUtf8(c.path);
  }
}

// How a write changes a document: the document after the operation, and the
// operation's own result where it has one.
struct WriteCase {
  std::u16string root;
  enum { Put, Ensure, Delete, PutOrNull } operation;
  std::u16string path;
  std::string after;
  std::string result;  // Ensure and Delete only
};

TEST(PathAccess, Writes) {
  const TJsonRef one = NewInteger(1);
  const WriteCase cases[] = {
      {u"{}", WriteCase::Put, u"a.b.c", R"({"a":{"b":{"c":1}}})", ""},
      {u"{}", WriteCase::Ensure, u"a.b.c", R"({"a":{"b":{"c":null}}})", "null"},
      {u"{}", WriteCase::Put, u"list[]", R"({"list":[1]})", ""},
      {u"{list:[0]}", WriteCase::Put, u"list[]", R"({"list":[0,1]})", ""},
      {u"{a:[]}", WriteCase::Put, u"a[]", R"({"a":[1]})", ""},
      {u"{}", WriteCase::Put, u"list[].x", R"({"list":[{"x":1}]})", ""},
      {u"{}", WriteCase::Put, u"a.b[x]", R"({"a":{"b":[]}})", ""},  // the containers of the steps before a failing one
      {u"{}", WriteCase::Put, u"l[2147483647]", R"({"l":[]})", ""},
      {u"{}", WriteCase::Put, u"l[x]", R"({"l":[]})", ""},
      {u"{}", WriteCase::PutOrNull, u"l[missing]", R"({"l":[]})", ""},
      {u"{}", WriteCase::Put, u"m[][]", R"({"m":[[1]]})", ""},
      {u"{a:[0,0]}", WriteCase::Put, u"a[1]", R"({"a":[0,1]})", ""},
      {u"{a:2}", WriteCase::Put, u"a ", R"({"a":1})", ""},
      {u"{}", WriteCase::Ensure, u"a[0]", R"({"a":[]})", "nil"},  // no element 0 is made; the array stays
      {u"{a:[]}", WriteCase::Ensure, u"a[0]", R"({"a":[]})", "nil"},
      {u"{a:1}", WriteCase::Delete, u"missing", R"({"a":1})", "nil"},
      {u"{a:[1,2]}", WriteCase::Delete, u"a[]", R"({"a":[1,2]})", "2"},
      {u"{a:{b:1}}", WriteCase::Delete, u"a.b", R"({"a":{}})", "1"},
      {u"{list:[1,2,3]}", WriteCase::Delete, u"list[1]", R"({"list":[1,3]})", "2"},
      {u"{list:[1,2,3]}", WriteCase::Delete, u"list[7]", R"({"list":[1,2,3]})", "nil"},
      {u"{i:[0],a:[5,6]}", WriteCase::Delete, u"a[i[0]]", R"({"i":[0],"a":[6]})", "5"},
      {u"[1,2]", WriteCase::Put, u"2", "[1,2,1]", ""},
      {u"[1,2]", WriteCase::Delete, u"0", "[2]", "1"},
      {u"[{k:0},{k:2}]", WriteCase::Put, u"1.k", R"([{"k":0},{"k":1}])", ""},
      {u"[{k:0}]", WriteCase::Put, u"2.k", R"([{"k":0},null,{"k":1}])", ""},
      {u"[[5,6]]", WriteCase::Delete, u"0[1]", "[[5]]", "6"},
      {u"[[5,6]]", WriteCase::Ensure, u"0[0]", "[[5,6]]", "5"},
      {u"{}", WriteCase::PutOrNull, u"x", R"({"x":1})", ""},
      {u"{a:{b:0}}", WriteCase::Put, u".a.b", R"({"a":{"b":1}})", ""},  // .a.b is a.b for every operation
      {u"{}", WriteCase::Ensure, u".a.b", R"({"a":{"b":null}})", "null"},
      {u"{a:{b:0}}", WriteCase::Delete, u".a.b", R"({"a":{}})", "0"},
      {u"{a:0}", WriteCase::Put, u"a /*c*/", R"({"a":1})", ""},
      {u"{a:[0,0]}", WriteCase::Put, u"a[1] //c", R"({"a":[0,1]})", ""},
      {u"[10,20,[5,6]]", WriteCase::Put, u"1/**/", "[10,1,[5,6]]", ""},
      {u"[10,20,[5,6]]", WriteCase::Delete, u"1//c", "[10,[5,6]]", "20"},
      {u"[10,20,30]", WriteCase::Put, u"[0, 2]", "[10,20,30]", ""},  // a literal's positions are read only
      {u"[10,20,30]", WriteCase::Delete, u"[0, 2]", "[10,20,30]", "[10,30]"},
      {u"{a:1,b:2}", WriteCase::Put, u"[a, b]", R"({"b":2,"a":1})", ""},  // a new array holds no put
      {u"{a:1,b:2}", WriteCase::Delete, u"[a, b]", R"({"b":2,"a":1})", "[1,2]"},
  };
  for (const auto& c : cases) {
    const TJsonRef root = Doc(c.root);
    std::string result;
    switch (c.operation) {
      case WriteCase::Put: root->PutAt(c.path, one); break;
      case WriteCase::Ensure: result = Show(root->EnsurePath(c.path, skNull)); break;
      case WriteCase::Delete: result = Show(root->DeleteAt(c.path)); break;
      case WriteCase::PutOrNull: root->PutOrNullAt(c.path, one); break;
    }
    EXPECT_EQ(Show(root), c.after) << Utf16ToUtf8(c.root) << " at " << Utf16ToUtf8(c.path);
    EXPECT_EQ(result, c.result) << Utf16ToUtf8(c.root) << " at " << Utf16ToUtf8(c.path);
  }
}

void LeaveNothing(const TJsonRef&, const TJsonRef&, TJsonRef&) {}

// Paths that lead nowhere without a container to make on the way, and paths whose
// text does not read to its end: every operation answers absent and leaves the
// document as it was, to the letter of its text, whatever it made or found on the way.
TEST(PathAccess, PathsThatLeadNowhereChangeNothing) {
  constexpr char16_t Object[] = u"{s:\"root's s\",sub:{s:\"sub's s\"},list:[10,20,30],l:[1],first:1,'':'keep'}";
  constexpr char16_t Array[] = u"[{k:'first'},[5,6]]";
  const struct {
    const char16_t* root;
    std::u16string path;
  } cases[] = {
      // after a call that leaves nothing
      {Object, u"sub.none()"},
      {Object, u"sub.none().s"},
      {Object, u"sub.none().newmember"},
      {Object, u"sub.none()[0]"},
      // indexes that read nothing
      {Object, u"list[missing]"},
      {Object, u"list[+1]"},
      {Object, u"list[missing].x"},
      {Object, u"l[x]"},
      // a position no list can have
      {Object, u"l[2147483647]"},
      // brackets left open: nothing under the empty name either
      {Object, u"l["},
      {Object, u"["},
      {Object, u"a["},
      {Object, u"0["},
      {Object, u"00[["},
      {Object, u"fresh.er[0"},
      {Object, u"fresh[0 1]"},
      {Object, u"fresh[l[0]"},
      {Object, u"fresh[sub.none(1]"},
      // content after the path
      {Object, u"s x"},
      {Object, u"first name"},
      {Object, u"sub.s x"},
      {Object, u"fresh x"},
      {Object, u"list[0] x"},
      {Object, u"list[1]x"},
      {Object, u"list[]x"},
      {Object, u"fresh[0]x"},
      {Object, u"fresh.a x"},
      {Object, u"fresh.er[0].est x"},
      {Object, u"fresh.er /*c*/ x"},
      // steps the values met cannot take
      {Object, u"s.x"},
      {Object, u"s[0]"},
      // on an array root
      {Array, u"0.k.y"},
      {Array, u"1.x"},
      {Array, u"1[1.5]"},
      {Array, u"name"},
      {Array, u"name.x"},
      {Array, u"0 x"},
      {Array, u"-1"},
      {Array, u"2147483648.k"},
      {Array, u"1[missing]"},
      {Array, u"5.k[x]"},
  };
  const TJsonRef value = NewInteger(7);
  for (const auto& c : cases) {
    for (int operation = 0; operation < 5; ++operation) {
      const TJsonRef root = Doc(c.root);
      root->PutMethodAt(u"sub.none", LeaveNothing);
      const std::string before = Show(root);
      TJsonRef result;
      switch (operation) {
        case 0: result = root->GetAt(c.path); break;
        case 1: root->PutAt(c.path, value); break;
        case 2: root->PutOrNullAt(c.path, value); break;
        case 3: result = root->DeleteAt(c.path); break;
        default: result = root->EnsurePath(c.path, skObject); break;
      }
      EXPECT_FALSE(result) << Utf16ToUtf8(c.path) << " " << operation;
      EXPECT_EQ(Show(root), before) << Utf16ToUtf8(c.path) << " " << operation;
    }
  }
}

// A put or an ensure whose path reads to its end keeps the containers its own steps
// made when a later step fails; an index or argument value is read, never made. Gets
// and deletes of the same paths find nothing and change nothing.
TEST(PathAccess, FailedWritesKeepTheContainersOfTheirOwnSteps) {
  constexpr char16_t Object[] = u"{list:[10,20,30],s:'str',f:'not a method'}";
  const struct {
    std::u16string path;
    std::string after;  // after a put, a put of null and an ensure
  } cases[] = {
      {u"a.b[x]", R"({"s":"str","f":"not a method","a":{"b":[]},"list":[10,20,30]})"},
      {u"l[2147483647]", R"({"s":"str","l":[],"f":"not a method","list":[10,20,30]})"},
      {u"l[missing]", R"({"s":"str","l":[],"f":"not a method","list":[10,20,30]})"},
      {u"fresh.er[0].est[2147483647]",
       R"({"s":"str","f":"not a method","fresh":{"er":[{"est":[]}]},"list":[10,20,30]})"},
      {u"fresh.a[1.5]", R"({"s":"str","f":"not a method","fresh":{"a":[]},"list":[10,20,30]})"},
      {u"list[5][x]", R"({"s":"str","f":"not a method","list":[10,20,30,null,null,[]]})"},
      {u"fresh.s[s.x]", R"({"s":"str","f":"not a method","fresh":{"s":[]},"list":[10,20,30]})"},
      {u"fresh.f().x", R"({"s":"str","f":"not a method","fresh":{},"list":[10,20,30]})"},
      {u"fresh.a[s]", R"({"s":"str","f":"not a method","fresh":{"a":[]},"list":[10,20,30]})"},
  };
  const TJsonRef value = NewInteger(7);
  for (const auto& c : cases) {
    for (int operation = 0; operation < 5; ++operation) {
      const TJsonRef root = Doc(Object);
      const std::string before = Show(root);
      TJsonRef result;
      switch (operation) {
        case 0: result = root->GetAt(c.path); break;
        case 1: result = root->DeleteAt(c.path); break;
        case 2: root->PutAt(c.path, value); break;
        case 3: root->PutOrNullAt(c.path, value); break;
        default: result = root->EnsurePath(c.path, skObject); break;
      }
      EXPECT_FALSE(result) << Utf16ToUtf8(c.path) << " " << operation;
      EXPECT_EQ(Show(root), operation < 2 ? before : c.after) << Utf16ToUtf8(c.path) << " " << operation;
    }
  }
}

// An index of up to nine digits closed at once by "]" is read in place; with a blank
// before it, a level reads it. Each operation gives the same result and tree both ways.
TEST(PathAccess, IndexesReadInPlaceAgreeWithIndexesReadByALevel) {
  const std::u16string paths[] = {
      u"a[1]",    u"a[01]", u"a[000000002]", u"a[0000000002]", u"a[3]",   u"a[12]",  u"f[0].low",
      u"f[0][1]", u"f[1].x.y", u"a[1][0]",   u"m[0]",          u"a[1]x", u"a[1].b", u"a[1]()",
  };
  const TJsonRef one = NewInteger(1);
  for (const std::u16string& inPlace : paths) {
    std::u16string byLevel = inPlace;
    byLevel.insert(byLevel.find(u'[') + 1, u" ");
    const auto outcome = [&one](const std::u16string& path, int operation) {
      const TJsonRef root = Doc(u"{a:[10,20,30],f:[{low:3}],m:[[5]]}");
      std::string result;
      switch (operation) {
        case 0: result = Show(root->GetAt(path)); break;
        case 1: root->PutAt(path, one); break;
        case 2: result = Show(root->EnsurePath(path, skObject)); break;
        default: result = Show(root->DeleteAt(path)); break;
      }
      return result + " " + Show(root);
    };
    for (int operation = 0; operation < 4; ++operation)
      EXPECT_EQ(outcome(inPlace, operation), outcome(byLevel, operation)) << Utf16ToUtf8(inPlace) << " " << operation;
  }
}

TEST(PathAccess, PutSharesTheValueAndAcceptsAbsent) {
  const TJsonRef root = Doc(u"{}");
  const TJsonRef value = NewObject();
  root->PutAt(u"v", value);
  EXPECT_EQ(root->GetAt(u"v"), value);  // the tree holds the caller's value, not a copy
  root->PutAt(u"gone", TJsonRef());     // absent reaches the member table as it is
  EXPECT_EQ(root->ToTable()->EntryCount(), 2);
  EXPECT_FALSE(root->GetAt(u"gone"));
  root->PutOrNullAt(u"z", TJsonRef());
  EXPECT_EQ(Show(root->GetAt(u"z")), "null");
}

TEST(PathAccess, EnsurePathMakesTheCreateKind) {
  const TJsonRef root = Doc(u"{}");
  const TJsonRef made = root->EnsurePath(u"a.b.c", skArray);
  ASSERT_TRUE(made);
  EXPECT_EQ(made->GetKind(), skArray);
  EXPECT_EQ(Show(root), R"({"a":{"b":{"c":[]}}})");
  EXPECT_EQ(root->EnsurePath(u"a.b.c", skObject), made);  // an existing member is kept
}

TEST(PathAccess, MissingIndexedElementsAreCreatedAtTheirPosition) {
  const TJsonRef root = Doc(u"{a:[]}");
  root->PutIntegerAt(u"a[5][0]", 7);
  root->PutIntegerAt(u"a[3].b", 8);
  EXPECT_EQ(root->GetArrayAt(u"a")->ElementCount(), 6);
  EXPECT_EQ(root->GetIntegerAt(u"a[5][0]"), 7);
  EXPECT_EQ(root->GetIntegerAt(u"a[3].b"), 8);
  EXPECT_FALSE(root->GetAt(u"a[0]"));
  root->PutIntegerAt(u"a[2147483648]", 1);  // a bad index stores nothing
  EXPECT_EQ(root->GetArrayAt(u"a")->ElementCount(), 6);
}

TEST(PathAccess, TypedGettersAndSetters) {
  const TJsonRef root = Doc(u"{}");
  root->PutBooleanAt(u"b", true);
  root->PutIntegerAt(u"i", -42);
  root->PutDoubleAt(u"d", 0.25);
  root->PutCurrencyAt(u"c", {15000});
  root->PutTextAt(u"t", u"x\u00e9");
  EXPECT_TRUE(root->GetBooleanAt(u"b"));
  EXPECT_EQ(root->GetIntegerAt(u"i"), -42);
  EXPECT_EQ(root->GetDoubleAt(u"d"), 0.25);
  EXPECT_EQ(root->GetAt(u"d")->GetKind(), skDouble);
  EXPECT_EQ(root->GetCurrencyAt(u"c"), TJsonCurrency{15000});
  EXPECT_EQ(root->GetAt(u"c")->GetKind(), skCurrency);
  EXPECT_EQ(root->GetTextAt(u"t"), u"x\u00e9");
  EXPECT_EQ(root->GetTextAt(u"i"), u"-42");
  // Missing paths give the kind's zero value.
  EXPECT_FALSE(root->GetBooleanAt(u"missing"));
  EXPECT_EQ(root->GetIntegerAt(u"missing"), 0);
  EXPECT_EQ(root->GetDoubleAt(u"missing"), 0.0);
  EXPECT_EQ(root->GetCurrencyAt(u"missing"), TJsonCurrency{});
  EXPECT_EQ(root->GetTextAt(u"missing"), u"");
  EXPECT_EQ(Show(root->GetOrNullAt(u"missing")), "null");
  EXPECT_EQ(root->GetOrNullAt(u"i"), root->GetAt(u"i"));
}

TEST(PathAccess, GetArrayAtLendsOnlyListsThatTheTreeHolds) {
  const TJsonRef root = Doc(Sample);
  ASSERT_NE(root->GetArrayAt(u"a"), nullptr);
  EXPECT_EQ(root->GetArrayAt(u"a")->ElementCount(), 3);
  EXPECT_EQ(root->GetArrayAt(u"s"), nullptr);
  EXPECT_EQ(root->GetArrayAt(u"missing"), nullptr);
  EXPECT_EQ(root->GetArrayAt(u"[n]"), nullptr);  // a new array would die with the result
}

struct ExpandCase {
  std::u16string text;
  char16_t opening;
  char16_t closing;
  std::u16string expected;
};

TEST(PathAccess, ExpandPlaceholders) {
  const ExpandCase cases[] = {
      {u"Hi {name}, {n} new", u'{', u'}', u"Hi Ann, 1 new"},
      {u"x{a", u'{', u'}', u"x"},
      {u"no markers", u'{', u'}', u"no markers"},
      {u"{missing}", u'{', u'}', u""},
      {u"{o.b}", u'{', u'}', u"{\"c\":5}"},
      {u"|name| and |n|!", u'|', u'|', u"Ann and 1!"},
      {u"{}{a[1]}", u'{', u'}', u"empty20"},
      {u"", u'{', u'}', u""},
  };
  const TJsonRef root = Doc(Sample);
  for (const auto& c : cases)
    EXPECT_EQ(root->ExpandPlaceholders(c.text, c.opening, c.closing), c.expected) << Utf16ToUtf8(c.text);
}

}  // namespace
}  // namespace trellis
