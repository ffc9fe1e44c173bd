// Query datasets on SQLite over our Paradox tables: values, table names, dates
// and times, ASCII folding, errors, read-only statements, streaming and filters.
#include <gtest/gtest.h>

#include "QueryTestUtil.h"
#include "SqliteTables.h"

using namespace querytest;

namespace {

// Every field of every row as the table reader gives it.
Rows ReadTable(const std::string& folder, const std::string& name) {
  TTable t;
  t.SetDatabaseName(folder);
  t.SetTableName(name);
  t.Open();
  return ReadAll(t);
}

struct FixtureCase {
  const char* folder;
  const char* table;
};

class FixtureTables : public ::testing::TestWithParam<FixtureCase> {};

TEST_P(FixtureTables, SelectAllGivesTheTableReadersValuesAndTypes) {
  const FixtureCase& c = GetParam();
  Session().AddPassword("123");
  const std::string folder = kFixtures + "/" + c.folder;
  TTable table;
  table.SetDatabaseName(folder);
  table.SetTableName(c.table);
  table.Open();
  TwwQuery q;
  q.SetDatabaseName(folder);
  q.SQL().Add(std::string("select * from \"") + c.table + "\"");
  q.Open();
  ASSERT_EQ(q.FieldCount(), table.FieldCount());
  for (int i = 0; i < q.FieldCount(); ++i) {
    EXPECT_EQ(q.Fields(i).FieldName(), table.Fields(i).FieldName());
    EXPECT_EQ(FieldTypeName(q.Fields(i).DataType()), std::string(FieldTypeName(table.Fields(i).DataType())))
        << q.Fields(i).FieldName();
  }
  EXPECT_EQ(ReadAll(q), ReadAll(table));
  for (q.First(), table.First(); !q.Eof(); q.Next(), table.Next())
    for (int i = 0; i < q.FieldCount(); ++i)
      if (q.Fields(i).IsBlob()) {
        auto a = q.Fields(i).BlobView(), b = table.Fields(i).BlobView();
        EXPECT_TRUE(std::equal(a.begin(), a.end(), b.begin(), b.end())) << q.Fields(i).FieldName();
      }
}

INSTANTIATE_TEST_SUITE_P(
    Genuine, FixtureTables,
    ::testing::Values(FixtureCase{"fields", "date5"}, FixtureCase{"fields", "date7"}, FixtureCase{"fields", "time"},
                      FixtureCase{"fields", "timestamp"}, FixtureCase{"fields", "logical"},
                      FixtureCase{"fields", "long"}, FixtureCase{"fields", "bcd"}, FixtureCase{"fields", "bytes"},
                      FixtureCase{"fields", "memo"}, FixtureCase{"fields", "fmemo"}, FixtureCase{"fields", "graphic"},
                      FixtureCase{"fields", "ole"}, FixtureCase{"db", "CUSTOMER"}, FixtureCase{"db", "SERVER"},
                      FixtureCase{"encrypt", "encrypted"}, FixtureCase{"encrypt", "encryptedmemo"}),
    [](const auto& info) { return std::string(info.param.folder) + "_" + info.param.table; });

TEST(QueryTableNames, ResolveWithoutRegardToCaseWithOrWithoutExtensionQuotedOrNot) {
  const std::string folder = kFixtures + "/db";
  const std::string expected = std::to_string(ReadTable(folder, "CUSTOMER").size());
  for (const char* from : {"customer", "CUSTOMER", "Customer", "\"customer\"", "\"customer.db\"", "\"CUSTOMER.DB\"",
                           "'Customer.Db'", "[customer.db]", "customer C", "\"customer.db\" AS C"}) {
    SCOPED_TRACE(from);
    Rows rows;
    EXPECT_NO_THROW(rows = RunQuery(folder, {"select count(*)", std::string("from ") + from}));
    EXPECT_EQ(FirstColumn(rows), std::vector<std::string>{expected});
  }
  EXPECT_THROW(RunQuery(folder, {"select * from customers"}), EDBEngineError);
}

// A table whose dates, times and timestamps sit on both sides of month and year ends.
struct Calendar {
  fs::path folder = Scratch("calendar");
  Calendar() {
    pdxw::TableWriter w({{"ID", pdx::kShort, 2}, {"D", pdx::kDate, 4}, {"T", pdx::kTime, 4}, {"TS", pdx::kTimestamp, 8}});
    w.add({int64_t(1), Date(1996, 12, 31), Time(23, 59, 59), Stamp(1996, 12, 31, 23, 59, 59)});
    w.add({int64_t(2), Date(1997, 1, 1), Time(0, 0, 0), Stamp(1997, 1, 1, 0, 0, 0)});
    w.add({int64_t(3), Date(1997, 1, 5), Time(9, 5, 0), Stamp(1997, 1, 5, 9, 5, 0)});
    w.add({int64_t(4), Date(1997, 1, 31), Time(9, 5, 1), Stamp(1997, 1, 31, 23, 0, 0)});
    w.add({int64_t(5), Date(1997, 2, 1), Time(10, 0, 0), Stamp(1997, 2, 1, 0, 0, 1)});
    w.add({int64_t(6), Date(2000, 2, 29), Time(12, 0, 0), Stamp(2000, 2, 29, 12, 0, 0)});
    w.add({int64_t(7), Date(2000, 3, 1), Time(8, 30, 0), Stamp(2000, 3, 1, 8, 30, 0)});
    w.add({int64_t(8), {}, {}, {}});
    w.write((folder / "cal.db").string());
  }
};

struct DateCase {
  const char* condition;
  std::vector<std::string> ids;
};

TEST(QueryDates, CompareAsDatesAndTimesAcrossMonthAndYearEnds) {
  Calendar cal;
  const DateCase cases[] = {
      {"D >= '1/1/1997'", {"2", "3", "4", "5", "6", "7"}},
      {"D < '1/1/1997'", {"1"}},
      {"D >= '12/31/1996' and D <= '1/1/1997'", {"1", "2"}},
      {"D >= '1/31/1997' and D <= '2/1/1997'", {"4", "5"}},
      {"D = '1/5/1997'", {"3"}},
      {"D = '01/05/1997'", {"3"}},
      {"D >= '2/29/2000'", {"6", "7"}},
      {"D < '10/1/1997'", {"1", "2", "3", "4", "5"}},   // a text comparison would take '1997-...' < '10/...'
      {"T = '9:5:0'", {"3"}},
      {"T > '9:5:0'", {"1", "4", "5", "6"}},
      {"T <= '0:0:0'", {"2"}},
      {"TS >= '1/5/1997 9:5:0'", {"3", "4", "5", "6", "7"}},
      {"TS = '1/5/1997 9:5:0'", {"3"}},
      {"TS >= '1/31/1997 23:0:0' and TS <= '2/1/1997 0:0:1'", {"4", "5"}},
      {"TS < '1/1/1997'", {"1"}},
      {"D is NULL", {"8"}},
  };
  for (const DateCase& c : cases) {
    SCOPED_TRACE(c.condition);
    EXPECT_EQ(FirstColumn(RunQuery(cal.folder.string(), {"select ID from cal", std::string("where ") + c.condition,
                                                            "order by ID"})),
              c.ids);
  }
  // Ordering by a date is chronological.
  EXPECT_EQ(FirstColumn(RunQuery(cal.folder.string(), {"select ID from cal where D is not NULL order by D desc"})),
            (std::vector<std::string>{"7", "6", "5", "4", "3", "2", "1"}));
  // The result's date fields are dates again.
  TwwQuery q;
  q.SetDatabaseName(cal.folder.string());
  q.SQL().Add("select D, T, TS from cal where ID = 3");
  q.Open();
  EXPECT_EQ(q.Fields(0).DataType(), ftDate);
  EXPECT_EQ(q.Fields(1).DataType(), ftTime);
  EXPECT_EQ(q.Fields(2).DataType(), ftDateTime);
  EXPECT_EQ(q.Fields(0).AsString(), "1/5/1997");
  EXPECT_EQ(q.Fields(1).AsString(), "9:05:00");
  EXPECT_EQ(q.Fields(2).AsString(), "1/5/1997 9:05:00");
}

TEST(QueryFolding, UpperAndLikeFoldAsciiOnly) {
  const fs::path folder = Scratch("names");
  pdxw::TableWriter w({{"ID", pdx::kShort, 2}, {"N", pdx::kAlpha, 20}});
  w.add({int64_t(1), std::string("abc")});
  w.add({int64_t(2), std::string("ABC")});
  w.add({int64_t(3), std::string("\xC9mile")});   // É in the ANSI code page
  w.add({int64_t(4), std::string("\xE9mile")});   // é
  w.add({int64_t(5), std::string("a_c")});
  w.write((folder / "names.db").string());
  const DateCase cases[] = {
      {"Upper(N) like 'ABC%'", {"1", "2"}},
      {"N like 'abc'", {"1"}},
      {"N like 'a_c'", {"1", "5"}},
      {"Upper(N) = '\xC9MILE'", {"3"}},
      {"Upper(N) like '%MILE'", {"3", "4"}},
      {"N like '\xE9%'", {"4"}},
      {"N like 'a\\_c' escape '\\'", {"5"}},
  };
  for (const DateCase& c : cases) {
    SCOPED_TRACE(c.condition);
    EXPECT_EQ(FirstColumn(RunQuery(folder.string(), {"select ID from names where " + std::string(c.condition),
                                                      "order by ID"})),
              c.ids);
  }
}

struct ErrorCase {
  const char* name;
  std::vector<std::string> lines;
  const char* message;   // a part of the error's message
};

TEST(QueryErrors, EngineErrorsCarrySQLitesMessageAndPosition) {
  const std::string folder = kFixtures + "/db";
  const ErrorCase cases[] = {
      {"syntax", {"select *", "from customer", "whre 1"}, "syntax error (line 3, position "},
      {"no table", {"select * from nothere"}, "no such table: nothere"},
      {"no column", {"select NOPE from customer"}, "no such column: NOPE"},
      {"write", {"delete from customer"}, "may not be modified"},
      {"attach", {"attach database 'x.db' as x"}, "not authorized"},
      {"pragma", {"pragma writable_schema = on"}, "not authorized"},
      {"two statements", {"select 1;", "delete from customer"}, "one statement"},
      {"no rows", {"   "}, "no statement"},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      RunQuery(folder, c.lines);
      ADD_FAILURE() << "no error";
    } catch (const EDBEngineError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

TEST(QueryPasswords, ProtectedTablesOpenWithTheSessionsPasswordsOnly) {
  TSession session("query-test");
  TwwQuery q;
  q.SetSession(session);
  q.SetDatabaseName(kFixtures + "/encrypt");
  q.SQL().Add("select count(*) from encrypted");
  try {
    q.Open();
    ADD_FAILURE() << "opened without the password";
  } catch (const EDBEngineError& e) {
    EXPECT_NE(std::string(e.what()).find("Password is required: encrypted"), std::string::npos) << e.what();
  }
  EXPECT_FALSE(q.Active());
  session.AddPassword("123");
  q.Open();
  EXPECT_GT(q.Fields(0).AsInteger(), 0);
}

// A table of n rows: ID 1..n and a name.
fs::path Numbers(int n) {
  const fs::path folder = Scratch("numbers");
  pdxw::TableWriter w({{"ID", pdx::kLong, 4}, {"NAME", pdx::kAlpha, 12}, {"NOTE", pdx::kMemo, 20}});
  for (int i = 1; i <= n; ++i)
    w.add({int64_t(i), std::string("n").append(std::to_string(i)), i % 100 == 0 ? pdxw::Value(std::string(3000, 'x')) : pdxw::Value()});
  w.write((folder / "numbers.db").string());
  return folder;
}

TEST(QueryStreaming, OpensOnTheFirstRowAndKeepsABoundedWindow) {
  const int n = 5000;
  const fs::path folder = Numbers(n);
  TwwQuery q;
  q.SetDatabaseName(folder.string());
  q.SQL().Add("select ID, NAME, NOTE from numbers");
  q.Open();
  TField& id = q.FieldByName("ID");
  EXPECT_EQ(q.WindowRows(), 1u);   // nothing read beyond the first row
  EXPECT_EQ(id.AsInteger(), 1);
  for (int i = 0; i < 1000; ++i) q.Next();
  EXPECT_EQ(id.AsInteger(), 1001);
  EXPECT_EQ(q.RecNo(), 1001);
  EXPECT_LE(q.WindowRows(), TQuery::kWindowRows);
  // Back within the window: no second run.
  for (int i = 0; i < 10; ++i) q.Prior();
  EXPECT_EQ(id.AsInteger(), 991);
  EXPECT_EQ(q.Runs(), 1);
  // Back before it: the statement runs again and steps to the row.
  q.SetRecNo(5);
  EXPECT_EQ(id.AsInteger(), 5);
  EXPECT_EQ(q.Runs(), 2);
  q.Prior();
  EXPECT_EQ(id.AsInteger(), 4);
  EXPECT_EQ(q.Runs(), 2);
  // Another row is read without moving.
  std::string seen;
  q.InspectRow(4000, [&] { seen = q.FieldByName("NAME").AsString(); });
  EXPECT_EQ(seen, "n4000");
  EXPECT_EQ(id.AsInteger(), 4);
  EXPECT_EQ(q.RecordCount(), n);
  EXPECT_EQ(id.AsInteger(), 4);
  q.Last();
  EXPECT_TRUE(q.Eof());
  EXPECT_EQ(id.AsInteger(), n);
  EXPECT_EQ(q.FieldByName("NOTE").AsString().size(), 3000u);
  EXPECT_LE(q.WindowRows(), TQuery::kWindowRows);
  const TBookmark mark = q.GetBookmark();
  q.First();
  EXPECT_TRUE(q.Bof());
  EXPECT_EQ(id.AsInteger(), 1);
  q.GotoBookmark(mark);
  EXPECT_EQ(id.AsInteger(), n);
  q.Next();
  EXPECT_TRUE(q.Eof());
  EXPECT_THROW(q.GotoBookmark(n + 5), EDatabaseError);
}

TEST(QueryFilters, ExpressionAndRecordFiltersActOnTheStreamedRows) {
  const fs::path folder = Numbers(300);
  TwwQuery q;
  q.SetDatabaseName(folder.string());
  q.SQL().Add("select ID, NAME from numbers where ID <= 200");
  q.Open();
  q.SetFilter("ID > 150");
  q.SetFiltered(true);
  EXPECT_EQ(q.RecordCount(), 50);
  EXPECT_EQ(q.FieldByName("ID").AsInteger(), 151);
  q.SetOnFilterOptions(q.OnFilterOptions() + ofoEnabled);
  q.SetOnFilter([](TDataSet& ds, bool& accept) { accept = ds.FieldByName("ID").AsInteger() % 10 == 0; });
  EXPECT_EQ(FirstColumn(ReadAll(q)), (std::vector<std::string>{"160", "170", "180", "190", "200"}));
  q.SetFiltered(false);
  EXPECT_EQ(q.RecordCount(), 20);
  // Changing the statement closes the query.
  q.SQL().Set(0, "select ID from numbers");
  EXPECT_FALSE(q.Active());
}

TEST(QueryNavigation, EmptyResultAndDataLinks) {
  const fs::path folder = Numbers(3);
  TwwQuery q;
  q.SetDatabaseName(folder.string());
  q.SQL().Add("select ID from numbers where ID > 10");
  TDataSource source;
  source.SetDataSet(&q);
  int changes = 0;
  source.AddDataLink([&](TDataEvent e) { changes += e == deRecordChange; });
  q.Open();
  EXPECT_TRUE(q.IsEmpty());
  EXPECT_TRUE(q.Eof());
  EXPECT_TRUE(q.Bof());
  EXPECT_EQ(q.RecordCount(), 0);
  EXPECT_EQ(q.RecNo(), 0);
  EXPECT_TRUE(q.FieldByName("ID").IsNull());
  q.Close();
  q.SQL().Set(0, "select ID from numbers order by ID desc");
  q.Open();
  q.Next();
  q.Next();
  EXPECT_EQ(q.FieldByName("ID").AsInteger(), 1);
  EXPECT_EQ(changes, 2);
  q.Next();
  EXPECT_TRUE(q.Eof());
  EXPECT_EQ(changes, 2);
}

}  // namespace
