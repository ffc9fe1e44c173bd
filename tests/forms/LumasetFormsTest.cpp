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

TEST_F(LumasetForms, AboutBox) {
  TAboutBox box;
  CheckForm(&box, "lumaset-about");
}

}  // namespace
