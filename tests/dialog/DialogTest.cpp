// The criteria dialog driven as a user drives it: fields, values, ranges,
// options, keys, the two tab rows, New Search, View Summary, OK and Cancel.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QTimer>
#include <cstdlib>

#include "DialogTestUtil.h"
#include "Cases.h"

namespace {

// Each test gets a fresh scripted desktop, an open catalogue table, a data source and a filter
// component. Every Open copies the filter's caption and default field into the dialog. Members are
// destroyed in reverse order of declaration, so the dialog goes first and the desktop last.
class CriteriaDialog : public ::testing::Test {
protected:
  // The table is opened and chained through the source to the filter before any test calls Open.
  // The three fields the dialog lists come from this table.
  void SetUp() override {
    TestApp();
    RegisterFilterDlg();
    data.Open();
    source.SetDataSet(&data);
    filter.SetDataSource(&source);
    filter.SetCaption("Custom Filter");
    filter.SetDefaultField("KEYWORDS");
  }

  // Each call replaces any dialog already open, since assigning the unique_ptr destroys the old
  // one. A test can therefore Open twice and get a second dialog on the same filter. FillFieldList
  // runs before the dialog is shown and activated.
  TwwFilterDlg& Open() {
    dlg = std::make_unique<TwwFilterDlg>(nullptr, filter);
    dlg->SetCaption(filter.Caption());
    dlg->FillFieldList(true);
    ShowAndActivate(*dlg);
    return *dlg;
  }

  // Presses OK: true when the dialog would close.
  bool PressOk() {
    // ModalResult becomes mrOk only when the entries on screen pass their check. With an invalid
    // entry it stays mrNone, as OkWithAnInvalidEntryStaysOpenAndCancelCloses shows.
    usertest::Click(dlg->FOKButton);
    return dlg->ModalResult() == mrOk;
  }

  // Searches the dialog's working list by display label, not by field name, so a label containing
  // a tilde is found under the form the list shows. nullptr means nothing is stored for that
  // label.
  const TwwFieldInfo* WorkingCriterion(const std::string& label) const {
    for (const auto& c : dlg->FCriteria)
      if (c->DisplayLabel == label) return c.get();
    return nullptr;
  }

