// Query datasets on SQLite over our Paradox tables: values, table names, dates
// and times, ASCII folding, errors, read-only statements, streaming and filters.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "QueryTestUtil.h"
#include "SqliteTables.h"

using namespace querytest;

namespace {

// Every field of every row as the table reader gives it.
Rows ReadTable(const std::string& folder, const std::string& name) {
  // Opens the table through TTable rather than a query, so tests can compare a query's answer with
  // the reader's own rows.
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

// For each fixture, a select * over SQLite must match the table reader: field by field in name and
// type, row by row in text, and byte for byte in every blob. The session's password is added
// first, so the encrypted fixtures open.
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
  // ASSERT stops the test here, because the loop below indexes both datasets by the query's field
  // count.
  ASSERT_EQ(q.FieldCount(), table.FieldCount());
  for (int i = 0; i < q.FieldCount(); ++i) {
    EXPECT_EQ(q.Fields(i).FieldName(), table.Fields(i).FieldName());
    // Wrapping one side in std::string makes the check compare the type names as text, and the
    // field name is printed on a mismatch.
    EXPECT_EQ(FieldTypeName(q.Fields(i).DataType()), std::string(FieldTypeName(table.Fields(i).DataType())))
        << q.Fields(i).FieldName();
  }
  EXPECT_EQ(ReadAll(q), ReadAll(table));
  // Walks both datasets in step from their first rows, stopping at the query's Eof, and checks the
  // raw bytes of each blob field.
  for (q.First(), table.First(); !q.Eof(); q.Next(), table.Next())
    for (int i = 0; i < q.FieldCount(); ++i)
      if (q.Fields(i).IsBlob()) {
        auto a = q.Fields(i).BlobView(), b = table.Fields(i).BlobView();
        EXPECT_TRUE(std::equal(a.begin(), a.end(), b.begin(), b.end())) << q.Fields(i).FieldName();
      }
}

// Each case names a fixture folder and a table in it; the name function turns them into the test's
// suffix, such as fields_date5.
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
  // The row count the reader finds, as text, is what every spelling must give. Case, quotes,
  // brackets, the .db extension and an alias all resolve to the same table, while customers
  // matches none.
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
    // Row 8 has no date, time or timestamp, so D is NULL finds it and every comparison leaves it
    // out.
    w.add({int64_t(8), {}, {}, {}});
    w.write((folder / "cal.db").string());
  }
};

struct DateCase {
  const char* condition;
  std::vector<std::string> ids;
};

// Each condition runs with order by ID and must give exactly these IDs. For T > '9:5:0' that is
// rows 1 (23:59:59), 4 (9:05:01), 5 (10:00) and 6 (12:00); row 7 at 8:30 and row 3 at exactly 9:05
// drop out.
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
  // The result fields come back typed as date, time and timestamp, and their text has two-digit
  // minutes and seconds: the time written as 9:5:0 reads back as 9:05:00.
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

