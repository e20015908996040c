// Checks that the value model's operations over a block source or the node pool's
// thread lists are closed to a program that uses the public headers, while
// detail::access, the engine's own door, reaches each of them.
#include "trellis/model/detail/Access.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>
#include <utility>

#include "trellis/model/JsonArray.h"
#include "trellis/model/JsonValue.h"
#include "trellis/model/MemberTable.h"
#include "trellis/model/detail/NodePool.h"

namespace trellis {
namespace {

using detail::TBlockSource;
using TLists = detail::TNodePool::TThreadLists;

// Each concept asks whether a program outside the engine could make the call; the
// template parameter only defers the check to the point of use.
template <class TArray>
concept AppendsFromSource = requires(TArray& elements, TBlockSource source, TJsonRef value) {
  elements.AppendElement(source, std::move(value));
};
template <class TEntry>
concept MakesEntryFromSource = requires(TBlockSource source, std::u16string_view name, IJsonValue* value) {
  TEntry::Make(source, name, std::uint32_t{0}, value);
};
template <class TTable>
concept PutsFromSource = requires(TTable& table, TBlockSource source, std::u16string_view name, TJsonRef value) {
  table.PutMember(source, name, std::uint32_t{0}, std::move(value));
};
template <class TValue>
concept MakesValueFromSource = requires(TBlockSource source) {
  TValue::Make(source, skNull);
};
template <class TTable>
concept DismantlesWithLists = requires(TTable& table, TLists& lists) {
  table.Dismantle(lists, [](IJsonValue*) {});
};

TEST(Access, TheBlockSourceOperationsAreClosedToUsers) {
  static_assert(!AppendsFromSource<TJsonArray>);
  static_assert(!MakesEntryFromSource<TJsonAvlEntry>);
  static_assert(!PutsFromSource<TJsonTableString>);
  static_assert(!MakesValueFromSource<TJsonValue>);
  static_assert(!DismantlesWithLists<TJsonTableString>);
  static_assert(!DismantlesWithLists<TJsonArray>);
  // The plain forms stay public.
  static_assert(requires(TJsonArray & elements, TJsonRef value) { elements.AppendElement(std::move(value)); });
  static_assert(requires(TJsonTableString & table, TJsonRef value) {
    table.PutMember(std::u16string_view(u"a"), std::uint32_t{0}, std::move(value));
  });
}

TEST(Access, TheEngineBuildsThroughItsDoor) {
  const TBlockSource source = detail::TNodePool::Here();
  TJsonRef array = detail::NewValueOfKind(source, skArray);
  EXPECT_EQ(detail::access::AppendElement(*array->ToArray(), source, detail::NewInteger(source, 7)), 0);
  TJsonRef object = detail::NewValueOfKind(source, skObject);
  const std::u16string_view name = u"name";
  detail::access::PutMember(*object->ToTable(), source, name, TJsonAvlEntry::NameHash(name), std::move(array));
  ASSERT_EQ(object->ToTable()->GetMember(name)->ToArray()->ElementCount(), 1);
  EXPECT_EQ(object->ToTable()->GetMember(name)->ToArray()->GetElement(0)->ToInteger(), 7);
}

}  // namespace
}  // namespace trellis
