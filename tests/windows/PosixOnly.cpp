// Stands in, in the Windows build, for a test program that needs facilities only
// POSIX systems have. The build names the program and gives the reason.
#include <gtest/gtest.h>

TEST(TRELLIS_POSIX_ONLY_PROGRAM, NotApplicableOnWindows) { GTEST_SKIP() << TRELLIS_POSIX_ONLY_REASON; }
