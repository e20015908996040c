// The sanitizer build's leak check is what proves that every test breaks the cycles
// it builds. This program makes sure the check can still see a leaked value tree,
// however values are allocated: a cycle whose last outside reference is dropped must
// be reported, and breaking it (ClearContent(true)) must leave nothing behind.
//
// Runs only under AddressSanitizer, whose leak checker it asks directly. The one
// pointer the test keeps to the leaked cycle is hidden from the checker (stored
// inverted), and the cycle is made on a thread that has ended, so no stale copy on a
// stack keeps it reachable.
#include <gtest/gtest.h>

#include <cstdint>
#include <thread>

#include "trellis/model/JsonValue.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TRELLIS_LEAK_CHECKED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define TRELLIS_LEAK_CHECKED 1
#endif
#ifdef TRELLIS_LEAK_CHECKED
#include <sanitizer/lsan_interface.h>
#endif

namespace trellis {
namespace {

#ifdef TRELLIS_LEAK_CHECKED

// An object holding itself and a text long enough to need its own heap block; the
// result is the value's address, inverted.
std::uintptr_t MakeHiddenCycle() {
  std::uintptr_t hidden = 0;
  std::thread([&hidden] {
    TJsonRef object = NewObject();
    object->PutAt(u"self", object);
    object->PutTextAt(u"text", u"a text too long to be kept inside the string object itself");
    hidden = ~reinterpret_cast<std::uintptr_t>(object.Get());
  }).join();
  return hidden;
}

TEST(LeakDetectionTest, ALeakedCycleIsReportedAndABrokenOneIsNot) {
  ASSERT_EQ(__lsan_do_recoverable_leak_check(), 0) << "leaks before the test began";
  const std::uintptr_t hidden = MakeHiddenCycle();
  EXPECT_NE(__lsan_do_recoverable_leak_check(), 0) << "a leaked cycle of values went unreported";
  {
    const TJsonRef leaked(reinterpret_cast<IJsonValue*>(~hidden));
    leaked->ClearContent(true);  // drops the self reference; the value goes with `leaked`
  }
  EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
}

#else

TEST(LeakDetectionTest, ALeakedCycleIsReportedAndABrokenOneIsNot) {
  GTEST_SKIP() << "needs the leak checker of an AddressSanitizer build";
}

#endif

}  // namespace
}  // namespace trellis