  winhost::ScriptedDesktop desk;
  CatalogueTable data;
  TwwDataSource source;
  TwwFilterDialog filter;
  // Owned by the fixture, so the reference that Open returns stays valid until the next Open or
  // the end of the test.
  std::unique_ptr<TwwFilterDlg> dlg;
};

// KEYWORDS is third in the table's order, hence index 2. It is a text field, so the value page and
// the start-match default (item 1) are shown. The 470 by 240 client is the layout with OK and
// Cancel, which WithoutOkCancelTheDialogIsNarrower narrows by 85.
TEST_F(CriteriaDialog, OpensOnTheDefaultFieldWithTheCatalogueSettings) {
  TwwFilterDlg& d = Open();
  EXPECT_EQ(d.Caption(), "Custom Filter");
  EXPECT_EQ(ListItems(d), (std::vector<std::string>{"CATEGORY", "TITLE", "KEYWORDS"}));  // no WAV blob
  EXPECT_EQ(d.SelectedItem(), "KEYWORDS");
  EXPECT_EQ(d.FCurrentIndex, 2);
  EXPECT_EQ(d.SelectNotebook->PageIndex(), 0);
  EXPECT_EQ(d.ValueRangeTabSet->TabIndex(), 0);
  EXPECT_EQ(d.MatchTypeGroup->ItemIndex(), 1);
  EXPECT_FALSE(d.CaseSensitive->isChecked());
  EXPECT_TRUE(d.CaseSensitive->isEnabled());
  EXPECT_TRUE(d.Nonmatching->isHidden());
  EXPECT_EQ(d.Panel1->height(), 26);
  EXPECT_EQ(d.FieldCriteria->title().toStdString(), "KEYWORDS");
  EXPECT_FALSE(d.ClearSearchButton->isEnabled());
  EXPECT_FALSE(d.FCriteriaChanged);
  EXPECT_EQ(d.FieldOrder->ItemIndex(), 1);
  EXPECT_EQ(d.Client()->width(), 470);
  EXPECT_EQ(d.Client()->height(), 240);
  EXPECT_EQ(d.FOKButton->x(), 180 + 201 + 7);
  EXPECT_EQ(d.FOKButton->y(), 22);
  EXPECT_EQ(d.FCancelButton->y(), 62);
  EXPECT_EQ(Screen->Cursor(), crDefault);
}

// Ampersands in the expected captions mark accelerator letters. The second of the three match-type
// radios is both visible and checked, matching ItemIndex 1 at open.
TEST_F(CriteriaDialog, TakesItsCaptionsAndHintsFromTheTextTable) {
  TwwFilterDlg& d = Open();
  EXPECT_EQ(d.ViewButton->Caption(), "View Su&mmary");
  EXPECT_EQ(d.ViewButton->toolTip().toStdString(), "View summary of current search criteria");
  EXPECT_EQ(d.ClearSearchButton->Caption(), "&New Search");
  EXPECT_EQ(d.FieldTabSet->tabText(0).toStdString(), "&All");
  EXPECT_EQ(d.FieldTabSet->tabText(1).toStdString(), "&Searched");
  EXPECT_EQ(d.ValueRangeTabSet->tabText(0).toStdString(), "By &Value");
  EXPECT_EQ(d.ValueRangeTabSet->tabText(1).toStdString(), "By &Range");
  EXPECT_EQ(d.MatchTypeGroup->title().toStdString(), "Search Type");
  EXPECT_EQ(d.CaseSensitive->text().toStdString(), "Case Sensi&tive");
  EXPECT_EQ(d.Nonmatching->text().toStdString(), "N&on-matching records");
  EXPECT_EQ(d.FieldsLbl->Caption(), "&Fields");
  EXPECT_EQ(d.FieldValueLbl->Caption(), "Field &Value");
  EXPECT_EQ(d.StartingRangeLbl->Caption(), "&Starting Range");
  EXPECT_EQ(d.EndingRangeLbl->Caption(), "En&ding Range");
  EXPECT_EQ(d.MinValueClearButton->Caption(), "&Clear");
  EXPECT_EQ(d.MaxValueClearButton->Caption(), "Cl&ear");
  EXPECT_EQ(d.FOKButton->Caption(), "&OK");
  EXPECT_EQ(d.FCancelButton->Caption(), "Cancel");
  EXPECT_EQ(d.FieldTabSet->toolTip().toStdString(), "Show all fields or only currently searched fields");
  EXPECT_FALSE(d.font().bold());  // the text table's style: regular
  const auto items = d.MatchTypeGroup->findChildren<QRadioButton*>();
  ASSERT_EQ(items.size(), 3);
  EXPECT_EQ(items[1]->text().toStdString(), "&Partial Match at Beginning");
  EXPECT_TRUE(items[1]->isVisible());
  EXPECT_TRUE(items[1]->isChecked());
  EXPECT_TRUE(d.FieldOrder->findChildren<QRadioButton*>().at(1)->isVisible());
}

// CATEGORY is a number field, so selecting it moves both the notebook and the value/range tab row
// to the range page. Selecting the text field TITLE moves both back to the value page.
TEST_F(CriteriaDialog, SmartFilterOpensRangeForNumbersAndValueForText) {
  TwwFilterDlg& d = Open();
  ClickField(d, "CATEGORY");
  EXPECT_EQ(d.SelectNotebook->PageIndex(), 1);
  EXPECT_EQ(d.ValueRangeTabSet->TabIndex(), 1);
  ClickField(d, "TITLE");
  EXPECT_EQ(d.SelectNotebook->PageIndex(), 0);
  EXPECT_EQ(d.ValueRangeTabSet->TabIndex(), 0);
}

// One typed entry, and whether leaving its field may commit it.
struct EntryCase {
  const char* field;
  int page;  // 0 value, 1 starting range
  const char* text;
  bool valid;
};

// Number terms may be joined by "or", in any case, with null as a term; "and" is not a separator.
// A term is trimmed, but a range text is not. Range ends are bounded by 32-bit integers rather
// than by the field's type: 2147483647 passes and 2147483648 fails, and likewise at the negative
// end.
const EntryCase kEntryCases[] = {
    {"CATEGORY", 0, "12 or null", true},
    {"CATEGORY", 0, "12 OR NULL", true},
    {"CATEGORY", 0, "12 or abc", false},
    {"CATEGORY", 0, "1 and 2", false},  // the And word separates nothing here
    {"CATEGORY", 0, "-5", true},
    {"CATEGORY", 0, "-", false},
    {"CATEGORY", 0, "+5", false},
    {"CATEGORY", 0, " 5", true},  // a term is trimmed
    {"CATEGORY", 1, " 5", false},  // a range text is not
    {"CATEGORY", 1, "abc", false},
    {"CATEGORY", 1, "250", true},
    // A range end past the field's own type still compares; one past any
    // 32-bit integer does not convert.
    {"CATEGORY", 1, "99999", true},
    {"CATEGORY", 1, "2147483647", true},
    {"CATEGORY", 1, "2147483648", false},
    {"CATEGORY", 1, "-2147483648", true},
    {"CATEGORY", 1, "-2147483649", false},
    {"CATEGORY", 1, "99999999999999999999", false},
    {"TITLE", 1, "abc", true},  // strings take any text
    {"TITLE", 0, "anything or else", true},
};

class EntryValidation : public CriteriaDialog, public ::testing::WithParamInterface<EntryCase> {};

TEST_P(EntryValidation, RefusesTheCommitOnlyForBadEntries) {
  const EntryCase& c = GetParam();
  TwwFilterDlg& d = Open();
  ClickField(d, c.field);
  // The tab is clicked only when the field opened on the other page, since CATEGORY opens on range
  // and TITLE on value. The assert catches a tab switch the dialog refused.
  if (d.SelectNotebook->PageIndex() != c.page) ClickTab(d.ValueRangeTabSet, c.page);
  ASSERT_EQ(d.SelectNotebook->PageIndex(), c.page);
  QLineEdit* edit = c.page == 0 ? d.FilterValueEdit : d.MinValueEdit;
  TypeInto(edit, c.text);
  // Leaving the field is what validates and stores the entry. KEYWORDS is never the field under
  // test, so this always moves to another field.
  ClickField(d, "KEYWORDS");
  if (c.valid) {
    EXPECT_EQ(d.SelectedItem(), "KEYWORDS");
  } else {
    // The field is kept, its page shown and the bad text selected for typing over.
    EXPECT_EQ(d.SelectedItem(), c.field);
    EXPECT_EQ(d.SelectNotebook->PageIndex(), c.page);
    EXPECT_EQ(edit->selectedText().toStdString(), c.text);
    EXPECT_EQ(Text(edit), c.text);
    // A refused entry must not leave any stored criterion behind.
    EXPECT_EQ(WorkingCriterion(c.field), nullptr);
  }
}

// Each case is named from its field, page and text. The name goes through SpelledName because the
// texts contain spaces and signs, which gtest names cannot hold.
INSTANTIATE_TEST_SUITE_P(Cases, EntryValidation, ::testing::ValuesIn(kEntryCases), [](const auto& info) {
  return testsupport::SpelledName(std::string(info.param.field) + (info.param.page ? " range " : " value ") +
                                  info.param.text);
});

// Typing alone enables the value's Clear button and New Search before anything is stored. Leaving
// the field stores one criterion with the start-match default and empties the edit for TITLE.
// Coming back loads only the value page, so both range edits stay empty.
TEST_F(CriteriaDialog, LeavingAFieldStoresItsCriterionAndComingBackShowsIt) {
  TwwFilterDlg& d = Open();
  TypeInto(d.FilterValueEdit, "abc");
  EXPECT_TRUE(d.FilterValueClearButton->isEnabled());
  EXPECT_TRUE(d.ClearSearchButton->isEnabled());
  ClickField(d, "TITLE");
  ASSERT_EQ(d.FCriteria.size(), 1u);
  const TwwFieldInfo* c = WorkingCriterion("KEYWORDS");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->MatchType, fdMatchStart);
  EXPECT_EQ(c->FilterValue, "abc");
  EXPECT_FALSE(c->CaseSensitive);
  EXPECT_TRUE(d.FCriteriaChanged);
  EXPECT_TRUE(d.ClearSearchButton->isEnabled());
  EXPECT_EQ(Text(d.FilterValueEdit), "");
  ClickField(d, "KEYWORDS");
  EXPECT_EQ(Text(d.FilterValueEdit), "abc");
  EXPECT_EQ(Text(d.MinValueEdit), "");
  EXPECT_EQ(Text(d.MaxValueEdit), "");
}

