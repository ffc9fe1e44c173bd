#include <gtest/gtest.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QKeyEvent>
#include <QThread>
#include <QToolButton>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>

#include "ChildProcess.h"
#include "ScriptedDesktop.h"
#include "Soundcat.h"
#include "SoundcatFixture.h"
#include "Unit1.h"
#include "Unit4.h"
#include "UserInput.h"
#include "WwSearchDialog.h"

namespace fs = std::filesystem;

namespace {

// Play, Pause or Stop on the player bar, to click on.
QWidget* PlayerButton(TPDBMediaPlayer& bar, TMPBtnType button) {
  return bar.findChildren<QToolButton*>().value(button);
}

std::vector<uint8_t> readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class Soundcat : public testsupport::SoundcatFixture {
protected:
  Soundcat() : SoundcatFixture("soundcat_tests") {}
  TForm1& make(TForm1Settings settings = {}) { return MakeForm(settings); }
  // Every CATEGORY of the rows wwTable1 now shows.
  std::vector<int> categoriesShown() {
    std::vector<int> out;
    TwwTable& t = *form->wwTable1;
    for (int r = 1; r <= t.RecordCount(); ++r)
      t.InspectRow(r, [&] { out.push_back(t.FieldByName("CATEGORY").AsInteger()); });
    return out;
  }
  // Custom criteria in force, as the criteria dialog's OK leaves them.
  void applyCriteriaNoRowPasses() {
    TwwFieldInfoList criteria;
    criteria.push_back(std::make_unique<TwwFieldInfo>());
    criteria.back()->DisplayLabel = "TITLE";
    criteria.back()->MatchType = fdMatchExact;
    criteria.back()->FilterValue = "no such title at all";
    form->wwFilterDialog1->SetCriteria(std::move(criteria));
    form->wwTable1->SetOnFilterOptions(form->wwTable1->OnFilterOptions() + ofoEnabled);
    form->wwFilterDialog1->InstallFilter();
    ASSERT_EQ(form->wwTable1->RecordCount(), 0);
  }
  // A click on row `recNo` (from 1) of the grid, in its first column.
  void clickRow(int recNo) {
    TDBGrid* grid = form->DBGrid1;
    usertest::ShowWindow(form.get());
    const QModelIndex cell = grid->model()->index(recNo - 1, 0);
    ASSERT_TRUE(cell.isValid()) << "the grid has no row " << recNo;
    grid->scrollTo(cell);
    usertest::Click(grid->viewport(), grid->visualRect(cell).center());
  }
  // Rows per category in the whole catalogue, read from the shadow table.
  std::map<int, int> categoryCounts() {
    std::map<int, int> counts;
    TwwTable& t = *form->wwTable2;
    for (int r = 1; r <= t.RecordCount(); ++r)
      t.InspectRow(r, [&] { counts[t.FieldByName("CATEGORY").AsInteger()]++; });
    return counts;
  }
};

TEST_F(Soundcat, StartsOnTheWholeCatalogueWithTheFirstRowCurrent) {
  EXPECT_EQ(Application->Title(), "Clatterbox Sound Effects");
  EXPECT_EQ(Application->HelpFile(), "sfx.hlp");
  TForm1& f = make();
  EXPECT_TRUE(desk.messageBoxes.empty());
  EXPECT_TRUE(f.wwTable1->Active());
  EXPECT_TRUE(f.wwTable2->Active());
  EXPECT_TRUE(f.wwTable1->ReadOnly());
  EXPECT_EQ(f.Label2->Caption(), "ALL Sound Effects");
  EXPECT_EQ(f.Caption(), "Clatterbox Sound Effects Collection");
  EXPECT_EQ(f.wwTable1->RecNo(), 1);
  EXPECT_EQ(f.wwTable1->RecordCount(), f.wwTable2->RecordCount());
  EXPECT_GT(f.wwTable1->RecordCount(), 0);
  EXPECT_EQ(f.wwTable1->Filtered(), false);
  ASSERT_NE(f.wwTable1TITLE(), nullptr);
  EXPECT_EQ(f.wwTable1TITLE()->DataType(), ftString);
  EXPECT_EQ(f.wwTable1CATEGORY()->DataType(), ftSmallint);
  // The first row's sound is loaded, ready to play, from our private folder.
  EXPECT_EQ(f.PDBMediaPlayer1->Mode(), mpStopped) << f.PDBMediaPlayer1->Reason();
  EXPECT_EQ(f.PDBMediaPlayer1->FileName(), root_ / "play" / "$$$.WAV");
  EXPECT_EQ(readAll(f.PDBMediaPlayer1->FileName()), f.wwTable1WAV()->BlobBytes());
  EXPECT_FALSE(f.PDBMultiMedia1->isVisible());
}

TEST_F(Soundcat, WithoutTheEngineOneBoxThenTheFormWithClosedTables) {
  TForm1Settings s;
  s.DatabaseName = "nosuchalias";
  TForm1& f = make(s);
  ASSERT_EQ(desk.messageBoxes.size(), 1u);
  EXPECT_EQ(desk.messageBoxes[0].text,
            "An error occurred while attempting to initialize the Borland Database Engine (error $2108).");
  EXPECT_EQ(desk.messageBoxes[0].caption, "Clatterbox Sound Effects");
  EXPECT_EQ(desk.messageBoxes[0].flags, MB_OK | MB_ICONSTOP);
  EXPECT_FALSE(f.wwTable1->Active());
  EXPECT_FALSE(f.wwTable2->Active());
  EXPECT_EQ(f.Label2->Caption(), "Label2");
  EXPECT_EQ(f.PDBMediaPlayer1->Mode(), mpNotReady);
  // Category buttons change only the label and the stored filter.
  usertest::Click(f.BitBtn3);
  EXPECT_EQ(f.Label2->Caption(), "Explosions and guns");
  EXPECT_EQ(f.wwTable1->Filter(), "CATEGORY=300");
  EXPECT_TRUE(f.wwTable1->Filtered());
  ASSERT_TRUE(usertest::MenuCommand(&f, 's', 'c'));
  EXPECT_EQ(f.Label2->Caption(), "User entered filter");
  // Save has nothing to save and says so.
  size_t boxes = desk.messageBoxes.size();
  ASSERT_TRUE(usertest::MenuCommand(&f, 'f', 's'));
  EXPECT_TRUE(desk.saveDialogs.empty());
  ASSERT_EQ(desk.messageBoxes.size(), boxes + 1);
  EXPECT_EQ(desk.messageBoxes.back().text, "There is no current sound to save.");
  f.show();
  EXPECT_TRUE(f.isVisible());
}

TEST_F(Soundcat, AWrongPasswordAsksAndCancelStopsAtTheFirstTable) {
  TForm1Settings s;
  s.SessionPassword = "wrong";
  TForm1& f = make(s);
  ASSERT_EQ(desk.passwordPrompts.size(), 1u);
  EXPECT_EQ(desk.passwordPrompts[0].caption, "Enter password");
  ASSERT_EQ(desk.messageBoxes.size(), 1u);
  EXPECT_EQ(desk.messageBoxes[0].flags, MB_OK | MB_ICONSTOP);
  EXPECT_EQ(desk.messageBoxes[0].text.back(), '.');
  EXPECT_FALSE(f.wwTable1->Active());
  EXPECT_FALSE(f.wwTable2->Active());
  EXPECT_EQ(f.Label2->Caption(), "Label2");
  for (const std::string& line : desk.log) EXPECT_EQ(line.find("wrong"), std::string::npos);
}

TEST_F(Soundcat, TheRightPasswordTypedAtThePromptOpensTheCatalogue) {
  TForm1Settings s;
  s.SessionPassword = "";
  desk.passwordAnswers.push_back("plinth");
  TForm1& f = make(s);
  EXPECT_EQ(desk.passwordPrompts.size(), 1u);
  EXPECT_TRUE(desk.messageBoxes.empty());
  EXPECT_TRUE(f.wwTable1->Active());
  EXPECT_TRUE(f.wwTable2->Active());
}

TEST_F(Soundcat, EachCategoryButtonShowsOnlyItsRows) {
  TForm1& f = make();
  std::map<int, int> counts = categoryCounts();
  struct Case {
    TBitBtn* button;
    const char* caption;
    int code;
    const char* label;
    int top;
  };
  const Case cases[] = {
      {f.BitBtn1, "&Animals", 100, "Animals", 16},       {f.BitBtn2, "&Cartoons", 200, "Cartoons", 56},
      {f.BitBtn3, "&Explosions", 300, "Explosions and guns", 96}, {f.BitBtn4, "&Household", 400, "Household", 136},
      {f.BitBtn10, "&Machines", 500, "Machines", 176},   {f.BitBtn5, "&Nature", 600, "Nature", 216},
      {f.BitBtn6, "&People", 700, "People", 256},        {f.BitBtn7, "&Windows", 800, "Windows", 296},
      {f.BitBtn8, "P&ot Luck", 900, "Pot Luck", 336},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.caption);
    // Custom criteria in force are removed first.
    applyCriteriaNoRowPasses();
    for (int press = 0; press < 2; ++press) {  // the same button twice gives the same rows
      usertest::Click(c.button);
      EXPECT_EQ(c.button->Caption(), c.caption);
      EXPECT_EQ(c.button->shortcut(), QKeySequence::mnemonic(c.caption));  // Alt+letter
      EXPECT_EQ(c.button->geometry(), QRect(440, c.top, 121, 38));
      EXPECT_EQ(c.button->HelpContext(), 1000);
      EXPECT_TRUE(f.wwFilterDialog1->Criteria().empty());
      EXPECT_EQ(f.wwTable1->Filter(), "CATEGORY=" + std::to_string(c.code));
      EXPECT_TRUE(f.wwTable1->Filtered());
      EXPECT_EQ(f.Label2->Caption(), c.label);
      std::vector<int> shown = categoriesShown();
      EXPECT_EQ(int(shown.size()), counts[c.code]);
      EXPECT_EQ(std::set<int>(shown.begin(), shown.end()), std::set<int>{c.code});
      EXPECT_EQ(f.wwTable1->RecNo(), 1);
      // The player follows: the category's first sound is loaded.
      EXPECT_EQ(readAll(f.PDBMediaPlayer1->FileName()), f.wwTable1WAV()->BlobBytes());
    }
  }
  EXPECT_TRUE(desk.messageBoxes.empty());
}

