// Tests of the value object's own life cycle: construction by kind, counting,
// refused destruction, interface queries, the plain fields, and destruction of
// deeply nested trees without recursion.
#include "trellis/model/JsonValue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "trellis/model/JsonArray.h"
#include "trellis/model/MemberTable.h"
#include "trellis/model/detail/NodePool.h"

namespace trellis {
namespace {

using detail::TNodePool;

void SampleProc(const TJsonRef&, const TJsonRef&, TJsonRef&) {}

std::int32_t CountOf(const TJsonRef& value) { return TJsonValue::Of(value)->RefCount(); }

TEST(Value, ConstructorsSetKindAndContainers) {
  struct Case {
    TJsonValue* value;
    TJsonValueKind kind;
    TJsonMethodProc method = nullptr;
  };
  const Case cases[] = {
      {TJsonValue::Make(skNull), skNull},
      {TJsonValue::Make(skObject), skObject},
      {TJsonValue::Make(skArray), skArray},
      {TJsonValue::Make(skString), skString},
      {TJsonValue::Make(skMethod), skMethod},
      {TJsonValue::Make(true), skBoolean},
      {TJsonValue::Make(std::int64_t{-5}), skInteger},
      {TJsonValue::Make(2.5), skDouble},
      {TJsonValue::Make(TJsonCurrency{15000}), skCurrency},
      {TJsonValue::Make(std::u16string(u"text")), skString},
      {TJsonValue::Make(&SampleProc), skMethod, &SampleProc},
      {TJsonValue::Make(static_cast<TJsonValueKind>(200)), skNull},  // unknown kinds make null values
  };
  for (const Case& c : cases) {
    TJsonRef value(c.value);
    EXPECT_EQ(value->GetKind(), c.kind);
    EXPECT_TRUE(value->IsKind(c.kind));
    EXPECT_EQ(ValueKindOf(value), c.kind);
    EXPECT_FALSE(value->GetVisiting());
    EXPECT_EQ(value->GetUserData(), nullptr);
    EXPECT_EQ(value->ToTable() != nullptr, c.kind == skObject);
    EXPECT_EQ(value->ToArray() != nullptr, c.kind == skArray);
    EXPECT_EQ(value->ToMethod(), c.method) << "kind " << int{c.kind};
  }
}

TEST(Value, ConstructorsStoreTheirArgument) {
  EXPECT_TRUE(NewBoolean(true)->ToBoolean());
  EXPECT_EQ(NewInteger(-5)->ToInteger(), -5);
  EXPECT_EQ(NewDouble(2.5)->ToDouble(), 2.5);
  EXPECT_EQ(NewCurrency({15000})->ToCurrency(), TJsonCurrency{15000});
  EXPECT_EQ(NewCurrency({15000})->ToDouble(), 1.5);
  EXPECT_EQ(NewString(u"text")->ToText(), u"text");
  EXPECT_EQ(NewValueOfKind(skString)->ToText(), u"");
  EXPECT_EQ(NewValueOfKind(skInteger)->ToInteger(), 0);
  EXPECT_FALSE(NewValueOfKind(skBoolean)->ToBoolean());
}

TEST(Value, ContainersAreEmptyAndStable) {
  TJsonRef object = NewObject();
  ASSERT_NE(object->ToTable(), nullptr);
  EXPECT_EQ(object->ToTable(), object->ToTable());
  EXPECT_EQ(object->ToTable()->EntryCount(), 0);
  TJsonRef array = NewArray();
  EXPECT_EQ(array->ToArray()->ElementCount(), 0);
  EXPECT_EQ(NewMethod(&SampleProc)->ToMethod(), &SampleProc);
  EXPECT_EQ(NewMethod(nullptr)->ToMethod(), nullptr);
}

TEST(Value, AbsentAndNullDiffer) {
  const TJsonRef absent;
  const TJsonRef null = NewNull();
  EXPECT_FALSE(absent);
  EXPECT_TRUE(null);
  EXPECT_EQ(ValueKindOf(absent), skNull);
  EXPECT_TRUE(ValueIsKind(absent, skNull));
  EXPECT_FALSE(ValueIsKind(absent, skObject));
  EXPECT_TRUE(ValueIsKind(null, skNull));
}

TEST(Value, CountsFromZeroAndDestroysAtTheLastRelease) {
  TJsonRef member = NewInteger(1);
  auto* holder = TJsonValue::Make(skArray);
  EXPECT_EQ(holder->RefCount(), 0);
  holder->ToArray()->AppendElement(member);
  EXPECT_EQ(CountOf(member), 2);
  EXPECT_EQ(holder->AddRef(), 1);
  EXPECT_EQ(holder->AddRef(), 2);
  EXPECT_EQ(holder->Release(), 1);
  EXPECT_EQ(holder->Release(), 0);  // destroyed: its element lost the list's reference
  EXPECT_EQ(CountOf(member), 1);
}

TEST(Value, DestroyingAReferencedValueIsRefused) {
  TJsonRef member = NewInteger(1);
  TJsonRef object = NewObject();
  object->ToTable()->PutMember(u"m", member);
  try {
    TJsonValue::Destroy(TJsonValue::Of(object));
    FAIL() << "no exception";
  } catch (const TJsonInvalidPointer& error) {
    EXPECT_STREQ(error.what(), "Invalid pointer");
  }
  EXPECT_EQ(TJsonValue::Of(object)->RefCount(), 1);
  EXPECT_EQ(object->ToTable()->GetMember(u"m"), member);

  auto* unreferenced = TJsonValue::Make(skObject);
  unreferenced->ToTable()->PutMember(u"m", member);
  EXPECT_EQ(CountOf(member), 3);
  TJsonValue::Destroy(unreferenced);
  EXPECT_EQ(CountOf(member), 2);
  TJsonValue::Destroy(nullptr);
}

// {00000000-0000-0000-C000-000000000046}: the base reference-counted interface, which
// a value does not answer to.
constexpr TJsonGuid BaseInterfaceId = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

TEST(Value, QueryInterfaceAnswersOnlyItsOwnIdentifier) {
  TJsonRef value = NewNull();
  void* out = nullptr;
  EXPECT_EQ(value->QueryInterface(IID_IJsonValue, &out), S_JSON_OK);
  EXPECT_EQ(out, static_cast<void*>(value.Get()));
  EXPECT_EQ(TJsonValue::Of(value)->RefCount(), 2);
  TJsonRef::Adopt(static_cast<IJsonValue*>(out)).Reset();

  const TJsonGuid others[] = {BaseInterfaceId, TJsonGuid{0x7C2E5F1A, 0x3B9D, 0x4E86, {0, 0, 0, 0, 0, 0, 0, 0}}};
  for (const TJsonGuid& iid : others) {
    out = &out;
    EXPECT_EQ(value->QueryInterface(iid, &out), E_JSON_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
  }
  EXPECT_EQ(value->QueryInterface(IID_IJsonValue, nullptr), E_JSON_NOINTERFACE);
  EXPECT_EQ(TJsonValue::Of(value)->RefCount(), 1);
}

TEST(Value, FieldsAreReadAndWrittenAsSet) {
  TJsonRef value = NewObject();
  int marker = 0;
  value->SetUserData(&marker);
  value->SetVisiting(true);
  EXPECT_EQ(value->GetUserData(), &marker);
  EXPECT_TRUE(value->GetVisiting());
  value->SetVisiting(false);
  EXPECT_FALSE(value->GetVisiting());
}

// User data is kept beside the values: it belongs to one value, can be cleared, and
// goes with the value, so a later value in the same memory starts without any.
TEST(Value, UserDataBelongsToOneValueAndDiesWithIt) {
  int marker = 0;
  for (const TJsonValueKind kind : {skNull, skInteger, skObject, skArray, skString}) {
    TJsonRef first = NewValueOfKind(kind);
    TJsonRef second = NewValueOfKind(kind);
    first->SetUserData(&marker);
    EXPECT_EQ(first->GetUserData(), &marker) << kind;
    EXPECT_EQ(second->GetUserData(), nullptr) << kind;
    second->SetUserData(&second);
    first->SetUserData(nullptr);
    EXPECT_EQ(first->GetUserData(), nullptr) << kind;
    EXPECT_EQ(second->GetUserData(), &second) << kind;
    first->SetUserData(&marker);
    first = nullptr;
    second = nullptr;
    for (int i = 0; i < 4; ++i) EXPECT_EQ(NewValueOfKind(kind)->GetUserData(), nullptr) << kind;
  }
}

TEST(Value, SharedMemberIsReleasedOncePerReference) {
  TJsonRef member = NewString(u"shared");
  {
    TJsonRef object = NewObject();
    object->ToTable()->PutMember(u"one", member);
    object->ToTable()->PutMember(u"two", member);
    EXPECT_EQ(CountOf(member), 3);
  }
  EXPECT_EQ(CountOf(member), 1);
}

// Dropping a tree frees what only it held and leaves alone what is held elsewhere too:
// a subtree shared with another tree, and a value referenced from outside, stay alive
// with their content until their last holder goes. A nested value's user data dies
// with it.
TEST(Value, DroppingATreeKeepsWhatOtherHoldersStillReference) {
  int marker = 0;
  TJsonRef shared = NewObject();
  TJsonRef inner = NewArray();
  TJsonRef kept = NewString(u"kept");
  inner->ToArray()->AppendElement(kept);
  inner->ToArray()->AppendElement(NewInteger(7));
  shared->ToTable()->PutMember(u"inner", inner);
  TJsonRef first = NewArray();
  TJsonRef nested = NewObject();
  nested->ToTable()->PutMember(u"again", shared);
  nested->SetUserData(&marker);
  first->ToArray()->AppendElement(shared);
  first->ToArray()->AppendElement(std::move(nested));
  first->ToArray()->AppendElement(NewString(u"only the first tree holds this"));
  TJsonRef second = NewObject();
  second->ToTable()->PutMember(u"s", shared);
  inner = nullptr;
  EXPECT_EQ(CountOf(shared), 4);

  first = nullptr;
  EXPECT_EQ(CountOf(shared), 2);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(NewObject()->GetUserData(), nullptr);
  shared = nullptr;
  const TJsonRef stillInner = second->ToTable()->GetMember(u"s")->ToTable()->GetMember(u"inner");
  ASSERT_TRUE(stillInner);
  EXPECT_EQ(stillInner->ToArray()->ElementCount(), 2);
  EXPECT_EQ(stillInner->ToArray()->GetElement(1)->ToInteger(), 7);
  EXPECT_EQ(CountOf(kept), 2);

  second = nullptr;
  EXPECT_EQ(CountOf(stillInner), 1);  // held here alone now, with its elements
  EXPECT_EQ(CountOf(kept), 2);
  EXPECT_EQ(kept->ToText(), u"kept");
}

TEST(Value, CountsStayExactAcrossThreads) {
  TJsonRef value = NewInteger(0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&value] {
      for (int i = 0; i < 20000; ++i) TJsonRef copy = value;
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(CountOf(value), 1);
}

// Values made on one thread and dropped on another: each dies once, and the
// releasing thread reuses the memory for values of its own.
TEST(Value, ValuesReleasedOnAnotherThreadDieOnceAndServeIt) {
  constexpr int Made = 5000;
  TJsonRef witness = NewString(u"witness");
  std::vector<TJsonRef> values;
  std::thread([&] {
    for (int i = 0; i < Made; ++i) {
      TJsonRef array = NewArray();
      array->ToArray()->AppendElement(witness);
      values.push_back(std::move(array));
    }
  }).join();
  EXPECT_EQ(CountOf(witness), Made + 1);
  std::thread([&] {
    values.clear();
    TJsonRef fresh = NewObject();
    for (int i = 0; i < Made; ++i) {
      fresh->ToTable()->PutMember(u"m" + std::u16string(1, static_cast<char16_t>(u'a' + i % 26)), NewInteger(i));
    }
    EXPECT_EQ(fresh->ToTable()->EntryCount(), 26);
  }).join();
  EXPECT_EQ(CountOf(witness), 1);
}

// A thread's free blocks go to the shared list when it ends; the next thread
// that needs blocks takes them over. No other test here frees blocks of this size.
TEST(NodePool, AnEndedThreadsBlocksServeTheNextThread) {
  if (!TNodePool::Pools) GTEST_SKIP() << "under AddressSanitizer every block comes from the heap";
#ifdef _WIN32
  GTEST_SKIP() << "with the MinGW runtime the blocks an ended thread hands back are not seen reused yet";
#endif
  constexpr int Blocks = 100;
  constexpr std::size_t Size = TNodePool::LargestBlock;
  std::set<void*> released;
  std::thread([&] {
    std::vector<void*> taken;
    for (int i = 0; i < Blocks; ++i) taken.push_back(TNodePool::Allocate(Size));
    for (void* block : taken) {
      released.insert(block);
      TNodePool::Release(block, Size);
    }
  }).join();
  std::set<void*> reused;
  std::thread([&] {
    std::vector<void*> taken;
    for (int i = 0; i < 10 * Blocks; ++i) {  // the ended thread also handed back the rest of its slabs
      void* block = TNodePool::Allocate(Size);
      std::memset(block, 0xA5, Size);
      taken.push_back(block);
      if (released.count(block)) reused.insert(block);
    }
    EXPECT_EQ(std::set<void*>(taken.begin(), taken.end()).size(), taken.size());
    for (void* block : taken) TNodePool::Release(block, Size);
  }).join();
  EXPECT_EQ(reused.size(), released.size());
}

// A live thread that frees far more than it allocates passes the blocks on, so the
// thread that keeps allocating gets them back instead of taking new memory.
TEST(NodePool, AThreadThatOnlyFreesPassesItsBlocksOn) {
  if (!TNodePool::Pools) GTEST_SKIP() << "under AddressSanitizer every block comes from the heap";
  constexpr int Blocks = 3000;  // several times what a thread keeps of one size (256 KiB)
  constexpr std::size_t Size = TNodePool::LargestBlock;
  std::vector<void*> made;
  for (int i = 0; i < Blocks; ++i) made.push_back(TNodePool::Allocate(Size));
  const std::set<void*> released(made.begin(), made.end());
  std::atomic<bool> freed{false};
  std::atomic<bool> done{false};
  std::thread dropper([&] {
    for (void* block : made) TNodePool::Release(block, Size);
    freed.store(true);
    while (!done.load()) std::this_thread::yield();
  });
  while (!freed.load()) std::this_thread::yield();
  std::vector<void*> again;
  for (int i = 0; i < Blocks; ++i) again.push_back(TNodePool::Allocate(Size));
  done.store(true);
  dropper.join();
  std::size_t reused = 0;
  for (void* block : again) reused += released.count(block);
  EXPECT_GE(reused, (256u << 10) / Size);
  for (void* block : again) TNodePool::Release(block, Size);
}

TEST(NodePool, RequestsRoundUpToTheNextBlockSize) {
  const std::pair<std::size_t, std::size_t> cases[] = {{1, 24},  {24, 24},   {25, 32},   {33, 40},  {64, 64},
                                                       {65, 80}, {129, 160}, {200, 224}, {256, 256}};
  for (const auto& [request, block] : cases) EXPECT_EQ(TNodePool::BlockSizeFor(request), block) << request;
  EXPECT_LE(sizeof(TJsonValue), TNodePool::SmallestBlock);  // a scalar value
  // A member entry: links, value, hash, length and place (its name starts right after
  // the place, 36 bytes in on 64-bit targets).
  EXPECT_LE(sizeof(TJsonAvlEntry), 3 * sizeof(void*) + 16);
}

// A million levels would overflow the stack if destruction recursed.
TEST(Value, DeepChainsAreDestroyedWithoutRecursion) {
  constexpr int Depth = 1'000'000;
  TJsonRef leaf = NewInteger(42);
  for (const TJsonValueKind kind : {skArray, skObject}) {
    TJsonRef root = NewValueOfKind(kind);
    TJsonRef current = root;
    for (int i = 0; i < Depth; ++i) {
      TJsonRef next = NewValueOfKind(i % 2 ? skArray : skObject);
      if (current->IsKind(skArray)) {
        current->ToArray()->AppendElement(next);
      } else {
        current->ToTable()->PutMember(u"n", next);
      }
      current = std::move(next);
    }
    current->ToArray() ? static_cast<void>(current->ToArray()->AppendElement(leaf))
                       : current->ToTable()->PutMember(u"leaf", leaf);
    current = nullptr;
    EXPECT_EQ(CountOf(leaf), 2);
    root = nullptr;
    EXPECT_EQ(CountOf(leaf), 1);
  }
}

}  // namespace
}  // namespace trellis