// Radio item 2 is fdMatchAny; item 1 is the fdMatchStart default.
TEST_F(CriteriaDialog, SearchTypeAndCaseChoicesAreStoredWithTheValue) {
  TwwFilterDlg& d = Open();
  TypeInto(d.FilterValueEdit, "Dog");
  usertest::Click(usertest::RadioItem(d.MatchTypeGroup, 2));
  usertest::Click(d.CaseSensitive);
  ClickField(d, "TITLE");
  const TwwFieldInfo* c = WorkingCriterion("KEYWORDS");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->MatchType, fdMatchAny);
  EXPECT_TRUE(c->CaseSensitive);
  // Unchanged entries stored again leave the change flag alone.
  d.FCriteriaChanged = false;
  ClickField(d, "KEYWORDS");
  ClickField(d, "TITLE");
  EXPECT_FALSE(d.FCriteriaChanged);
  ClickField(d, "KEYWORDS");
  EXPECT_EQ(d.MatchTypeGroup->ItemIndex(), 2);
  EXPECT_TRUE(d.CaseSensitive->isChecked());
}

// Clear empties the edit and disables itself. The criterion goes only when the field is left, and
// once none remain New Search is disabled again.
TEST_F(CriteriaDialog, EmptyingAValueRemovesItsCriterion) {
  TwwFilterDlg& d = Open();
  TypeInto(d.FilterValueEdit, "abc");
  ClickField(d, "TITLE");
  ClickField(d, "KEYWORDS");
  usertest::Click(d.FilterValueClearButton);
  EXPECT_EQ(Text(d.FilterValueEdit), "");
  EXPECT_FALSE(d.FilterValueClearButton->isEnabled());
  ClickField(d, "TITLE");
  EXPECT_TRUE(d.FCriteria.empty());
  EXPECT_FALSE(d.ClearSearchButton->isEnabled());
}

// Both range ends are stored as the texts typed, under fdMatchRange.
TEST_F(CriteriaDialog, RangeEntriesAreStoredAsARange) {
  TwwFilterDlg& d = Open();
  ClickField(d, "CATEGORY");
  TypeInto(d.MinValueEdit, "100");
  TypeInto(d.MaxValueEdit, "300");
  EXPECT_TRUE(d.MinValueClearButton->isEnabled());
  EXPECT_TRUE(d.MaxValueClearButton->isEnabled());
  ClickField(d, "TITLE");
  const TwwFieldInfo* c = WorkingCriterion("CATEGORY");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->MatchType, fdMatchRange);
  EXPECT_EQ(c->MinValue, "100");
  EXPECT_EQ(c->MaxValue, "300");
}

// With nothing stored, the Searched tab is refused. The scripted desktop records one information
// message, the tab row returns to All and all three fields stay listed.
TEST_F(CriteriaDialog, SearchedTabWithoutCriteriaSaysSoAndStaysOnAll) {
  TwwFilterDlg& d = Open();
  ClickTab(d.FieldTabSet, 1);
  EXPECT_EQ(d.FieldTabSet->TabIndex(), 0);
  ASSERT_EQ(desk.messageDialogs.size(), 1u);
  EXPECT_EQ(desk.messageDialogs[0].text, "You have not selected any search criteria");
  EXPECT_EQ(desk.messageDialogs[0].caption, "Information");
  EXPECT_EQ(ListItems(d).size(), 3u);
}

// An empty modalForms shows that no summary form was opened.
TEST_F(CriteriaDialog, ViewSummaryWithoutCriteriaSaysSo) {
  TwwFilterDlg& d = Open();
  usertest::Click(d.ViewButton);
  ASSERT_EQ(desk.messageDialogs.size(), 1u);
  EXPECT_EQ(desk.messageDialogs[0].text, "You have not selected any search criteria");
  EXPECT_TRUE(desk.modalForms.empty());
}

// The queued answer runs when the summary form is shown modally. It reads three cells of row 1 and
// counts the form's colours while the form is still up, then returns mrOk. View Summary itself
// stores the typed value, without the field being left.
TEST_F(CriteriaDialog, ViewSummaryCommitsAndShowsTheWorkingCriteria) {
  TwwFilterDlg& d = Open();
  TypeInto(d.FilterValueEdit, "dog or cat");
  std::vector<std::string> row;
  int colours = 0;
  desk.modalAnswers.push_back([&](TForm& form) {
    auto& view = dynamic_cast<TwwFilterDialogView&>(form);
    row = {view.Cells(0, 1), view.Cells(1, 1), view.Cells(2, 1)};
    view.show();
    QApplication::processEvents();
    colours = DistinctColours(view);
    return int(mrOk);
  });
  usertest::Click(d.ViewButton);
  EXPECT_EQ(row, (std::vector<std::string>{"KEYWORDS", "Partial Match at Beginning", "dog or cat"}));
  // More than one colour shows that the summary form actually painted.
  EXPECT_GT(colours, 1);
  EXPECT_EQ(d.FCriteria.size(), 1u);
  EXPECT_EQ(Text(d.FilterValueEdit), "dog or cat");  // nothing on screen was lost
}

