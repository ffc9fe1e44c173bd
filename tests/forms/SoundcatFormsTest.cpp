// Every form and dialog of soundcat, used as a person uses it: each control
// takes a click at its centre, every text fits, Tab runs in reading order,
// and the screenshot shows the category text readable and whole.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QMenuBar>
#include <QTest>
#include <QToolButton>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include "ScriptedDesktop.h"
#include "Soundcat.h"
#include "SoundcatFixture.h"
#include "Unit1.h"
#include "Unit4.h"
#include "UserInput.h"
#include "WwSearchDialog.h"
#include "WwfltdlgForm.h"
#include "Wwfltvw.h"

namespace fs = std::filesystem;
using usertest::CheckForm;
using usertest::Findings;

namespace {

class SoundcatForms : public testsupport::SoundcatFixture {
protected:
  SoundcatForms() : SoundcatFixture("soundcat_form_checks") {}
  void SetUp() override {
    SoundcatFixture::SetUp();
    if (HasFatalFailure()) return;
    usertest::ShowWindow(&MakeForm());
  }
};

TEST_F(SoundcatForms, MainWindow) { CheckForm(form.get(), "soundcat-main"); }

TEST_F(SoundcatForms, EveryCategoryTextFitsAndReadsWellOnRed) {
  for (TBitBtn* button : {form->BitBtn1, form->BitBtn2, form->BitBtn3, form->BitBtn4, form->BitBtn10, form->BitBtn5,
                          form->BitBtn6, form->BitBtn7, form->BitBtn8, form->BitBtn9}) {
    usertest::Click(button);
    SCOPED_TRACE(form->Label2->Caption());
    const Findings fits = usertest::CheckTextFits(form.get());
    EXPECT_TRUE(fits.empty()) << usertest::Lines(fits);
    const QImage shot = usertest::Screenshot(form.get(), "soundcat-category");
    EXPECT_GE(usertest::TextContrast(shot, form.get(), form->Label2), 4.5);
    const Findings clipped = usertest::CheckNoClippedText(shot, form.get());
    EXPECT_TRUE(clipped.empty()) << usertest::Lines(clipped);
  }
  EXPECT_EQ(form->Label2->Caption(), "ALL Sound Effects");
}

TEST_F(SoundcatForms, PlayerBarTakesClicksAndTheKeyboard) {
  const QList<QToolButton*> buttons = form->PDBMediaPlayer1->findChildren<QToolButton*>();
  ASSERT_EQ(buttons.size(), 3);
  QToolButton* play = buttons[0];
  QToolButton* stop = buttons[2];
  for (QToolButton* b : buttons) {
    QWidget* hit = usertest::WidgetAt(b);
    EXPECT_EQ(hit, b) << "a click on " << b->accessibleName().toStdString() << " reaches "
                      << hit->metaObject()->className();
  }
  ASSERT_TRUE(play->isEnabled()) << form->PDBMediaPlayer1->Reason();
  usertest::Click(play);
  EXPECT_EQ(form->PDBMediaPlayer1->Mode(), mpPlaying);
  // Tab from the grid reaches the bar; Space presses the focused button.
  form->DBGrid1->setFocus(Qt::TabFocusReason);
  bool reached = false;
  for (int i = 0; i < 12 && !reached; ++i) {
    usertest::Key(Qt::Key_Tab, Qt::NoModifier, form.get());
    reached = QApplication::focusWidget() == stop;
  }
  ASSERT_TRUE(reached) << "Tab never reaches Stop";
  usertest::Key(Qt::Key_Space, Qt::NoModifier, form.get());
  EXPECT_EQ(form->PDBMediaPlayer1->Mode(), mpStopped);
}

// The keyboard stays on the bar: Tab from the grid reaches Play, Pause and
// Stop in turn, and a button that disables itself when pressed hands the
// focus to the next enabled one of the bar.
TEST_F(SoundcatForms, PlayerBarKeepsTheFocusWhenAButtonDisablesItself) {
  const QList<QToolButton*> buttons = form->PDBMediaPlayer1->findChildren<QToolButton*>();
  ASSERT_EQ(buttons.size(), 3);
  QToolButton* play = buttons[0];
  QToolButton* pause = buttons[1];
  QToolButton* stop = buttons[2];
  ASSERT_TRUE(play->isEnabled()) << form->PDBMediaPlayer1->Reason();
  form->DBGrid1->setFocus(Qt::TabFocusReason);
  // In reading order: the grid and the column of buttons beside it, then
  // the bar below the grid.
  std::vector<QWidget*> path;
  for (int i = 0; i < 12 && QApplication::focusWidget() != play; ++i) {
    usertest::Key(Qt::Key_Tab, Qt::NoModifier, form.get());
    path.push_back(QApplication::focusWidget());
  }
  EXPECT_EQ(path, (std::vector<QWidget*>{form->BitBtn1, form->BitBtn2, form->BitBtn3, form->BitBtn4, form->BitBtn10,
                                         form->BitBtn5, form->BitBtn6, form->BitBtn7, play}))
      << "the way from the grid to Play";
  ASSERT_EQ(QApplication::focusWidget(), play) << "Tab never reaches Play";
  struct Step {
    int key;
    TMPModes mode;
    QToolButton* focus;
    const char* what;
  };
  const Step steps[] = {
      {Qt::Key_Space, mpPlaying, pause, "Space on Play plays and moves to Pause"},
      {Qt::Key_Space, mpPaused, pause, "Space on Pause pauses and stays"},
      {Qt::Key_Tab, mpPaused, stop, "Tab goes on to Stop"},
      {Qt::Key_Space, mpStopped, play, "Space on Stop stops and moves back to Play"},
  };
  for (const Step& step : steps) {
    usertest::Key(step.key, Qt::NoModifier, form.get());
    EXPECT_EQ(form->PDBMediaPlayer1->Mode(), step.mode) << step.what;
    EXPECT_EQ(QApplication::focusWidget(), step.focus) << step.what;
  }
}

TEST_F(SoundcatForms, AboutBox) {
  TAboutBox1 box;
  CheckForm(&box, "soundcat-about");
}

// Escape closes the about box, as it closes every other box of the program.
TEST_F(SoundcatForms, EscapeClosesTheAboutBox) {
  int result = mrNone;
  OnModal([&](TForm& f) {
    usertest::Key(Qt::Key_Escape, Qt::NoModifier, &f);
    result = f.ModalResult();
    return result;
  });
  ASSERT_TRUE(usertest::ClickMenu(form.get(), "Help", "About"));
  EXPECT_EQ(desk.modalForms, std::vector<std::string>{"About Clatterbox Sound Effects"});
  EXPECT_EQ(result, mrOk);
}

TEST_F(SoundcatForms, CriteriaDialogAndItsSummary) {
  bool summaryShown = false;
  OnModal([&](TForm& f) {
    auto& dlg = dynamic_cast<TwwFilterDlg&>(f);
    CheckForm(&dlg, "soundcat-criteria");
    // A value, then View Summary.
    usertest::ClickItem(dlg.FieldsListBox, QStringLiteral("TITLE"));
    usertest::Click(dlg.FilterValueEdit);
    usertest::Type(QStringLiteral("pop"), &dlg);
    usertest::ClickItem(dlg.FieldsListBox, QStringLiteral("CATEGORY"));
    usertest::Click(dlg.MinValueEdit);
    usertest::Type(QStringLiteral("100"), &dlg);
    CheckForm(&dlg, "soundcat-criteria-range");
    OnModal([&](TForm& view) {
      summaryShown = true;
      CheckForm(&view, "soundcat-summary");
      return mrOk;
    });
    usertest::Click(dlg.ViewButton);
    return mrCancel;
  });
  Menu('s', 'c');
  EXPECT_TRUE(summaryShown);
  EXPECT_EQ(desk.modalForms, (std::vector<std::string>{"Custom Filter", "Show Search Summary"}));
}

// The layout by the options computes each length from the given ones.
TEST_F(SoundcatForms, CriteriaDialogWithPartsHidden) {
  form->wwFilterDialog1->SetOptions({fdShowNonMatching});
  OnModal([&](TForm& f) {
    CheckForm(&f, "soundcat-criteria-bare");
    return mrCancel;
  });
  Menu('s', 'c');
  EXPECT_EQ(desk.modalForms, std::vector<std::string>{"Custom Filter"});
}

TEST_F(SoundcatForms, LookupDialog) {
  OnModal([&](TForm& f) {
    CheckForm(&f, "soundcat-lookup");
    return mrCancel;
  });
  Menu('s', 'l');
  EXPECT_EQ(desk.modalForms, std::vector<std::string>{"Search"});
}

}  // namespace
