// Document arenas: a parsed tree's chunks go back at once when nothing else holds a
// value of it, and stay exactly as long as a value of it lives on elsewhere (held
// from outside, stored into another tree, released on other threads), also after the
// tree was changed. Chunks in use are the arenas' own count (TArena::ChunksInUse).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "trellis/model/detail/Arena.h"
#include "trellis/trellis.h"

namespace trellis {
namespace {

using detail::TArena;

// An object of `copies` members, each an object with a string, an array and numbers,
// large enough to fill several chunks when `copies` is in the thousands.
std::u16string Document(int copies) {
  std::u16string text = u"{";
  for (int copy = 0; copy < copies; ++copy) {
    if (copy != 0) text += u",";
    const std::u16string number = Utf8ToUtf16(std::to_string(copy));
    text += u"\"m" + number + u"\":{\"name\":\"a name long enough for a buffer " + number +
            u"\",\"list\":[1,2.5,true,null,\"x\"],\"n\":" + number + u"}";
  }
  return text + u"}";
}

std::u16string Written(const TJsonRef& value) { return value->ToJsonText(false, false); }

// Member `copy` of the document as written, read apart (in the pool's blocks).
std::u16string MemberText(int copy) {
  const std::u16string number = Utf8ToUtf16(std::to_string(copy));
  const TJsonRef member = NewObject();
  member->PutAt(u"name", NewString(u"a name long enough for a buffer " + number));
  member->PutAt(u"list", ParseJson(u"[1,2.5,true,null,\"x\"]"));
  member->PutIntegerAt(u"n", copy);
  return Written(member);
}

class ArenaTest : public testing::Test {
 protected:
  void SetUp() override { Before = TArena::ChunksInUse(); }
  std::size_t Held() const { return TArena::ChunksInUse() - Before; }
  std::size_t Before = 0;
};

TEST_F(ArenaTest, ATreeNothingElseHoldsGoesBackWithItsRoot) {
  TJsonRef root = ParseJson(Document(3000));
  ASSERT_TRUE(root);
  EXPECT_GT(Held(), 1u);
  // References taken and dropped while the tree lives leave no survivor behind.
  for (int copy = 0; copy < 3000; copy += 7) EXPECT_TRUE(root->GetAt(u"m" + Utf8ToUtf16(std::to_string(copy))));
  root = nullptr;
  EXPECT_EQ(Held(), 0u);
  // So does a scalar, and a tree that was shared and is no longer.
  for (const char16_t* text : {u"5", u"\"a text\"", u"[[1],{\"a\":[2]}]"}) {
    const detail::TArenaCall call;  // the texts are short
    TJsonRef read = ParseJson(text);
    EXPECT_EQ(Held(), 1u);
    TJsonRef copy = read;
    TJsonRef inner = read->GetAt(u"[1].a");
    inner = nullptr;
    copy = nullptr;
    read = nullptr;
    EXPECT_EQ(Held(), 0u);
  }
  // A list too long for a chunk grows through chunks of its own.
  std::u16string numbers = u"[";
  for (int number = 0; number < 20000; ++number) numbers += Utf8ToUtf16(std::to_string(number)) + u",";
  numbers.back() = u']';
  TJsonRef list = ParseJson(numbers);
  TJsonRef last = list->ToArray()->GetElement(19999);
  list = nullptr;
  EXPECT_EQ(last->ToInteger(), 19999);
  last = nullptr;
  EXPECT_EQ(Held(), 0u);
  // A short text takes the pool's blocks, unless a call asks for an arena.
  const TJsonRef small = ParseJson(u"{\"a\":[1,2]}");
  EXPECT_EQ(Held(), 0u);
  {
    const detail::TArenaCall call;
    const TJsonRef inCall = ParseJson(u"{\"a\":[1,2]}");
    EXPECT_EQ(Held(), 1u);
  }
  EXPECT_EQ(Held(), 0u);
  // A read that fails gives back what it had made.
  std::u16string unclosed = Document(3000);
  unclosed.back() = u']';
  EXPECT_FALSE(ParseJson(unclosed));
  EXPECT_FALSE(ParseJson(Document(3000).substr(0, 150000)));
  EXPECT_EQ(Held(), 0u);
}

TEST_F(ArenaTest, ValuesHeldFromOutsideKeepTheChunksUntilTheLastGoes) {
  TJsonRef root = ParseJson(Document(3000));
  TJsonRef first = root->GetAt(u"m1");
  TJsonRef last = root->GetAt(u"m2999.name");
  root = nullptr;  // walked: the other members die, the two stay
  EXPECT_GT(Held(), 0u);
  EXPECT_EQ(Written(first), MemberText(1));
  EXPECT_EQ(first->GetAt(u"list")->ToJsonText(false, false), u"[1,2.5,true,null,\"x\"]");
  first = nullptr;
  EXPECT_GT(Held(), 0u);
  EXPECT_EQ(last->ToText(), u"a name long enough for a buffer 2999");
  last = nullptr;
  EXPECT_EQ(Held(), 0u);
}

TEST_F(ArenaTest, AValueStoredIntoASecondTreeOutlivesTheFirst) {
  TJsonRef other = NewObject();
  {
    TJsonRef root = ParseJson(Document(3000));
    other->PutAt(u"kept", root->GetAt(u"m7"));
    TJsonRef second = ParseJson(u"{\"x\":[1,2]}");
    second->PutAt(u"fromFirst", root->GetAt(u"m8.list"));
    other->PutAt(u"second", second);
  }
  EXPECT_GT(Held(), 0u);
  EXPECT_EQ(Written(other->GetAt(u"kept")), MemberText(7));
  EXPECT_EQ(Written(other->GetAt(u"second")), u"{\"x\":[1,2],\"fromFirst\":[1,2.5,true,null,\"x\"]}");
  // The first tree's value, now in a tree of another arena, goes with that tree.
  other->DeleteAt(u"kept");
  EXPECT_GT(Held(), 0u);
  other = nullptr;
  EXPECT_EQ(Held(), 0u);
}

TEST_F(ArenaTest, AChangedTreeGoesBackByTheWalkAndKeepsWhatItWasGiven) {
  TJsonRef root = ParseJson(Document(3000));
  TJsonRef added = NewString(u"added later, on the heap");
  root->PutAt(u"m3.list[]", added);  // the list's slots grow outside the arena
  root->PutAt(u"m4.name", ParseJson(u"[\"from another read\"]"));
  TJsonRef removed = root->DeleteAt(u"m5");  // the table's reference becomes ours
  root->GetAt(u"m6.name")->MergeFrom(NewString(u"a merged text longer than the old one"), false);
  root->SetUserData(&root);
  root = nullptr;
  EXPECT_GT(Held(), 0u);
  EXPECT_EQ(Written(removed), MemberText(5));
  EXPECT_EQ(added->ToText(), u"added later, on the heap");
  removed = nullptr;
  EXPECT_EQ(Held(), 0u);
}

TEST_F(ArenaTest, SurvivorsReleasedOnOtherThreadsGiveTheChunksBackOnce) {
  for (int round = 0; round < 20; ++round) {
    TJsonRef root = ParseJson(Document(2000));
    std::vector<std::vector<TJsonRef>> held(4);
    for (int copy = 0; copy < 2000; ++copy) {
      // Every thread shares some of the values: their counts go up and down on several threads.
      held[copy % 4].push_back(root->GetAt(u"m" + Utf8ToUtf16(std::to_string(copy)) + u".list"));
      held[(copy + 1) % 4].push_back(held[copy % 4].back());
    }
    std::vector<std::thread> threads;
    for (std::vector<TJsonRef>& mine : held) {
      threads.emplace_back([&mine] {
        for (TJsonRef& value : mine) {
          if (value->ToJsonText(false, false) != u"[1,2.5,true,null,\"x\"]") std::abort();
          value = nullptr;
        }
      });
    }
    root = nullptr;  // races the threads' releases
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(Held(), 0u) << "round " << round;
  }
}

}  // namespace
}  // namespace trellis