// KEYWORDS is stored by leaving it, and TITLE by switching to Searched. New Search must then empty
// the list, set the change flag, return to All with three fields, empty the edit and reset the
// match type to its default.
TEST_F(CriteriaDialog, NewSearchDropsEveryCriterion) {
  TwwFilterDlg& d = Open();
  TypeInto(d.FilterValueEdit, "abc");
  ClickField(d, "TITLE");
  TypeInto(d.FilterValueEdit, "x");
  ClickTab(d.FieldTabSet, 1);
  ASSERT_EQ(d.FieldTabSet->TabIndex(), 1);
  d.FCriteriaChanged = false;
  usertest::Click(d.ClearSearchButton);
  EXPECT_TRUE(d.FCriteria.empty());
  EXPECT_TRUE(d.FCriteriaChanged);
  EXPECT_EQ(d.FieldTabSet->TabIndex(), 0);
  EXPECT_EQ(ListItems(d).size(), 3u);
  EXPECT_EQ(Text(d.FilterValueEdit), "");
  EXPECT_EQ(d.MatchTypeGroup->ItemIndex(), 1);
  EXPECT_FALSE(d.ClearSearchButton->isEnabled());
}

// FieldOrder item 0 sorts by name. The selection follows KEYWORDS to index 1, and its uncommitted
// text survives the reorder. Item 1 restores the table's order.
TEST_F(CriteriaDialog, AlphabeticOrderSortsTheListAndKeepsTheField) {
  TwwFilterDlg& d = Open();
  TypeInto(d.FilterValueEdit, "abc");
  usertest::Click(usertest::RadioItem(d.FieldOrder, 0));
  EXPECT_EQ(ListItems(d), (std::vector<std::string>{"CATEGORY", "KEYWORDS", "TITLE"}));
  EXPECT_EQ(d.SelectedItem(), "KEYWORDS");
  EXPECT_EQ(d.FCurrentIndex, 1);
  EXPECT_EQ(Text(d.FilterValueEdit), "abc");  // not committed, still there
  ClickField(d, "TITLE");
  ASSERT_NE(WorkingCriterion("KEYWORDS"), nullptr);
  usertest::Click(usertest::RadioItem(d.FieldOrder, 1));
  EXPECT_EQ(ListItems(d), (std::vector<std::string>{"CATEGORY", "TITLE", "KEYWORDS"}));
}

// The filter's sort choice sets the initial order and radio before the dialog is shown.
TEST_F(CriteriaDialog, SortByFieldNameOpensAlphabetic) {
  filter.SetSortBy(fdSortByFieldName);
  TwwFilterDlg& d = Open();
  EXPECT_EQ(d.FieldOrder->ItemIndex(), 0);
  EXPECT_EQ(ListItems(d), (std::vector<std::string>{"CATEGORY", "KEYWORDS", "TITLE"}));
  EXPECT_EQ(d.SelectedItem(), "KEYWORDS");
}

// A criterion handed in through the filter makes the dialog open on Searched, listing only that
// field and loading its range into the range page.
TEST_F(CriteriaDialog, ExistingCriteriaOpenOnTheSearchedTab) {
  TwwFieldInfoList criteria;
  criteria.push_back(std::make_unique<TwwFieldInfo>(
      TwwFieldInfo{.DisplayLabel = "CATEGORY", .MatchType = fdMatchRange, .MinValue = "300"}));
  filter.SetCriteria(std::move(criteria));
  TwwFilterDlg& d = Open();
  EXPECT_EQ(d.FieldTabSet->TabIndex(), 1);
  EXPECT_EQ(ListItems(d), (std::vector<std::string>{"CATEGORY"}));
  EXPECT_EQ(d.SelectNotebook->PageIndex(), 1);
  EXPECT_EQ(Text(d.MinValueEdit), "300");
  EXPECT_TRUE(d.ClearSearchButton->isEnabled());
}

// Two criteria are stored, and the list shows them in table order. The first Delete removes TITLE
// and loads KEYWORDS with "abc". The second leaves an empty list, and the criteria box is cleared
// and disabled. The third must do nothing on the empty list.
TEST_F(CriteriaDialog, DelOnTheSearchedTabRemovesTheSelectedCriterion) {
  TwwFilterDlg& d = Open();
  TypeInto(d.FilterValueEdit, "abc");
  ClickField(d, "TITLE");
  TypeInto(d.FilterValueEdit, "Rain");
  ClickTab(d.FieldTabSet, 1);
  ASSERT_EQ(ListItems(d), (std::vector<std::string>{"TITLE", "KEYWORDS"}));
  ClickField(d, "TITLE");  // the click gives the list the focus
  // Focus is checked to be on the list before each Delete, which is the state the key is pressed
  // in.
  ASSERT_EQ(QApplication::focusWidget(), d.FieldsListBox);
  usertest::Key(Qt::Key_Delete, Qt::NoModifier, &d);
  EXPECT_EQ(ListItems(d), (std::vector<std::string>{"KEYWORDS"}));
  EXPECT_EQ(WorkingCriterion("TITLE"), nullptr);
  EXPECT_EQ(d.SelectedItem(), "KEYWORDS");
  EXPECT_EQ(Text(d.FilterValueEdit), "abc");
  ASSERT_EQ(QApplication::focusWidget(), d.FieldsListBox);
  usertest::Key(Qt::Key_Delete, Qt::NoModifier, &d);
  EXPECT_TRUE(ListItems(d).empty());
  EXPECT_TRUE(d.FCriteria.empty());
  // Nothing of the removed field stays on screen, and nothing can be typed
  // that would be dropped.
  EXPECT_EQ(Text(d.FilterValueEdit), "");
  EXPECT_EQ(d.FieldCriteria->title().toStdString(), "");
  EXPECT_FALSE(d.FieldCriteria->isEnabled());
  usertest::Key(Qt::Key_Delete, Qt::NoModifier, &d);  // nothing left to remove
  EXPECT_TRUE(ListItems(d).empty());
  EXPECT_TRUE(d.FCriteria.empty());
  // Back to All: the first field is loaded and takes entries again.
  ClickTab(d.FieldTabSet, 0);
  EXPECT_EQ(d.SelectedItem(), "CATEGORY");
  EXPECT_TRUE(d.FieldCriteria->isEnabled());
}

