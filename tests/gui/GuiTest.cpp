/*
 * Tests of the host layer the forms run on, each against a ScriptedDesktop that records what would
 * reach a person (message boxes, dialogs, help launches, cursors) and answers modal forms and
 * dialogs from queues filled beforehand. A test queues answers, acts as a person would through
 * UserInput, then checks the record. With nothing queued, a modal form gives Cancel, the save
 * dialog and password prompt return false, and MessageDlg answers OK or Yes. The Help tests add a
 * help file on a mapped drive and a viewer named by WINHOST_HELP_VIEWER.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "DriveMap.h"
#include "Gui.h"
#include "ScratchDrive.h"
#include "ScriptedDesktop.h"
#include "UserInput.h"

namespace {

// Every test shares the one Qt application, made on the first call and never destroyed; it must
// exist before any widget or Application call.
QApplication& qt() { return usertest::App("gui_tests"); }

class Gui : public ::testing::Test {
protected:
  // The Qt application comes first; the title set here is the caption every box and custom dialog
  // below is checked against.
  void SetUp() override {
    qt();
    Application->Initialize();
    Application->SetTitle("Test Program");
    Application->SetProgramName("");
  }
  // A member, so each test gets a fresh desktop before SetUp runs: every record starts empty and
  // no queued answer carries over to the next test.
  winhost::ScriptedDesktop desk;
};

// One message as thrown, the text the box must show for it under the rule, and the icon flag that
// rule uses.
struct BoxCase {
  TExceptionBoxRule rule;
  std::string message;
  std::string shown;
  unsigned icon;
};

TEST_F(Gui, ExceptionBoxFollowsEachProgramsFullStopRule) {
  // AlwaysFullStop adds a dot even after one and even to an empty message ("" shows ".");
  // FullStopAfterDot leaves a trailing dot or "!" alone, so a digit, a slash or a byte above 127
  // still gets one, and empty stays empty.
  const BoxCase cases[] = {
      {TExceptionBoxRule::AlwaysFullStop, "Cannot create file C:\\x", "Cannot create file C:\\x.", MB_ICONSTOP},
      {TExceptionBoxRule::AlwaysFullStop, "Ends in a dot.", "Ends in a dot..", MB_ICONSTOP},
      {TExceptionBoxRule::AlwaysFullStop, "", ".", MB_ICONSTOP},
      {TExceptionBoxRule::FullStopAfterDot, "Directory does not exist", "Directory does not exist.", MB_ICONERROR},
      {TExceptionBoxRule::FullStopAfterDot, "Ends in a dot.", "Ends in a dot.", MB_ICONERROR},
      {TExceptionBoxRule::FullStopAfterDot, "Ends in a bang!", "Ends in a bang!", MB_ICONERROR},
      {TExceptionBoxRule::FullStopAfterDot, "Ends in a digit 7", "Ends in a digit 7.", MB_ICONERROR},
      {TExceptionBoxRule::FullStopAfterDot, "Ends in a slash/", "Ends in a slash/.", MB_ICONERROR},
      {TExceptionBoxRule::FullStopAfterDot, "Ends in an accent \xe9", "Ends in an accent \xe9.", MB_ICONERROR},
      {TExceptionBoxRule::FullStopAfterDot, "", "", MB_ICONERROR},
  };
  for (const BoxCase& c : cases) {
    SCOPED_TRACE(c.message);
    // Cleared per case so the size check below counts only this message's box.
    desk.messageBoxes.clear();
    Application->SetExceptionBoxRule(c.rule);
    // runGuarded catches the exception and shows it as a box, then returns normally.
    winhost::runGuarded([&] { throw Exception(c.message); });
    ASSERT_EQ(desk.messageBoxes.size(), 1u);
    EXPECT_EQ(desk.messageBoxes[0].text, c.shown);
    EXPECT_EQ(desk.messageBoxes[0].caption, "Test Program");
    // Besides OK the only flag is the icon, which depends on the rule alone, not on the text.
    EXPECT_EQ(desk.messageBoxes[0].flags, MB_OK | c.icon);
  }
}

TEST_F(Gui, GuardedActionsShowTheBoxAndGoOnButAbortIsSilent) {
  // Under AlwaysFullStop a std::runtime_error's text gets its dot too, so it goes through the same
  // box as Exception.
  Application->SetExceptionBoxRule(TExceptionBoxRule::AlwaysFullStop);
  int after = 0;
  // EAbort is swallowed without any box.
  winhost::runGuarded([] { throw EAbort(); });
  EXPECT_TRUE(desk.messageBoxes.empty());
  winhost::runGuarded([] { throw std::runtime_error("host failure"); });
  // Reached only because runGuarded returned after showing the box; the count of 1 below proves
  // it.
  after++;
  ASSERT_EQ(desk.messageBoxes.size(), 1u);
  EXPECT_EQ(desk.messageBoxes[0].text, "host failure.");
  EXPECT_EQ(after, 1);
}

TEST_F(Gui, ButtonClicksAndTimersRunGuarded) {
  TForm form;
  form.SetClientSize(200, 100);
  TBitBtn button(form.Client());
  SetBounds(&button, 8, 8, 75, 25);
  button.SetCaption("&Go");
  int clicks = 0;
  button.OnClick = [&](TObject* sender) {
    EXPECT_EQ(sender, &button);
    ++clicks;
    // Throwing from OnClick checks that a failing handler costs one box per click and leaves the
    // button working.
    throw Exception("Clicked");
  };
  usertest::Click(&button);
  EXPECT_EQ(clicks, 1);
  ASSERT_EQ(desk.messageBoxes.size(), 1u);
  // The "&Go" accelerator: Alt+G fires the same OnClick as the mouse.
  usertest::Accelerator('g', &form);
  EXPECT_EQ(clicks, 2);
  ASSERT_EQ(desk.messageBoxes.size(), 2u);

  TTimer timer;
  // The timer runs without SetEnabled(true), ticking at each 500 ms of scripted time.
  timer.SetInterval(500);
  int ticks = 0;
  timer.OnTimer = [&](TObject*) {
    if (++ticks == 2) throw Exception("Tick");
  };
  desk.advance(499);
  EXPECT_EQ(ticks, 0);
  desk.advance(1);
  EXPECT_EQ(ticks, 1);
  // Ticks 2 and 3 fall at 1000 and 1500 ms; tick 2 throws and gives the third box, yet the timer
  // still fires tick 3.
  desk.advance(1000);
  EXPECT_EQ(ticks, 3);
  EXPECT_EQ(desk.messageBoxes.size(), 3u);
  // Once disabled, no amount of scripted time brings a tick, and the desktop no longer lists the
  // timer.
  timer.SetEnabled(false);
  desk.advance(5000);
  EXPECT_EQ(ticks, 3);
  EXPECT_EQ(desk.messageBoxes.size(), 3u);
  EXPECT_TRUE(desk.activeTimers().empty());
}

TEST_F(Gui, ScriptedClockAdvancesWithTimers) {
  // Half a second before midnight; one more second must roll the date to the next day and the time
  // to 00:00:00, the leftover 500 ms unchecked.
  desk.setNow(EncodeDate(1997, 3, 1) + EncodeTime(23, 59, 59, 500));
  desk.advance(1000);
  int y, m, d, h, mi, s, ms;
  DecodeDate(winhost::now(), y, m, d);
  DecodeTime(winhost::now(), h, mi, s, ms);
  EXPECT_EQ(y * 10000 + m * 100 + d, 19970302);
  EXPECT_EQ(h * 3600 + mi * 60 + s, 0);
}

TEST_F(Gui, ButtonKindsActOnTheirForm) {
  TForm form;
  form.SetClientSize(200, 100);
  TBitBtn ok(form.Client());
  SetBounds(&ok, 8, 8, 75, 25);
  // bkOK makes the click set the form's ModalResult to mrOk, which the queued answer returns as
  // ShowModal's result.
  ok.SetKind(bkOK);
  desk.modalAnswers.push_back([&](TForm&) {
    usertest::Click(&ok);
    return form.ModalResult();
  });
  EXPECT_EQ(form.ShowModal(), mrOk);
  EXPECT_EQ(form.ShowModal(), mrCancel);  // no answer queued: Cancel
  TBitBtn close(form.Client());
  close.SetKind(bkClose);
  // bkClose supplies its own caption, with C as its accelerator.
  EXPECT_EQ(close.Caption(), "&Close");
}

TEST_F(Gui, MessageDialogCaptionsAndDefaultAnswers) {
  // With nothing queued, an OK box answers OK and a Yes/No box Yes; the queued mrNo then answers
  // the third dialog.
  EXPECT_EQ(MessageDlg("Insert the CD", mtInformation, {mbOK}, 0), mrOk);
  EXPECT_EQ(MessageDlg("Sure?", mtConfirmation, {mbYes, mbNo}, 0), mrYes);
  desk.messageDialogAnswers.push_back(mrNo);
  EXPECT_EQ(MessageDlg("Sure?", mtConfirmation, {mbYes, mbNo}, 0), mrNo);
  ASSERT_EQ(desk.messageDialogs.size(), 3u);
  EXPECT_EQ(desk.messageDialogs[0].caption, "Information");
  EXPECT_EQ(desk.messageDialogs[1].caption, "Confirmation");
  // mtCustom has no caption of its own and takes the application title set in SetUp.
  EXPECT_EQ(MessageDlgCaption(mtWarning), "Warning");
  EXPECT_EQ(MessageDlgCaption(mtError), "Error");
  EXPECT_EQ(MessageDlgCaption(mtCustom), "Test Program");
}

TEST_F(Gui, SaveDialogProposesItsExtensionAndFilters) {
  TSaveDialog dialog;
  dialog.DefaultExt = "wav";
  dialog.Filter = "Wav|*.wav|All types|*.*";
  // No answer queued: Execute returns false, as when a person presses Cancel.
  EXPECT_FALSE(dialog.Execute());  // Cancel
  desk.saveAnswers.push_back("C:\\sounds\\bark");
  ASSERT_TRUE(dialog.Execute());
  // DefaultExt is added when the answer has no extension.
  EXPECT_EQ(dialog.FileName, "C:\\sounds\\bark.wav");
  desk.saveAnswers.push_back("C:\\sounds.old\\bark.snd");
  ASSERT_TRUE(dialog.Execute());
  // An answer with its own extension keeps it, even with a dot in a folder name before it.
  EXPECT_EQ(dialog.FileName, "C:\\sounds.old\\bark.snd");
  EXPECT_EQ(desk.saveDialogs.at(0).filter, "Wav|*.wav|All types|*.*");
  // Each "description|pattern" pair becomes Qt's "description (pattern)", with *.* turned into *.
  EXPECT_EQ(winhost::qtNameFilters("Wav|*.wav|All types|*.*"),
            (std::vector<std::string>{"Wav (*.wav)", "All types (*)"}));
  // The dot in the folder "a.b" is not taken for an extension.
  EXPECT_EQ(winhost::withDefaultExtension("C:\\a.b\\c", "wav"), "C:\\a.b\\c.wav");
}

TEST_F(Gui, HostPathsComeBackInWindowsForm) {
  // The drive map is read on reload, so the variable is set before it, and the reload is repeated
  // after unsetting so later tests see no D: drive.
  setenv("WINHOST_DRIVE_D", "/media/cd", 1);
  winhost::ReloadDriveMap();
  EXPECT_EQ(winhost::windowsPathFromHost("/media/cd/data/x.zip"), "D:\\data\\x.zip");
  // A shared prefix is not enough: /media/cdrom is not inside /media/cd, so it falls to Z:, which
  // maps the host's whole tree.
  EXPECT_EQ(winhost::windowsPathFromHost("/media/cdrom/x"), "Z:\\media\\cdrom\\x");
  unsetenv("WINHOST_DRIVE_D");
  winhost::ReloadDriveMap();
}

TEST_F(Gui, PasswordPromptAnswersOrCancels) {
  std::string typed = "unchanged";
  // Nothing queued: the prompt is cancelled and the string is left as it was.
  EXPECT_FALSE(winhost::askTablePassword("noisebin.db", typed));
  EXPECT_EQ(typed, "unchanged");
  desk.passwordAnswers.push_back("secret");
  EXPECT_TRUE(winhost::askTablePassword("noisebin.db", typed));
  EXPECT_EQ(typed, "secret");
  ASSERT_EQ(desk.passwordPrompts.size(), 2u);
  EXPECT_EQ(desk.passwordPrompts[0].caption, "Enter password");
  EXPECT_NE(desk.passwordPrompts[0].prompt.find("noisebin.db"), std::string::npos);
  // The typed password must appear nowhere in the desktop's log.
  for (const std::string& line : desk.log) EXPECT_EQ(line.find("secret"), std::string::npos);
}

TEST_F(Gui, CursorChangesReachTheDesktop) {
  Screen->SetCursor(crHourGlass);
  Screen->SetCursor(crDefault);
  // Each change is recorded in order, not just the last one.
  EXPECT_EQ(desk.cursors, (std::vector<TCursor>{crHourGlass, crDefault}));
  EXPECT_EQ(Screen->Cursor(), crDefault);
}

class Help : public Gui {
protected:
  // The help file on drive H:, a scratch folder of the test's own.
  void SetUp() override {
    Gui::SetUp();
    // The help file is given by its H: path, so each launch below shows that H: is turned back
    // into the host path.
    scratch.emplace("gui_help");
    dir = scratch->path();
    std::ofstream(dir / "test.hlp") << "help";
    scratch->MapDrive('H', dir);
    Application->SetHelpFile("H:\\test.hlp");
  }
  void TearDown() override {
    // The viewer variable is process-wide, so it is cleared here for the tests that follow,
    // whichever way this test set it.
    unsetenv("WINHOST_HELP_VIEWER");
    scratch.reset();
  }
  std::optional<testsupport::ScratchFolder> scratch;
  std::filesystem::path dir;
};

TEST_F(Help, WithoutAViewerTheUserIsToldWhy) {
  unsetenv("WINHOST_HELP_VIEWER");
  // No viewer: the call fails and its box names both the variable to set and the file in its H:
  // form.
  EXPECT_FALSE(Application->HelpCommand(HELP_CONTENTS, 0));
  ASSERT_EQ(desk.messageBoxes.size(), 1u);
  EXPECT_NE(desk.messageBoxes[0].text.find("WINHOST_HELP_VIEWER"), std::string::npos);
  EXPECT_NE(desk.messageBoxes[0].text.find("H:\\test.hlp"), std::string::npos);
  EXPECT_TRUE(desk.helpViewerLaunches.empty());
}

TEST_F(Help, TheViewerGetsTheFileAndTheContext) {
  setenv("WINHOST_HELP_VIEWER", "/usr/bin/hlpview", 1);
  EXPECT_TRUE(Application->HelpCommand(HELP_CONTENTS, 0));
  // HELP_CONTENTS passes the file alone, HelpContext passes the number after it; the HELP_FINDER
  // launch is only counted.
  EXPECT_TRUE(Application->HelpCommand(HELP_FINDER, 0));
  EXPECT_TRUE(Application->HelpContext(1300));
  ASSERT_EQ(desk.helpViewerLaunches.size(), 3u);
  // The viewer gets the host path of H:\test.hlp, not the Windows one.
  std::string file = (dir / "test.hlp").string();
  EXPECT_EQ(desk.helpViewerLaunches[0].args, std::vector<std::string>{file});
  EXPECT_EQ(desk.helpViewerLaunches[2].args, (std::vector<std::string>{file, "1300"}));
  EXPECT_EQ(desk.helpViewerLaunches[2].program, "/usr/bin/hlpview");
  EXPECT_TRUE(desk.messageBoxes.empty());
}

TEST_F(Help, AMissingFileOrViewerThatWillNotStartIsReported) {
  setenv("WINHOST_HELP_VIEWER", "/usr/bin/hlpview", 1);
  // The desktop makes the viewer fail to start, so the first call's box says so.
  desk.helpViewerStarts = false;
  EXPECT_FALSE(Application->HelpCommand(HELP_CONTENTS, 0));
  // With the file missing, the second call's one box reports the missing file, though the viewer
  // still would not start.
  Application->SetHelpFile("H:\\missing.hlp");
  EXPECT_FALSE(Application->HelpCommand(HELP_CONTENTS, 0));
  ASSERT_EQ(desk.messageBoxes.size(), 2u);
  EXPECT_NE(desk.messageBoxes[0].text.find("could not be started"), std::string::npos);
  EXPECT_NE(desk.messageBoxes[1].text.find("Cannot find the help file"), std::string::npos);
}

TEST_F(Help, F1AsksForTheNearestContextOfTheFocusedControl) {
  setenv("WINHOST_HELP_VIEWER", "/usr/bin/hlpview", 1);
  TForm form;
  form.SetClientSize(300, 200);
  QWidget panel(form.Client());
  SetBounds(&panel, 8, 8, 100, 50);
  // The panel holds the context and the button inside it has none: F1 on that button must find the
  // panel's 1300.
  winhost::setHelpContext(&panel, 1300);
  TBitBtn inner(&panel);
  SetBounds(&inner, 8, 8, 75, 25);
  TBitBtn own(form.Client());
  SetBounds(&own, 8, 80, 75, 25);
  own.SetHelpContext(1000);
  // Neither this button nor the form has a context, so F1 here launches nothing.
  TBitBtn none(form.Client());
  SetBounds(&none, 8, 120, 75, 25);
  struct Case { QWidget* focus; int context; };
  const Case cases[] = {{&inner, 1300}, {&own, 1000}, {&none, 0}};
  for (const Case& c : cases) {
    desk.helpViewerLaunches.clear();
    usertest::Click(c.focus);  // the click gives the button the focus
    ASSERT_EQ(QApplication::focusWidget(), c.focus);
    usertest::Key(Qt::Key_F1, Qt::NoModifier, &form);
    if (c.context == 0) {
      EXPECT_TRUE(desk.helpViewerLaunches.empty());
    } else {
      ASSERT_EQ(desk.helpViewerLaunches.size(), 1u);
      // The context is the viewer's second argument, after the file.
      EXPECT_EQ(desk.helpViewerLaunches[0].args.at(1), std::to_string(c.context));
    }
  }
}

TEST_F(Help, F1OnAHighlightedMenuItemUsesItsContext) {
  setenv("WINHOST_HELP_VIEWER", "/usr/bin/hlpview", 1);
  TForm form;
  TMainMenu menu(&form);
  auto* file = new TMenuItem(&menu, "&File");
  auto* open = new TMenuItem(&menu, "&Open");
  // Both items carry a context; F1 must use the highlighted item's 1800, not the first item's.
  open->SetHelpContext(1700);
  auto* save = new TMenuItem(&menu, "&Save");
  save->SetHelpContext(1800);
  int saves = 0;
  save->OnClick = [&](TObject*) { ++saves; };
  file->Add(open);
  file->Add(save);
  menu.Items()->Add(file);
  menu.Attach();
  form.SetClientSize(300, 200);
  // After Attach, File has a popup menu, checked before any key is sent to it.
  ASSERT_NE(file->Menu(), nullptr);
  // Alt+F opens the menu on its first item; Down highlights Save; F1 there.
  usertest::Accelerator('f', &form);
  ASSERT_EQ(QApplication::activePopupWidget(), file->Menu());
  // Keys go to the popup itself, the window that has them while it is open.
  usertest::Key(Qt::Key_Down, Qt::NoModifier, file->Menu());
  ASSERT_EQ(file->Menu()->activeAction(), save->Action());
  usertest::Key(Qt::Key_F1, Qt::NoModifier, file->Menu());
  ASSERT_EQ(desk.helpViewerLaunches.size(), 1u);
  EXPECT_EQ(desk.helpViewerLaunches[0].args.at(1), "1800");
  // Enter gives the highlighted command.
  usertest::Key(Qt::Key_Return, Qt::NoModifier, file->Menu());
  // Return runs Save's OnClick once and closes the popup.
  EXPECT_EQ(saves, 1);
  EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
}

TEST_F(Gui, RadioGroupChoosesAndReportsClicks) {
  TForm form;
  form.SetClientSize(420, 220);
  TRadioGroup group(form.Client());
  SetBounds(&group, 8, 8, 400, 200);
  group.SetColumns(2);
  group.SetItems({"a", "b", "c"});
  group.SetItemIndex(0);
  int clicks = 0;
  group.OnClick = [&](TObject*) { ++clicks; };
  // RadioItem gives the button drawn for item 2, whatever the column layout; the click moves the
  // choice from 0 to 2 and fires OnClick once.
  usertest::Click(usertest::RadioItem(&group, 2));
  EXPECT_EQ(group.ItemIndex(), 2);
  EXPECT_EQ(clicks, 1);
  // -1 leaves no item chosen.
  group.SetItemIndex(-1);
  EXPECT_EQ(group.ItemIndex(), -1);
}

}  // namespace

namespace {
TEST(AnsiText, RoundTripsCodePage1252) {
  // Bytes above 0x7f, several in the 0x80 to 0x9f range, must come back from Unicode as exactly
  // the same bytes.
  std::string ansi = "Caf\xe9 \x80 \x93quoted\x94 \x9f";
  QString u = winhost::fromAnsi(ansi);
  EXPECT_EQ(u, QString::fromUtf8("Caf\xc3\xa9 \xe2\x82\xac \xe2\x80\x9cquoted\xe2\x80\x9d \xc5\xb8"));
  EXPECT_EQ(winhost::toAnsi(u), ansi);
  // A character with no code page 1252 byte becomes "?".
  EXPECT_EQ(winhost::toAnsi(QString::fromUtf8("\xe2\x86\x92")), "?");
}
}  // namespace
