// The whole road: soundcat's Custom Filter on the sample catalogue narrows
// the grid to the rows the criteria accept, on top of the category.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QLineEdit>
#include <QTest>
#include <algorithm>
#include <cctype>

#include "SampleTables.h"
#include "ScriptedDesktop.h"
#include "Unit1.h"
#include "UserInput.h"
#include "WwfltdlgForm.h"
#include "Wwfltvw.h"

namespace {

std::string Upper(std::string s) {
  for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The titles a filter must leave, read from the catalogue by itself.
std::vector<std::string> ExpectedTitles(int category, const std::string& keywordsPrefix) {
  TwwTable table;
  OpenSample(table);
  std::vector<std::string> titles;
  for (table.First(); !table.Eof(); table.Next()) {
    if (category != 0 && table.FieldByName("CATEGORY").AsInteger() != category) continue;
    if (Upper(table.FieldByName("KEYWORDS").AsString()).rfind(Upper(keywordsPrefix), 0) != 0) continue;
    titles.push_back(Title(table));
  }
  return titles;
}

std::vector<std::string> Titles(TDataSet& table) {
  std::vector<std::string> titles;
  for (table.First(); !table.Eof(); table.Next()) titles.push_back(Title(table));
  return titles;
}

class SoundcatRoad : public ::testing::Test {
protected:
  void SetUp() override {
    TestApp();
    RegisterFilterDlg();
    form = std::make_unique<TForm1>(TForm1Settings());
    ASSERT_TRUE(form->wwTable1->Active());
  }

  // Search > Custom Filter, by the menu's accelerators.
  void OpenCustomFilter() {
    ASSERT_TRUE(usertest::MenuCommand(form.get(), 's', 'c'));
  }

  // The Custom Filter command with the user typing `value` for KEYWORDS.
  void CustomFilter(const std::string& value, bool ok = true) {
    desk.modalAnswers.push_back([value, ok, this](TForm& f) {
      auto& d = dynamic_cast<TwwFilterDlg&>(f);
      usertest::ShowWindow(&d);
      EXPECT_EQ(d.SelectedItem(), "KEYWORDS");
      usertest::Type(QString::fromStdString(value), &d);
      dialogColours = DistinctColours(d);
      usertest::Click(ok ? d.FOKButton : d.FCancelButton);
      return d.ModalResult();
    });
    OpenCustomFilter();
  }

  int GridRows() const {
    auto* grid = form->findChild<QAbstractItemView*>();
    return grid != nullptr && grid->model() != nullptr ? grid->model()->rowCount() : -1;
  }

  winhost::ScriptedDesktop desk;
  std::unique_ptr<TForm1> form;
  int dialogColours = 0;
};

TEST_F(SoundcatRoad, CustomFilterNarrowsTheWholeCatalogue) {
  CustomFilter("dog");
  const auto expected = ExpectedTitles(0, "dog");
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(Titles(*form->wwTable1), expected);
  EXPECT_EQ(GridRows(), int(expected.size()));
  EXPECT_EQ(form->Label2->Caption(), "User entered filter");
  EXPECT_GT(dialogColours, 1);
}

TEST_F(SoundcatRoad, CustomFilterActsOnTopOfTheCategory) {
  usertest::Click(form->BitBtn1);  // Animals
  CustomFilter("bird");
  const auto expected = ExpectedTitles(100, "bird");
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(Titles(*form->wwTable1), expected);
  EXPECT_EQ(GridRows(), int(expected.size()));
  // A category button removes the criteria again.
  usertest::Click(form->BitBtn1);
  EXPECT_EQ(Titles(*form->wwTable1), ExpectedTitles(100, ""));
}

TEST_F(SoundcatRoad, CancelLeavesTheRowsButNamesTheFilter) {
  const int all = form->wwTable1->RecordCount();
  CustomFilter("dog", false);
  EXPECT_EQ(form->wwTable1->RecordCount(), all);
  EXPECT_EQ(form->Label2->Caption(), "User entered filter");
}

// A field clicked in the list is the field that takes what is typed next:
// a range on CATEGORY, OK; then All, TITLE, "pop", View Summary shows the
// TITLE row and OK takes it.
TEST_F(SoundcatRoad, AFieldClickedInTheListTakesWhatIsTyped) {
  desk.modalAnswers.push_back([](TForm& f) {
    auto& d = dynamic_cast<TwwFilterDlg&>(f);
    usertest::ShowWindow(&d);
    EXPECT_TRUE(usertest::ClickItem(d.FieldsListBox, QStringLiteral("CATEGORY")));
    EXPECT_EQ(d.FieldCriteria->title().toStdString(), "CATEGORY");
    usertest::Click(d.MinValueEdit);  // the list keeps the focus after a click
    usertest::Type(QStringLiteral("100"), &d);
    usertest::Click(d.FOKButton);
    return d.ModalResult();
  });
  OpenCustomFilter();
  ASSERT_EQ(form->wwFilterDialog1->Criteria().size(), 1u);

  std::vector<std::vector<std::string>> summary;
  desk.modalAnswers.push_back([&](TForm& f) {
    auto& d = dynamic_cast<TwwFilterDlg&>(f);
    usertest::ShowWindow(&d);
    usertest::Click(d.FieldTabSet, d.FieldTabSet->tabRect(0).center());  // All
    EXPECT_EQ(d.FieldTabSet->TabIndex(), 0);
    EXPECT_TRUE(usertest::ClickItem(d.FieldsListBox, QStringLiteral("TITLE")));
    EXPECT_EQ(d.FieldCriteria->title().toStdString(), "TITLE");
    usertest::Click(d.FilterValueEdit);
    usertest::Type(QStringLiteral("pop"), &d);
    desk.modalAnswers.push_back([&](TForm& view) {
      auto& v = dynamic_cast<TwwFilterDialogView&>(view);
      for (int row = 1; row < v.RowCount(); ++row) summary.push_back({v.Cells(0, row), v.Cells(2, row)});
      return mrOk;
    });
    usertest::Click(d.ViewButton);
    usertest::Click(d.FOKButton);
    return d.ModalResult();
  });
  OpenCustomFilter();
  EXPECT_EQ(summary, (std::vector<std::vector<std::string>>{{"CATEGORY", ">=100"}, {"TITLE", "pop"}}));
  ASSERT_EQ(form->wwFilterDialog1->Criteria().size(), 2u) << "OK refused the dialog";
  EXPECT_EQ(form->wwFilterDialog1->Criteria()[1]->DisplayLabel, "TITLE");
  EXPECT_EQ(form->wwFilterDialog1->Criteria()[1]->FilterValue, "pop");
}

}  // namespace