// Showing only searched fields while the field on screen has no criterion
// used to leave that field's entries on screen with nothing selected behind
// them, so that what was typed next was dropped.
TEST_F(CriteriaDialog, SwitchingToSearchedLoadsAListedFieldAndKeepsWhatIsTyped) {
  // KEYWORDS has no criterion when Searched is chosen, so the dialog has to select and load TITLE,
  // the one listed field. Text typed afterwards must reach TITLE's criterion when the test returns
  // to All.
  TwwFilterDlg& d = Open();
  ClickField(d, "TITLE");
  TypeInto(d.FilterValueEdit, "Rain");
  ClickField(d, "KEYWORDS");  // no entries of its own
  ClickTab(d.FieldTabSet, 1);
  ASSERT_EQ(d.FieldTabSet->TabIndex(), 1);
  EXPECT_EQ(ListItems(d), (std::vector<std::string>{"TITLE"}));
  EXPECT_EQ(d.SelectedItem(), "TITLE");
  EXPECT_EQ(d.FieldCriteria->title().toStdString(), "TITLE");
  EXPECT_EQ(Text(d.FilterValueEdit), "Rain");
  TypeInto(d.FilterValueEdit, "Drill");
  ClickTab(d.FieldTabSet, 0);
  ASSERT_NE(WorkingCriterion("TITLE"), nullptr);
  EXPECT_EQ(WorkingCriterion("TITLE")->FilterValue, "Drill");
  EXPECT_EQ(d.SelectedItem(), "TITLE");
  EXPECT_EQ(Text(d.FilterValueEdit), "Drill");
}

// The uncommitted value is stored by the tab switch itself, which is why KEYWORDS is listed and
// its text kept.
TEST_F(CriteriaDialog, SwitchingToSearchedCommitsTheFieldOnScreen) {
  TwwFilterDlg& d = Open();
  TypeInto(d.FilterValueEdit, "dog");
  ClickTab(d.FieldTabSet, 1);
  EXPECT_EQ(d.FieldTabSet->TabIndex(), 1);
  EXPECT_EQ(ListItems(d), (std::vector<std::string>{"KEYWORDS"}));
  EXPECT_EQ(Text(d.FilterValueEdit), "dog");
}

// Switching a value to the range page stores an open range, while the value text stays in its
// edit. Switching back stores the value again with start match.
TEST_F(CriteriaDialog, ValueSwitchedToRangeAndBackIsRestored) {
  TwwFilterDlg& d = Open();
  TypeInto(d.FilterValueEdit, "abc");
  ClickTab(d.ValueRangeTabSet, 1);
  EXPECT_EQ(d.SelectNotebook->PageIndex(), 1);
  const TwwFieldInfo* c = WorkingCriterion("KEYWORDS");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->MatchType, fdMatchRange);  // an open range, which passes every record
  EXPECT_EQ(Text(d.FilterValueEdit), "abc");
  ClickTab(d.ValueRangeTabSet, 0);
  c = WorkingCriterion("KEYWORDS");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->MatchType, fdMatchStart);
  EXPECT_EQ(c->FilterValue, "abc");
}

// A range switched to By Value used to become a value criterion with an
// empty text, which rejects every record.
TEST_F(CriteriaDialog, RangeSwitchedToValueNeverBecomesAnEmptyValue) {
  TwwFilterDlg& d = Open();
  ClickField(d, "CATEGORY");
  TypeInto(d.MinValueEdit, "100");
  TypeInto(d.MaxValueEdit, "300");
  ClickTab(d.ValueRangeTabSet, 0);
  EXPECT_EQ(d.SelectNotebook->PageIndex(), 0);
  // Checks every stored criterion, not only CATEGORY, for a non-range one with an empty value.
  for (const auto& c : d.FCriteria)
    EXPECT_FALSE(c->MatchType != fdMatchRange && c->FilterValue.empty()) << c->DisplayLabel;
  const TwwFieldInfo* c = WorkingCriterion("CATEGORY");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->MatchType, fdMatchRange);
  // OK on the value page keeps the range the user entered.
  ASSERT_TRUE(PressOk());
  c = WorkingCriterion("CATEGORY");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->MatchType, fdMatchRange);
  EXPECT_EQ(c->MinValue, "100");
  EXPECT_EQ(c->MaxValue, "300");
}

// A value typed on the value page after the switch does not displace the range. Returning to the
// range page shows the minimum, and the criterion is still a range.
TEST_F(CriteriaDialog, RangeSwitchedToValueAndBackIsRestored) {
  TwwFilterDlg& d = Open();
  ClickField(d, "CATEGORY");
  TypeInto(d.MinValueEdit, "100");
  ClickTab(d.ValueRangeTabSet, 0);
  TypeInto(d.FilterValueEdit, "500");
  ClickTab(d.ValueRangeTabSet, 1);
  EXPECT_EQ(Text(d.MinValueEdit), "100");
  const TwwFieldInfo* c = WorkingCriterion("CATEGORY");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->MatchType, fdMatchRange);
  EXPECT_EQ(c->MinValue, "100");
}

// Switching pages validates the page being left. "abc" in a number range is refused, and both the
// tab row and the notebook stay on range.
TEST_F(CriteriaDialog, InvalidEntryRefusesThePageSwitch) {
  TwwFilterDlg& d = Open();
  ClickField(d, "CATEGORY");
  TypeInto(d.MinValueEdit, "abc");
  ClickTab(d.ValueRangeTabSet, 0);
  EXPECT_EQ(d.ValueRangeTabSet->TabIndex(), 1);
  EXPECT_EQ(d.SelectNotebook->PageIndex(), 1);
}

