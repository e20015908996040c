// Reference counts are the one part of a value that several threads may change at
// once: references to one value are taken and dropped on many threads, and the value
// dies exactly once, on whichever thread drops the last reference. Meant to run under
// ThreadSanitizer (.ci/tsan.sh) as well as in the ordinary builds.
//
// Destruction is observed through a witness: the shared value is an array whose only
// element is the witness, and the test keeps its own reference to the witness. The
// witness's count is 2 while the shared value lives, 1 once it has been destroyed
// exactly once; a second destruction would drop the witness's last reference and
// free it under the test's feet, which the sanitizers report.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "trellis/model/JsonArray.h"
#include "trellis/model/JsonValue.h"

namespace trellis {
namespace {

constexpr int ThreadCount = 4;

// All threads leave the gate at once, so their reference traffic overlaps.
class TStartGate {
 public:
  void Arrive() {
    Waiting.fetch_add(1);
    while (Waiting.load() < ThreadCount) std::this_thread::yield();
  }

 private:
  std::atomic<int> Waiting{0};
};

struct TWitnessed {
  TJsonRef Shared;
  TJsonRef Witness;
};

TWitnessed NewWitnessedArray() {
  TWitnessed made{NewArray(), NewString(u"witness")};
  made.Shared->ToArray()->AppendElement(made.Witness);
  return made;
}

TEST(RefCountThreadsTest, ManyThreadsShareOneValueAndTheLastDropDestroysItOnce) {
  constexpr int Rounds = 200;
  constexpr int TakesPerThread = 2000;
  for (int round = 0; round < Rounds; ++round) {
    TWitnessed made = NewWitnessedArray();
    ASSERT_EQ(TJsonValue::Of(made.Witness)->RefCount(), 2);
    TStartGate gate;
    std::vector<std::thread> threads;
    for (int t = 0; t < ThreadCount; ++t) {
      // Each thread starts with a reference of its own; the test then drops its
      // reference, so one of the threads drops the last one.
      threads.emplace_back([held = made.Shared, &gate]() mutable {
        gate.Arrive();
        for (int i = 0; i < TakesPerThread; ++i) {
          TJsonRef copy = held;
          TJsonRef moved = std::move(copy);
          IJsonValue* raw = moved.Get();
          raw->AddRef();
          raw->Release();
        }
        held.Reset();
      });
    }
    made.Shared.Reset();
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(TJsonValue::Of(made.Witness)->RefCount(), 1) << "round " << round;
  }
}

// Values made on one thread die on another: whole trees are handed across threads
// and their last references dropped there, while the making thread goes on making.
TEST(RefCountThreadsTest, TreesMadeOnOneThreadAreDestroyedOnAnother) {
  constexpr int Trees = 2000;
  constexpr int ElementsPerTree = 16;
  std::vector<TWitnessed> made(Trees);
  std::atomic<int> ready{0};
  std::thread maker([&] {
    for (int i = 0; i < Trees; ++i) {
      TWitnessed tree = NewWitnessedArray();
      for (int e = 0; e < ElementsPerTree; ++e) {
        TJsonRef object = NewObject();
        object->PutIntegerAt(u"n", e);
        tree.Shared->ToArray()->AppendElement(object);
      }
      made[i] = std::move(tree);
      ready.store(i + 1, std::memory_order_release);
    }
  });
  std::thread dropper([&] {
    for (int i = 0; i < Trees; ++i) {
      while (ready.load(std::memory_order_acquire) <= i) std::this_thread::yield();
      made[i].Shared.Reset();
    }
  });
  maker.join();
  dropper.join();
  for (int i = 0; i < Trees; ++i) EXPECT_EQ(TJsonValue::Of(made[i].Witness)->RefCount(), 1) << "tree " << i;
}

// Each thread's own holder, dropped as the thread ends.
thread_local TJsonRef HeldUntilThreadExit;

// Values outlive the thread that made them, and a thread's own thread-local holder
// drops its tree while the thread is ending, after whatever per-thread state the
// engine keeps may already be gone.
TEST(RefCountThreadsTest, ValuesOutliveTheirThreadAndDieAsTheirThreadEnds) {
  constexpr int Threads = 8;
  std::vector<TWitnessed> outliving(Threads);
  std::vector<TWitnessed> dyingAtExit(Threads);
  for (int round = 0; round < Threads; ++round) {
    std::thread([&outliving, &dyingAtExit, round] {
      outliving[round] = NewWitnessedArray();
      dyingAtExit[round] = NewWitnessedArray();
      for (int e = 0; e < 64; ++e) dyingAtExit[round].Shared->ToArray()->AppendElement(NewObject());
      HeldUntilThreadExit = std::move(dyingAtExit[round].Shared);
    }).join();
    EXPECT_EQ(TJsonValue::Of(dyingAtExit[round].Witness)->RefCount(), 1) << "thread " << round;
  }
  for (TWitnessed& tree : outliving) {
    tree.Shared.Reset();
    EXPECT_EQ(TJsonValue::Of(tree.Witness)->RefCount(), 1);
  }
  // Memory given back by ended threads serves new values on this one.
  TJsonRef fresh = NewArray();
  for (int e = 0; e < 10'000; ++e) fresh->ToArray()->AppendElement(NewInteger(e));
  EXPECT_EQ(fresh->ToArray()->GetElement(9'999)->ToInteger(), 9'999);
}

}  // namespace
}  // namespace trellis
