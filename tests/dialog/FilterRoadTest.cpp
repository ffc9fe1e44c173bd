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

// A range end past the field's own type is no fault: every value compares
// with it, and no box comes up once the dialog has closed.
TEST_F(FilterRoad, ARangeEndPastTheFieldsTypeIsKept) {
  desk.modalAnswers.push_back([](TForm& form) {
    auto& d = dynamic_cast<TwwFilterDlg&>(form);
    ShowAndActivate(d);
    TypeInto(d.FilterValueEdit, "dog");
    ClickField(d, "CATEGORY");
    TypeInto(d.MaxValueEdit, "99999");
    usertest::Click(d.FOKButton);
    return d.ModalResult();
  });
  EXPECT_TRUE(filter.Execute());
  EXPECT_TRUE(desk.messageDialogs.empty());
  EXPECT_EQ(filter.Criteria().size(), 2u);
  EXPECT_EQ(VisibleTitles(data), (std::vector<std::string>{"Dog bark"}));

  // Every value lies below it.
  desk.modalAnswers.push_back([](TForm& form) {
    auto& d = dynamic_cast<TwwFilterDlg&>(form);
    ShowAndActivate(d);
    ClickField(d, "CATEGORY");
    TypeInto(d.MinValueEdit, "99999");
    TypeInto(d.MaxValueEdit, "");
    usertest::Click(d.FOKButton);
    return d.ModalResult();
  });
  EXPECT_TRUE(filter.Execute());
  EXPECT_TRUE(desk.messageDialogs.empty());
  EXPECT_TRUE(VisibleTitles(data).empty());
}

// An end that does not convert is refused by the dialog itself: OK leaves it
// open on that end, selected for typing over, and nothing the user set is lost.
TEST_F(FilterRoad, ARangeEndThatDoesNotConvertKeepsTheDialogOpen) {
  desk.modalAnswers.push_back([](TForm& form) {
    auto& d = dynamic_cast<TwwFilterDlg&>(form);
    ShowAndActivate(d);
    TypeInto(d.FilterValueEdit, "rain");
    ClickField(d, "CATEGORY");
    TypeInto(d.MinValueEdit, "99999999999");
    usertest::Click(d.FOKButton);
    EXPECT_EQ(d.ModalResult(), mrNone);
    EXPECT_EQ(d.SelectNotebook->PageIndex(), 1);
    EXPECT_EQ(QApplication::focusWidget(), d.MinValueEdit);
    EXPECT_EQ(d.MinValueEdit->selectedText().toStdString(), "99999999999");
    usertest::Type("300", d.MinValueEdit);   // over the selection
    usertest::Click(d.FOKButton);
    return d.ModalResult();
  });
  EXPECT_TRUE(filter.Execute());
  EXPECT_TRUE(desk.messageDialogs.empty());
  ASSERT_EQ(filter.Criteria().size(), 2u);
  EXPECT_EQ(filter.Criteria()[1]->MinValue, "300");
  EXPECT_EQ(VisibleTitles(data), (std::vector<std::string>{"Rain"}));
}

// A Boolean field, offered a range by default, takes True and False as its
// ends and compares them (False before True); other ends are refused in the
// dialog.
TEST_F(FilterRoad, ABooleanRangeComparesItsValues) {
  TMemDataSet sounds{{{"TITLE", ftString, 24}, {"LOUD", ftBoolean}}};
  sounds.AddRow({"Cannon", "True"});
  sounds.AddRow({"Whisper", "False"});
  sounds.AddRow({"Drill", "True"});
  sounds.AddRow({"Silence", std::nullopt});
  sounds.Open();
  source.SetDataSet(&sounds);
  filter.SetDefaultField("LOUD");
  desk.modalAnswers.push_back([](TForm& form) {
    auto& d = dynamic_cast<TwwFilterDlg&>(form);
    ShowAndActivate(d);
    EXPECT_EQ(d.SelectNotebook->PageIndex(), 1);
    TypeInto(d.MinValueEdit, "maybe");
    usertest::Click(d.FOKButton);
    EXPECT_EQ(d.ModalResult(), mrNone);
    EXPECT_EQ(QApplication::focusWidget(), d.MinValueEdit);
    EXPECT_EQ(d.MinValueEdit->selectedText().toStdString(), "maybe");
    usertest::Type("true", d.MinValueEdit);
    usertest::Click(d.FOKButton);
    return d.ModalResult();
  });
  EXPECT_TRUE(filter.Execute());
  EXPECT_EQ(VisibleTitles(sounds), (std::vector<std::string>{"Cannon", "Drill"}));

  // Up to False: the False value and the null one, which reads as False.
  desk.modalAnswers.push_back([](TForm& form) {
    auto& d = dynamic_cast<TwwFilterDlg&>(form);
    ShowAndActivate(d);
    TypeInto(d.MinValueEdit, "");
    TypeInto(d.MaxValueEdit, "FALSE");
    usertest::Click(d.FOKButton);
    return d.ModalResult();
  });
  EXPECT_TRUE(filter.Execute());
  EXPECT_EQ(VisibleTitles(sounds), (std::vector<std::string>{"Whisper", "Silence"}));
  EXPECT_TRUE(desk.messageDialogs.empty());
}

}  // namespace