TEST_F(Soundcat, AllShowsEveryRowAndKeepsTheFilterText) {
  TForm1& f = make();
  usertest::Click(f.BitBtn5);
  applyCriteriaNoRowPasses();
  usertest::Click(f.BitBtn9);
  EXPECT_EQ(f.BitBtn9->Caption(), "A&LL");
  EXPECT_EQ(f.BitBtn9->HelpContext(), 1100);
  EXPECT_FALSE(f.wwTable1->Filtered());
  EXPECT_EQ(f.wwTable1->Filter(), "CATEGORY=600");
  EXPECT_EQ(f.wwTable1->RecordCount(), f.wwTable2->RecordCount());
  EXPECT_EQ(f.Label2->Caption(), "ALL Sound Effects");
  EXPECT_EQ(f.wwTable1->RecNo(), 1);
}

TEST_F(Soundcat, LookupSearchesAsTheUserTypesAndOkMovesTheCatalogue) {
  TForm1& f = make();
  usertest::Click(f.BitBtn7);  // Lookup shows every row again
  // The title to look for: one from the middle of the whole catalogue.
  std::string wanted;
  f.wwTable2->InspectRow(f.wwTable2->RecordCount() / 2, [&] { wanted = f.wwTable2->FieldByName("TITLE").AsString(); });
  std::string typed = QString::fromStdString(wanted.substr(0, 6)).toLower().toStdString();
  std::vector<std::string> indexes;
  desk.modalAnswers.push_back([&](TForm& form) {
    auto& dlg = dynamic_cast<TwwSearchDlgForm&>(form);
    EXPECT_EQ(dlg.Caption(), "Search");
    for (int i = 0; i < dlg.SearchByCombo->count(); ++i) indexes.push_back(dlg.SearchByCombo->itemText(i).toStdString());
    if (dlg.SearchByCombo->findText("TITLE", Qt::MatchContains) < 0) return int(mrCancel);
    // Alt+B to the index chooser, Home, then Down until it shows TITLE.
    usertest::ShowWindow(&dlg);
    usertest::Accelerator('b', &dlg);
    EXPECT_EQ(QApplication::focusWidget(), dlg.SearchByCombo);
    usertest::Key(Qt::Key_Home, Qt::NoModifier, &dlg);
    for (int i = 0; i < dlg.SearchByCombo->count() && !dlg.SearchByCombo->currentText().contains("TITLE"); ++i)
      usertest::Key(Qt::Key_Down, Qt::NoModifier, &dlg);
    // Alt+S back to the search characters, and the title's first letters.
    usertest::Accelerator('s', &dlg);
    EXPECT_EQ(QApplication::focusWidget(), dlg.SearchEdit);
    usertest::Type(QString::fromStdString(typed), &dlg);
    EXPECT_EQ(f.wwTable2->FieldByName("TITLE").AsString(), f.wwTable1TITLE()->AsString()) << "not before the pause";
    desk.advance(1000);  // the typing pause
    std::string found = f.wwTable2->FieldByName("TITLE").AsString();
    EXPECT_EQ(QString::fromStdString(found.substr(0, 6)).toLower().toStdString(), typed);
    usertest::Click(dlg.OKBtn);
    return dlg.ModalResult();
  });
  ASSERT_TRUE(usertest::MenuCommand(&f, 's', 'l'));
  EXPECT_EQ(f.Label2->Caption(), "ALL Soundeffects");
  EXPECT_FALSE(f.wwTable1->Filtered());
  ASSERT_NE(std::find_if(indexes.begin(), indexes.end(),
                         [](const std::string& s) { return s.find("TITLE") != std::string::npos; }),
            indexes.end())
      << "the sample catalogue has no index on TITLE: it is made by tools/paradox";
  EXPECT_EQ(QString::fromStdString(f.wwTable1TITLE()->AsString().substr(0, 6)).toLower().toStdString(), typed);
  EXPECT_EQ(f.wwTable1->RecordCount(), f.wwTable2->RecordCount());
  EXPECT_TRUE(desk.messageDialogs.empty());
}

