// Method values through paths: the owner and parameters a procedure receives, the
// argument forms of the call syntax, chained calls, the final call of CallAt, the
// refused put through a call, and the failures of calls on other values.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "trellis/model/JsonArray.h"
#include "trellis/model/JsonValue.h"
#include "trellis/model/MemberTable.h"
#include "trellis/model/Utf8.h"
#include "trellis/reading/Reader.h"

namespace trellis {
namespace {

std::string Show(const TJsonRef& value) { return value ? Utf16ToUtf8(value->ToJsonText(false, false)) : "nil"; }

// What the last call of a recording procedure saw.
struct CallRecord {
  int Calls = 0;
  TJsonRef Owner;
  TJsonRef Params;
};
CallRecord Record;

// Leaves its parameters as the result.
void Echo(const TJsonRef& owner, const TJsonRef& params, TJsonRef& result) {
  ++Record.Calls;
  Record.Owner = owner;
  Record.Params = params;
  result = params;
}
void LeaveNothing(const TJsonRef&, const TJsonRef&, TJsonRef&) { ++Record.Calls; }
void Throw(const TJsonRef&, const TJsonRef&, TJsonRef&) { throw std::runtime_error("from the procedure"); }
void MakeEcho(const TJsonRef&, const TJsonRef&, TJsonRef& result) { result = NewMethod(Echo); }
void MakeRecord(const TJsonRef&, const TJsonRef&, TJsonRef& result) { result = ParseJson(u"{name:'Ann'}"); }
void MakeList(const TJsonRef&, const TJsonRef&, TJsonRef& result) { result = ParseJson(u"[7,8]"); }

// Hands out one object kept by the test, so that writes into the result can be seen.
TJsonRef Kept;
void GiveKept(const TJsonRef&, const TJsonRef&, TJsonRef& result) {
  ++Record.Calls;
  result = Kept;
}

class MethodCalls : public ::testing::Test {
 protected:
  void SetUp() override {
    Record = {};
    Kept = NewObject();
    Root = ParseJson(u"{x:3,s:'str',list:[0]}");
    Root->PutMethodAt(u"f", Echo);
    Root->PutMethodAt(u"none", LeaveNothing);
    Root->PutMethodAt(u"maker", MakeEcho);
    Root->PutMethodAt(u"record", MakeRecord);
    Root->PutMethodAt(u"items", MakeList);
    Root->PutMethodAt(u"kept", GiveKept);
    Root->PutMethodAt(u"list[0]", Echo);
  }
  void TearDown() override {
    Record = {};
    Kept = nullptr;
  }
  TJsonRef Root;
};

struct CallCase {
  std::u16string path;
  std::string result;
  std::string params;  // what the procedure received, "-" when it was not called
};

TEST_F(MethodCalls, CallSyntax) {
  const CallCase cases[] = {
      {u"f()", "[]", "[]"},
      {u"f(1)", "1", "1"},
      {u"f(1, 'a')", R"([1,"a"])", R"([1,"a"])"},
      {u"f([1])", "[1]", "[1]"},
      {u"f(x)", "3", "3"},  // arguments are looked up from the root
      {u"f( 1 , 2 )", "[1,2]", "[1,2]"},
      {u"list[0](x)", "3", "3"},
      {u"maker(1)(2)", "2", "2"},  // the result of a call can be called
      {u"record().name", R"("Ann")", "-"},
      {u"items()[0]", "7", "-"},
      {u"none()", "nil", "-"},
      {u"none().s", "nil", "-"},  // a call that leaves nothing leads nowhere, not back to the root
      {u"none()[0]", "nil", "-"},
      {u"none()(1)", "nil", "-"},
      {u"items().x", "nil", "-"},  // names are looked up in objects only
      {u"s(1)", "nil", "-"},
      {u"missing(1)", "nil", "-"},
      {u"f(1 2)", "nil", "-"},
      {u"f.x", "nil", "-"},
      {u"f[0]", "nil", "-"},
  };
  for (const auto& c : cases) {
    Record = {};
    EXPECT_EQ(Show(Root->GetAt(c.path)), c.result) << Utf16ToUtf8(c.path);
    if (c.params != "-") {
      EXPECT_EQ(Show(Record.Params), c.params) << Utf16ToUtf8(c.path);
    }
  }
}

TEST_F(MethodCalls, OwnerIsTheContainerOfTheMethod) {
  Root->GetAt(u"f(1)");
  EXPECT_EQ(Record.Owner, Root);
  Root->GetAt(u"list[0](1)");
  EXPECT_EQ(Record.Owner, Root->GetAt(u"list"));
  const TJsonRef params = NewString(u"p");
  EXPECT_EQ(Root->CallAt(u"f", params), params);
  EXPECT_EQ(Record.Owner, Root);
  EXPECT_EQ(Record.Params, params);
}

TEST_F(MethodCalls, CallAtOnOtherValues) {
  EXPECT_EQ(Show(Root->CallAt(u"s", TJsonRef())), R"("str")");
  EXPECT_FALSE(Root->CallAt(u"missing", TJsonRef()));
  EXPECT_EQ(Record.Calls, 0);
  EXPECT_FALSE(Root->CallAt(u"none", NewInteger(1)));
  EXPECT_EQ(Record.Calls, 1);
}

TEST_F(MethodCalls, CallAtWithTextReadsTheParameters) {
  EXPECT_EQ(Show(Root->CallAtWithText(u"f", u"[1,2]")), "[1,2]");
  EXPECT_EQ(Record.Owner, Root);
  EXPECT_FALSE(Root->CallAtWithText(u"f", u"'unclosed"));  // unreadable parameters arrive absent
  EXPECT_EQ(Record.Calls, 2);
  EXPECT_FALSE(Record.Params);
}

TEST_F(MethodCalls, MethodsAreStoredAndFoundAgain) {
  EXPECT_EQ(Root->GetMethodAt(u"f"), &Echo);
  EXPECT_EQ(Root->GetMethodAt(u"s"), nullptr);
  EXPECT_EQ(Root->GetMethodAt(u"missing"), nullptr);
  const TJsonRef method = Root->GetAt(u"f");  // the method value itself, not called
  ASSERT_TRUE(method);
  EXPECT_EQ(method->GetKind(), skMethod);
  Root->PutMethodAt(u"deep.er", LeaveNothing);
  EXPECT_EQ(Root->GetMethodAt(u"deep.er"), &LeaveNothing);
  EXPECT_EQ(Record.Calls, 0);
}

TEST_F(MethodCalls, NoPutThroughACall) {
  const std::u16string refused[] = {u"kept()", u"kept(1)", u"kept(1,2)"};
  for (const auto& path : refused) {
    Root->PutAt(path, NewInteger(5));
    EXPECT_EQ(Record.Calls, 0) << Utf16ToUtf8(path);
  }
  EXPECT_EQ(Root->GetMethodAt(u"kept"), &GiveKept);  // nothing stored either
  Root->PutAt(u"kept(1,2).x", NewInteger(5));
  EXPECT_EQ(Record.Calls, 1);
  EXPECT_EQ(Show(Kept), R"({"x":5})");
}

// A failure raised by a procedure leaves the path operation; the containers the put
// made on its way before the call stay, as they do when any later step fails.
TEST_F(MethodCalls, AFailureInAProcedureKeepsWhatThePutMadeBefore) {
  Root->PutMethodAt(u"boom", Throw);
  EXPECT_THROW(Root->PutAt(u"fresh.list[boom()]", NewInteger(1)), std::runtime_error);
  EXPECT_THROW(Root->PutAt(u"list[3].x[boom()]", NewInteger(1)), std::runtime_error);
  EXPECT_EQ(Show(Root->GetAt(u"fresh")), R"({"list":[]})");
  EXPECT_EQ(Show(Root->GetAt(u"list[3]")), R"({"x":[]})");
  EXPECT_EQ(Root->GetArrayAt(u"list")->ElementCount(), 4);
}

TEST(MethodRoot, PositionInAnArrayRootIsCalledWithTheArrayAsOwner) {
  Record = {};
  const TJsonRef root = ParseJson(u"[1]");
  root->PutAt(u"1", NewMethod(Echo));
  EXPECT_EQ(Show(root->CallAt(u"1", NewInteger(4))), "4");
  EXPECT_EQ(Record.Owner, root);
  EXPECT_EQ(Show(root->GetAt(u"1(0)")), "0");  // an argument holds a plain number, not a position
  Record = {};
}

TEST(MethodRoot, ParenthesisCallsTheRoot) {
  Record = {};
  const TJsonRef root = NewMethod(Echo);
  EXPECT_EQ(Show(root->GetAt(u"(5)")), "5");
  EXPECT_EQ(Record.Calls, 1);
  EXPECT_FALSE(Record.Owner);
  EXPECT_EQ(Show(root->GetAt(u"(1,2)")), "[1,2]");
  Record = {};
}

}  // namespace
}  // namespace trellis
