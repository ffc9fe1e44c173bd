// The index range the component sets before the matcher runs, on a genuine
// keyed table (CUSTOMER, primary key CustNo 1..20).
#include <gtest/gtest.h>

#include <algorithm>

#include "DBTables.h"
#include "FilterTestUtil.h"

namespace {

// Opens CUSTOMER with filtering enabled and one component attached. Each Install forces every
// criterion onto CustNo, replaces the criteria and installs again on the same table.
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

// Over customers 1 to 20: prefix 1 matches 1 and 10 through 19, which is 11 rows, with no range
// for a number. A non-matching exact 5 leaves 19. The text 5 or 6 gives 2, but its operator word
// blocks a range. A minimum of 18 with an open top keeps 18, 19 and 20.
TEST_F(RangeFixture, ActiveIndexNarrowsByTheFirstSuitableCriterionOnly) {
  struct Case {
    const char* name;
    TwwFilterOptimization opt;
    // With two criteria, only the range 3..6 is set, and exact 4 then cuts the four rows down to
    // one.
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
  // The cases share one table, so each Install must take off or replace the range left by the case
  // before. The 11-row start case after the range cases shows that it does.
  for (const Case& c : cases) {
    comp.SetFilterOptimization(c.opt);
    Install(c.crits);
    EXPECT_EQ(table.RangeApplied(), c.range) << c.name;
    EXPECT_EQ(table.RecordCount(), c.rows) << c.name;
  }
}

// ClearFilter leaves the 3..6 range set, so a refresh shows four rows. Only the next
// InstallFilter, with no criteria, drops the range and shows all 20.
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

// A criterion goes into the index range only where the range holds exactly
// the rows the matcher accepts; the rows that remain are always the matcher's
// own, read here by its plain reading over the whole table.
struct KeyCase {
  // Each case gives a table, its index, one criterion, whether the range should be used and how
  // many rows the matcher alone accepts.
  const char* name;
  const char* table;      // in the fixtures' db folder
  const char* indexFieldNames;  // empty: the primary key
  const char* id;         // a field that tells the rows apart
  TwwFilterOptimization opt;
  Crit crit;
  bool range;
  int rows;               // how many the matcher accepts, as a check on the oracle
  // One case sets a blank here, and under it the start match on City gets no range.
  char upper = '\xFF';    // the table's NarrowSearchUpperChar
};

Crit On(const char* field, TwwFilterMatchType match, const char* value, bool caseSensitive) {
  Crit c{match, value};
  c.Field = field;
  c.CaseSensitive = caseSensitive;
  return c;
}
Crit RangeOn(const char* field, const char* min, const char* max) {
  Crit c{fdMatchRange, "", min, max};
  c.Field = field;
  return c;
}

// The ids are sorted so the comparison ignores the order in which the range and index return rows.
std::vector<std::string> Ids(TTable& table, const char* id) {
  std::vector<std::string> ids;
  for (table.First(); !table.Eof(); table.Next()) ids.push_back(table.FieldByName(id).AsString());
  std::sort(ids.begin(), ids.end());
  return ids;
}

TEST(IndexRangeOnKeys, GivesTheMatchersRowsOrIsLeftToTheMatcher) {
  // SERVER's primary key is REQTYPE;URI, case-sensitive: G, G, P, P.
  // CUSTOMER's is CustNo 1..20; by IndexFieldNames the index ignores case.
  const KeyCase cases[] = {
      {"case-blind g, case-sensitive key", "SERVER.DB", "", "URI", fdUseActiveIndex,
       On("REQTYPE", fdMatchStart, "g", false), false, 2},
      {"case-sensitive G", "SERVER.DB", "", "URI", fdUseActiveIndex, On("REQTYPE", fdMatchStart, "G", true), true, 2},
      {"case-sensitive g", "SERVER.DB", "", "URI", fdUseActiveIndex, On("REQTYPE", fdMatchStart, "g", true), true, 0},
      {"quoted G", "SERVER.DB", "", "URI", fdUseActiveIndex, On("REQTYPE", fdMatchStart, "\"G\"", true), false, 2},
      {"blanks after G", "SERVER.DB", "", "URI", fdUseActiveIndex, On("REQTYPE", fdMatchStart, "G  ", true), false, 2},
      {"blank before P, exact", "SERVER.DB", "", "URI", fdUseActiveIndex, On("REQTYPE", fdMatchExact, " P", true),
       false, 2},
      {"exact P", "SERVER.DB", "", "URI", fdUseActiveIndex, On("REQTYPE", fdMatchExact, "P", true), true, 2},
      {"null word on a string key", "SERVER.DB", "", "URI", fdUseActiveIndex,
       On("REQTYPE", fdMatchExact, "null", true), false, 0},
      {"string range, case-sensitive key", "SERVER.DB", "", "URI", fdUseActiveIndex, RangeOn("REQTYPE", "", "H"),
       true, 2},
      {"all indexes, the key's first field", "SERVER.DB", "", "URI", fdUseAllIndexes,
       On("REQTYPE", fdMatchStart, "P", true), true, 2},
      {"all indexes, case-blind", "SERVER.DB", "", "URI", fdUseAllIndexes, On("REQTYPE", fdMatchStart, "p", false),
       false, 2},
      {"exact null on an integer key", "CUSTOMER.DB", "", "CustNo", fdUseActiveIndex,
       On("CustNo", fdMatchExact, "null", false), false, 0},
      {"exact NULL on an integer key", "CUSTOMER.DB", "", "CustNo", fdUseActiveIndex,
       On("CustNo", fdMatchExact, "NULL", true), false, 0},
      {"exact text on an integer key", "CUSTOMER.DB", "", "CustNo", fdUseActiveIndex,
       On("CustNo", fdMatchExact, "abc", false), false, 0},
      {"exact 5 after a blank", "CUSTOMER.DB", "", "CustNo", fdUseActiveIndex, On("CustNo", fdMatchExact, " 5", false),
       false, 1},
      {"exact 05, not the key's text", "CUSTOMER.DB", "", "CustNo", fdUseActiveIndex,
       On("CustNo", fdMatchExact, "05", false), false, 0},
      {"exact 5", "CUSTOMER.DB", "", "CustNo", fdUseActiveIndex, On("CustNo", fdMatchExact, "5", false), true, 1},
      {"integer range holding 0 from below", "CUSTOMER.DB", "", "CustNo", fdUseActiveIndex,
       RangeOn("CustNo", "-3", "2"), false, 2},
      {"integer range from 1", "CUSTOMER.DB", "", "CustNo", fdUseActiveIndex, RangeOn("CustNo", "1", "2"), true, 2},
      {"integer range up to 2", "CUSTOMER.DB", "", "CustNo", fdUseActiveIndex, RangeOn("CustNo", "", "2"), true, 2},
      {"repeated blanks, case-blind key", "CUSTOMER.DB", "City", "CustNo", fdUseActiveIndex,
       On("City", fdMatchStart, "santa  cruz", false), false, 5},
      {"case-blind start, case-blind key", "CUSTOMER.DB", "City", "CustNo", fdUseActiveIndex,
       On("City", fdMatchStart, "santa cruz", false), true, 5},
      {"case-sensitive start, case-blind key", "CUSTOMER.DB", "City", "CustNo", fdUseActiveIndex,
       On("City", fdMatchStart, "Santa Cruz", true), false, 5},
      {"case-blind exact, case-blind key", "CUSTOMER.DB", "City", "CustNo", fdUseActiveIndex,
       On("City", fdMatchExact, "LOS GATOS", false), true, 6},
      {"string range, case-blind key", "CUSTOMER.DB", "City", "CustNo", fdUseActiveIndex, RangeOn("City", "A", "m"),
       false, 20},
      {"start with a blank as the upper character", "CUSTOMER.DB", "City", "CustNo", fdUseActiveIndex,
       On("City", fdMatchStart, "los", false), false, 6, ' '},
      {"exact date", "CUSTOMER.DB", "DateEntered", "CustNo", fdUseActiveIndex,
       On("DateEntered", fdMatchExact, "3/21/1996", false), true, 3},
      {"exact date with zeros", "CUSTOMER.DB", "DateEntered", "CustNo", fdUseActiveIndex,
       On("DateEntered", fdMatchExact, "03/21/1996", false), false, 0},
      {"date range", "CUSTOMER.DB", "DateEntered", "CustNo", fdUseActiveIndex,
       RangeOn("DateEntered", "3/21/1996", "3/22/1996"), true, 5},
  };
  // Each case opens a fresh table, so neither the index choice nor the upper character carries
  // over to the next.
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.name);
    MessageCapture boxes;
    TwwTable table;
    table.SetDatabaseName(TEST_FIXTURES_DIR "/paradox/db");
    table.SetTableName(c.table);
    table.Open();
    if (*c.indexFieldNames) table.SetIndexFieldNames(c.indexFieldNames);
    table.SetNarrowSearchUpperChar(c.upper);
    table.SetOnFilterOptions(ofoEnabled);
    TDataSource src;
    src.SetDataSet(&table);
    TwwFilterDialog comp;
    comp.SetDataSource(&src);

    // The matcher's rows, record by record over the whole table.
    TwwFieldOperators ops;
    // The oracle is the plain reading, run row by row with fresh criteria over the whole table
    // before anything is installed, so no range can shape it.
    std::vector<std::string> expected;
    for (int row = 1; row <= table.RecordCount(); ++row)
      table.InspectRow(row, [&] {
        TwwDataSetReader reader;
        reader.Bind(table);
        TwwFieldInfoList criteria = MakeCriteria({c.crit});
        if (MatchRecordReference(criteria, ops, reader)) expected.push_back(table.FieldByName(c.id).AsString());
      });
    std::sort(expected.begin(), expected.end());
    // This count checks the oracle itself against the number the case states.
    EXPECT_EQ(int(expected.size()), c.rows);

    comp.SetFilterOptimization(c.opt);
    comp.SetCriteria(MakeCriteria({c.crit}));
    // No case may raise or show a box. A criterion refused for the range is left to the matcher,
    // which must still give the oracle's rows.
    EXPECT_NO_THROW(comp.InstallFilter());
    EXPECT_EQ(table.RangeApplied(), c.range);
    EXPECT_EQ(Ids(table, c.id), expected);
    EXPECT_TRUE(boxes.Boxes.empty());
  }
}

// A range end the matcher cannot read gives no range: the matcher reports it
// once, and nothing is raised out of the install.
TEST_F(RangeFixture, AnEndThatDoesNotConvertGivesNoRange) {
  // The minimum abc cannot be read as an integer, so no range is set and the matcher keeps no row,
  // reporting the value once.
  MessageCapture boxes;
  comp.SetFilterOptimization(fdUseActiveIndex);
  EXPECT_NO_THROW(Install({{fdMatchRange, "", "abc", "-6"}}));
  EXPECT_FALSE(table.RangeApplied());
  EXPECT_EQ(table.RecordCount(), 0);
  ASSERT_EQ(boxes.Boxes.size(), 1u);
  EXPECT_EQ(boxes.Boxes[0].first, "'abc' is not a valid integer value");
}

}  // namespace