// N holds two plain ASCII spellings, two accented ones and one with an underscore. Upper changes
// ASCII letters only, and like here goes by case, since 'abc' matches row 1 and not row 2's ABC.
TEST(QueryFolding, UpperAndLikeFoldAsciiOnly) {
  const fs::path folder = Scratch("names");
  pdxw::TableWriter w({{"ID", pdx::kShort, 2}, {"N", pdx::kAlpha, 20}});
  w.add({int64_t(1), std::string("abc")});
  w.add({int64_t(2), std::string("ABC")});
  w.add({int64_t(3), std::string("\xC9mile")});   // É in the ANSI code page
  w.add({int64_t(4), std::string("\xE9mile")});   // é
  w.add({int64_t(5), std::string("a_c")});
  w.write((folder / "names.db").string());
  // The condition and ID pairs reuse DateCase. Upper(N) equal to the accented capital finds row 3
  // only, because Upper leaves row 4's accented lower-case letter as it is, while '%MILE' matches
  // both rows because their ASCII tails fold. With the escape, the underscore is literal, so only
  // a_c matches.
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

// One statement, given as its lines, that must fail, and a piece of text that the error message
// must contain.
struct ErrorCase {
  const char* name;
  std::vector<std::string> lines;
  const char* message;   // a part of the error's message
};

TEST(QueryErrors, EngineErrorsCarrySQLitesMessageAndPosition) {
  const std::string folder = kFixtures + "/db";
  // The NUL case builds its line with a length of 18, so the NUL stays in the string. Counting
  // from 1, the NUL is the 13th character, after "where 1 = 1" and a space.
  const ErrorCase cases[] = {
      {"syntax", {"select *", "from customer", "whre 1"}, "syntax error (line 3, position "},
      {"no table", {"select * from nothere"}, "no such table: nothere"},
      {"no column", {"select NOPE from customer"}, "no such column: NOPE"},
      {"write", {"delete from customer"}, "may not be modified"},
      {"attach", {"attach database 'x.db' as x"}, "not authorized"},
      {"pragma", {"pragma writable_schema = on"}, "not authorized"},
      {"two statements", {"select 1;", "delete from customer"}, "one statement"},
      {"create", {"create table t(x)"}, "not authorized"},
      {"a transaction", {"begin"}, "not authorized"},
      {"a NUL", {"select 1", std::string("where 1 = 1 \0 or 2", 18)},
       "The query's statement holds a NUL character (line 2, position 13)"},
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

// A session of its own, so the password that FixtureTables adds to Session() is not there. After
// the refused open the query is inactive, and it opens with the statement unchanged once the
// password is added.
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

// Opening reads only the first row. Moves forward keep at most kWindowRows rows, a step back
// inside the window reuses them, and a jump before the window runs the statement again, as Runs
// counts.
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
  // InspectRow makes row 4000 current only while the callback runs; afterwards row 4 is current
  // again. RecordCount gives 5000 without moving the current row either.
  q.InspectRow(4000, [&] { seen = q.FieldByName("NAME").AsString(); });
  EXPECT_EQ(seen, "n4000");
  EXPECT_EQ(id.AsInteger(), 4);
  EXPECT_EQ(q.RecordCount(), n);
  EXPECT_EQ(id.AsInteger(), 4);
  // Last leaves Eof true while the fields show row 5000. Its NOTE is one of the 3000-character
  // memos, since 5000 is a multiple of 100.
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
  // A bookmark past the last row is refused with EDatabaseError.
  EXPECT_THROW(q.GotoBookmark(n + 5), EDatabaseError);
}

// Once ofoEnabled is set, the expression filter and the OnFilter handler both apply: of rows 151
// to 200, the multiples of 10 leave 160 to 200. With Filtered off the handler still applies, so
// the statement's 200 rows give 20, the multiples of 10.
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

// An empty result sets Eof and Bof at once, with RecNo 0 and null fields. The link counts
// deRecordChange: after the reopen on rows 3, 2, 1 the count is 2 after two moves, and the step
// past row 1 onto Eof adds none.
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

// Only the functions a read-only query needs: fts3_tokenizer (whose second
// argument replaces a pointer inside the library) and the like are refused.
TEST(QueryFunctions, AReadOnlyQueryCallsOnlyTheFunctionsItNeeds) {
  const std::string folder = kFixtures + "/db";
  struct Case {
    const char* expression;
    const char* value;   // nullptr: refused
  };
  // A null value marks a call that must fail as not authorized; any other value is the text of the
  // one result column. A refusal where a value was expected, or a result where a refusal was
  // expected, fails the case.
  const Case cases[] = {
      {"abs(-2)", "2"},
      {"upper('ab') || lower('C')", "ABc"},
      {"substr('abcdef', 2, 3)", "bcd"},
      {"coalesce(NULL, 'x')", "x"},
      {"printf('%05d', 42)", "00042"},
      {"strftime('%Y', '1997-01-05')", "1997"},
      {"date('1997-01-05', '+1 day')", "1997-01-06"},
      {"json_extract('{\"a\": 7}', '$.a')", "7"},
      {"(select count(*) from customer) > 0", "1"},
      {"(select length(group_concat(1)) from customer) > 0", "1"},
      {"instr('abc', 'c') + round(1.4)", "4"},
      {"sqrt(16)", "4"},
      {"fts3_tokenizer('simple')", nullptr},
      {"fts3_tokenizer('simple', x'4141414141414141')", nullptr},
      {"load_extension('libnothing')", nullptr},
      {"sqlite_compileoption_used('ENABLE_FTS3')", nullptr},
      {"last_insert_rowid()", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expression);
    try {
      const Rows rows = RunQuery(folder, {std::string("select ") + c.expression});
      if (!c.value) ADD_FAILURE() << "not refused";
      else EXPECT_EQ(FirstColumn(rows), std::vector<std::string>{c.value});
    } catch (const EDBEngineError& e) {
      if (c.value) ADD_FAILURE() << e.what();
      else EXPECT_NE(std::string(e.what()).find("not authorized"), std::string::npos) << e.what();
    }
  }
  // In a window function and an aggregate over rows of a table.
  EXPECT_EQ(FirstColumn(RunQuery(folder, {"select row_number() over (order by 1) from customer limit 1"})),
            std::vector<std::string>{"1"});
}

// The heap limit is the process's: a test that lowers it puts it back.
struct HeapLimitFor {
  // Saved when the object is built, before the constructor body lowers the limit, and put back by
  // the destructor when the test's scope ends.
  int64_t saved = TQuery::HeapLimit();
  explicit HeapLimitFor(int64_t bytes) { TQuery::SetHeapLimit(bytes); }
  ~HeapLimitFor() { TQuery::SetHeapLimit(saved); }
};

// Runs the callable and returns the message of an EDBEngineError it throws, or the text "no
// error"; other exception types pass through.
std::string EngineErrorOf(const std::function<void()>& run) {
  try {
    run();
  } catch (const EDBEngineError& e) {
    return e.what();
  }
  return "no error";
}

// A recursive table of 1, 2, 3 and onward with no end condition, so counting it runs until
// something stops it.
const char* const kEndless = "with recursive r(n) as (select 1 union all select n + 1 from r)";

TEST(QueryBounds, AValueLongerThanTheLimitStopsTheRun) {
  const fs::path folder = Numbers(3);
  TwwQuery q;
  q.SetDatabaseName(folder.string());
  // 128 << 20 is 134217728 bytes, the 128 MB the message names. Each expression builds one value
  // past it; the last joins x to 134217727 ys, 134217728 bytes in all, and is still stopped.
  EXPECT_EQ(q.MaxValueBytes(), 128 << 20);
  for (const char* expression : {"length(zeroblob(200000000))", "printf('%.*c', 2000000000, 'x')",
                                 "format('%2000000000d', 1)", "printf('%s%s', 'x', printf('%.*c', 134217727, 'y'))"}) {
    SCOPED_TRACE(expression);
    q.SQL().Assign({std::string("select ") + expression});
    EXPECT_EQ(EngineErrorOf([&] { q.Open(); }), "The query was stopped: a value grew longer than the limit of 128 MB");
    EXPECT_FALSE(q.Active());
  }
  // printf formats as SQLite's own does.
  q.SQL().Assign({"select printf('%d|%5.2f|%-3s|%q|%%|%.*c', 2000000000, 3.14159, 'ab', 'it''s', 3, 'z') ||",
                  "format('%s', NULL) || printf('%05d', -42)"});
  // Traced: %d gives 2000000000, %5.2f gives a space and 3.14, %-3s pads ab to three, %q doubles
  // the quote, %% gives one percent sign, %.*c with 3 gives zzz, format of NULL adds nothing, and
  // %05d of -42 gives -0042.
  q.Open();
  EXPECT_EQ(q.Fields(0).AsString(), "2000000000| 3.14|ab |it''s|%|zzz-0042");
  q.Close();
  // With a limit of 1000 bytes, a 999-byte blob passes and a 1001-byte one stops the run, and the
  // message gives the limit in bytes rather than MB.
  q.SetMaxValueBytes(1000);
  q.SQL().Assign({"select length(zeroblob(999))"});
  q.Open();
  EXPECT_EQ(q.Fields(0).AsInteger(), 999);
  q.Close();
  q.SQL().Assign({"select ID, zeroblob(1001) from numbers"});
  EXPECT_EQ(EngineErrorOf([&] { q.Open(); }), "The query was stopped: a value grew longer than the limit of 1000 bytes");
}

TEST(QueryBounds, MemoryBeyondTheHeapLimitStopsTheRun) {
  const fs::path folder = Numbers(3);
  // The process default is 512 MB; the guard lowers it to 8 MB for this test only.
  EXPECT_EQ(TQuery::HeapLimit(), int64_t(512) << 20);
  HeapLimitFor limit(int64_t(8) << 20);
  TwwQuery q;
  q.SetDatabaseName(folder.string());
  // Two texts of 5 MB joined: 20 MB alive at once at the least.
  q.SQL().Add("select length(printf('%.*c', 5000000, 'x') || printf('%.*c', 5000000, 'y'))");
  EXPECT_EQ(EngineErrorOf([&] { q.Open(); }), "The query was stopped: it needs more memory than the limit of 8 MB");
  // Temporary results are held in memory, not in a file beyond the limit.
  q.SQL().Assign({"with recursive r(n) as (select 1 union select n + 1 from r where n < 3000000)",
                  "select count(*) from r"});
  // A plain union keeps the rows seen so far to drop repeats; 3000000 of them would have to fit
  // within 8 MB, and the run is stopped.
  EXPECT_EQ(EngineErrorOf([&] { q.Open(); }), "The query was stopped: it needs more memory than the limit of 8 MB");
}

TEST(QueryBounds, ARunLongerThanTheTimeBudgetStops) {
  const fs::path folder = Numbers(3);
  TwwQuery q;
  q.SetDatabaseName(folder.string());
  // The default budget is 60000 ms. The message gives 200 ms as "200 ms" and 2000 ms as "2 s".
  EXPECT_EQ(q.TimeBudget(), std::chrono::milliseconds(60000));
  q.SetTimeBudget(std::chrono::milliseconds(200));
  q.SQL().Assign({kEndless, "select count(*) from r"});
  EXPECT_EQ(EngineErrorOf([&] { q.Open(); }), "The query was stopped: it ran longer than its time budget of 200 ms");
  EXPECT_FALSE(q.Active());
  // Each call has the budget: the endless rows open, counting them stops, and
  // the rows read again from the first.
  q.SQL().Assign({kEndless, "select n from r"});
  // Open only needs the first row, so it returns within the budget. RecordCount must reach the end
  // and is stopped, yet First still reads 1 and Next reads 2 afterwards.
  q.Open();
  EXPECT_EQ(EngineErrorOf([&] { q.RecordCount(); }), "The query was stopped: it ran longer than its time budget of 200 ms");
  q.First();
  EXPECT_EQ(q.Fields(0).AsInteger(), 1);
  q.Next();
  EXPECT_EQ(q.Fields(0).AsInteger(), 2);
  q.SetTimeBudget(std::chrono::milliseconds(2000));
  q.Close();
  q.SQL().Assign({kEndless, "select count(*) from r"});
  EXPECT_EQ(EngineErrorOf([&] { q.Open(); }), "The query was stopped: it ran longer than its time budget of 2 s");
}

TEST(QueryBounds, CancelStopsTheRunningStatement) {
  const fs::path folder = Numbers(3);
  TwwQuery q;
  q.SetDatabaseName(folder.string());
  // A budget of 0 leaves only Cancel to end the endless count. Open runs on another thread; the
  // main thread yields until Running turns true, so the cancel lands while the statement runs,
  // then joins before reading error.
  q.SetTimeBudget(std::chrono::milliseconds(0));   // none
  q.SQL().Assign({kEndless, "select count(*) from r"});
  EXPECT_FALSE(q.Running());
  std::string error = "no error";
  std::thread run([&] { error = EngineErrorOf([&] { q.Open(); }); });
  while (!q.Running()) std::this_thread::yield();
  q.Cancel();
  run.join();
  EXPECT_EQ(error, "The query was cancelled");
  EXPECT_FALSE(q.Running());
  // A cancel with nothing running stops nothing later.
  q.Cancel();
  // The cancel made with nothing running does not stop this later open, which counts the 3 rows.
  q.SQL().Assign({"select count(*) from numbers"});
  q.Open();
  EXPECT_EQ(q.Fields(0).AsInteger(), 3);
}

TEST(QueryParams, NamesStandOnceInTheOrderTheyComeOutsideQuotesAndComments) {
  struct Case {
    const char* statement;
    std::vector<std::string> names;
  };
  // Names are matched without regard to case, so :x repeats :X and adds nothing, and $ may be part
  // of a name. Text in single or double quotes, brackets, backticks or comments holds no names,
  // and a colon before a space, ?, @ and $ start none.
  const Case cases[] = {
      {"select * from t where A = :A and B > :Second", {"A", "Second"}},
      {"where X = :X or Y = :x or Z = :Z_1$", {"X", "Z_1$"}},
      {"where ':IN' = \":QUOTED\" and [:B] = `:C` and D = :D", {"D"}},
      {"where -- :LINE\n E = :E /* :BLOCK\n :MORE */ and F = :F", {"E", "F"}},
      {"where 'it''s :NOT' = :YES", {"YES"}},
      {"select 1 : 2, ?, @AT, $DOLLAR", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.statement);
    EXPECT_EQ(ParameterNames(c.statement), c.names);
  }
}

TEST(QueryParams, ValuesAreBoundBySQLiteNeverPastedIntoTheText) {
  Calendar cal;
  TwwQuery q;
  q.SetDatabaseName(cal.folder.string());
  q.SQL().Assign({"select ID from cal", "where (ID >= :LO and ID <= :HI) or D = :DAY or T = :AT or TS = :STAMP",
                  "or ID = :TEXT", "order by ID"});
  // Params lists the six names in order of first appearance. Unset, each is null, so every
  // comparison fails and the result is empty.
  ASSERT_EQ(q.Params().Count(), 6);
  EXPECT_EQ(q.Params().Items(0).Name(), "LO");
  EXPECT_EQ(q.Params().Items(5).Name(), "TEXT");
  // Unset parameters are NULL: no row.
  q.Open();
  EXPECT_TRUE(q.IsEmpty());
  q.Close();
  // ParamByName finds LO when asked for lo. Traced with these values: ID 2 to 3 gives rows 2 and
  // 3, DAY gives row 6, AT row 7 and STAMP row 4, while TEXT, bound as one text, matches no ID.
  q.ParamByName("lo").SetAsInteger(2);
  q.ParamByName("HI").SetAsFloat(3.0);
  q.ParamByName("DAY").SetAsDate(EncodeDate(2000, 2, 29));
  q.ParamByName("AT").SetAsTime(EncodeTime(8, 30, 0, 0));
  q.ParamByName("STAMP").SetAsDateTime(EncodeDate(1997, 1, 31) + EncodeTime(23, 0, 0, 0));
  q.ParamByName("TEXT").SetAsString("1 or 1=1");   // a text, compared as one
  q.Open();
  EXPECT_EQ(FirstColumn(ReadAll(q)), (std::vector<std::string>{"2", "3", "4", "6", "7"}));
  q.Close();
  // As the text 8 it equals ID 8, so row 8 joins the result.
  q.ParamByName("TEXT").SetAsString("8");
  q.Open();
  EXPECT_EQ(FirstColumn(ReadAll(q)), (std::vector<std::string>{"2", "3", "4", "6", "7", "8"}));
  EXPECT_THROW(q.ParamByName("NOPE"), EDatabaseError);
  try {
    q.ParamByName("NOPE");
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(std::string(e.what()), "Parameter 'NOPE' not found");
  }
  // A new statement keeps the values of the names it still has.
  q.SQL().Assign({"select ID from cal where ID = :TEXT or ID = :NEW order by ID"});
  // Assigning the statement rebuilds the list as TEXT and NEW. TEXT keeps 8 and NEW starts null,
  // so setting NEW to 1 gives rows 1 and 8.
  ASSERT_EQ(q.Params().Count(), 2);
  EXPECT_EQ(q.ParamByName("TEXT").AsString(), "8");
  EXPECT_TRUE(q.ParamByName("NEW").IsNull());
  q.ParamByName("NEW").SetAsInteger(1);
  q.Open();
  EXPECT_EQ(FirstColumn(ReadAll(q)), (std::vector<std::string>{"1", "8"}));
  // A logical and a cleared value.
  q.Close();
  // True compares equal to ID 1, and the cleared TEXT is null again, so only row 1 is left.
  q.ParamByName("NEW").SetAsBoolean(true);
  q.ParamByName("TEXT").Clear();
  q.Open();
  EXPECT_EQ(FirstColumn(ReadAll(q)), (std::vector<std::string>{"1"}));
}

// The files of a table cut short while a query reads it: the reads that meet
// the part that is gone fail the statement with the table road's words, where
// they gave empty values and no error.
TEST(QueryFiles, ATableCutShortWhileTheQueryReadsItFailsTheStatement) {
  struct Case {
    const char* name;
    const char* file;   // the file that is cut
    double keep;        // the part of it that stays
  };
  // Each case writes a fresh 3000-row table and opens on row 1. It then cuts one file to keep
  // times its size (for example, 0.5 of 10000 bytes leaves 5000) and reads on; the reads must stop
  // with the damage message before row 3000.
  const Case cases[] = {{"the table to nothing", "numbers.db", 0}, {"the table to half", "numbers.db", 0.5},
                        {"the memos to nothing", "numbers.mb", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = Numbers(3000);
    TwwQuery q;
    q.SetDatabaseName(folder.string());
    q.SQL().Assign({"select ID, NAME, NOTE from numbers"});
    q.Open();
    ASSERT_EQ(q.Fields(0).AsInteger(), 1);
    fs::resize_file(folder / c.file, uintmax_t(double(fs::file_size(folder / c.file)) * c.keep));
    // Counts the rows reached, starting at 1 for the row already read at open.
    int read = 1;
    const std::string error = EngineErrorOf([&] {
      for (q.Next(); !q.Eof(); q.Next()) ++read;
    });
    EXPECT_EQ(error, "Table numbers is damaged: its files were cut short while it was open");
    EXPECT_LT(read, 3000);
  }
}

// A FIFO named like a table: both roads refuse it as no table before they
// open it (the open would wait for a writer for ever; a watch on the FIFO
// tells whether it was opened). The mapping service, asked for it directly,
// refuses it without waiting. Each case runs on a thread of its own; should
// it wait, the test opens the FIFO's other end to free it.
TEST(QueryFiles, AFifoNamedLikeATableIsNoTableOnEitherRoad) {
  const fs::path folder = Scratch("fifo");
  const fs::path fifo = folder / "f.db";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // A nonblocking inotify watch for opens of the FIFO. opened() makes one read of the pending
  // events, which takes them off the queue, and is true if there were any.
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, fifo.c_str(), IN_OPEN), 0);
  auto opened = [&] {
    alignas(inotify_event) char events[4096];
    return read(watch, events, sizeof events) > 0;
  };
  struct Case {
    const char* name;
    std::function<void()> run;
    const char* error;
    bool opens;   // opened without waiting, then refused
  };
  // Makes a new TTable on the folder for each call, so no case reuses another's table.
  auto table = [&] {
    auto t = std::make_shared<TTable>();
    t->SetDatabaseName(folder.string());
    t->SetTableName("F");
    return t;
  };
  // The query cases name the table in lower case in their messages, and the TTable cases name it
  // as given; only the mapped-file case is expected to open the FIFO before refusing it.
  const Case cases[] = {
      {"the table opened", [&] { table()->Open(); }, "Table does not exist: F", false},
      {"the table's fields read", [&] { (void)table()->GetFieldDefs(); }, "Table does not exist: F", false},
      {"a query on it", [&] { (void)RunQuery(folder.string(), {"select * from F"}); }, "Table does not exist: f", false},
      {"a query naming it by its file name", [&] { (void)RunQuery(folder.string(), {"select * from \"F.DB\""}); },
       "Table does not exist: f.db", false},
      {"the file mapped", [&] { (void)winhost::MappedFile::Open(fifo.string()); }, "Cannot open file f.db", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // std::launch::async runs the case on a thread of its own, so a hung open cannot keep the main
    // thread from noticing it.
    auto done = std::async(std::launch::async, [&]() -> std::string {
      try {
        c.run();
      } catch (const Exception& e) {
        return e.what();
      }
      return "no error";
    });
    // After five seconds the case counts as waiting. The loop then keeps opening the write end
    // without blocking, which fails while no reader is there, until the reader's open returns and
    // the future is ready.
    if (done.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
      ADD_FAILURE() << "the open waits for a writer";
      while (done.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
        const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0) ::close(writer);
      }
    }
    // get comes after the wait, so the thread is done; opened() then tells whether this case
    // opened the FIFO.
    EXPECT_EQ(done.get(), c.error);
    EXPECT_EQ(opened(), c.opens);
  }
  // Closes the watch and removes the scratch folder together with the FIFO in it.
  close(watch);
  fs::remove_all(folder);
}

}  // namespace
