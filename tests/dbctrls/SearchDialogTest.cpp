// The lookup dialog: its table checks, the incremental search after a typing
// pause, Search By, and OK / Cancel.
#include <gtest/gtest.h>

#include <QTest>
#include <algorithm>
#include <cctype>

#include "SampleTables.h"
#include "ScriptedDesktop.h"
#include "UserInput.h"
#include "WwSearchDialog.h"

namespace {

// The cast to unsigned char keeps `toupper` defined for bytes above 127; callers compare
// upper-cased text so that their prefix checks ignore case.
std::string Upper(std::string s) {
  for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Both tables open the same sample file: the dialog searches on `shadow` and moves `browsed` only
// on OK; the two Selected entries become the Search By choices.
class Lookup : public ::testing::Test {
protected:
  void SetUp() override {
    TestApp();
    OpenSample(browsed);
    OpenSample(shadow);
    lookup.SearchTable = &browsed;
    lookup.ShadowSearchTable = &shadow;
    lookup.Caption = "Search";
    lookup.Selected = {{"KEYWORDS", 240, "KEYWORDS"}, {"TITLE", 24, "TITLE"}};
  }

  // Chooses the chooser item showing `field` as a person does: Alt+B to the
  // chooser, Home, Down until it shows the field; then Alt+S back to the
  // search characters.
  static void SearchBy(TwwSearchDlgForm& form, const std::string& field) {
    const QString wanted = QString::fromStdString(field);
    // A failed ASSERT here returns only from this helper, so the calling test goes on.
    ASSERT_GE(form.SearchByCombo->findText(wanted), 0) << field;
    usertest::ShowWindow(&form);
    usertest::Accelerator('b', &form);
    ASSERT_EQ(QApplication::focusWidget(), form.SearchByCombo);
    usertest::Key(Qt::Key_Home, Qt::NoModifier, &form);
    // The loop is bounded by the item count so a missing item cannot loop forever; the assert
    // after it reports that case.
    for (int i = 0; i < form.SearchByCombo->count() && form.SearchByCombo->currentText() != wanted; ++i)
      usertest::Key(Qt::Key_Down, Qt::NoModifier, &form);
    ASSERT_EQ(form.SearchByCombo->currentText(), wanted);
    usertest::Accelerator('s', &form);
    ASSERT_EQ(QApplication::focusWidget(), form.SearchEdit);
  }

  winhost::ScriptedDesktop desk;
  TwwTable browsed;
  TwwTable shadow;
  TwwSearchDialog lookup;
};

TEST_F(Lookup, TypingSearchesTheChosenOrderAfterAPause) {
  // `browsed` starts on record 3 so the test can check that the shadow starts on that same row.
  browsed.SetRecNo(3);
  std::string before, afterPause, titleFound;
  TBookmark start = -1;
  const TBookmark browsedRow = browsed.GetBookmark();
  desk.modalAnswers.push_back([&](TForm& f) {
    auto& form = dynamic_cast<TwwSearchDlgForm&>(f);
    start = shadow.GetBookmark();
    EXPECT_EQ(form.Caption(), "Search");
    EXPECT_EQ(form.SearchLabel->Caption(), "&Search Characters");
    EXPECT_EQ(form.SearchByLabel->Caption(), "Search &By");
    SearchBy(form, "TITLE");
    form.show();
    before = Title(shadow);
    usertest::Click(form.SearchEdit);
    // Typing mixed case and checking the result upper-cased shows that the search ignores case.
    usertest::Type(QStringLiteral("cAt"), &form);
    EXPECT_EQ(Title(shadow), before);  // nothing moves while typing goes on
    // Nothing has moved 200 ms after the last key; by 400 ms the search has run, so the pause lies
    // between the two.
    desk.advance(200);
    EXPECT_EQ(Title(shadow), before);
    desk.advance(200);
    afterPause = Title(shadow);
    titleFound = afterPause;
    usertest::Click(form.OKBtn);
    return form.ModalResult();
  });
  EXPECT_TRUE(lookup.Execute());
  EXPECT_EQ(start, browsedRow);  // the shadow table starts on the browsed row
  // A `rfind` at position 0 that returns 0 means the title starts with "CAT".
  EXPECT_EQ(Upper(afterPause).rfind("CAT", 0), 0u) << afterPause;
  EXPECT_EQ(Title(browsed), titleFound);  // OK moved the browsed table
}

TEST_F(Lookup, KeystrokesRestartThePause) {
  desk.modalAnswers.push_back([&](TForm& f) {
    auto& form = dynamic_cast<TwwSearchDlgForm&>(f);
    SearchBy(form, "TITLE");
    const std::string before = Title(shadow);
    usertest::Type(QStringLiteral("s"), &form);
    desk.advance(250);
    // The second key comes 250 ms after the first and restarts the pause, so 500 ms in all is not
    // enough; 350 ms after that key, the search for "sn" has run.
    usertest::Type(QStringLiteral("n"), &form);
    desk.advance(250);
    EXPECT_EQ(Title(shadow), before);
    desk.advance(100);
    EXPECT_EQ(Upper(Title(shadow)).rfind("SN", 0), 0u) << Title(shadow);
    return int(mrCancel);
  });
  EXPECT_FALSE(lookup.Execute());
}

TEST_F(Lookup, SearchByKeywordsFindsTheFirstKeyAtLeastTheText) {
  desk.modalAnswers.push_back([&](TForm& f) {
    auto& form = dynamic_cast<TwwSearchDlgForm&>(f);
    EXPECT_EQ(form.SearchByCombo->count(), 2);
    SearchBy(form, "KEYWORDS");
    usertest::Type(QStringLiteral("DOG"), &form);
    desk.advance(300);
    EXPECT_EQ(Upper(shadow.FieldByName("KEYWORDS").AsString()).rfind("DOG", 0), 0u);
    // Up and down in the edit move through the rows.
    const int row = shadow.RecNo();
    // Down, pressed while the search edit has focus, moves the shadow table forward one record.
    usertest::Key(Qt::Key_Down, Qt::NoModifier, &form);
    EXPECT_EQ(shadow.RecNo(), row + 1);
    return int(mrCancel);
  });
  lookup.Execute();
}

TEST_F(Lookup, CancelLeavesTheBrowsedTableWhereItWas) {
  browsed.SetRecNo(5);
  const std::string title = Title(browsed);
  desk.modalAnswers.push_back([&](TForm& f) {
    auto& form = dynamic_cast<TwwSearchDlgForm&>(f);
    SearchBy(form, "TITLE");
    usertest::Type(QStringLiteral("w"), &form);
    desk.advance(300);
    form.show();
    // Escape cancels, so `browsed` stays on record 5 even though the typed "w" moved the shadow.
    usertest::Key(Qt::Key_Escape, Qt::NoModifier, &form);
    return form.ModalResult();
  });
  EXPECT_FALSE(lookup.Execute());
  EXPECT_EQ(browsed.RecNo(), 5);
  EXPECT_EQ(Title(browsed), title);
}

TEST_F(Lookup, EnterIsOk) {
  desk.modalAnswers.push_back([&](TForm& f) {
    auto& form = dynamic_cast<TwwSearchDlgForm&>(f);
    usertest::ShowWindow(&form);
    // The shadow table is moved directly, and Return acts as OK, which copies the shadow's
    // bookmark to `browsed`.
    shadow.SetRecNo(12);
    usertest::Key(Qt::Key_Return, Qt::NoModifier, &form);
    return form.ModalResult();
  });
  EXPECT_TRUE(lookup.Execute());
  EXPECT_EQ(browsed.GetBookmark(), shadow.GetBookmark());
}

TEST_F(Lookup, ScreenshotIsNotBlank) {
  int colours = 0;
  desk.modalAnswers.push_back([&](TForm& f) {
    f.show();
    QApplication::processEvents();
    colours = DistinctColours(f);
    return int(mrCancel);
  });
  lookup.Execute();
  EXPECT_GT(colours, 1);
}

struct CheckCase {
  const char* name;
  int setup;  // 0 same object, 1 other table name, 2 shadow cannot open, 3 search table closed
  const char* warning;
};

// The first two warnings differ only in "but" and "and".
const CheckCase kChecks[] = {
    {"same object", 0,
     "Your SearchTable and ShadowSearchTable must reference two distinct TwwTable objects, but each must "
     "reference the same physical table."},
    {"other table", 1,
     "Your SearchTable and ShadowSearchTable must reference two distinct TwwTable objects, and each must "
     "reference the same physical table."},
    {"shadow cannot open", 2, "Unable to open search or lookup table."},
    {"search table closed", 3, "Search Table is not active."},
};

class LookupChecks : public ::testing::TestWithParam<CheckCase> {};

TEST_P(LookupChecks, WarnAndMoveNothing) {
  TestApp();
  winhost::ScriptedDesktop desk;
  TwwTable browsed, shadow;
  OpenSample(browsed);
  TwwSearchDialog lookup;
  lookup.SearchTable = &browsed;
  lookup.ShadowSearchTable = &shadow;
  shadow.SetDatabaseName(SampleFolder());
  shadow.SetTableName("noisebin.db");
  switch (GetParam().setup) {
    case 0: lookup.ShadowSearchTable = &browsed; break;
    case 1: shadow.SetTableName("other.db"); break;
    // Cases 2 and 3 both leave `browsed` closed, and only the unreachable folder tells them apart,
    // so the open failure is reported ahead of the inactive search table.
    case 2:
      browsed.Close();
      browsed.SetDatabaseName("/nonexistent/folder");
      shadow.SetDatabaseName("/nonexistent/folder");
      break;
    case 3: browsed.Close(); break;
  }
  // `browsed` is moved only when it is still open, so the check at the end can show that the
  // failed Execute left it there.
  if (browsed.Active()) browsed.SetRecNo(4);
  EXPECT_FALSE(lookup.Execute());
  // Each check shows exactly one warning and never shows the dialog's form.
  ASSERT_EQ(desk.messageDialogs.size(), 1u);
  EXPECT_EQ(desk.messageDialogs[0].text, GetParam().warning);
  EXPECT_EQ(desk.messageDialogs[0].caption, "Warning");
  EXPECT_TRUE(desk.modalForms.empty());
  if (browsed.Active()) {
    EXPECT_EQ(browsed.RecNo(), 4);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, LookupChecks, ::testing::ValuesIn(kChecks), [](const auto& info) {
  std::string n = info.param.name;
  // Spaces in the case names become underscores, since gtest accepts only letters, digits and
  // underscores in test names.
  std::replace(n.begin(), n.end(), ' ', '_');
  return n;
});

}  // namespace