TEST_F(Soundcat, LookupCancelLeavesTheCatalogueWhereItWas) {
  TForm1& f = make();
  clickRow(5);
  ASSERT_EQ(f.wwTable1->RecNo(), 5);
  std::string first;
  f.wwTable1->InspectRow(1, [&] { first = f.wwTable1TITLE()->AsString(); });
  desk.modalAnswers.push_back([&](TForm& form) {
    auto& dlg = dynamic_cast<TwwSearchDlgForm&>(form);
    usertest::ShowWindow(&dlg);
    usertest::Type(QStringLiteral("zzz"), &dlg);
    desk.advance(1000);
    EXPECT_NE(f.wwTable2->FieldByName("TITLE").AsString(), first);
    usertest::Click(dlg.CancelBtn);
    return dlg.ModalResult();
  });
  ASSERT_TRUE(usertest::MenuCommand(&f, 's', 'l'));
  EXPECT_EQ(desk.modalForms.size(), 1u);
  // Lookup first shows every row from the top; Cancel moves nothing from there.
  EXPECT_EQ(f.wwTable1->RecNo(), 1);
  EXPECT_EQ(f.wwTable1TITLE()->AsString(), first);
}

TEST_F(Soundcat, LookupWithoutTheEngineWarnsAndMovesNothing) {
  TForm1Settings s;
  s.DatabaseName = "nosuchalias";
  TForm1& f = make(s);
  ASSERT_TRUE(usertest::MenuCommand(&f, 's', 'l'));
  EXPECT_TRUE(desk.modalForms.empty());
  ASSERT_EQ(desk.messageDialogs.size() + desk.messageBoxes.size(), 2u);
  std::string shown = desk.messageDialogs.empty() ? desk.messageBoxes.back().text : desk.messageDialogs.back().text;
  EXPECT_EQ(shown, "Unable to open search or lookup table.");
  EXPECT_EQ(f.Label2->Caption(), "ALL Soundeffects");
}