TEST_F(CriteriaDialog, OkWithAnInvalidEntryStaysOpenAndCancelCloses) {
  TwwFilterDlg& d = Open();
  ClickField(d, "CATEGORY");
  TypeInto(d.MinValueEdit, "abc");
  EXPECT_FALSE(PressOk());
  EXPECT_EQ(d.ModalResult(), mrNone);
  // The bad edit gets the focus only if the dialog is the active window, which a test desktop may
  // not grant. The OR keeps the check from depending on that.
  EXPECT_TRUE(d.MinValueEdit->hasFocus() || !d.isActiveWindow());
  TypeInto(d.MinValueEdit, "200");
  EXPECT_TRUE(PressOk());
  ASSERT_NE(WorkingCriterion("CATEGORY"), nullptr);

  // A second Open replaces the first dialog. Cancel closes it even with an invalid entry on
  // screen.
  TwwFilterDlg& again = Open();
  ClickField(again, "CATEGORY");
  TypeInto(again.MinValueEdit, "abc");
  usertest::Click(again.FCancelButton);
  EXPECT_EQ(again.ModalResult(), mrCancel);
}

// Return acts as OK and Escape as Cancel when sent to the dialog.
TEST_F(CriteriaDialog, EnterAndEscClose) {
  TwwFilterDlg& d = Open();
  TypeInto(d.FilterValueEdit, "dog");
  usertest::Key(Qt::Key_Return, Qt::NoModifier, &d);
  EXPECT_EQ(d.ModalResult(), mrOk);
  TwwFilterDlg& again = Open();
  usertest::Key(Qt::Key_Escape, Qt::NoModifier, &again);
  EXPECT_EQ(again.ModalResult(), mrCancel);
}

TEST_F(CriteriaDialog, ArrowAndPageKeysMoveThroughTheFields) {
  TwwFilterDlg& d = Open();
  TypeInto(d.FilterValueEdit, "dog");
  // Each key goes to the focused edit; the dialog sees it first.
  auto key = [&](int k) { usertest::Key(k, Qt::NoModifier, &d); };
  key(Qt::Key_PageDown);  // on the last field: the edit gets the key
  EXPECT_EQ(d.SelectedItem(), "KEYWORDS");
  EXPECT_EQ(Text(d.FilterValueEdit), "dog");
  key(Qt::Key_Up);
  EXPECT_EQ(d.SelectedItem(), "TITLE");
  ASSERT_NE(WorkingCriterion("KEYWORDS"), nullptr);
  key(Qt::Key_PageUp);
  EXPECT_EQ(d.SelectedItem(), "CATEGORY");
  // CATEGORY reached by key loads its range page, just as a click does.
  EXPECT_EQ(d.SelectNotebook->PageIndex(), 1);
  key(Qt::Key_Up);  // on the first field: stays
  EXPECT_EQ(d.SelectedItem(), "CATEGORY");
  key(Qt::Key_PageDown);  // stops on the last field
  EXPECT_EQ(d.SelectedItem(), "KEYWORDS");
  EXPECT_EQ(Text(d.FilterValueEdit), "dog");
  // After every move the focus is still in the value edit.
  EXPECT_EQ(QApplication::focusWidget(), d.FilterValueEdit);
  key(Qt::Key_Up);
  EXPECT_EQ(d.SelectedItem(), "TITLE");
  key(Qt::Key_Down);
  EXPECT_EQ(d.SelectedItem(), "KEYWORDS");
}

// Without fdShowOKCancel the client loses 85 across and OK moves to y 1000, below the 240-high
// client. Return still gives mrOk.
TEST_F(CriteriaDialog, WithoutOkCancelTheDialogIsNarrower) {
  TwwFilterDialogOptions options = filter.Options();
  options.Exclude(fdShowOKCancel);
  filter.SetOptions(options);
  TwwFilterDlg& d = Open();
  EXPECT_EQ(d.Client()->width(), 470 - 85);
  EXPECT_EQ(d.FOKButton->y(), 1000);
  usertest::Key(Qt::Key_Return, Qt::NoModifier, &d);
  EXPECT_EQ(d.ModalResult(), mrOk);
}

// The options start from an empty set plus fdShowNonMatching. Field order, View Summary, the range
// tabs and the case box are hidden, and Non-matching moves up to y 5. The client is 13 shorter,
// and the list's height changes by the same 13.
TEST_F(CriteriaDialog, OptionsHideTheirControls) {
  TwwFilterDialogOptions options;
  options.Include(fdShowNonMatching);
  filter.SetOptions(options);
  TwwFilterDlg& d = Open();
  EXPECT_TRUE(d.FieldOrder->isHidden());
  EXPECT_TRUE(d.ViewButton->isHidden());
  EXPECT_TRUE(d.ValueRangeTabSet->isHidden());
  EXPECT_TRUE(d.CaseSensitive->isHidden());
  EXPECT_FALSE(d.Nonmatching->isHidden());
  EXPECT_EQ(d.Nonmatching->y(), 5);
  EXPECT_EQ(d.Panel1->height(), 26);
  EXPECT_EQ(d.FieldsListBox->height(), 160 + 37 - 13);
  EXPECT_EQ(d.ClearSearchButton->x(), 180);
  EXPECT_EQ(d.Client()->height(), 240 - 13);
  // The page still follows the field.
  ClickField(d, "CATEGORY");
  EXPECT_EQ(d.SelectNotebook->PageIndex(), 1);
}

// Showing Non-matching makes Panel1 41 high instead of 26, and its tick is stored with the
// criterion.
TEST_F(CriteriaDialog, NonMatchingIsStoredWhenShown) {
  TwwFilterDialogOptions options = filter.Options();
  options.Include(fdShowNonMatching);
  filter.SetOptions(options);
  TwwFilterDlg& d = Open();
  EXPECT_EQ(d.Panel1->height(), 41);
  TypeInto(d.FilterValueEdit, "dog");
  usertest::Click(d.Nonmatching);
  ClickField(d, "TITLE");
  ASSERT_NE(WorkingCriterion("KEYWORDS"), nullptr);
  EXPECT_TRUE(WorkingCriterion("KEYWORDS")->NonMatching);
}

// fdCaseSensitive ticks the box when the dialog opens.
TEST_F(CriteriaDialog, CaseSensitiveOptionTicksTheBoxForNewFields) {
  TwwFilterDialogOptions options = filter.Options();
  options.Include(fdCaseSensitive);
  filter.SetOptions(options);
  TwwFilterDlg& d = Open();
  EXPECT_TRUE(d.CaseSensitive->isChecked());
}

