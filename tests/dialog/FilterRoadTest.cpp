// Custom Filter from the component's Execute through the dialog to the rows
// that remain.
#include <gtest/gtest.h>

#include <QLineEdit>

#include "DialogTestUtil.h"

namespace {

std::vector<std::string> VisibleTitles(TDataSet& data) {
  std::vector<std::string> titles;
  for (data.First(); !data.Eof(); data.Next()) titles.push_back(data.FieldByName("TITLE").AsString());
  return titles;
}

class FilterRoad : public ::testing::Test {
protected:
  void SetUp() override {
    TestApp();
    RegisterFilterDlg();
    AddCatalogueRows(data);
    data.Open();
    source.SetDataSet(&data);
    filter.SetDataSource(&source);
    filter.SetCaption("Custom Filter");
    filter.SetDefaultField("KEYWORDS");
  }

  winhost::ScriptedDesktop desk;
  TMemDataSet data{CatalogueColumns()};
  TwwDataSource source;
  TwwFilterDialog filter;
};

TEST_F(FilterRoad, OkPutsTheTypedCriterionInForce) {
  desk.modalAnswers.push_back([](TForm& form) {
    auto& d = dynamic_cast<TwwFilterDlg&>(form);
    ShowAndActivate(d);
    TypeInto(d.FilterValueEdit, "dog");
    usertest::Click(usertest::RadioItem(d.MatchTypeGroup, 2));
    usertest::Click(d.FOKButton);
    return d.ModalResult();
  });
  EXPECT_TRUE(filter.Execute());
  ASSERT_EQ(desk.modalForms.size(), 1u);
  EXPECT_EQ(desk.modalForms[0], "Custom Filter");
  EXPECT_EQ(VisibleTitles(data), (std::vector<std::string>{"Dog bark", "Rain"}));
  ASSERT_EQ(filter.Criteria().size(), 1u);
  EXPECT_EQ(filter.Criteria()[0]->FieldName, "KEYWORDS");
  EXPECT_EQ(Screen->Cursor(), crDefault);
}

TEST_F(FilterRoad, CancelChangesNothing) {
  desk.modalAnswers.push_back([](TForm& form) {
    auto& d = dynamic_cast<TwwFilterDlg&>(form);
    ShowAndActivate(d);
    TypeInto(d.FilterValueEdit, "dog");
    usertest::Click(d.FCancelButton);
    return d.ModalResult();
  });
  EXPECT_FALSE(filter.Execute());
  EXPECT_TRUE(filter.Criteria().empty());
  EXPECT_EQ(VisibleTitles(data).size(), 5u);
}

TEST_F(FilterRoad, ARangeAndAValueActTogether) {
  desk.modalAnswers.push_back([](TForm& form) {
    auto& d = dynamic_cast<TwwFilterDlg&>(form);
    ShowAndActivate(d);
    TypeInto(d.FilterValueEdit, "dog or machine");
    ClickField(d, "CATEGORY");
    ClickTab(d.ValueRangeTabSet, 1);
    TypeInto(d.MinValueEdit, "200");
    usertest::Click(d.FOKButton);
    return d.ModalResult();
  });
  EXPECT_TRUE(filter.Execute());
  EXPECT_EQ(VisibleTitles(data), (std::vector<std::string>{"Drill"}));

  // Opening again shows the criteria in force on the Searched tab; New Search
  // and OK remove them all.
  desk.modalAnswers.push_back([](TForm& form) {
    auto& d = dynamic_cast<TwwFilterDlg&>(form);
    ShowAndActivate(d);
    EXPECT_EQ(d.FieldTabSet->TabIndex(), 1);
    EXPECT_EQ(ListItems(d).size(), 2u);
    usertest::Click(d.ClearSearchButton);
    usertest::Click(d.FOKButton);
    return d.ModalResult();
  });
  EXPECT_TRUE(filter.Execute());
  EXPECT_TRUE(filter.Criteria().empty());
  EXPECT_EQ(VisibleTitles(data).size(), 5u);
}

}  // namespace
