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

  // The reader's steps, each taking its blocks from `source`: an element appended
  // (TJsonArray::AppendElement), a member entry made (TJsonAvlEntry::Make) and a
  // member put (TJsonTableString::PutMember). The value passes through by reference,
  // so that the call costs what the operation's own does.
  static std::int32_t AppendElement(TJsonArray& elements, TBlockSource source, TJsonRef&& value) {
    return elements.AppendElement(source, std::move(value));
  }
  static TJsonAvlEntry* MakeEntry(TBlockSource source, std::u16string_view name, std::uint32_t hash,
                                  IJsonValue* value) {
    return TJsonAvlEntry::Make(source, name, hash, value);
  }
  static void PutMember(TJsonTableString& table, TBlockSource source, std::u16string_view name, std::uint32_t hash,
                        TJsonRef&& value) {
    table.PutMember(source, name, hash, std::move(value));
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

// The factories of JsonValue.h for a run that makes many values, from the thread's
// lists it fetched once or the arena of its read. Callers name them unqualified: the
// block source brings this namespace into the lookup.
inline TJsonRef NewValueOfKind(TBlockSource source, TJsonValueKind kind) { return access::New(source, kind); }
inline TJsonRef NewBoolean(TBlockSource source, bool value) { return access::New(source, value); }
inline TJsonRef NewInteger(TBlockSource source, std::int64_t value) { return access::New(source, value); }
inline TJsonRef NewDouble(TBlockSource source, double value) { return access::New(source, value); }
inline TJsonRef NewCurrency(TBlockSource source, TJsonCurrency value) { return access::New(source, value); }
inline TJsonRef NewString(TBlockSource source, std::u16string_view text) { return access::New(source, text); }

}  // namespace trellis::detail