// The filter's defaults choose the range page and the Any match item at open.
TEST_F(CriteriaDialog, DefaultFilterByRangeAndDefaultMatchType) {
  filter.SetDefaultFilterBy(fdFilterByRange);
  filter.SetDefaultMatchType(fdMatchAny);
  TwwFilterDlg& d = Open();
  EXPECT_EQ(d.SelectNotebook->PageIndex(), 1);
  EXPECT_EQ(d.MatchTypeGroup->ItemIndex(), 2);
}

// Only the listed names are offered, in the listed order. "TITLE;20" lists as TITLE, and NOSUCH
// and the blob WAV are dropped. The default KEYWORDS is not listed, so TITLE, the first listed, is
// selected.
TEST_F(CriteriaDialog, SelectedFieldsLimitTheList) {
  filter.SelectedFields() = {"TITLE;20", "NOSUCH", "WAV", "CATEGORY"};
  TwwFilterDlg& d = Open();
  EXPECT_EQ(ListItems(d), (std::vector<std::string>{"TITLE", "CATEGORY"}));
  EXPECT_EQ(d.SelectedItem(), "TITLE");  // the default field is not offered
}

// With the table closed, the dialog counts its criteria as changed from the moment it opens.
TEST_F(CriteriaDialog, InactiveDatasetCountsAsChangedFromTheStart) {
  data.Close();
  TwwFilterDlg& d = Open();
  EXPECT_TRUE(d.FCriteriaChanged);
}

TEST_F(CriteriaDialog, NothingIsStoredBeforeTheDialogIsActivated) {
  // Built without ShowAndActivate. FActivated is forced false after show(), so the dialog counts
  // as not activated whatever show() did.
  dlg = std::make_unique<TwwFilterDlg>(nullptr, filter);
  dlg->FillFieldList(true);
  dlg->show();
  dlg->FActivated = false;
  // Entries and a field change made from code while the dialog has not
  // been activated yet: input by a person would activate it.
  dlg->FilterValueEdit->setText("dog");
  dlg->FieldsListBox->setCurrentRow(1);
  // Neither the text nor the row change stored a criterion.
  EXPECT_TRUE(dlg->FCriteria.empty());
}

// A tilde in a column label is listed as a blank. The criterion is keyed by the listed label, and
// that label maps back to the field name TITLE.
TEST_F(CriteriaDialog, TildeInALabelIsListedAsABlank) {
  CatalogueTable labelled;
  labelled.Columns()[1].Label = "Sound~Title";
  labelled.Open();
  TwwDataSource labelledSource;
  labelledSource.SetDataSet(&labelled);
  filter.SetDataSource(&labelledSource);
  TwwFilterDlg& d = Open();
  EXPECT_EQ(ListItems(d), (std::vector<std::string>{"CATEGORY", "Sound Title", "KEYWORDS"}));
  ClickField(d, "Sound Title");
  TypeInto(d.FilterValueEdit, "Rain");
  ASSERT_TRUE(PressOk());
  ASSERT_NE(WorkingCriterion("Sound Title"), nullptr);
  EXPECT_EQ(FieldNameFromDisplayLabel(&labelled, "Sound Title"), "TITLE");
  // Points the filter back at the fixture's source before labelled and labelledSource, which are
  // locals, are destroyed.
  filter.SetDataSource(&source);
}

// With only a blob column the list is empty, and OK still succeeds, storing nothing.
TEST_F(CriteriaDialog, ADatasetWithNothingFilterableGivesAnEmptyList) {
  TMemDataSet blobs({{"WAV", ftBlob}});
  blobs.Open();
  TwwDataSource blobSource;
  blobSource.SetDataSet(&blobs);
  filter.SetDataSource(&blobSource);
  TwwFilterDlg& d = Open();
  EXPECT_TRUE(ListItems(d).empty());
  EXPECT_TRUE(PressOk());
  EXPECT_TRUE(d.FCriteria.empty());
  // Points the filter back at the fixture's source before the local blobSource is destroyed.
  filter.SetDataSource(&source);
}

TEST_F(CriteriaDialog, ScreenshotShowsTheDialog) {
  TwwFilterDlg& d = Open();
  TypeInto(d.FilterValueEdit, "dog");
  QApplication::processEvents();
  EXPECT_GT(DistinctColours(d), 1);
  const QImage shot = d.grab().toImage();
  // The image is saved only when SCREENSHOT_DIR is set; the size checks run either way.
  if (const char* dir = std::getenv("SCREENSHOT_DIR")) shot.save(QString(dir) + "/criteria-dialog.png");
  EXPECT_EQ(shot.width(), 470);
  EXPECT_EQ(shot.height(), 240);
}

// One text and whether IsValidFieldText accepts it for that field type, with no dialog involved.
struct FieldTextCase {
  TFieldType type;
  const char* text;
  bool valid;
};

// Empty text passes for numbers. A leading minus passes, but a plus, an inner space, a trailing
// minus or a lone minus fail. Dates take month/day with an optional year and trailing blanks, but
// not month 13 or trailing letters. Times reject hour 25 and 13 with PM. A date-time needs its
// date part. Strings and booleans take any text.
const FieldTextCase kFieldTextCases[] = {
    {ftSmallint, "", true},       {ftSmallint, "123", true},   {ftSmallint, "-1", true},
    {ftSmallint, "-", false},     {ftInteger, "1 2", false},   {ftWord, "+1", false},
    {ftAutoInc, "1-", false},     {ftFloat, "1.5", true},      {ftFloat, "abc", false},
    {ftCurrency, "", true},       {ftDate, "12/25/1999", true}, {ftDate, "12/25/99  ", true},
    {ftDate, "12/25", true},      {ftDate, "13/01/1999", false}, {ftDate, "12/25/1999x", false},
    {ftTime, "10:30", true},      {ftTime, "10:30:15 PM", true}, {ftTime, "13:00 PM", false},
    {ftTime, "25:00", false},     {ftDateTime, "1/2/2000 10:00", true}, {ftDateTime, "1/2/2000", true},
    {ftDateTime, "10:00", false}, {ftString, "anything", true}, {ftBoolean, "maybe", true},
};