TEST_F(Soundcat, CustomFilterNamesTheFilterEvenWhenCancelled) {
  TForm1& f = make();
  usertest::Click(f.BitBtn4);
  int rows = f.wwTable1->RecordCount();
  ASSERT_TRUE(usertest::MenuCommand(&f, 's', 'c'));  // the criteria dialog is answered Cancel
  EXPECT_EQ(desk.modalForms, std::vector<std::string>{"Custom Filter"});
  EXPECT_EQ(f.Label2->Caption(), "User entered filter");
  EXPECT_EQ(f.wwTable1->RecordCount(), rows);
  EXPECT_EQ(f.wwTable1->Filter(), "CATEGORY=400");
  EXPECT_TRUE(f.wwTable1->Filtered());
  EXPECT_EQ(f.wwFilterDialog1->Caption(), "Custom Filter");
  EXPECT_EQ(f.wwFilterDialog1->DefaultField(), "KEYWORDS");
}

TEST_F(Soundcat, SaveWritesTheCurrentSoundByteForByte) {
  TForm1& f = make();
  usertest::Click(f.BitBtn2);
  clickRow(3);
  ASSERT_EQ(f.wwTable1->RecNo(), 3);
  std::vector<uint8_t> expected = f.wwTable1WAV()->BlobBytes();
  // Cancel writes nothing.
  ASSERT_TRUE(usertest::MenuCommand(&f, 'f', 's'));
  ASSERT_EQ(desk.saveDialogs.size(), 1u);
  EXPECT_EQ(desk.saveDialogs[0].defaultExt, "wav");
  EXPECT_EQ(desk.saveDialogs[0].filter, "Wav|*.wav|All types|*.*");
  EXPECT_FALSE(desk.saveDialogs[0].overwritePrompt);
  EXPECT_FALSE(fs::exists(root_ / "cartoon.wav"));
  // A name without an extension gets ".wav"; an existing file is replaced
  // without a question, and keeps its permission bits.
  std::ofstream(root_ / "cartoon.wav") << "old";
  const fs::perms ownerOnly = fs::perms::owner_read | fs::perms::owner_write;
  fs::permissions(root_ / "cartoon.wav", ownerOnly);
  desk.saveAnswers.push_back("T:\\cartoon");
  ASSERT_TRUE(usertest::MenuCommand(&f, 'f', 's'));
  EXPECT_EQ(f.SaveDialog1->FileName, "T:\\cartoon.wav");
  EXPECT_EQ(readAll(root_ / "cartoon.wav"), expected);
  EXPECT_EQ(fs::status(root_ / "cartoon.wav").permissions() & fs::perms::all, ownerOnly);
  EXPECT_TRUE(desk.messageBoxes.empty());
  // A path that cannot be created: the box, and nothing written.
  desk.saveAnswers.push_back("T:\\no\\such\\folder\\x.wav");
  ASSERT_TRUE(usertest::MenuCommand(&f, 'f', 's'));
  ASSERT_EQ(desk.messageBoxes.size(), 1u);
  EXPECT_EQ(desk.messageBoxes[0].text, "Cannot create file T:\\no\\such\\folder\\x.wav.");
  EXPECT_EQ(desk.messageBoxes[0].flags, MB_OK | MB_ICONSTOP);
  EXPECT_FALSE(fs::exists(root_ / "no"));
  EXPECT_EQ(std::distance(fs::directory_iterator(root_), fs::directory_iterator()), 2);  // play/, cartoon.wav
}

