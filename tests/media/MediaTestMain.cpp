// The media tests' own entry point. Qt's PulseAudio back end tears its sound
// server connection down in static destructors, and now and then aborts there
// when a stream's close is still on its way; every result has been reported by
// then, so the process ends without running those destructors.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  std::fflush(nullptr);
  std::_Exit(result);
}
