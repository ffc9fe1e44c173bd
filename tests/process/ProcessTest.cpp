/*
 * Tests splitting a Windows-style command line into arguments, and starting programs named by such
 * lines on the host. The HostPrograms fixture gives each test its own folder, maps drive C to it
 * through WINHOST_DRIVE_C, and points WINHOST_CONFIG at a file inside it before reloading the
 * drive map. The tests write scripts without the execute bit, then check both the argv that
 * resolveCommand builds and what HostProcessService::start reports. The last test installs a
 * recording service in the host's place for one scope.
 */
#include <gtest/gtest.h>

#include "DriveMap.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Process.h"
#include "WaitFor.h"

namespace fs = std::filesystem;
using winhost::splitCommandLine;

// Outside quotes, spaces and tabs separate arguments. In arguments after the program, backslashes
// are literal unless they precede a quote: two backslashes and a quote give one backslash and open
// or close quoting, while three backslashes and a quote give one backslash and a literal quote. A
// doubled quote inside quotes gives one quote, and an unclosed quote runs to the end of the line.
// In the program name, a backslash stays literal and the quote after it simply ends quoting, so
// "c:\dir\"x becomes c:\dir\x.
TEST(CommandLine, SplitsByTheWindowsRules) {
  struct {
    const char* line;
    std::vector<std::string> args;
  } cases[] = {
      {"setup.exe", {"setup.exe"}},
      {"setup.exe ", {"setup.exe"}},
      {"  c:\\x\\setup.exe a b", {"c:\\x\\setup.exe", "a", "b"}},
      {"\"c:\\Program Files\\setup.exe\" /s", {"c:\\Program Files\\setup.exe", "/s"}},
      {"c:\\Program Files\\setup.exe", {"c:\\Program", "Files\\setup.exe"}},
      {"\"c:\\dir\\\"x", {"c:\\dir\\x"}},
      {"p \"a b\" c", {"p", "a b", "c"}},
      {"p a\\\\b", {"p", "a\\\\b"}},
      {"p a\\\\\\\"b", {"p", "a\\\"b"}},
      {"p a\\\\\"b c\"", {"p", "a\\b c"}},
      {"p \"\"", {"p", ""}},
      {"p \"a\"\"b\"", {"p", "a\"b"}},
      {"p\ta\t\tb", {"p", "a", "b"}},
      {"p \"unclosed arg", {"p", "unclosed arg"}},
      {"\"unclosed program", {"unclosed program"}},
      {"", {}},
      {"   ", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(splitCommandLine(c.line), c.args) << c.line;
}

namespace {

class HostPrograms : public ::testing::Test {
protected:
  // The environment variables are set before ReloadDriveMap so the reloaded map sees them. The
  // config file does not exist at first; one test writes it later. WINHOST_RUNNER is cleared so a
  // runner left over from another test cannot change how a program resolves.
  void SetUp() override {
    root_ = fs::path(TEST_BINARY_DIR) / "process-tests" /
            ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(root_);
    fs::create_directories(root_ / "dir");
    setenv("WINHOST_DRIVE_C", root_.c_str(), 1);
    setenv("WINHOST_CONFIG", (root_ / "no-config.ini").c_str(), 1);
    winhost::ReloadDriveMap();
    unsetenv("WINHOST_RUNNER");
  }
  // WINHOST_DRIVE_C is not cleared here. The map is reloaded after WINHOST_RUNNER and
  // WINHOST_CONFIG are unset, so it no longer uses this test's config file.
  void TearDown() override {
    unsetenv("WINHOST_RUNNER");
    unsetenv("WINHOST_CONFIG");
    winhost::ReloadDriveMap();
  }
  // Writes a file with no execute bit, as an extraction leaves it.
  fs::path write(const std::string& rel, const std::string& text) {
    fs::path p = root_ / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
    fs::permissions(p, fs::perms::owner_read | fs::perms::owner_write);
    return p;
  }
  std::string read(const fs::path& p) {
    std::ifstream in(p);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  bool waitForFile(const fs::path& p) {
    return testsupport::WaitFor([&] { return fs::exists(p); });
  }
  fs::path root_;
};

}  // namespace

// The script runs as /bin/sh followed by its absolute path, because it has no execute bit. "two
// words" stays a single argument, and the script's exit code 7 comes back in the result.
TEST_F(HostPrograms, ScriptWithoutExecuteBitRunsThroughItsInterpreter) {
  fs::path script = write("dir/setup.exe", "#!/bin/sh\necho \"$@\" > \"$(dirname \"$0\")/ran.txt\"\nexit 7\n");
  auto cmd = winhost::resolveCommand("C:\\dir\\setup.exe one \"two words\"");
  ASSERT_EQ(cmd.error, "");
  EXPECT_EQ(cmd.argv, (std::vector<std::string>{"/bin/sh", fs::absolute(script).string(), "one", "two words"}));

  winhost::HostProcessService host;
  auto result = host.start({"C:\\dir\\setup.exe one \"two words\"", winhost::ShowState::normal, true});
  EXPECT_TRUE(result.started) << result.error;
  EXPECT_EQ(result.exitCode, 7);
  EXPECT_EQ(read(root_ / "dir" / "ran.txt"), "one two words\n");
}

// The trailing spaces on the interpreter line are dropped, so argv is exactly the interpreter,
// "-e" and the script.
TEST_F(HostPrograms, InterpreterLineKeepsOneArgument) {
  write("dir/s", "#!/bin/sh -e  \nexit 0\n");
  auto cmd = winhost::resolveCommand("C:\\dir\\s");
  ASSERT_EQ(cmd.error, "");
  EXPECT_EQ(cmd.argv.size(), 3u);
  EXPECT_EQ(cmd.argv[1], "-e");
}

TEST_F(HostPrograms, StartWithoutWaitReturnsAndTheProgramRuns) {
  // The program finishes only once it sees "go", which is written after the
  // start has returned (it gives up after ten seconds, when a start waits).
  write("dir/setup.exe",
        "#!/bin/sh\nd=$(dirname \"$0\")\n"
        "for i in $(seq 1 1000); do [ -e \"$d/go\" ] && break; sleep 0.01; done\ntouch \"$d/done\"\n");
  winhost::HostProcessService host;
  auto result = host.start({"C:\\dir\\setup.exe", winhost::ShowState::normal, false});
  EXPECT_TRUE(result.started) << result.error;
  // This is checked right after start returns. The script cannot have touched done yet because go
  // does not exist, so finding done would mean start waited for it.
  EXPECT_FALSE(fs::exists(root_ / "dir" / "done")) << "the start waited for the program";
  write("dir/go", "");
  EXPECT_TRUE(waitForFile(root_ / "dir" / "done"));
}

// The copy of /bin/true starts without the execute bit. start must run it with exit code 0 and
// leave the owner execute bit set on the file.
TEST_F(HostPrograms, NativeProgramOfOursGetsItsExecuteBit) {
  fs::path prog = root_ / "dir" / "true";
  fs::copy_file("/bin/true", prog);
  fs::permissions(prog, fs::perms::owner_read | fs::perms::owner_write);
  winhost::HostProcessService host;
  auto result = host.start({"C:\\dir\\true", winhost::ShowState::normal, true});
  EXPECT_TRUE(result.started) << result.error;
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_NE(fs::status(prog).permissions() & fs::perms::owner_exec, fs::perms::none);
}

// The name has no extension, yet exit code 3 shows that setup.exe was found and run.
TEST_F(HostPrograms, NameWithoutExtensionFindsTheExeFile) {
  write("dir/setup.exe", "#!/bin/sh\nexit 3\n");
  winhost::HostProcessService host;
  EXPECT_EQ(host.start({"C:\\dir\\setup", winhost::ShowState::normal, true}).exitCode, 3);
}

// A file starting with "MZ" counts as a Windows program. Without a runner, resolveCommand refuses
// and its error names WINHOST_RUNNER. Once the variable is set, the runner receives the program's
// absolute path followed by its arguments.
TEST_F(HostPrograms, WindowsProgramRunsThroughTheRunner) {
  write("dir/setup.exe", "MZ\x90\0 not really a program");
  write("runner/fake-wine", "#!/bin/sh\necho \"$@\" > \"" + (root_ / "runner-args").string() + "\"\n");
  fs::permissions(root_ / "runner/fake-wine", fs::perms::owner_all);

  auto refused = winhost::resolveCommand("C:\\dir\\setup.exe");
  EXPECT_TRUE(refused.argv.empty());
  EXPECT_NE(refused.error.find("Windows program"), std::string::npos) << refused.error;
  EXPECT_NE(refused.error.find("WINHOST_RUNNER"), std::string::npos) << refused.error;

  setenv("WINHOST_RUNNER", (root_ / "runner/fake-wine").c_str(), 1);
  winhost::HostProcessService host;
  auto result = host.start({"C:\\dir\\setup.exe /q", winhost::ShowState::normal, true});
  EXPECT_TRUE(result.started) << result.error;
  EXPECT_EQ(read(root_ / "runner-args"), fs::absolute(root_ / "dir/setup.exe").string() + " /q\n");
}

// The Runner line from the config file is split on spaces, so argv is sh, -c, true and then the
// script, four entries in all.
TEST_F(HostPrograms, RunnerMayComeFromTheConfigFile) {
  write("dir/setup.bat", "@echo off\r\n");
  write("no-config.ini", "[winhost]\nRunner=sh -c true\n");
  auto cmd = winhost::resolveCommand("C:\\dir\\setup.bat");
  ASSERT_EQ(cmd.error, "");
  EXPECT_EQ(cmd.argv.size(), 4u);
  EXPECT_EQ(fs::path(cmd.argv[0]).filename(), "sh");
  EXPECT_EQ(cmd.argv[1], "-c");
}

// Each of these lines must fail to start, and its error must contain the phrase given, including
// for an empty line, a directory, a plain text file, a missing interpreter and an interpreter line
// that names nothing.
TEST_F(HostPrograms, StartsThatCannotHappenSayWhy) {
  write("dir/readme.txt", "just text\n");
  write("dir/broken", "#!/no/such/interpreter\n");
  write("dir/empty-interp", "#!   \n");
  struct {
    const char* line;
    const char* says;
  } cases[] = {
      {"C:\\dir\\missing.exe", "Cannot find the program \"C:\\dir\\missing.exe\""},
      {"C:\\dir", "Cannot find the program"},
      {"", "No program was named"},
      {"C:\\dir\\readme.txt", "not a program this system can run"},
      {"C:\\dir\\broken", "interpreter \"/no/such/interpreter\" is missing"},
      {"C:\\dir\\empty-interp", "interpreter is not named"},
  };
  winhost::HostProcessService host;
  for (const auto& c : cases) {
    auto result = host.start({c.line, winhost::ShowState::normal, true});
    EXPECT_FALSE(result.started) << c.line;
    EXPECT_NE(result.error.find(c.says), std::string::npos) << c.line << ": " << result.error;
  }
}

// While the scope is alive, processService() returns the recorder, which records each request and
// returns its preset answer. Once the scope ends, processService() is a HostProcessService again.
TEST(ProcessServices, RecordingServiceTakesThePlaceOfTheHost) {
  winhost::RecordingProcessService recorder;
  recorder.answer = {true, 42, {}};
  {
    winhost::ScopedProcessService scope(recorder);
    auto result = winhost::processService().start({"x.exe a", winhost::ShowState::maximized, true});
    EXPECT_EQ(result.exitCode, 42);
  }
  ASSERT_EQ(recorder.requests.size(), 1u);
  EXPECT_EQ(recorder.requests[0].commandLine, "x.exe a");
  EXPECT_EQ(recorder.requests[0].show, winhost::ShowState::maximized);
  EXPECT_NE(dynamic_cast<winhost::HostProcessService*>(&winhost::processService()), nullptr);
}