// A file the user may not write is not replaced by Save, as a plain write would
// not replace it: the box says the file cannot be created, and the file stays
// as it was; a file the user may write is the edge. The user is nobody in a
// process of its own when the tests run as root, as in CI (root writes whatever
// the permission bits say). A forked process cannot run the window system's
// event loop, so there Save runs from code, through the guard every command
// goes through; the folder is one the user may write.
TEST_F(Soundcat, SaveLeavesAFileTheUserMayNotWriteAsItWas) {
  TForm1& f = make();
  usertest::Click(f.BitBtn2);
  const std::vector<uint8_t> sound = f.wwTable1WAV()->BlobBytes();
  const bool root = ::geteuid() == 0;
  const uid_t user = root ? 65534 : ::geteuid();
  const struct {
    const char* Name;
    mode_t Mode;
    bool TheUsers;
    const char* Box;  // or null: saved
  } cases[] = {
      {"ReadOnly", 0444, true, "Cannot create file T:\\kept.wav."},
      {"AnotherUsers", 0644, false, "Cannot create file T:\\kept.wav."},
      {"Writable", 0644, true, nullptr},
  };
  fs::permissions(root_, fs::perms::all);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    if (!c.TheUsers && !root) continue;  // only root can give a file to another user
    const fs::path target = root_ / "kept.wav";
    fs::remove(target);
    std::ofstream(target) << "old";
    if (c.TheUsers) {
      ASSERT_EQ(::chown(target.c_str(), user, user), 0);
    }
    ASSERT_EQ(::chmod(target.c_str(), c.Mode), 0);
    desk.saveAnswers = {"T:\\kept.wav"};
    desk.messageBoxes.clear();
    testsupport::ChildProcess child([&](int report) {
      ::alarm(30);  // a child that hangs ends, and the case fails
      if (root && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)) return 4;
      winhost::runGuarded([&] { f.Save1Click(&f); });
      testsupport::ChildProcess::Tell(report, desk.messageBoxes.empty() ? "saved" : desk.messageBoxes[0].text);
      return 0;
    });
    ASSERT_TRUE(child.Started());
    EXPECT_EQ(child.ReadAll(), c.Box ? c.Box : "saved");
    EXPECT_EQ(child.Wait(), 0);
    const std::vector<uint8_t> old = {'o', 'l', 'd'};
    EXPECT_EQ(readAll(target), c.Box ? old : sound);
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms(c.Mode));
  }
  fs::remove(root_ / "kept.wav");
  fs::permissions(root_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec);
}

