// Texts whose buffers come from the node pool: every length from the in-object
// buffer through each pool block size to the heap, as member names and as string
// values, kept intact while they grow and shrink, and freed on another thread than
// the one that made them.
#include "trellis/model/detail/PoolAllocator.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "trellis/model/JsonValue.h"
#include "trellis/model/MemberIter.h"

namespace trellis {
namespace {

using detail::TNodePool;

// Past the largest pool block, so that the last lengths take heap buffers whatever
// part of the pool's sizes texts use.
constexpr std::size_t LongestText = TNodePool::LargestBlock / sizeof(char16_t) + 8;

// A text of `length` units that differs from every other length's text.
std::u16string TextOfLength(std::size_t length) {
  std::u16string text(length, u'a');
  for (std::size_t at = 0; at < length; ++at) text[at] = static_cast<char16_t>(u'a' + (at * 7 + length) % 26);
  return text;
}

TEST(PoolAllocator, TextsOfEveryLengthKeepTheirUnitsAsTheyGrowAndShrink) {
  TJsonText pooled;
  std::u16string expected;
  for (std::size_t length = 1; length <= LongestText; ++length) {
    const char16_t unit = static_cast<char16_t>(u'A' + length % 26);
    pooled.push_back(unit);
    expected.push_back(unit);
    ASSERT_EQ(std::u16string_view(pooled), expected) << length;
  }
  while (!expected.empty()) {
    pooled.pop_back();
    expected.pop_back();
    pooled.shrink_to_fit();
    ASSERT_EQ(std::u16string_view(pooled), expected) << expected.size();
  }
}

TEST(PoolAllocator, NamesAndTextsOfEveryLengthMadeOnOneThreadDieOnAnother) {
  std::vector<TJsonRef> made;
  std::thread maker([&made] {
    for (std::size_t length = 0; length <= LongestText; ++length) {
      TJsonRef object = NewObject();
      object->ToTable()->PutMember(TextOfLength(length), NewString(TextOfLength(length + 1)));
      made.push_back(object->DeepCopy());
    }
  });
  maker.join();
  std::thread dropper([&made] {
    for (std::size_t length = 0; length <= LongestText; ++length) {
      TJsonEnumerator members(made[length]);
      ASSERT_TRUE(members.MoveNext()) << length;
      EXPECT_EQ(members.CurrentName(), TextOfLength(length));
      EXPECT_EQ(members.CurrentValue()->ToText(), TextOfLength(length + 1));
      made[length].Reset();
    }
  });
  dropper.join();
}

}  // namespace
}  // namespace trellis