class FieldText : public ::testing::TestWithParam<FieldTextCase> {};

TEST_P(FieldText, IsCheckedByItsType) {
  const FieldTextCase& c = GetParam();
  EXPECT_EQ(IsValidFieldText(c.type, c.text), c.valid) << FieldTypeName(c.type) << " '" << c.text << "'";
}

INSTANTIATE_TEST_SUITE_P(Cases, FieldText, ::testing::ValuesIn(kFieldTextCases), [](const auto& info) {
  return testsupport::SpelledName(std::string(FieldTypeName(info.param.type)) + " " + info.param.text);
});

// A date the dialog lets pass is one the record filter reads, and the same
// date: one conversion, with today's year and the 50-year window taken from
// the desktop's clock (here 15 June 2026).
struct DateCase {
  const char* text;
  int year, month, day;  // 0: not a date
};

// The clock is fixed at 2026 with a 50-year window, so two-digit years fall between 1976 and 2075:
// 76 reads as 1976 and 75 as 2075. "2/29/00" is a leap day in 2000, but "2/29/01" is not a date,
// and neither is "2/29" in 2026. Dots and the year-first form both read.
const DateCase kDateCases[] = {
    {"12/25", 2026, 12, 25},    {"2/29/00", 2000, 2, 29},   {"2/29/01", 0, 0, 0},
    {"12/25/76", 1976, 12, 25}, {"12/25/75", 2075, 12, 25}, {"12/25/1999", 1999, 12, 25},
    {" 1/2/2000 ", 2000, 1, 2}, {"2/29", 0, 0, 0},          {"13/1", 0, 0, 0},
    {"12/25/", 0, 0, 0},        {"1.2.03", 2003, 1, 2},     {"1998-07-04", 1998, 7, 4},
};

class DateText : public ::testing::TestWithParam<DateCase> {};

TEST_P(DateText, TheDialogAndTheFilterReadItAlike) {
  const DateCase& c = GetParam();
  winhost::ScriptedDesktop desk;
  // Fixes the desktop clock, so a date without a year takes 2026.
  desk.setNow(EncodeDate(2026, 6, 15) + EncodeTime(10, 0, 0, 0));
  TDateTime read = 0;
  const bool converts = TryStrToDate(c.text, read);
  EXPECT_EQ(IsValidFieldText(ftDate, c.text), c.year != 0) << "'" << c.text << "'";
  EXPECT_EQ(converts, c.year != 0) << "'" << c.text << "'";
  // The value is compared only when both checks agree it converts, since a disagreement is already
  // reported above.
  if (c.year != 0 && converts) {
    EXPECT_EQ(read, EncodeDate(c.year, c.month, c.day)) << "'" << c.text << "'";
  }
  if (c.year == 0) {
    EXPECT_THROW(StrToDate(c.text), EConvertError) << "'" << c.text << "'";
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, DateText, ::testing::ValuesIn(kDateCases),
                         [](const auto& info) { return testsupport::SpelledName(info.param.text); });

// Changing the clock within one test flips the same text "2/29" from invalid in 1999 to a leap day
// in 2024.
TEST(DateText, TodaysYearIsTheDesktopClocks) {
  winhost::ScriptedDesktop desk;
  desk.setNow(EncodeDate(1999, 3, 1));
  EXPECT_EQ(StrToDate("12/25"), EncodeDate(1999, 12, 25));
  EXPECT_FALSE(IsValidFieldText(ftDate, "2/29"));  // 1999 has none
  desk.setNow(EncodeDate(2024, 3, 1));
  EXPECT_TRUE(IsValidFieldText(ftDate, "2/29"));
  EXPECT_EQ(StrToDate("2/29"), EncodeDate(2024, 2, 29));
}

// Of the types tried, only the four byte and blob types are refused; memo and even ftUnknown pass.
TEST(FieldTypes, OnlyBytesAndBlobsCannotBeFiltered) {
  for (TFieldType t : {ftBytes, ftVarBytes, ftBlob, ftGraphic}) EXPECT_FALSE(IsFilterableFieldType(t));
  for (TFieldType t : {ftString, ftSmallint, ftMemo, ftDate, ftBoolean, ftUnknown}) EXPECT_TRUE(IsFilterableFieldType(t));
}

}  // namespace

namespace {

// The dialog run modally on the real desktop, answered by a timer.
TEST(CriteriaDialogModal, RunsOnTheHostDesktopAndIsActivated) {
  TestApp();
  CatalogueTable data;
  data.Open();
  TwwDataSource source;
  source.SetDataSet(&data);
  TwwFilterDialog filter;
  filter.SetDataSource(&source);
  filter.SetDefaultField("TITLE");
  TwwFilterDlg dlg(nullptr, filter);
  dlg.FillFieldList(true);
  // The answer waits for the activation itself, however long the desktop takes
  // to get there; the abort only keeps a broken activation from hanging the run.
  bool activated = false;
  // Polls every 10 ms and acts only once FActivated is set. It then stops itself, so the entry is
  // typed and OK pressed exactly once.
  QTimer answer;
  answer.setInterval(10);
  QObject::connect(&answer, &QTimer::timeout, &dlg, [&] {
    if (!dlg.FActivated) return;
    answer.stop();
    activated = true;
    TypeInto(dlg.FilterValueEdit, "Rain");
    usertest::Click(dlg.FOKButton);
  });
  answer.start();
  // mrAbort differs from mrOk, so a dialog that never activates fails the ShowModal check instead
  // of passing.
  QTimer::singleShot(30000, &dlg, [&] { dlg.SetModalResult(mrAbort); });
  EXPECT_EQ(dlg.ShowModal(), mrOk);
  EXPECT_TRUE(activated);
  ASSERT_EQ(dlg.FCriteria.size(), 1u);
  EXPECT_EQ(dlg.FCriteria[0]->DisplayLabel, "TITLE");
  EXPECT_EQ(dlg.FCriteria[0]->FilterValue, "Rain");
}

}  // namespace