TEST_F(Soundcat, PlayerBarPlaysPausesAndStopsTheCurrentSound) {
  TForm1& f = make();
  ASSERT_TRUE(winhost::media::canPlayWave()) << "no sound output: tools/start-audio.sh starts the sound server";
  TPDBMediaPlayer& bar = *f.PDBMediaPlayer1;
  EXPECT_EQ(bar.HelpContext(), 1200);
  EXPECT_EQ(bar.geometry(), QRect(16, 336, 85, 30));
  usertest::Click(PlayerButton(bar, btPlay));
  EXPECT_EQ(bar.Mode(), mpPlaying);
  usertest::Click(PlayerButton(bar, btPause));
  EXPECT_EQ(bar.Mode(), mpPaused);
  usertest::Click(PlayerButton(bar, btPause));
  EXPECT_EQ(bar.Mode(), mpPlaying);
  usertest::Click(PlayerButton(bar, btStop));
  EXPECT_EQ(bar.Mode(), mpStopped);
  EXPECT_EQ(bar.Position(), 0);
  EXPECT_TRUE(desk.messageBoxes.empty());
}

TEST_F(Soundcat, HelpContentsAboutAndExit) {
  TForm1& f = make();
  ASSERT_TRUE(usertest::ClickMenu(&f, "Help", "Contents"));
  ASSERT_EQ(desk.messageBoxes.size(), 1u);
  EXPECT_NE(desk.messageBoxes[0].text.find("WINHOST_HELP_VIEWER"), std::string::npos);
  EXPECT_NE(desk.messageBoxes[0].text.find("sfx.hlp"), std::string::npos);

  fs::path hlp = fs::path(QCoreApplication::applicationDirPath().toStdString()) / "sfx.hlp";
  std::ofstream(hlp) << "help";
  setenv("WINHOST_HELP_VIEWER", "/usr/bin/hlpview", 1);
  ASSERT_TRUE(usertest::ClickMenu(&f, "Help", "Contents"));
  ASSERT_EQ(desk.helpViewerLaunches.size(), 1u);
  EXPECT_EQ(desk.helpViewerLaunches[0].args, std::vector<std::string>{hlp.string()});
  // F1 on the grid (a click gives it the focus) asks for its context.
  clickRow(1);
  ASSERT_EQ(QApplication::focusWidget(), f.DBGrid1);
  usertest::Key(Qt::Key_F1, Qt::NoModifier, &f);
  ASSERT_EQ(desk.helpViewerLaunches.size(), 2u);
  EXPECT_EQ(desk.helpViewerLaunches[1].args.at(1), "1300");
  fs::remove(hlp);
  unsetenv("WINHOST_HELP_VIEWER");

  desk.modalAnswers.push_back([](TForm& box) {
    auto& about = dynamic_cast<TAboutBox1&>(box);
    EXPECT_EQ(about.ProductName->Caption(), "Clatterbox Sound Effects");
    EXPECT_EQ(about.Version->Caption(), "Version 3");
    usertest::Click(about.OKButton);
    return about.ModalResult();
  });
  ASSERT_TRUE(usertest::ClickMenu(&f, "Help", "About"));
  EXPECT_EQ(desk.modalForms, std::vector<std::string>{"About Clatterbox Sound Effects"});
  EXPECT_TRUE(desk.modalAnswers.empty());

  EXPECT_EQ(f.Save1->HelpContext(), 1800);
  EXPECT_EQ(f.Exit1->HelpContext(), 1900);
  EXPECT_EQ(f.CustomFilter1->HelpContext(), 1400);
  EXPECT_EQ(f.Lookup1->HelpContext(), 1500);
  EXPECT_EQ(f.Contents1->HelpContext(), 1600);
  EXPECT_EQ(f.About1->HelpContext(), 0);
  ASSERT_TRUE(usertest::MenuCommand(&f, 'f', 'x'));
  EXPECT_FALSE(f.isVisible());
}

