/*
 * Tests TVoRunButton: how it builds a command line from ExeFile and ExeParams, the order in which
 * its click runs OnClick and then the start, and how ExeState maps to a show state. It also covers
 * failed and refused starts shown in a box, and waited starts that give an exit code and then fire
 * OnClose. RecordingProcessService records each start request and replies with starts.answer.
 * ScopedProcessService installs that service for the fixture's life. ScriptedDesktop collects the
 * message boxes. Two tests swap in HostProcessService so that real scripts run.
 */
#include <gtest/gtest.h>

#include "DriveMap.h"

#include <QApplication>
#include <filesystem>
#include <fstream>

#include "Controls.h"
#include "Process.h"
#include "ScriptedDesktop.h"
#include "UserInput.h"
#include "Vorunbtn.h"

namespace {

int argc = 1;
char arg0[] = "lumaset_tests";
char* argv[] = {arg0, nullptr};

class RunButton : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    if (QApplication::instance() == nullptr) new QApplication(argc, argv);
  }
  void SetUp() override {
    // The title is the caption the error boxes are checked against.
    Application->SetTitle("Snugglenook Screen Savers");
    form.SetClientSize(200, 60);
    // Gives the button a place on the form, so a click where it is drawn lands on it.
    SetBounds(&button, 8, 8, 129, 25);
    button.SetCaption("&Install");
  }
  // What a person does: a click on the button where it is drawn.
  void click() { usertest::Click(&button); }
  winhost::ScriptedDesktop desk;
  winhost::RecordingProcessService starts;
  // Declared after starts, so the recording service exists when the scope installs it, and is
  // destroyed after the scope.
  winhost::ScopedProcessService scope{starts};
  TForm form;
  // Built on form's client area, so form must be declared first.
  TVoRunButton button{form.Client()};
};

}  // namespace

TEST_F(RunButton, CommandLinesAreBuiltWithoutLosingOrSplittingTheProgram) {
  struct {
    const char* exe;
    const char* params;
    const char* line;
  } cases[] = {
      {"c:\\setup.exe", "", "c:\\setup.exe "},
      {"c:\\setup.exe", "/s /q", "c:\\setup.exe /s /q"},
      {"C:\\Program Files\\setup.exe", "", "\"C:\\Program Files\\setup.exe\" "},
      {"C:\\a\tb\\setup.exe", "x", "\"C:\\a\tb\\setup.exe\" x"},
      {"setup", "", "setup "},
  };
  // A path with a blank or a tab is quoted. An empty ExeParams still leaves the separating blank.
  for (const auto& c : cases) {
    button.ExeFile = c.exe;
    button.ExeParams = c.params;
    EXPECT_EQ(button.CommandLine(), c.line) << c.exe;
    // Splitting the line again must give back the program unchanged as its first word.
    EXPECT_EQ(winhost::splitCommandLine(button.CommandLine()).front(), c.exe) << c.exe;
  }
  button.ExeFile = "C:\\" + std::string(400, 'x') + "\\setup.exe";
  button.ExeParams = std::string(300, 'p');
  // ExeFile is 3 + 400 + 10 = 413 characters, so the line must be 413 + 1 + 300 = 714, with
  // nothing cut.
  EXPECT_EQ(button.CommandLine().size(), button.ExeFile.size() + 1 + 300) << "never cut";
  button.ExeFile = "c:\\a\"b.exe";
  // A quote inside the program name cannot be quoted, so building the line throws.
  EXPECT_THROW(button.CommandLine(), Exception);
}

TEST_F(RunButton, ClickRunsTheHandlerFirstThenStartsWhatItChose) {
  std::vector<std::string> order;
  button.OnClick = [&](TObject* sender) {
    EXPECT_EQ(sender, &button);
    order.push_back("OnClick");
    button.ExeFile = "c:\\chosen.exe";
  };
  click();
  ASSERT_EQ(starts.requests.size(), 1u);
  EXPECT_EQ(order.size(), 1u);
  EXPECT_EQ(starts.requests[0].commandLine, "c:\\chosen.exe ");
  // By default the start is not waited for and shows normally.
  EXPECT_FALSE(starts.requests[0].wait);
  EXPECT_EQ(starts.requests[0].show, winhost::ShowState::normal);
}

TEST_F(RunButton, EmptyProgramOnlyRunsTheHandler) {
  int clicks = 0;
  button.OnClick = [&](TObject*) { ++clicks; };
  click();
  EXPECT_EQ(clicks, 1);
  EXPECT_TRUE(starts.requests.empty());
  // Alt and the caption's letter is a click too.
  usertest::Accelerator('i', &form);
  EXPECT_EQ(clicks, 2);
}

// The exception leaves the button's own click for its caller: a person's
// click gets the box, and nothing is started.
TEST_F(RunButton, HandlerThatRaisesStartsNothing) {
  button.ExeFile = "c:\\setup.exe";
  button.OnClick = [](TObject*) { throw Exception("no CD"); };
  EXPECT_THROW(button.Click(), Exception);
  EXPECT_TRUE(starts.requests.empty());
  click();
  EXPECT_TRUE(starts.requests.empty());
  ASSERT_EQ(desk.messageBoxes.size(), 1u);
  // The box adds the missing full stop: "no CD" shows as "no CD.".
  EXPECT_EQ(desk.messageBoxes[0].text, "no CD.");
}

