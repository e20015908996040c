// detail::access, the one door through which the engine's own code reaches the value
// model's internals: the operations that take the node pool's per-thread lists or a
// block source, which a run that makes or drops many values (a read, a teardown)
// fetches once. The public headers declare them private and make this struct their
// friend, so that no program using the installed headers calls them; this header is
// not installed. Beside it, the New* factories over a block source.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>

#include "trellis/model/JsonArray.h"
#include "trellis/model/JsonValue.h"
#include "trellis/model/MemberTable.h"
#include "trellis/model/detail/Arena.h"
#include "trellis/model/detail/NodePool.h"

namespace trellis::detail {

struct access {
  // A new value from TJsonValue::Make with the block from `source`, with its first
  // reference.
  template <class TArgument>
  static TJsonRef New(TBlockSource source, TArgument argument) {
    return TJsonValue::FirstReference(TJsonValue::Make(source, argument));
  }

  // The teardown's steps: a container emptied for good, each value handed to `drop`
  // and the container's blocks given back to `lists` (TJsonAvlTree::Dismantle,
  // TJsonArray::Dismantle).
  template <class TDrop>
  static void Dismantle(TJsonAvlTree& table, TNodePool::TThreadLists& lists, TDrop&& drop) noexcept {
    table.Dismantle(lists, std::forward<TDrop>(drop));
  }
  template <class TDrop>
  static void Dismantle(TJsonArray& elements, TNodePool::TThreadLists& lists, TDrop&& drop) noexcept {
    elements.Dismantle(lists, std::forward<TDrop>(drop));
  }
};

}  // namespace trellis::detail

namespace trellis {

// The factories of JsonValue.h for a run that makes many values, from the thread's
// lists it fetched once or the arena of its read.
inline TJsonRef NewValueOfKind(TBlockSource source, TJsonValueKind kind) { return detail::access::New(source, kind); }
inline TJsonRef NewBoolean(TBlockSource source, bool value) { return detail::access::New(source, value); }
inline TJsonRef NewInteger(TBlockSource source, std::int64_t value) { return detail::access::New(source, value); }
inline TJsonRef NewDouble(TBlockSource source, double value) { return detail::access::New(source, value); }
inline TJsonRef NewCurrency(TBlockSource source, TJsonCurrency value) { return detail::access::New(source, value); }
inline TJsonRef NewString(TBlockSource source, std::u16string_view text) { return detail::access::New(source, text); }

}  // namespace trellis