TEST_F(Soundcat, MainWindowPaintsMoreThanOneColour) {
  TForm1& f = make();
  f.show();
  QCoreApplication::processEvents();
  QImage image = f.grab().toImage();
  ASSERT_FALSE(image.isNull());
  EXPECT_GE(image.width(), 580);
  std::set<QRgb> colours;
  for (int y = 0; y < image.height(); y += 3)
    for (int x = 0; x < image.width(); x += 3) colours.insert(image.pixel(x, y));
  EXPECT_GT(colours.size(), 1u);
  image.save(QString::fromStdString(std::string(TEST_BINARY_DIR) + "/soundcat-main-window.png"));
}

}  // namespace

// A damaged blob file: the sound of the first row cannot be read. The open
// tells the view twice that the row changed (the state, then the data); the
// user is told once, and once more per row moved to.
TEST_F(Soundcat, ADamagedBlobFileIsReportedOncePerRow) {
  const fs::path catalogue = root_ / "damaged";
  fs::create_directories(catalogue);
  fs::copy_file(testsupport::SoundcatSample() + "/noisebin.db", catalogue / "noisebin.db");
  fs::copy_file(testsupport::SoundcatSample() + "/noisebin.mb", catalogue / "noisebin.mb");
  fs::resize_file(catalogue / "noisebin.mb", 4096);   // the header block only
  setenv("WINHOST_ALIAS_SOUND", catalogue.c_str(), 1);
  TForm1& f = make();
  ASSERT_EQ(desk.messageBoxes.size(), 1u);
  EXPECT_NE(desk.messageBoxes[0].text.find("noisebin.db is damaged"), std::string::npos) << desk.messageBoxes[0].text;
  EXPECT_TRUE(f.wwTable1->Active());
  EXPECT_EQ(f.Label2->Caption(), "ALL Sound Effects");
  f.wwTable1->Next();
  EXPECT_EQ(desk.messageBoxes.size(), 2u);
}
