// ClearContent, Compact and DeepCopy: shallow and deep emptying, dropping absent
// entries, copies that share nothing, trees that contain themselves and trees far
// deeper than the call stack could recurse.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/ValueBuilders.h"
#include "trellis/model/JsonArray.h"
#include "trellis/model/JsonValue.h"
#include "trellis/model/MemberTable.h"

namespace trellis {
namespace {

// Builds small trees of values and runs the three content operations on them, then inspects the
// result through the array, the table or the text form. The visiting flag is the state these walks
// share with their callers: clearing and compacting pass over a value that is already flagged, and
// the tests check that the walks leave no flag of their own behind. Values are reference counted,
// so trees that contain themselves are taken apart at the end of a test, mostly with a deep
// ClearContent, because their cycles would otherwise keep them alive. MethodStub gives method
// values a non-null target.
void MethodStub(const TJsonRef&, const TJsonRef&, TJsonRef&) {}

using testing_support::ArrayWith;
using testing_support::ObjectWith;

// A chain `depth` containers deep, alternating arrays and objects, ending in an integer.
TJsonRef DeepChain(int depth) {
  // The root reference keeps the whole chain alive while current moves down to the newest
  // container.
  TJsonRef root = NewArray();
  TJsonRef current = root;
  // Odd levels are objects and even ones arrays, so a depth of 3 gives [{"k":[7]}].
  for (int level = 1; level < depth; ++level) {
    TJsonRef next = level % 2 ? NewObject() : NewArray();
    if (current->GetKind() == skArray) {
      current->ToArray()->AppendElement(next);
    } else {
      current->ToTable()->PutMember(u"k", next);
    }
    current = next;
  }
  if (current->GetKind() == skArray) {
    current->ToArray()->AppendElement(NewInteger(7));
  } else {
    current->ToTable()->PutMember(u"k", NewInteger(7));
  }
  return root;
}

TEST(ContentOps, ClearContentEmptiesEachKindAndKeepsKindAndUserData) {
  int marker = 0;
  for (const TJsonRef& value : {NewNull(), NewBoolean(true), NewDouble(2.5), NewCurrency({15000}), NewInteger(-9),
                                ObjectWith({{u"a", NewInteger(1)}}), ArrayWith({NewInteger(1)}), NewString(u"text"),
                                NewMethod(&MethodStub)}) {
    const TJsonValueKind kind = value->GetKind();
    value->SetUserData(&marker);
    value->ClearContent(false);
    EXPECT_EQ(value->GetKind(), kind);
    EXPECT_EQ(value->GetUserData(), &marker);
    EXPECT_FALSE(value->GetVisiting());
    // Objects, arrays and methods read as true even when empty, so they are left out of this
    // check; the other kinds must read as false once cleared.
    EXPECT_FALSE(value->ToBoolean() && kind != skObject && kind != skArray && kind != skMethod) << int(kind);
    EXPECT_EQ(value->ToInteger(), 0);
    EXPECT_EQ(value->ToMethod(), nullptr);
  }
  const TJsonRef object = ObjectWith({{u"a", NewInteger(1)}});
  TJsonTableString* table = object->ToTable();
  object->ClearContent(true);
  EXPECT_EQ(object->ToTable(), table);  // the container is emptied, never replaced
  EXPECT_EQ(table->EntryCount(), 0);
}

TEST(ContentOps, ClearContentShallowLeavesSharedMembersDeepEmptiesThem) {
  const TJsonRef shared = ObjectWith({{u"x", NewInteger(5)}, {u"s", NewString(u"keep")}});
  const TJsonRef holder = ArrayWith({shared, NewInteger(3)});

  holder->ClearContent(false);
  EXPECT_EQ(holder->ToArray()->ElementCount(), 0);
  // The holder released the object without touching its members.
  EXPECT_EQ(shared->ToText(), u"{\"x\":5,\"s\":\"keep\"}");

  const TJsonRef inner = NewString(u"deep");
  const TJsonRef second = ArrayWith({shared, ObjectWith({{u"in", inner}})});
  // The deep form goes down through every level: the string sits in an object inside the array and
  // still ends up empty.
  second->ClearContent(true);
  EXPECT_EQ(second->ToArray()->ElementCount(), 0);
  EXPECT_EQ(shared->ToTable()->EntryCount(), 0);  // the other holder sees the emptied value
  EXPECT_EQ(inner->ToText(), u"");
}

TEST(ContentOps, ClearContentEndsOnATreeThatContainsItself) {
  const TJsonRef object = ObjectWith({{u"n", NewInteger(1)}});
  const TJsonRef array = ArrayWith({object});
  // Three cycles are set up: the object holds itself, the object and the array hold each other,
  // and the array holds itself.
  object->ToTable()->PutMember(u"self", object);
  object->ToTable()->PutMember(u"up", array);
  array->ToArray()->AppendElement(array);

  // Starting from the object alone, the walk has to empty the array too and stop when it meets
  // either container again. Emptying both also releases the references that form the cycles.
  object->ClearContent(true);
  EXPECT_EQ(object->ToTable()->EntryCount(), 0);
  EXPECT_EQ(array->ToArray()->ElementCount(), 0);
  EXPECT_FALSE(object->GetVisiting());
  EXPECT_FALSE(array->GetVisiting());
}

TEST(ContentOps, ClearContentAndCompactSkipAValueBeingWalked) {
  const TJsonRef array = ArrayWith({NewInteger(1), nullptr});
  // The flag marks the array as part of a walk in progress. Both calls must return without
  // changing it, so the absent second element survives even Compact.
  array->SetVisiting(true);
  array->ClearContent(true);
  array->Compact(true);
  EXPECT_EQ(array->ToArray()->ElementCount(), 2);
  EXPECT_TRUE(array->GetVisiting());  // not theirs to clear
  array->SetVisiting(false);

  const TJsonRef busy = ArrayWith({nullptr, NewInteger(2)});
  busy->SetVisiting(true);
  const TJsonRef outer = ArrayWith({busy, NewString(u"s")});
  // The rule holds for a flagged value met on the way down as well: outer is emptied, but busy
  // keeps its two elements.
  outer->ClearContent(true);
  EXPECT_EQ(busy->ToArray()->ElementCount(), 2);
  busy->SetVisiting(false);
}

TEST(ContentOps, CompactDropsAbsentEntriesOnlyAndDeepOnlyWhenAsked) {
  const TJsonRef array = ArrayWith({NewInteger(1), nullptr, NewInteger(2)});
  array->Compact(false);
  ASSERT_EQ(array->ToArray()->ElementCount(), 2);
  EXPECT_EQ(array->ToArray()->ElementAt(0)->ToInteger(), 1);
  EXPECT_EQ(array->ToArray()->ElementAt(1)->ToInteger(), 2);

  const TJsonRef nested = ArrayWith({nullptr});
  const TJsonRef object = ObjectWith({{u"a", nullptr}, {u"b", NewNull()}, {u"c", nested}});
  object->Compact(false);
  // Absent and null values both print as null but are treated differently: the absent "a" is
  // dropped, while "b" holds a real null value and stays. The shallow form leaves the absent
  // element in the nested array. The text follows the table's own order, not the order the members
  // are listed in above.
  EXPECT_EQ(object->ToText(), u"{\"c\":[null],\"b\":null}");
  object->Compact(true);
  EXPECT_EQ(object->ToText(), u"{\"c\":[],\"b\":null}");

  // Scalars have nothing to drop, so the call only has to return.
  for (const TJsonRef& scalar : {NewNull(), NewString(u"x"), NewInteger(1)}) scalar->Compact(true);
}

TEST(ContentOps, CompactEndsOnATreeThatContainsItself) {
  const TJsonRef array = ArrayWith({nullptr, NewInteger(1)});
  const TJsonRef object = ObjectWith({{u"gone", nullptr}, {u"back", array}});
  array->ToArray()->AppendElement(array);
  array->ToArray()->AppendElement(object);
  // The array drops its first element and keeps 1, itself and the object, which makes 3. The
  // object drops "gone" and keeps "back". References that lead back up are present values, so
  // compaction leaves them.
  array->Compact(true);
  EXPECT_EQ(array->ToArray()->ElementCount(), 3);
  EXPECT_EQ(object->ToTable()->EntryCount(), 1);
  EXPECT_FALSE(array->GetVisiting());
  EXPECT_FALSE(object->GetVisiting());
  // Breaks the cycles; otherwise the array and the object would keep each other alive after the
  // test.
  array->ClearContent(true);
}

TEST(ContentOps, DeepCopyOfScalarsMakesNewValuesOfTheSameContent) {
  // A null value has no copy: the result is an empty reference, which is why null members turn
  // absent in the copies of containers.
  EXPECT_EQ(NewNull()->DeepCopy(), nullptr);
  int marker = 0;
  for (const TJsonRef& value : {NewBoolean(true), NewDouble(-0.25), NewCurrency({-15000}), NewInteger(INT64_MIN),
                                NewString(u"t\u00E9xt"), NewMethod(&MethodStub)}) {
    value->SetUserData(&marker);
    const TJsonRef copy = value->DeepCopy();
    ASSERT_TRUE(copy);
    EXPECT_NE(copy, value);
    EXPECT_EQ(copy->GetKind(), value->GetKind());
    EXPECT_EQ(copy->ToText(), value->ToText());
    EXPECT_EQ(copy->ToMethod(), value->ToMethod());
    // User data stays with the original and is not carried over.
    EXPECT_EQ(copy->GetUserData(), nullptr);
  }
}

TEST(ContentOps, DeepCopySharesNothingAndTurnsNullIntoAbsent) {
  const TJsonRef shared = ArrayWith({NewInteger(1), NewNull(), nullptr});
  const TJsonRef source = ObjectWith({{u"a", NewNull()}, {u"b", shared}, {u"c", shared}, {u"d", nullptr},
                                      {u"e", ObjectWith({{u"f", NewString(u"x")}})}});
  const TJsonRef copy = source->DeepCopy();
  ASSERT_TRUE(copy);
  // The texts agree although the copy has absent entries where the source has null values, since
  // both are written as null. The lookups below tell them apart.
  EXPECT_EQ(copy->ToText(), source->ToText());
  TJsonTableString& table = *copy->ToTable();
  EXPECT_EQ(table.EntryCount(), 5);
  // The entry itself must exist even though its value is absent, so a copied null keeps its name
  // in the table.
  ASSERT_NE(table.FindEntry(u"a", fmExact), nullptr);
  EXPECT_EQ(table.GetMember(u"a"), nullptr);
  EXPECT_EQ(table.GetMember(u"b")->ToArray()->ElementAt(1), nullptr);
  EXPECT_NE(table.GetMember(u"b"), shared);
  EXPECT_NE(table.GetMember(u"b"), table.GetMember(u"c"));  // each occurrence is its own copy

  // Changing the copy at two nested places and then printing the source shows that no container is
  // shared between them.
  table.GetMember(u"e")->ToTable()->PutMember(u"f", NewInteger(2));
  table.GetMember(u"b")->ToArray()->AppendElement(NewInteger(9));
  EXPECT_EQ(source->ToText(), u"{\"e\":{\"f\":\"x\"},\"d\":null,\"c\":[1,null,null],\"b\":[1,null,null],\"a\":null}");
}

TEST(ContentOps, DeepCopyOfATreeThatContainsItselfLeavesTheBackReferencesAbsent) {
  const TJsonRef inner = ArrayWith({NewInteger(1)});
  const TJsonRef source = ObjectWith({{u"list", inner}, {u"n", NewInteger(2)}});
  source->ToTable()->PutMember(u"self", source);
  inner->ToArray()->AppendElement(source);
  inner->ToArray()->AppendElement(inner);
  const TJsonRef busy = ArrayWith({NewInteger(3)});
  busy->SetVisiting(true);  // flagged by a caller's walk: not a back-reference of the copy's own
  inner->ToArray()->AppendElement(busy);
  const TJsonRef shared = ArrayWith({NewInteger(4)});
  source->ToTable()->PutMember(u"twice", ArrayWith({shared, shared}));  // shared, but no cycle

  const TJsonRef copy = source->DeepCopy();
  ASSERT_TRUE(copy);
  busy->SetVisiting(false);
  ASSERT_NE(copy->ToTable()->FindEntry(u"self", fmExact), nullptr);
  EXPECT_EQ(copy->ToTable()->GetMember(u"self"), nullptr);
  const TJsonRef copiedList = copy->ToTable()->GetMember(u"list");
  // Elements 1 and 2 led back to the source and to the list itself, both on the path being copied,
  // so they are absent. The flagged busy array is copied in full, as [3].
  EXPECT_EQ(copiedList->ToText(), u"[1,null,null,[3]]");
  // The same array twice side by side is never on its own path, so both occurrences are copied.
  EXPECT_EQ(copy->ToTable()->GetMember(u"twice")->ToText(), u"[[4],[4]]");
  EXPECT_FALSE(source->GetVisiting());
  EXPECT_FALSE(inner->GetVisiting());
  source->ClearContent(true);  // the copy holds no cycle and is freed by its last reference
}

// A walk finds the containers on its own path at any depth (the outer ones are
// searched one by one, the deeper ones kept in a set), also the walk's root when
// nobody holds a reference to it.
TEST(ContentOps, BackReferencesAreFoundAtAnyDepth) {
  // Each depth builds arrays nested in one another. The innermost holds 7, a reference to the
  // middle level and one to the root; for depth 3 those are levels 1 and 0.
  for (const int depth : {3, 40, 100}) {
    std::vector<TJsonRef> levels{NewArray()};
    for (int level = 1; level < depth; ++level) {
      levels.push_back(NewArray());
      levels[level - 1]->ToArray()->AppendElement(levels.back());
    }
    TJsonArray& innermost = *levels.back()->ToArray();
    innermost.AppendElement(NewInteger(7));
    innermost.AppendElement(levels[depth / 2]);
    innermost.AppendElement(levels[0]);
    levels.resize(1);  // the chain holds the rest: the containers led back to are held twice, the others once

    const std::u16string nested = std::u16string(depth, u'[') + u"7" + std::u16string(depth, u']');
    // The writer omits an element that leads back, where DeepCopy leaves an absent one in its
    // place. That is why this text has no nulls and the copy's innermost array has two.
    EXPECT_EQ(levels[0]->ToJsonText(false, false), nested) << depth;  // written once, the way back left out
    TJsonRef copy = levels[0]->DeepCopy();
    // Each step takes a reference to the next level before letting go of the current one, so the
    // part still to be walked stays alive.
    for (int level = 1; level < depth; ++level) copy = copy->ToArray()->GetElement(0);
    EXPECT_EQ(copy->ToJsonText(false, false), u"[7,null,null]") << depth;  // cut on the copy's own path
    levels[0]->Compact(true);
    EXPECT_EQ(innermost.ElementCount(), 3);
    // The innermost array refers back to the root, so the chain is freed only once this empties
    // it.
    levels[0]->ClearContent(true);
  }

  TJsonValue* unheld = TJsonValue::Make(skObject);  // count 0: nobody holds it
  unheld->ToTable()->PutMember(u"n", NewInteger(1));
  // From here on the object's only reference is the one in its own table, so it lives exactly as
  // long as that member does.
  unheld->ToTable()->PutMember(u"self", TJsonRef(unheld));
  EXPECT_EQ(unheld->ToJsonText(false, false), u"{\"n\":1}");
  EXPECT_EQ(unheld->DeepCopy()->ToJsonText(false, false), u"{\"n\":1,\"self\":null}");
  TJsonRef self;
  // The member's reference is handed to self, and the object is freed when self goes out of scope.
  // The raw pointer must not be used after that.
  unheld->ToTable()->DeleteMember(u"self", self);  // the last reference, now the test's
}

TEST(ContentOps, TreesAMillionLevelsDeepNeedNoRecursion) {
  constexpr int Depth = 1'000'000;
  const TJsonRef source = DeepChain(Depth);
  const TJsonRef copy = source->DeepCopy();
  ASSERT_TRUE(copy);
  copy->Compact(true);
  source->Compact(false);

  // Walk down the copy to its last level.
  TJsonRef current = copy;
  // Counts containers, starting with the root, so it must end equal to the depth given to
  // DeepChain.
  int levels = 1;
  for (;;) {
    TJsonRef next = current->GetKind() == skArray ? current->ToArray()->GetElement(0) : current->ToTable()->GetMember(u"k");
    if (!next || next->GetKind() == skInteger) {
      // A chain that broke off early would end the loop with an empty reference; this reports it
      // before the value is read.
      ASSERT_TRUE(next);
      EXPECT_EQ(next->ToInteger(), 7);
      break;
    }
    // Gives up the reference to the level just left; copy still holds the chain from the top.
    current = std::move(next);
    ++levels;
  }
  EXPECT_EQ(levels, Depth);
  // Drops the extra reference to the innermost container, so that clearing the copy can release
  // every level below its root.
  current = nullptr;

  copy->ClearContent(true);
  EXPECT_EQ(copy->ToArray()->ElementCount(), 0);
  source->ClearContent(true);
}

}  // namespace
}  // namespace trellis
