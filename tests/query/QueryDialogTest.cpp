// Custom Filter on a query, driven the way a person drives the criteria
// dialog: clicks at the controls' places and keys to the focused edit.
#include <gtest/gtest.h>

#include <QListWidget>
#include <QPushButton>

#include "DialogTestUtil.h"
#include "QueryFixture.h"

using namespace querytest;

namespace {

class QueryDialog : public ::testing::Test {
protected:
  void SetUp() override {
    TestApp();
    RegisterFilterDlg();
    road.query.SQL().Assign({"select C.ID, C.NAME from customer C", "order by C.ID"});
    road.query.Open();
    road.component.SetCaption("Custom Filter");
  }

  winhost::ScriptedDesktop desk;
  QueryRoad road{MakeCustomerTables()};
};

TEST_F(QueryDialog, ListsTheFromTablesFieldsNarrowsOnOkAndClearFilterRestores) {
  std::vector<std::string> listed;
  desk.modalAnswers.push_back([&](TForm& form) {
    auto& d = dynamic_cast<TwwFilterDlg&>(form);
    ShowAndActivate(d);
    listed = ListItems(d);
    ClickField(d, "CITY");
    TypeInto(d.FilterValueEdit, "paris");
    ClickField(d, "NAME");
    TypeInto(d.FilterValueEdit, "s or o'");
    usertest::Click(d.FOKButton);
    return d.ModalResult();
  });
  EXPECT_TRUE(road.component.Execute());
  ASSERT_EQ(desk.modalForms.size(), 1u);
  // Fields of the table that the statement does not select are offered too.
  for (const char* name : {"ID", "NAME", "AGE", "CITY", "BORN"})
    EXPECT_NE(std::find(listed.begin(), listed.end(), name), listed.end()) << name;
  EXPECT_TRUE(road.query.Active());
  EXPECT_EQ(road.SortedIds(), (std::vector<std::string>{"1", "3", "4"}));
  const std::vector<std::string> original = {"select C.ID, C.NAME from customer C", "order by C.ID"};
  EXPECT_EQ(road.component.SavedSQL(), original);
  EXPECT_NE(road.query.SQL().Text().find("(Upper(C.CITY) like 'PARIS%')"), std::string::npos) << road.query.SQL().Text();

  road.component.ClearFilter();
  EXPECT_EQ(road.query.SQL().Lines(), original);
  EXPECT_FALSE(road.query.Active());
}

// Under fdByQueryParams the dialog lists the query's parameters in the order
// they stand in the statement, as they are named; OK keeps the criteria and
// applies nothing to the query.
TEST_F(QueryDialog, QueryParamsListsTheParametersAndAppliesNothing) {
  const std::vector<std::string> statement = {"select C.ID, C.NAME from customer C",
                                              "where C.CITY <> :Town or C.AGE > :AGE or C.ID = :TOWN",
                                              "order by C.ID"};
  road.query.SQL().Assign(statement);
  road.query.ParamByName("AGE").SetAsInteger(0);
  road.query.Open();
  road.component.SetFilterMethod(fdByQueryParams);
  std::vector<std::string> listed, searched;
  desk.modalAnswers.push_back([&](TForm& form) {
    auto& d = dynamic_cast<TwwFilterDlg&>(form);
    ShowAndActivate(d);
    listed = ListItems(d);
    ClickField(d, "AGE");
    TypeInto(d.FilterValueEdit, "40");
    ClickField(d, "Town");
    ClickTab(d.FieldTabSet, 1);
    searched = ListItems(d);
    usertest::Click(d.FOKButton);
    return d.ModalResult();
  });
  EXPECT_TRUE(road.component.Execute());
  // A name that stands twice is one parameter, listed as first written.
  EXPECT_EQ(listed, (std::vector<std::string>{"Town", "AGE"}));
  EXPECT_EQ(searched, (std::vector<std::string>{"AGE"}));
  ASSERT_EQ(road.component.Criteria().size(), 1u);
  EXPECT_EQ(road.component.Criteria()[0]->DisplayLabel, "AGE");
  EXPECT_EQ(road.component.Criteria()[0]->FilterValue, "40");
  EXPECT_EQ(road.query.SQL().Lines(), statement);
  EXPECT_TRUE(road.component.SavedSQL().empty());
  EXPECT_EQ(road.SortedIds().size(), 7u);
}

}  // namespace
