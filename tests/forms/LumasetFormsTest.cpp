// lumaset's two forms, used as a person uses them: each control takes a
// click at its centre, every text fits (the clock's longest date and time
// too), Tab runs in reading order, and the screenshot shows the text whole.
#include <gtest/gtest.h>

#include "ScriptedDesktop.h"
#include "Unit1.h"
#include "Unit2.h"
#include "UserInput.h"

using usertest::CheckForm;
using usertest::Findings;

namespace {

class LumasetForms : public ::testing::Test {
protected:
  void SetUp() override { usertest::App("lumaset_form_checks"); }
  winhost::ScriptedDesktop desk;
};

TEST_F(LumasetForms, MainWindowAtTheLongestDateAndTime) {
  // Wednesday, September 30, 12:59:59 PM: the widest the clock shows.
  desk.setNow(EncodeDate(2026, 9, 30) + EncodeTime(12, 59, 59, 0));
  TForm1 form;
  form.RzClockStatus1->Refresh();
  EXPECT_EQ(form.RzClockStatus1->text().toStdString(), "Wednesday, September 30, 2026 12:59:59 PM");
  CheckForm(&form, "lumaset-main");
}

TEST_F(LumasetForms, TabRunsLeftToRightAcrossTheButtons) {
  TForm1 form;
  usertest::ShowWindow(&form);
  form.RadioGroup1->findChildren<QWidget*>().value(0)->setFocus(Qt::TabFocusReason);
  std::vector<QWidget*> seen;
  for (int i = 0; i < 3; ++i) {
    usertest::Key(Qt::Key_Tab, Qt::NoModifier, &form);
    seen.push_back(QApplication::focusWidget());
  }
  EXPECT_EQ(seen, (std::vector<QWidget*>{form.BitBtn4, form.BitBtn3, form.BitBtn2}));  // Help, About, Close
}

// Escape closes the about box, as it closes every other box of the program.
TEST_F(LumasetForms, EscapeClosesTheAboutBox) {
  TForm1 form;
  usertest::ShowWindow(&form);
  int result = mrNone;
  desk.modalAnswers.push_back([&](TForm& f) {
    usertest::ShowWindow(&f);
    usertest::Key(Qt::Key_Escape, Qt::NoModifier, &f);
    result = f.ModalResult();
    f.hide();
    return result;
  });
  usertest::Click(form.BitBtn3);
  EXPECT_EQ(desk.modalForms, std::vector<std::string>{"About Snugglenook Screen Savers"});
  EXPECT_EQ(result, mrOk);
}

// The window's 583 x 422 is its outer size, as soundcat's 588 x 440 is: the
// class library's frame (4 pixels a side) and caption (19) take their share,
// and the area inside holds the controls with 7 pixels below the clock.
TEST_F(LumasetForms, TheWindowsSizeIsItsOuterSize) {
  TForm1 form;
  usertest::ShowWindow(&form);
  EXPECT_EQ(form.Client()->size(), QSize(form.Scaled(575), form.Scaled(395)));
  const QRect clock = form.RzClockStatus1->geometry();
  const int below = form.Client()->height() - (clock.y() + clock.height());
  EXPECT_GE(below, 0);
  EXPECT_LE(below, form.Scaled(7) + 1);
  const QRect group = form.RadioGroup1->geometry();
  EXPECT_LE(group.x() + group.width(), form.Client()->width());
}

// The Close button has the platform's close caption and picture, drawn left of
// its caption as the other buttons' pictures are.
TEST_F(LumasetForms, TheCloseButtonShowsThePlatformsClosePicture) {
  TForm1 form;
  usertest::ShowWindow(&form);
  EXPECT_EQ(form.BitBtn2->Caption(), "&Close");
  EXPECT_FALSE(form.BitBtn2->icon().isNull());
  EXPECT_EQ(form.BitBtn2->iconSize(), form.BitBtn3->iconSize());
  const QImage shot = usertest::Screenshot(&form, "lumaset-close-button");
  // The door's colour shows in the button's left half, where the picture goes.
  const qreal ratio = shot.devicePixelRatio();
  const QRect button(form.BitBtn2->mapTo(&form, QPoint(0, 0)) * ratio, form.BitBtn2->size() * ratio);
  int door = 0;
  for (int y = button.top(); y <= button.bottom(); ++y)
    for (int x = button.left(); x < button.center().x(); ++x)
      if (shot.pixelColor(x, y) == QColor(150, 90, 40)) ++door;
  EXPECT_GT(door, 0) << "no close picture on the button";
}

TEST_F(LumasetForms, AboutBox) {
  TAboutBox box;
  CheckForm(&box, "lumaset-about");
}

}  // namespace
