// The index range the component sets before the matcher runs, on a genuine
// keyed table (CUSTOMER, primary key CustNo 1..20).
#include <gtest/gtest.h>

#include "DBTables.h"
#include "FilterTestUtil.h"

namespace {

struct RangeFixture : ::testing::Test {
  TwwTable table;
  TDataSource src;
  TwwFilterDialog comp;
  RangeFixture() {
    table.SetDatabaseName(TEST_FIXTURES_DIR "/paradox/db");
    table.SetTableName("CUSTOMER.DB");
    table.Open();
    table.SetOnFilterOptions(ofoEnabled);
    src.SetDataSet(&table);
    comp.SetDataSource(&src);
  }
  void Install(std::vector<Crit> crits) {
    for (Crit& c : crits) c.Field = "CustNo";
    comp.SetCriteria(MakeCriteria(crits));
    comp.InstallFilter();
  }
};

TEST_F(RangeFixture, ActiveIndexNarrowsByTheFirstSuitableCriterionOnly) {
  struct Case {
    const char* name;
    TwwFilterOptimization opt;
    std::vector<Crit> crits;
    bool range;
    int rows;
  } cases[] = {
      {"none", fdNone, {{fdMatchExact, "5"}}, false, 1},
      {"exact", fdUseActiveIndex, {{fdMatchExact, "5"}}, true, 1},
      {"range", fdUseActiveIndex, {{fdMatchRange, "", "3", "6"}}, true, 4},
      {"open range", fdUseActiveIndex, {{fdMatchRange, "", "", "6"}}, true, 6},
      {"start on a number gives no range", fdUseActiveIndex, {{fdMatchStart, "1"}}, false, 11},
      {"non-matching skipped", fdUseActiveIndex, {{fdMatchExact, "5", "", "", false, true}}, false, 19},
      {"operator word skipped", fdUseActiveIndex, {{fdMatchExact, "5 or 6"}}, false, 2},
      {"second criterion gives no range", fdUseActiveIndex, {{fdMatchRange, "", "3", "6"}, {fdMatchExact, "4"}}, true, 1},
      {"all indexes", fdUseAllIndexes, {{fdMatchRange, "", "18", ""}}, true, 3},
  };
  for (const Case& c : cases) {
    comp.SetFilterOptimization(c.opt);
    Install(c.crits);
    EXPECT_EQ(table.RangeApplied(), c.range) << c.name;
    EXPECT_EQ(table.RecordCount(), c.rows) << c.name;
  }
}

TEST_F(RangeFixture, RangeStaysAfterClearFilterUntilTheNextInstall) {
  comp.SetFilterOptimization(fdUseActiveIndex);
  Install({{fdMatchRange, "", "3", "6"}, {fdMatchExact, "4"}});
  ASSERT_EQ(table.RecordCount(), 1);
  comp.ClearFilter();
  table.Refresh();
  EXPECT_EQ(table.RecordCount(), 4);   // the range is still in force
  comp.InstallFilter();
  EXPECT_FALSE(table.RangeApplied());
  EXPECT_EQ(table.RecordCount(), 20);
}

}  // namespace
