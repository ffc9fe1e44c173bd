// What a test process does once its last case has ended, before exit.
//
// Under LeakSanitizer the leak check runs then, not at exit, and not in a
// process where PulseAudio's client thread runs. The check stops every thread
// of the process while it scans memory. PulseAudio's client library (libpulse
// 16), whose thread Qt's sound output starts, does not survive being stopped
// that way: its main loop later fails an assertion and aborts the process, in
// about one run of fifty under load. Processes that start Qt's sound output
// (the soundcat and player tests) are therefore left out of the check, and say
// so; every other test process is checked.
//
// The same assertion also fails, more rarely, while such a process exits:
// Qt's sound output is torn down by a static destructor while libpulse's
// thread still runs its loop (seen once in a sanitizer build, after every case
// had passed). A process in which that thread runs therefore ends, once its
// cases and their report are done, without running the static destructors:
// its exit status is the cases' verdict as it stands.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(leak_sanitizer)
#define TESTS_HAVE_LSAN 1
#endif
#endif
#if !defined(TESTS_HAVE_LSAN) && defined(__SANITIZE_ADDRESS__)
#define TESTS_HAVE_LSAN 1
#endif

#ifdef TESTS_HAVE_LSAN
#include <sanitizer/lsan_interface.h>

// The check at exit is replaced by the one below.
extern "C" const char* __lsan_default_options() { return "leak_check_at_exit=0"; }
#endif

namespace {

// libpulse names its thread "threaded-ml".
bool soundClientThreadRuns() {
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    if (std::getline(comm, name) && name == "threaded-ml") return true;
  }
  return false;
}

// Registered after the cases ran, so it runs before the destructors of the
// statics they made.
void endWithoutStaticDestructors() {
  std::fflush(nullptr);
  _exit(testing::UnitTest::GetInstance()->Passed() ? 0 : 1);
}

class AtEnd : public testing::Environment {
public:
  void TearDown() override {
    if (soundClientThreadRuns()) {
#ifdef TESTS_HAVE_LSAN
      std::fprintf(stderr, "leak check left out: PulseAudio's client thread runs in this process\n");
#endif
      std::atexit(endWithoutStaticDestructors);
      return;
    }
#ifdef TESTS_HAVE_LSAN
    __lsan_do_leak_check();  // reports and ends the process on a leak
#endif
  }
};

const auto* const registered = testing::AddGlobalTestEnvironment(new AtEnd);

}  // namespace