TEST_F(RunButton, ShowStatesFollowExeState) {
  button.ExeFile = "c:\\setup.exe";
  const std::pair<TWindowState, winhost::ShowState> cases[] = {{wsNormal, winhost::ShowState::normal},
                                                               {wsMinimized, winhost::ShowState::minimized},
                                                               {wsMaximized, winhost::ShowState::maximized}};
  for (auto [state, show] : cases) {
    button.ExeState = state;
    click();
    EXPECT_EQ(starts.requests.back().show, show);
    // Pins each show state's number to the window state's number plus one.
    EXPECT_EQ(static_cast<int>(starts.requests.back().show), static_cast<int>(state) + 1);
  }
}

TEST_F(RunButton, FailedStartIsShownToTheUser) {
  // The recording service reports this start as failed, with this text.
  starts.answer = {false, 0, "Cannot find the program \"c:\\setup.exe\""};
  button.ExeFile = "c:\\setup.exe";
  click();
  ASSERT_EQ(desk.messageBoxes.size(), 1u);
  // A closing quote sorts before ".", so the box adds no full stop.
  EXPECT_EQ(desk.messageBoxes[0].text, "Cannot find the program \"c:\\setup.exe\"");
  EXPECT_EQ(desk.messageBoxes[0].caption, "Snugglenook Screen Savers");
  EXPECT_EQ(desk.messageBoxes[0].flags, unsigned{MB_OK | MB_ICONERROR});
}

TEST_F(RunButton, WaitedStartGivesTheExitCodeThenFiresOnClose) {
  starts.answer = {true, 5, {}};
  button.ExeFile = "c:\\setup.exe";
  button.WaitUntilDone = true;
  int closes = 0;
  button.OnClose = [&](TObject* sender) {
    EXPECT_EQ(sender, &button);
    EXPECT_EQ(starts.requests.size(), 1u) << "fires after the program ended";
    ++closes;
  };
  click();
  EXPECT_EQ(closes, 1);
  EXPECT_TRUE(starts.requests[0].wait);
  // Called directly, RunAndWait returns the exit code the service answered, here 5.
  EXPECT_EQ(button.RunAndWait("c:\\setup.exe ", winhost::ShowState::normal), 5);
  EXPECT_TRUE(desk.messageBoxes.empty());
}

TEST_F(RunButton, WaitedStartThatFailsGives666AndStillFiresOnClose) {
  starts.answer = {false, 0, "Cannot find the program \"c:\\gone.exe\""};
  button.ExeFile = "c:\\gone.exe";
  button.WaitUntilDone = true;
  int closes = 0;
  button.OnClose = [&](TObject*) { ++closes; };
  click();
  EXPECT_EQ(closes, 1);
  EXPECT_EQ(desk.messageBoxes.size(), 1u);
  // A waited start that fails returns 666 in place of an exit code.
  EXPECT_EQ(button.RunAndWait("c:\\gone.exe ", winhost::ShowState::normal), 666);
}

// A program name that cannot be put on a command line is refused as a start
// that fails: the box says why and nothing starts; waited for, OnClose fires
// all the same, as after any failed start.
TEST_F(RunButton, ARefusedProgramNameFailsItsStartAndAWaitedOneStillFiresOnClose) {
  const struct {
    bool Wait;
    int Closes;
  } cases[] = {{true, 1}, {false, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Wait ? "waited" : "not waited");
    desk.messageBoxes.clear();
    button.ExeFile = "c:\\a\"b.exe";
    button.WaitUntilDone = c.Wait;
    int closes = 0;
    button.OnClose = [&](TObject* sender) {
      EXPECT_EQ(sender, &button);
      EXPECT_EQ(desk.messageBoxes.size(), 1u) << "fires after the box";
      ++closes;
    };
    click();
    EXPECT_EQ(closes, c.Closes);
    EXPECT_TRUE(starts.requests.empty());
    ASSERT_EQ(desk.messageBoxes.size(), 1u);
    EXPECT_EQ(desk.messageBoxes[0].text, "Cannot start \"c:\\a\"b.exe\": a program name cannot hold a quote.");
  }
}

TEST_F(RunButton, RealProgramWithABlankInItsPathRunsAndWaits) {
  namespace fs = std::filesystem;
  fs::path root = fs::path(TEST_BINARY_DIR) / "lumaset-runbutton";
  // Cleared first, so no earlier run's files remain.
  fs::remove_all(root);
  fs::create_directories(root / "Program Files");
  fs::create_directories(root / "Program");
  {
    std::ofstream(root / "Program Files" / "setup.exe") << "#!/bin/sh\nexit 9\n";
    // What an unquoted command line would start instead.
    std::ofstream(root / "Program.exe") << "#!/bin/sh\nexit 1\n";
  }
  // Drive C maps to root, so C:\Program Files resolves to the folder made above.
  setenv("WINHOST_DRIVE_C", root.c_str(), 1);
  winhost::ReloadDriveMap();
  winhost::HostProcessService host;
  winhost::ScopedProcessService real(host);
  button.ExeFile = "C:\\Program Files\\setup.exe";
  button.WaitUntilDone = true;
  // Exit code 9 shows that the quoted line ran setup.exe and not Program.exe, which exits with 1.
  EXPECT_EQ(button.RunAndWait(button.CommandLine(), winhost::ShowState::normal), 9);
}

TEST_F(RunButton, AcceleratorAndLookOfASpeedButton) {
  EXPECT_EQ(button.Caption(), "&Install");
  // No focus and a raised-on-hover look are what make it look like a speed button.
  EXPECT_EQ(button.focusPolicy(), Qt::NoFocus);
  EXPECT_TRUE(button.autoRaise());
}
