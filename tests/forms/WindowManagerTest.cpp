// The forms under a window manager (openbox) on an X server of the test's
// own: where the windows open, as a person sees them.
#include <gtest/gtest.h>

#include <QProcess>
#include <QScreen>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <functional>

#include "ScratchDrive.h"
#include "SoundcatFixture.h"
#include "UserInput.h"
#include "WaitFor.h"
#include "WwfltdlgForm.h"

namespace fs = std::filesystem;

namespace {

// The window, decoration and all, in the middle of the screen's free area:
// each side's gap equals the opposite one, give or take the decoration's own
// share (the program places the window's inside before it has a frame).
::testing::AssertionResult Centred(QWidget* window) {
  const QRect area = window->screen()->availableGeometry();
  const QRect frame = window->frameGeometry();
  const QRect inside = window->geometry();
  const int slackX = (frame.width() - inside.width()) / 2 + 1;
  const int slackY = (frame.height() - inside.height()) / 2 + 1;
  const QPoint off = frame.center() - area.center();
  if (std::abs(off.x()) <= slackX && std::abs(off.y()) <= slackY) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "the window at " << frame.x() << "," << frame.y() << " (" << frame.width()
                                       << " x " << frame.height() << ") lies " << off.x() << "," << off.y()
                                       << " off the middle of the screen's " << area.width() << " x "
                                       << area.height();
}

class SoundcatUnderAWindowManager : public testsupport::SoundcatFixture {
protected:
  SoundcatUnderAWindowManager() : SoundcatFixture("window_manager_checks") {}
  void SetUp() override {
    SoundcatFixture::SetUp();
    if (HasFatalFailure()) return;
    usertest::ShowWindow(&MakeForm());
  }
};

TEST_F(SoundcatUnderAWindowManager, CriteriaDialogOpensInTheMiddleOfTheScreen) {
  bool shown = false;
  desk.modalAnswers.push_back([&](TForm& f) {
    usertest::ShowWindow(&f);
    shown = true;
    // The window manager has placed it once it is drawn; it may still be
    // told where its frame went.
    (void)QTest::qWaitFor([&] { return Centred(&f); }, 2000);
    EXPECT_TRUE(Centred(&f));
    f.hide();
    return mrCancel;
  });
  ASSERT_TRUE(usertest::MenuCommand(form.get(), 's', 'c'));
  EXPECT_TRUE(shown);
  EXPECT_EQ(desk.modalForms, std::vector<std::string>{"Custom Filter"});
}

// lumaset as a person meets it: started afresh, and the pointer's first
// click on Install, given through the X server (xdotool) as soon as the
// window manager shows the window.
class LumasetFreshStart : public ::testing::Test {
protected:
  void SetUp() override {
    usertest::App("window_manager_checks");
    scratch_.emplace("lumaset-fresh");
    fs::create_directories(scratch_->path() / "WINDOWS");
    fs::create_directories(scratch_->path() / "SAVERS");
    std::ofstream(scratch_->path() / "WINDOWS" / "quillow.ini") << "[Z]\r\nCDpath=D:\\DATA\r\nExtractPath=C:\\SAVERS\\\r\n";
  }
  void TearDown() override {
    if (lumaset_.state() != QProcess::NotRunning) {
      lumaset_.terminate();
      if (!lumaset_.waitForFinished(5000)) lumaset_.kill();
      lumaset_.waitForFinished(5000);
    }
    scratch_.reset();
  }

  // The sample CD and settings of the build, an empty extract folder of the
  // test's own; whatever the environment says of drives and programs is left
  // out.
  void Start() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"WINHOST_DRIVE_D", "WINHOST_WINDOWS_DIR", "WINHOST_CONFIG", "WINHOST_RUNNER"})
      env.remove(name);
    env.insert("WINHOST_DRIVE_C", QString::fromStdString(scratch_->path().string()));
    lumaset_.setProcessEnvironment(env);
    lumaset_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    lumaset_.start(QStringLiteral(TEST_BINARY_DIR "/sample/run-lumaset"), {});
    ASSERT_TRUE(lumaset_.waitForStarted(10000));
  }

  // xdotool's answer (its first line), or "" when it gives none within 20 s.
  static std::string Xdotool(const QStringList& args) {
    QProcess x;
    x.start(QStringLiteral("xdotool"), args);
    if (!x.waitForFinished(20000)) {
      x.kill();
      x.waitForFinished(5000);
      return {};
    }
    return QString::fromLocal8Bit(x.readAllStandardOutput()).section('\n', 0, 0).toStdString();
  }
  // The id of the shown window whose title is `title`, waiting for it.
  static std::string WindowNamed(const char* title) {
    return Xdotool({"search", "--sync", "--onlyvisible", "--name", QStringLiteral("^%1$").arg(title)});
  }
  // A left click at `x`, `y` of the form's layout (pixels at 100 %) in `window`.
  static void ClickAt(const std::string& window, int x, int y) {
    const double scale = qEnvironmentVariableIsSet("QT_SCALE_FACTOR") ? qgetenv("QT_SCALE_FACTOR").toDouble() : 1.0;
    Xdotool({"mousemove", "--window", QString::fromStdString(window), QString::number(int(x * scale)),
             QString::number(int(y * scale)), "click", "1"});
  }

  // The setup program that the install extracted has run (it leaves a mark).
  bool Installed() const { return fs::exists(scratch_->path() / "SAVERS" / "fireset.exe.ran"); }

  std::optional<testsupport::ScratchFolder> scratch_;
  QProcess lumaset_;
};

TEST_F(LumasetFreshStart, FirstClicksOnInstallEachAskForTheCD) {
  Start();
  const std::string main = WindowNamed("Snugglenook Screen Savers");
  ASSERT_FALSE(main.empty()) << "lumaset shows no window";
  for (int press = 1; press <= 2; ++press) {
    SCOPED_TRACE("click " + std::to_string(press) + " on Install");
    ClickAt(main, 8 + 129 / 2, 328 + 25 / 2);  // Install: 8, 328, 129 x 25
    const std::string prompt = WindowNamed("Information");
    ASSERT_FALSE(prompt.empty()) << "the CD prompt is not shown";
    EXPECT_FALSE(Installed()) << "installed before the CD prompt was answered";
    // OK from the keyboard, once the prompt has it.
    EXPECT_TRUE(testsupport::WaitFor([&] { return Xdotool({"getwindowfocus"}) == prompt; }))
        << "the CD prompt does not get the keyboard";
    Xdotool({"key", "Return"});
    EXPECT_TRUE(testsupport::WaitFor([&] { return Installed(); })) << "the install did not run after the CD prompt";
    fs::remove(scratch_->path() / "SAVERS" / "fireset.exe.ran");
  }
}

}  // namespace
