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
#include "WwfltdlgForm.h"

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

  // The Custom Filter command with the user typing `value` for KEYWORDS.
  void CustomFilter(const std::string& value, bool ok = true) {
    desk.modalAnswers.push_back([value, ok, this](TForm& f) {
      auto& d = dynamic_cast<TwwFilterDlg&>(f);
      d.show();
      QApplication::processEvents();
      d.FormActivate();
      EXPECT_EQ(d.SelectedItem(), "KEYWORDS");
      d.FilterValueEdit->setFocus();
      QTest::keyClicks(d.FilterValueEdit, QString::fromStdString(value));
      dialogColours = DistinctColours(d);
      (ok ? d.FOKButton : d.FCancelButton)->click();
      return d.ModalResult();
    });
    form->CustomFilter1Click(nullptr);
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
  form->BitBtn1Click(nullptr);  // Animals
  CustomFilter("bird");
  const auto expected = ExpectedTitles(100, "bird");
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(Titles(*form->wwTable1), expected);
  EXPECT_EQ(GridRows(), int(expected.size()));
  // A category button removes the criteria again.
  form->BitBtn1Click(nullptr);
  EXPECT_EQ(Titles(*form->wwTable1), ExpectedTitles(100, ""));
}

TEST_F(SoundcatRoad, CancelLeavesTheRowsButNamesTheFilter) {
  const int all = form->wwTable1->RecordCount();
  CustomFilter("dog", false);
  EXPECT_EQ(form->wwTable1->RecordCount(), all);
  EXPECT_EQ(form->Label2->Caption(), "User entered filter");
}

}  // namespace
