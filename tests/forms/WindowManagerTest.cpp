// The forms under a window manager (openbox) on an X server of the test's
// own: where the windows open, as a person sees them.
#include <gtest/gtest.h>

#include <QScreen>
#include <QTest>
#include <functional>

#include "SoundcatFixture.h"
#include "UserInput.h"
#include "WwfltdlgForm.h"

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

}  // namespace
