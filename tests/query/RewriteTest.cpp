// The filter component's rewrite of a query's statement: the lines it writes,
// and the rows the rewritten statement returns on the engine.
#include <gtest/gtest.h>

#include "QueryFixture.h"

using namespace querytest;

namespace {

// Each builder fills a Crit by aggregate order: the match kind first, then the value. Start("s")
// on NAME is expected as (Upper(C.NAME) like 'S%'), and Any("0%o") as like '%0%O%'.
Crit Start(const std::string& v) { return {fdMatchStart, v}; }
Crit Any(const std::string& v) { return {fdMatchAny, v}; }
Crit Exact(const std::string& v) { return {fdMatchExact, v}; }
// Range leaves the value empty and puts the two ends after it. Range("18", "65") on AGE is
// expected as "   C.AGE >= 18", " and", "   C.AGE <= 65". An empty end writes no line, and both
// ends empty add nothing at all.
Crit Range(const std::string& lo, const std::string& hi) { return {fdMatchRange, "", lo, hi}; }
// Takes the Crit by value and returns the copy with CaseSensitive set. Cased criteria compare the
// column as it is, as in (C.CITY='Paris'). Without it the expected lines wrap column and value in
// Upper, as in Exact("paris") giving (Upper(C.CITY)='PARIS').
Crit Cased(Crit c) {
  c.CaseSensitive = true;
  return c;
}
// NonMatching is expected as a "not" line before the condition: "  and not" when another condition
// precedes it, "  not" when it comes first.
Crit Not(Crit c) {
  c.NonMatching = true;
  return c;
}

using Lines = std::vector<std::string>;

// One parameter row. Its name becomes the test name once the instantiation has cleaned it. The
// expected lines are compared whole, so leading blanks and empty lines count.
struct RewriteCase {
  const char* name;
  Lines statement;
  std::vector<Crit> criteria;
  Lines expected;                    // the statement after the rewrite
  // The ids are compared as strings after SortedIds, so "10" would sort before "2". Every id here
  // is a single digit.
  std::vector<std::string> ids;      // the rows it returns, sorted
};

// A single line with an alias and a trailing order by. Every case built on it expects the order by
// split onto a line of its own, with its leading blank kept: " order by ID".
const Lines kOneLine = {"select ID from customer C order by ID"};

// The expected lines show the patterns of the rewrite. A statement with a WHERE keeps it and gets
// "And" plus the condition. One without gets "Where". Further criteria are joined by " and" lines.
// A top-level OR is wrapped in parentheses so the new condition binds to all of it. A UNION,
// INTERSECT or EXCEPT is narrowed as a whole: its first select, under "where 0", adds no rows. The
// rows come from the whole statement wrapped in "select * from (" ... ")".
const RewriteCase kCases[] = {
    {"the example",
     {"SELECT * FROM \"customer.db\" C", "WHERE C.STATE = 'CA'", "ORDER BY C.NAME"},
     {On("NAME", Start("smith or jones")), On("AGE", Range("18", "65")), On("CITY", Not(Cased(Exact("Paris"))))},
     {"SELECT * FROM \"customer.db\" C", "WHERE C.STATE = 'CA'", "", "And",
      "(Upper(C.NAME) like 'SMITH%' or Upper(C.NAME) like 'JONES%')", " and", "   C.AGE >= 18", " and",
      "   C.AGE <= 65", "  and not", "(C.CITY='Paris')", "ORDER BY C.NAME"},
     {"4"}},
    {"no criteria", {"SELECT ID FROM customer ORDER BY ID"}, {}, {"SELECT ID FROM customer ORDER BY ID"},
     {"1", "2", "3", "4", "5", "6", "7"}},
    {"no clause keyword", {"SELECT ID FROM customer"}, {On("NAME", Start("s"))},
     {"SELECT ID FROM customer", "Where", "(Upper(CUSTOMER.NAME) like 'S%')"}, {"1", "4"}},
    {"order by on a line of its own", {"SELECT ID FROM customer", "ORDER BY ID"}, {On("NAME", Start("s"))},
     {"SELECT ID FROM customer", "Where", "(Upper(CUSTOMER.NAME) like 'S%')", "ORDER BY ID"}, {"1", "4"}},
    {"where and order by on one line", {"SELECT ID FROM customer C", "WHERE C.AGE > 18 ORDER BY ID"},
     {On("NAME", Start("s"))},
     {"SELECT ID FROM customer C", "WHERE C.AGE > 18", "And", "(Upper(C.NAME) like 'S%')", " ORDER BY ID"}, {"1", "4"}},
    {"where without a keyword after it", {"SELECT ID FROM customer C WHERE C.AGE > 18  "}, {On("CITY", Exact("paris"))},
     {"SELECT ID FROM customer C WHERE C.AGE > 18", "And", "(Upper(C.CITY)='PARIS')", "  "}, {"1", "3", "4", "6"}},
    {"a top-level or is put in parentheses", {"SELECT ID FROM customer C", "WHERE C.STATE = 'NV' OR C.AGE < 18"},
     {On("CITY", Exact("paris"))},
     {"SELECT ID FROM customer C", "WHERE ( C.STATE = 'NV' OR C.AGE < 18)", "And", "(Upper(C.CITY)='PARIS')", ""},
     {"3"}},
    {"an or inside parentheses is left", {"SELECT ID FROM customer C", "WHERE (C.STATE = 'NV' OR C.AGE < 18) AND C.ID > 0"},
     {On("CITY", Exact("paris"))},
     {"SELECT ID FROM customer C", "WHERE (C.STATE = 'NV' OR C.AGE < 18) AND C.ID > 0", "And",
      "(Upper(C.CITY)='PARIS')", ""},
     {"3"}},
    {"keywords quoted, in words or in lower case",
     {"select c.ID as ORDER_NO, 'where' as W from customer c", "where c.CITY <> 'order' order by c.ID"},
     {On("NAME", Start("s"))},
     {"select c.ID as ORDER_NO, 'where' as W from customer c", "where c.CITY <> 'order'", "And",
      "(Upper(C.NAME) like 'S%')", " order by c.ID"},
     {"1", "4"}},
    {"keywords inside a sub-query",
     {"select ID from customer c where c.AGE > (select min(AGE) from customer where STATE = 'NV')", "order by ID"},
     {On("CITY", Exact("paris"))},
     {"select ID from customer c where c.AGE > (select min(AGE) from customer where STATE = 'NV')", "", "And",
      "(Upper(C.CITY)='PARIS')", "order by ID"},
     {"1", "3", "4", "6"}},
    {"a sub-query before the from list",
     {"select c.ID, (select count(*) from orders where orders.ID = c.ID) as N from customer c", "order by c.ID"},
     {On("NAME", Start("s"))},
     {"select c.ID, (select count(*) from orders where orders.ID = c.ID) as N from customer c", "Where",
      "(Upper(C.NAME) like 'S%')", "order by c.ID"},
     {"1", "4"}},
    {"one line with order by", kOneLine, {On("NAME", Start("s"))},
     {"select ID from customer C", "Where", "(Upper(C.NAME) like 'S%')", " order by ID"}, {"1", "4"}},
    {"the null word among terms", kOneLine, {On("NAME", Start("null or smith"))},
     {"select ID from customer C", "Where", "(Upper(C.NAME) is NULL or Upper(C.NAME) like 'SMITH%')", " order by ID"},
     {"1", "4", "6"}},
    {"a quote in the value", kOneLine, {On("NAME", Start("O'Brien"))},
     {"select ID from customer C", "Where", "(Upper(C.NAME) like 'O''BRIEN%')", " order by ID"}, {"3"}},
    {"a typed underscore acts as a wildcard", kOneLine, {On("NAME", Start("sm_th"))},
     {"select ID from customer C", "Where", "(Upper(C.NAME) like 'SM_TH%')", " order by ID"}, {"1", "4"}},
    {"a typed percent acts as a wildcard", kOneLine, {On("NAME", Any("0%o"))},
     {"select ID from customer C", "Where", "(Upper(C.NAME) like '%0%O%')", " order by ID"}, {"7"}},
    {"an empty term adds no comparison", kOneLine, {On("NAME", Start("smith or or jones"))},
     {"select ID from customer C", "Where", "(Upper(C.NAME) like 'SMITH%' or Upper(C.NAME) like 'JONES%')",
      " order by ID"},
     {"1", "2", "4"}},
    {"joiners only beside lines that exist", kOneLine,
     {On("NOTE", Range("", "")), On("STATE", Range("", "")), On("CITY", Not(Cased(Exact("Paris")))),
      On("AGE", Range("18", ""))},
     {"select ID from customer C", "Where", "  not", "(C.CITY='Paris')", " and", "   C.AGE >= 18", " order by ID"},
     {"4", "5", "7"}},
    {"match none and match end add nothing", kOneLine,
     {On("CITY", {fdMatchNone, "x"}), On("CITY", {fdMatchEnd, "y"}), On("NAME", Start("s"))},
     {"select ID from customer C", "Where", "(Upper(C.NAME) like 'S%')", " order by ID"}, {"1", "4"}},
    {"two tables, a field offered once from the first",
     {"select A.ID from customer A, orders B", "where A.ID = B.ID", "order by A.ID"},
     {On("ITEM", Cased(Exact("pen"))), On("NAME", Start("s"))},
     {"select A.ID from customer A, orders B", "where A.ID = B.ID", "", "And", "(B.ITEM='pen')", " and",
      "(Upper(A.NAME) like 'S%')", "order by A.ID"},
     {"1", "4"}},
    {"a quoted name with AS", {"select C.ID from \"customer.db\" AS C", "order by C.ID"}, {On("NAME", Start("s"))},
     {"select C.ID from \"customer.db\" AS C", "Where", "(Upper(C.NAME) like 'S%')", "order by C.ID"}, {"1", "4"}},
    {"a quoted name without an alias", {"select ID from \"customer.db\"", "order by ID"}, {On("NAME", Start("s"))},
     {"select ID from \"customer.db\"", "Where", "(Upper(\"CUSTOMER.DB\".NAME) like 'S%')", "order by ID"}, {"1", "4"}},
    {"a field name with a blank", kOneLine, {On("FIRST NAME", Cased(Exact("ann")))},
     {"select ID from customer C", "Where", "(C.\"FIRST NAME\"='ann')", " order by ID"}, {"1"}},
    {"a field name with a hyphen", kOneLine, {On("ZIP-CODE", Cased(Start("750")))},
     {"select ID from customer C", "Where", "(C.\"ZIP-CODE\" like '750%')", " order by ID"}, {"1", "3"}},
    {"a field name with a double quote", kOneLine, {On("Q\"T", Cased(Exact("q1")))},
     {"select ID from customer C", "Where", "(C.\"Q\"\"T\"='q1')", " order by ID"}, {"1"}},
    {"an integer", kOneLine, {On("AGE", Exact("30"))},
     {"select ID from customer C", "Where", "(C.AGE=30)", " order by ID"}, {"1"}},
    {"an integer field given no integer", kOneLine, {On("AGE", Exact("2,5"))},
     {"select ID from customer C", "Where", "(C.AGE='2,5')", " order by ID"}, {}},
    {"a decimal comma", kOneLine, {On("SCORE", Exact("2,5"))},
     {"select ID from customer C", "Where", "(C.SCORE=2.5)", " order by ID"}, {"1"}},
    {"a currency range", kOneLine, {On("PAY", Range("1,5", "10"))},
     {"select ID from customer C", "Where", "   C.PAY >= 1.5", " and", "   C.PAY <= 10", " order by ID"}, {"1", "2"}},
    {"a logical value", kOneLine, {On("RICH", Exact("true"))},
     {"select ID from customer C", "Where", "(C.RICH=TRUE)", " order by ID"}, {"1", "3"}},
    {"a date", kOneLine, {On("BORN", Exact("01/05/1997"))},
     {"select ID from customer C", "Where", "(C.BORN='1/5/1997')", " order by ID"}, {"1"}},
    {"a date range across a year end", kOneLine, {On("BORN", Range("12/31/1996", "1/31/1997"))},
     {"select ID from customer C", "Where", "   C.BORN >= '12/31/1996'", " and", "   C.BORN <= '1/31/1997'",
      " order by ID"},
     {"1", "2"}},
    {"a time", kOneLine, {On("AT", Exact("9:05"))},
     {"select ID from customer C", "Where", "(   C.AT='9:5:0')", " order by ID"}, {"1"}},
    {"a time range", kOneLine, {On("AT", Range("9:05:00", "12:00"))},
     {"select ID from customer C", "Where", "   C.AT >= '9:5:0'", " and", "   C.AT <= '12:0:0'", " order by ID"},
     {"1", "3", "4"}},
    {"a timestamp", kOneLine, {On("STAMP", Exact("1/5/1997 9:05:00"))},
     {"select ID from customer C", "Where", "(   C.STAMP='1/5/1997 9:5:0')", " order by ID"}, {"1"}},
    {"a timestamp range across a month end", kOneLine, {On("STAMP", Range("1/31/1997", "2/1/1997 0:0:1"))},
     {"select ID from customer C", "Where", "   C.STAMP >= '1/31/1997 0:0:0'", " and",
      "   C.STAMP <= '2/1/1997 0:0:1'", " order by ID"},
     {"3"}},
    {"a string range", kOneLine, {On("NAME", Range("A", "M"))},
     {"select ID from customer C", "Where", "   C.NAME >= 'A'", " and", "   C.NAME <= 'M'", " order by ID"},
     {"2", "5"}},
    {"a top-level or before a line comment",
     {"SELECT ID FROM customer C", "WHERE C.STATE = 'NV' OR C.AGE < 18 -- the young"}, {On("CITY", Exact("paris"))},
     {"SELECT ID FROM customer C", "WHERE ( C.STATE = 'NV' OR C.AGE < 18)", "And", "(Upper(C.CITY)='PARIS')",
      " -- the young"},
     {"3"}},
    {"a keyword inside a line comment", {"SELECT ID FROM customer C", "WHERE C.AGE > 18 -- order by NAME later"},
     {On("CITY", Exact("paris"))},
     {"SELECT ID FROM customer C", "WHERE C.AGE > 18", "And", "(Upper(C.CITY)='PARIS')", " -- order by NAME later"},
     {"1", "3", "4", "6"}},
    {"keywords inside a block comment over two lines", {"SELECT ID FROM customer C /* where", "order by */ ORDER BY ID"},
     {On("NAME", Start("s"))},
     {"SELECT ID FROM customer C /* where", "order by */", "Where", "(Upper(C.NAME) like 'S%')", " ORDER BY ID"},
     {"1", "4"}},
    {"an or inside a block comment is no top-level or", {"SELECT ID FROM customer C", "WHERE C.AGE > 18 /* or not */"},
     {On("CITY", Exact("paris"))},
     {"SELECT ID FROM customer C", "WHERE C.AGE > 18", "And", "(Upper(C.CITY)='PARIS')", " /* or not */"},
     {"1", "3", "4", "6"}},
    {"a top-level or before a block comment over the last lines",
     {"SELECT ID FROM customer C", "WHERE C.STATE = 'NV' OR C.AGE < 18 /* a", "b */"}, {On("CITY", Exact("paris"))},
     {"SELECT ID FROM customer C", "WHERE ( C.STATE = 'NV' OR C.AGE < 18)", "And", "(Upper(C.CITY)='PARIS')", " /* a",
      "b */"},
     {"3"}},
    {"a block comment that opens with a slash after its star", {"SELECT ID FROM customer C /*/ where */ ORDER BY ID"},
     {On("NAME", Start("s"))},
     {"SELECT ID FROM customer C /*/ where */", "Where", "(Upper(C.NAME) like 'S%')", " ORDER BY ID"}, {"1", "4"}},
    {"a statement that ends inside a block comment", {"SELECT ID FROM customer C /* the rest"},
     {On("NAME", Start("s"))},
     {"SELECT ID FROM customer C /* the rest", "*/", "Where", "(Upper(C.NAME) like 'S%')"}, {"1", "4"}},
    {"a keyword inside a string over two lines", {"SELECT ID FROM customer C", "WHERE C.NAME <> 'x", "order' ORDER BY ID"},
     {On("CITY", Exact("paris"))},
     {"SELECT ID FROM customer C", "WHERE C.NAME <> 'x", "order'", "And", "(Upper(C.CITY)='PARIS')", " ORDER BY ID"},
     {"1", "3", "4"}},
    {"a limit inside a sub-query", {"select ID from customer C where C.ID in (select ID from orders limit 2)"},
     {On("NAME", Start("s"))},
     {"select ID from customer C where C.ID in (select ID from orders limit 2)", "And", "(Upper(C.NAME) like 'S%')", ""},
     {"1"}},
    {"a union is narrowed as a whole",
     {"select ID, CITY from customer C where C.AGE < 20 union select ID, CITY from customer C where C.STATE = 'NV'"},
     {On("CITY", Exact("paris"))},
     {"select * from (", "select ID, CITY from customer C where C.AGE < 20", ") where 0", "union all", "select * from (",
      "select ID, CITY from customer C where C.AGE < 20 union select ID, CITY from customer C where C.STATE = 'NV'", ")",
      "Where", "(Upper(CITY)='PARIS')"},
     {"3"}},
    {"a union all with an order by",
     {"select ID, CITY from customer where AGE < 20", "union all select ID, CITY from customer where STATE = 'NV'",
      "order by ID"},
     {On("CITY", Not(Exact("paris")))},
     {"select * from (", "select ID, CITY from customer where AGE < 20", ") where 0", "union all", "select * from (",
      "select ID, CITY from customer where AGE < 20", "union all select ID, CITY from customer where STATE = 'NV'",
      "order by ID", ")", "Where", "  not",
      "(Upper(CITY)='PARIS')"},
     {"2", "5"}},
    {"an except narrows what is left",
     {"select ID, CITY from customer except select ID, CITY from customer where AGE > 35"}, {On("CITY", Exact("paris"))},
     {"select * from (", "select ID, CITY from customer", ") where 0", "union all", "select * from (",
      "select ID, CITY from customer except select ID, CITY from customer where AGE > 35", ")", "Where",
      "(Upper(CITY)='PARIS')"},
     {"1"}},
    {"an intersect", {"select ID, CITY from customer where STATE = 'CA'", "intersect", "select ID, CITY from customer where AGE > 18"},
     {On("CITY", Exact("paris")), On("ID", Range("", "5"))},
     {"select * from (", "select ID, CITY from customer where STATE = 'CA'", ") where 0", "union all", "select * from (",
      "select ID, CITY from customer where STATE = 'CA'", "intersect", "select ID, CITY from customer where AGE > 18", ")",
      "Where", "(Upper(CITY)='PARIS')", " and", "   ID <= 5"},
     {"1", "4"}},
    {"a date on a compound", {"select ID, BORN from customer where AGE < 20", "union select ID, BORN from customer where STATE = 'NV'"},
     {On("BORN", Exact("2/1/1997"))},
     {"select * from (", "select ID, BORN from customer where AGE < 20", ") where 0", "union all", "select * from (",
      "select ID, BORN from customer where AGE < 20", "union select ID, BORN from customer where STATE = 'NV'", ")", "Where",
      "(BORN='2/1/1997')"},
     {"3"}},
    {"a compound that ends with a semicolon", {"select ID, NAME from customer union select ID, NAME from orders; "},
     {On("NAME", Cased(Exact("y")))},
     {"select * from (", "select ID, NAME from customer", ") where 0", "union all", "select * from (",
      "select ID, NAME from customer union select ID, NAME from orders ", ")", "Where", "(NAME='y')"},
     {"3"}},
    {"a compound that ends inside a block comment",
     {"select ID, NAME from customer union select ID, NAME from orders /* the rest"}, {On("NAME", Start("s"))},
     {"select * from (", "select ID, NAME from customer", ") where 0", "union all", "select * from (",
      "select ID, NAME from customer union select ID, NAME from orders /* the rest", "*/", ")", "Where",
      "(Upper(NAME) like 'S%')"},
     {"1", "4"}},
    {"a sub-query in the from list", {"select S.ID, S.CITY from (select * from customer where AGE > 20) S"},
     {On("CITY", Exact("paris"))},
     {"select S.ID, S.CITY from (select * from customer where AGE > 20) S", "Where", "(Upper(S.CITY)='PARIS')"},
     {"1", "3", "4", "6"}},
    {"a sub-query without a correlation name", {"select ID from (select * from customer", "where AGE > 20)"},
     {On("NAME", Start("s"))}, {"select ID from (select * from customer", "where AGE > 20)", "Where", "(Upper(NAME) like 'S%')"},
     {"1", "4"}},
    {"a table of the WITH clause",
     {"with T as (select * from customer where AGE > 20)", "select T.ID from T", "order by T.ID"}, {On("NAME", Start("s"))},
     {"with T as (select * from customer where AGE > 20)", "select T.ID from T", "Where", "(Upper(T.NAME) like 'S%')",
      "order by T.ID"},
     {"1", "4"}},
    {"a recursive WITH with its column names", {"with recursive R(N, TOWN) as (select ID, CITY from customer)",
                                                "select R.N from R where R.N > 1"},
     {On("TOWN", Cased(Exact("Paris")))},
     {"with recursive R(N, TOWN) as (select ID, CITY from customer)", "select R.N from R where R.N > 1", "And",
      "(R.TOWN='Paris')", ""},
     {"3", "6"}},
    {"a WITH whose select is a compound",
     {"with T as (select * from customer)", "select ID, CITY from T where AGE < 20 union select ID, CITY from T where STATE = 'NV'"},
     {On("CITY", Exact("rome"))},
     {"with T as (select * from customer)", "select * from (", "select ID, CITY from T where AGE < 20", ") where 0",
      "union all", "select * from (", "with T as (select * from customer)",
      "select ID, CITY from T where AGE < 20 union select ID, CITY from T where STATE = 'NV'", ")", "Where",
      "(Upper(CITY)='ROME')"},
     {"5"}},
    {"a memo", kOneLine, {On("NOTE", Cased(Start("note")))},
     {"select ID from customer C", "Where", "(C.NOTE like 'note%')", " order by ID"}, {"1", "3"}},
};

// A parameter fixture with nothing of its own. Each RewriteCase runs through the one TEST_P below.
class Rewrite : public ::testing::TestWithParam<RewriteCase> {};

// Checks four things in turn: the rewritten lines, that no message box was shown, that the query
// is open, and that the returned ids match.
TEST_P(Rewrite, WritesTheLinesAndTheEngineReturnsTheRows) {
  const RewriteCase& c = GetParam();
  // Boxes gathers each message shown while this object lives, as text and kind pairs (see the
  // failure tests). A criterion the rewrite cannot place would show up here instead of failing.
  MessageCapture boxes;
  QueryRoad road(MakeCustomerTables());
  // ASSERT stops the case on a throw, so the later checks never read a query left half-rewritten.
  ASSERT_NO_THROW(road.Apply(c.statement, c.criteria));
  EXPECT_EQ(road.query.SQL().Lines(), c.expected);
  EXPECT_TRUE(boxes.Boxes.empty());
  // ASSERT rather than EXPECT, because SortedIds on a closed query would only add confusing
  // failures.
  ASSERT_TRUE(road.query.Active());
  EXPECT_EQ(road.SortedIds(), c.ids);
  // The saved statement is checked only when there are criteria. The "no criteria" case is held
  // just to its unchanged lines and rows.
  if (!c.criteria.empty()) {
    EXPECT_EQ(road.component.SavedSQL(), c.statement);
  }
}

// GoogleTest accepts only letters, digits and underscores in parameter names. "a top-level or is
// put in parentheses" becomes "a_top_level_or_is_put_in_parentheses". Two case names that differ
// only in punctuation would collide.
INSTANTIATE_TEST_SUITE_P(Statements, Rewrite, ::testing::ValuesIn(kCases), [](const auto& info) {
  std::string name;
  // The cast to unsigned char keeps isalnum defined for bytes above 127.
  for (char ch : std::string(info.param.name)) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
  return name;
});

// A field named by a word that SQLite reserves stands quoted after its alias,
// as a value and as a range.
TEST(RewriteKeywordNames, AreQuotedAndTheEngineTakesThem) {
  // One road serves every keyword field, so each step below must leave it ready for the next word.
  QueryRoad road(MakeCustomerTables());
  MessageCapture boxes;
  const Lines statement = {"select ID from keywords K", "order by ID"};
  // For each name in kKeywordFields, an exact value and then an open-ended range are applied to
  // the keywords table.
  for (const char* word : kKeywordFields) {
    SCOPED_TRACE(word);
    // For a word w, the column is written K."w": the alias, a dot, then the word in double quotes.
    const std::string column = std::string("K.\"") + word + "\"";
    // ClearFilter puts the saved statement back and empties it, as RewriteRuns checks, so each
    // Apply starts from the two-line statement and not from the previous word's rewrite.
    road.component.ClearFilter();
    // On a throw, the statement as it then stands is streamed into the failure message.
    ASSERT_NO_THROW(road.Apply(statement, {On(word, Cased(Exact("b")))})) << road.query.SQL().Text();
    // The statement has no WHERE, so the rewrite adds "Where". The order by already stands on its
    // own line and stays last.
    EXPECT_EQ(road.query.SQL().Lines(), (Lines{"select ID from keywords K", "Where", "(" + column + "='b')", "order by ID"}));
    EXPECT_EQ(road.SortedIds(), (std::vector<std::string>{"2"}));
    road.component.ClearFilter();
    ASSERT_NO_THROW(road.Apply(statement, {On(word, Range("b", ""))})) << road.query.SQL().Text();
    // With only a low end, a single ">=" line is written with its three-blank indent and no "
    // and".
    EXPECT_EQ(road.query.SQL().Lines(), (Lines{"select ID from keywords K", "Where", "   " + column + " >= 'b'", "order by ID"}));
    // Row 2 holds exactly "b"; rows 2 and 3 are at or above it.
    EXPECT_EQ(road.SortedIds(), (std::vector<std::string>{"2", "3"}));
  }
  EXPECT_TRUE(boxes.Boxes.empty());
}

// Three runs on one road: a run after the application edits the text, a run with no criteria, and
// a ClearFilter.
TEST(RewriteRuns, EachRunStartsFromTheSavedStatementAndClearFilterPutsItBack) {
  QueryRoad road(MakeCustomerTables());
  // This first run saves the two-line statement that every later run starts from.
  road.Apply({"select ID from customer C", "order by ID"}, {On("NAME", Start("s"))});
  EXPECT_EQ(road.SortedIds(), (std::vector<std::string>{"1", "4"}));
  // The application edits the statement; the next run starts from the saved one.
  road.query.Close();
  // Replaces the first line of the rewritten text. The expected lines below carry no "C.AGE > 40",
  // so the edit is dropped and the saved statement is used again.
  road.query.SQL().Set(0, "select ID from customer C where C.AGE > 40");
  road.component.SetCriteria(MakeCriteria({On("CITY", Exact("paris"))}));
  road.component.ApplyQueryFilter();
  EXPECT_EQ(road.query.SQL().Lines(),
            (Lines{"select ID from customer C", "Where", "(Upper(C.CITY)='PARIS')", "order by ID"}));
  // Rows 1, 3, 4 and 6 are the Paris rows. The dropped AGE > 40 filter would have removed some of
  // them.
  EXPECT_EQ(road.SortedIds(), (std::vector<std::string>{"1", "3", "4", "6"}));
  // No criteria: the saved statement, reopened, with nothing added.
  road.component.SetCriteria({});
  road.component.ApplyQueryFilter();
  EXPECT_EQ(road.query.SQL().Lines(), (Lines{"select ID from customer C", "order by ID"}));
  EXPECT_TRUE(road.query.Active());
  // ClearFilter puts the statement back and does not reopen.
  road.component.SetCriteria(MakeCriteria({On("NAME", Start("s"))}));
  road.component.ApplyQueryFilter();
  // Unlike an Apply with no criteria, ClearFilter leaves the query closed and forgets the saved
  // statement.
  road.component.ClearFilter();
  EXPECT_EQ(road.query.SQL().Lines(), (Lines{"select ID from customer C", "order by ID"}));
  EXPECT_FALSE(road.query.Active());
  EXPECT_TRUE(road.component.SavedSQL().empty());
}

// TWICE is an alias for an expression, not a field of any table in the from list, so it cannot be
// placed in a condition.
TEST(RewriteFailures, AFieldNotFoundLeavesTheQueryOpenWithItsStatement) {
  MessageCapture boxes;
  QueryRoad road(MakeCustomerTables());
  bool fired = false;
  // The hook records whether the component got as far as handing over the rewritten query. Here it
  // must not.
  road.component.OnExecuteSQL = [&](TwwFilterDlg*, TQuery*) { fired = true; };
  const Lines statement = {"select ID, AGE * 2 as TWICE from customer C", "order by ID"};
  // NAME alone could be placed, but the lookup failure on TWICE drops the whole run.
  road.Apply(statement, {On("NAME", Start("s")), On("TWICE", Exact("60"))});
  ASSERT_EQ(boxes.Boxes.size(), 1u);
  // The message puts a carriage return between its text and the field name.
  EXPECT_EQ(boxes.Boxes[0].first, "Field Name not found in referenced tables. \rTWICE");
  EXPECT_EQ(boxes.Boxes[0].second, wwfilter::TMsgKind::Warning);
  EXPECT_FALSE(fired);
  EXPECT_TRUE(road.query.Active());
  EXPECT_EQ(road.query.SQL().Lines(), statement);
  // All seven customers come back, so the valid NAME criterion was not applied either.
  EXPECT_EQ(road.SortedIds().size(), 7u);
}

// A value that fails to convert throws EConvertError. Each case checks that the query is still
// open with its statement unchanged.
TEST(RewriteFailures, ADateThatDoesNotConvertRaisesAndLeavesTheQueryAsItWas) {
  QueryRoad road(MakeCustomerTables());
  const Lines statement = {"select ID from customer C"};
  // The messages show how a value is handled. Blanks are trimmed ("  it's " is quoted as 'it's').
  // Terms are split at "or" and only the failing term is named ('Tuesday'). A range end is checked
  // too. A time field says "valid time". 13/45/2000 fails as a date.
  for (const auto& [crit, message] :
       std::vector<std::pair<Crit, std::string>>{{On("BORN", Exact("soon")), "'soon' is not a valid date and time"},
                                                 {On("BORN", Exact("  it's ")), "'it's' is not a valid date and time"},
                                                 {On("STAMP", Exact("1/5/1997 or Tuesday")), "'Tuesday' is not a valid date and time"},
                                                 {On("BORN", Range("1/1/1997", "later")), "'later' is not a valid date and time"},
                                                 {On("AT", Exact("noon")), "'noon' is not a valid time"},
                                                 {On("STAMP", Range("", "13/45/2000")), "'13/45/2000' is not a valid date and time"}}) {
    SCOPED_TRACE(message);
    // If no exception is thrown, ADD_FAILURE records it. An exception of another type is not
    // caught here and fails the test.
    try {
      road.Apply(statement, {crit});
      ADD_FAILURE() << "no error";
    } catch (const EConvertError& e) {
      EXPECT_EQ(std::string(e.what()), message);
    }
    EXPECT_TRUE(road.query.Active());
    EXPECT_EQ(road.query.SQL().Lines(), statement);
  }
}

// A NUL byte cannot stand in a statement: the value is refused before the query
// is touched, with a message that names the field.
TEST(RewriteFailures, AValueHoldingANulIsRefusedAndTheQueryStaysAsItWas) {
  // Each NUL case must throw EConvertError, and the query must keep its open state and its
  // statement.
  QueryRoad road(MakeCustomerTables());
  const Lines statement = {"select ID from customer C"};
  // The explicit length of 6 keeps the NUL and the " x" after it. Built from the literal alone,
  // the string would stop at the NUL and hold "NUL".
  const std::string nul("NUL\0 x", 6);
  // Covers a starts-with value, a range's high end, an integer field's low end, and a second term
  // after "or" on a case-sensitive field whose name has a blank.
  for (const Crit& crit : {On("NAME", Start(nul)), On("NAME", Range("", nul)), On("AGE", Range(nul, "")),
                           On("FIRST NAME", Cased(Exact("a or " + nul)))}) {
    // Match is printed through to_string, so the trace shows the match kind as a number.
    SCOPED_TRACE(crit.Field + " " + std::to_string(crit.Match));
    try {
      road.Apply(statement, {crit});
      ADD_FAILURE() << "no error: " << road.query.SQL().Text();
    } catch (const EConvertError& e) {
      // The expected message is built from crit.Field, so each case also checks which field is
      // named.
      EXPECT_EQ(std::string(e.what()),
                "The search value for " + crit.Field + " holds a NUL character, which a query cannot search for");
    }
    EXPECT_TRUE(road.query.Active());
    EXPECT_EQ(road.query.SQL().Lines(), statement);
  }
}

// A date or time that does not convert is quoted in the error up to 60
// characters; a longer one is cut there, with a word that it goes on.
TEST(RewriteFailures, ALongDateThatDoesNotConvertIsQuotedInPart) {
  QueryRoad road(MakeCustomerTables());
  const Lines statement = {"select ID from customer C"};
  // For a value longer than 60 characters, the message starts with the prefix `cut`: a quote, the
  // first 60 characters, "...'", then " (". The count follows. With 61 characters: 'xxx…x...' (61
  // characters in all) is not a valid date and time.
  const std::string sixty(60, 'x'), cut = "'" + sixty + "...' (";
  // 1 << 20 is 1048576 characters, the count the megabyte cases expect in their messages.
  const std::string megabyte(1 << 20, 'x');
  struct Case {
    const char* name;
    Crit crit;
    std::string message;
  };
  // In "a date's term" the first term converts. The count of 61 is for the failing term alone, not
  // for the whole value.
  const Case cases[] = {
      {"60 characters", On("BORN", Exact(sixty)), "'" + sixty + "' is not a valid date and time"},
      {"61 characters", On("BORN", Exact(sixty + "y")), cut + "61 characters in all) is not a valid date and time"},
      {"a megabyte", On("BORN", Exact(megabyte)), cut + "1048576 characters in all) is not a valid date and time"},
      {"a time", On("AT", Exact(sixty + "yz")), cut + "62 characters in all) is not a valid time"},
      {"a timestamp's range end", On("STAMP", Range("", megabyte)),
       cut + "1048576 characters in all) is not a valid date and time"},
      {"a date's term", On("BORN", Exact("1/5/1997 or " + sixty + "y")),
       cut + "61 characters in all) is not a valid date and time"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      road.Apply(statement, {c.crit});
      ADD_FAILURE() << "no error";
    } catch (const EConvertError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
    EXPECT_TRUE(road.query.Active());
    EXPECT_EQ(road.query.SQL().Lines(), statement);
  }
}

// A criterion that the field cannot take is refused with a message that says
// so, before the query is touched; it was dropped and every row came back.
TEST(RewriteFailures, ACriterionTheFieldCannotTakeIsRefused) {
  // Each case pairs a valid AGE range with the one criterion the field cannot take.
  QueryRoad road(MakeCustomerTables());
  const Lines statement = {"select ID from customer C"};
  struct Case {
    const char* name;
    Crit crit;
    std::string message;
  };
  const Case cases[] = {
      {"a range on a memo", On("NOTE", Range("a", "z")), "A range criterion cannot be used on the field NOTE"},
      {"a range on a memo, its low end only", On("NOTE", Range("a", "")),
       "A range criterion cannot be used on the field NOTE"},
      {"a lone double quote", On("NAME", Start("\"")), "The search value for NAME holds nothing a query can search for"},
      {"quotes around blanks", On("CITY", Exact(" \"  \" ")),
       "The search value for CITY holds nothing a query can search for"},
      {"operator words only", On("NAME", Any("or or")),
       "The search value for NAME holds nothing a query can search for"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      // The valid AGE criterion comes first. The refusal of the second still leaves the statement
      // untouched, so the whole set is refused, not just the bad criterion.
      road.Apply(statement, {On("AGE", Range("18", "")), c.crit});
      ADD_FAILURE() << "no error: " << road.query.SQL().Text();
    } catch (const Exception& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
    EXPECT_TRUE(road.query.Active());
    EXPECT_EQ(road.query.SQL().Lines(), statement);
  }
  // A range with both ends empty and a value of blanks add nothing, as before.
  road.Apply(statement, {On("NOTE", Range("", "")), On("NAME", Start("  ")), On("AGE", Range("", "20"))});
  EXPECT_EQ(road.SortedIds(), (std::vector<std::string>{"2", "7"}));
}

// Many alternatives in one criterion: the condition is built so that it does
// not nest deeper with every term, and SQLite takes it however many there are.
TEST(RewriteTerms, ManyAlternativesInOneCriterionNarrowAsFewDo) {
  // Each count runs on the same road, with ClearFilter before every Apply.
  QueryRoad road(MakeCustomerTables());
  for (size_t n : {size_t(64), size_t(65), size_t(997), size_t(998), size_t(5000)}) {
    SCOPED_TRACE(n);
    std::string ages = "30", names = "jones", excluded = "40";
    // With n = 3: ages is "30 or 1001 or 1002", names is "jones or x1 or x2", excluded is "40 or
    // 2001 or 2002". Only the first term of each can match a customer.
    for (size_t i = 1; i < n; ++i) {
      ages += " or " + std::to_string(1000 + i);
      names += " or x" + std::to_string(i);
      excluded += " or " + std::to_string(2000 + i);
    }
    road.component.ClearFilter();
    ASSERT_NO_THROW(road.Apply({"select ID from customer C"}, {On("AGE", Exact(ages))}));
    // AGE 30 is row 1 alone, whatever the number of terms.
    EXPECT_EQ(road.SortedIds(), (std::vector<std::string>{"1"}));
    road.component.ClearFilter();
    ASSERT_NO_THROW(road.Apply({"select ID from customer C"}, {On("NAME", Start(names))}));
    EXPECT_EQ(road.SortedIds(), (std::vector<std::string>{"2"}));
    road.component.ClearFilter();
    ASSERT_NO_THROW(road.Apply({"select ID from customer C"}, {On("AGE", Not(Exact(excluded)))}));
    // The negated list leaves out only row 3, the one the term 40 matches.
    EXPECT_EQ(road.SortedIds(), (std::vector<std::string>{"1", "2", "4", "5", "6", "7"}));
  }
}

// A LIMIT at the top of the statement would keep other rows once conditions
// narrow them first: criteria are refused there.
TEST(RewriteFailures, AStatementWithALimitIsNotNarrowed) {
  QueryRoad road(MakeCustomerTables());
  // A LIMIT at the end of a one-line statement, and a LIMIT with OFFSET on its own line after a
  // WHERE. The LIMIT inside a sub-query in kCases is narrowed without error.
  for (const Lines& statement : {Lines{"select ID from customer C order by ID limit 3"},
                                 Lines{"select ID from customer C", "where C.AGE > 0", "limit 2 offset 1"}}) {
    SCOPED_TRACE(statement[0]);
    road.component.ClearFilter();
    try {
      road.Apply(statement, {On("NAME", Start("s"))});
      ADD_FAILURE() << "no error: " << road.query.SQL().Text();
    } catch (const EDatabaseError& e) {
      // Both statements throw EDatabaseError with the same text, and the statement is kept as it
      // was.
      EXPECT_EQ(std::string(e.what()), "Criteria cannot narrow a query whose statement has a LIMIT clause");
    }
    EXPECT_TRUE(road.query.Active());
    EXPECT_EQ(road.query.SQL().Lines(), statement);
  }
}

// A compound statement narrowed as a whole shows the columns it showed: the
// same names and field types, in the same order.
TEST(RewriteCompound, TheNarrowedResultKeepsItsColumns) {
  QueryRoad road(MakeCustomerTables());
  // Ten columns, among them an unnamed expression. The second branch fills the columns it has no
  // value for with null.
  const Lines statement = {"select ID, NAME, BORN, AT, STAMP, RICH, PAY, SCORE, NOTE, AGE * 2 from customer",
                           "union all select ID, ITEM, null, null, null, null, null, null, null, 0 from orders"};
  // The query is opened directly, so `before` holds the columns of the plain statement, not of any
  // rewrite.
  road.query.SQL().Assign(statement);
  road.query.Open();
  std::vector<std::pair<std::string, TFieldType>> before, after;
  for (int i = 0; i < road.query.FieldCount(); ++i)
    before.emplace_back(road.query.Fields(i).FieldName(), road.query.Fields(i).DataType());
  // The field list is built from the open query before criteria are set, because Apply is not used
  // here.
  road.component.BuildFieldInfoList();
  road.component.SetCriteria(MakeCriteria({On("NAME", Start("s"))}));
  road.component.ApplyQueryFilter();
  for (int i = 0; i < road.query.FieldCount(); ++i)
    after.emplace_back(road.query.Fields(i).FieldName(), road.query.Fields(i).DataType());
  // The name and type pairs are compared in order, so reordered columns would fail as well as
  // renamed or retyped ones.
  EXPECT_EQ(after, before);
  // Only customers 1 and 4 have a NAME starting with "s". No orders row passes through NAME.
  EXPECT_EQ(road.SortedIds(), (std::vector<std::string>{"1", "4"}));
}

// A compound statement is narrowed through the columns of its result: a
// criterion on another field, or a result with two columns of one name, is
// refused, and the query stays as it was.
TEST(RewriteFailures, ACompoundStatementIsNarrowedByTheColumnsOfItsResultOnly) {
  // Each case must throw EDatabaseError with the given text and leave the statement and the open
  // query as they were.
  QueryRoad road(MakeCustomerTables());
  struct Case {
    const char* name;
    Lines statement;
    Crit crit;
    std::string message;
  };
  // The second case's result has C.ID and O.ID, both named ID. The third has its LIMIT on the
  // compound as a whole.
  const Case cases[] = {
      {"a field the result does not show",
       {"select ID from customer C where C.AGE < 20 union select ID from customer C where C.STATE = 'NV'"},
       On("CITY", Exact("paris")),
       "Criteria can narrow a query whose statement joins selects with UNION, INTERSECT or EXCEPT only by the columns "
       "of its result; CITY is not one of them"},
      {"two columns of one name", {"select C.ID, O.ID from customer C, orders O where C.ID = O.ID", "except select 1, 1"},
       On("ID", Exact("3")),
       "Criteria cannot narrow a query whose statement joins selects with UNION, INTERSECT or EXCEPT when its result "
       "has two columns named ID"},
      {"a limit", {"select ID from customer union select ID from orders limit 2"}, On("ID", Exact("3")),
       "Criteria cannot narrow a query whose statement has a LIMIT clause"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    road.component.ClearFilter();
    try {
      road.Apply(c.statement, {c.crit});
      ADD_FAILURE() << "no error: " << road.query.SQL().Text();
    } catch (const EDatabaseError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
    EXPECT_TRUE(road.query.Active());
    EXPECT_EQ(road.query.SQL().Lines(), c.statement);
  }
}

TEST(RewriteFailures, AStatementTheEngineRejectsGivesWayToTheSavedOneAndTheErrorIsRaised) {
  QueryRoad road(MakeCustomerTables());
  // The hook appends a line the engine cannot parse, so opening the rewritten statement fails.
  road.component.OnExecuteSQL = [](TwwFilterDlg*, TQuery* q) { q->SQL().Add("garbage here"); };
  const Lines statement = {"select ID from customer C"};
  // The engine's error reaches the caller. The asserts below show the saved statement was put back
  // and opened first.
  EXPECT_THROW(road.Apply(statement, {On("NAME", Start("s"))}), EDBEngineError);
  EXPECT_EQ(road.query.SQL().Lines(), statement);
  EXPECT_TRUE(road.query.Active());
  // Seven rows means the reopened statement carries no NAME condition.
  EXPECT_EQ(road.SortedIds().size(), 7u);
}

// The statement with every quoted literal written '?' and every number #.
std::string Skeleton(const std::string& text) {
  // Example: "C.AGE >= 18 and C.NAME like 'it''s%'" becomes "C.AGE >= # and C.NAME like '?'".
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // Skips to the closing quote. A doubled quote counts as part of the literal. A literal left
    // open runs to the end of the text.
    if (text[i] == '\'') {
      for (++i; i < text.size(); ++i)
        if (text[i] == '\'') {
          if (i + 1 < text.size() && text[i + 1] == '\'') ++i;
          else break;
        }
      out += "'?'";
    } else if (std::isdigit(static_cast<unsigned char>(text[i]))) {
      while (i + 1 < text.size() && (std::isdigit(static_cast<unsigned char>(text[i + 1])) || text[i + 1] == '.')) ++i;
      out += '#';
    } else {
      out += text[i];
    }
  }
  return out;
}

// No text a user types changes the statement's structure: every hostile value
// on every field type, as a value and as a range end, gives a statement that
// the engine accepts and that has the shape the harmless value "x" gives (or
// the conversion error of a date or time). The values hold no operator word,
// which would rightly make two terms of one.
TEST(RewriteInjection, HostileValuesStayInsideLiterals) {
  const std::string zeros(62, '0');
  // None of these values contains " or " as a separate word. With one, the value would split into
  // two terms and change the shape for a legitimate reason.
  const std::vector<std::string> hostile = {
      zeros + "1)or(1=1", "1)or(1=1",        "'or'1'='1",     "x');delete from customer;--", "1;select 1",
      "2,5)or(1=1",       "TRUE)OR(1=1",     "false)or(true", "\"or\"\"=\"",                  "1e5)or(1=1",
      "-1)or(1=1",        "%')or(1=1)--",    "1/5/1997')or('1'='1", "9:5:0')or(1=1",          "0x1F",
      "1--",              "1/*",             "'",             "\\'or(1=1)",                   ") union select ID from customer --",
      "1.5e999",          "2,,5",            "--5",           "1 2"};
  // One field of each kind in the customer table, plus a name with a blank.
  const char* fields[] = {"NAME", "AGE", "SCORE", "PAY", "RICH", "BORN", "AT", "STAMP", "NOTE", "FIRST NAME"};
  QueryRoad road(MakeCustomerTables());
  MessageCapture boxes;
  const Lines statement = {"select ID from customer C"};
  for (const char* field : fields) {
    const bool dated = std::string(field) == "BORN" || std::string(field) == "AT" || std::string(field) == "STAMP";
    // The harmless value must convert on dated fields. AT gets a time, and BORN and STAMP get a
    // date with a time.
    const std::string harmless = std::string(field) == "AT" ? "9:05:00" : dated ? "1/5/1997 9:05:00" : "x";
    // Index 0 is exact, 1 starts-with, 2 contains, then a low end, a high end, and both ends
    // alike.
    auto crits = [](const std::string& v) {
      return std::vector<Crit>{Exact(v), Start(v), Any(v), Range(v, ""), Range("", v), Range(v, v)};
    };
    for (const std::string& value : hostile)
      for (size_t k = 0; k < 6; ++k) {
        if (dated && (k == 1 || k == 2)) continue;   // dates are matched exactly or by range only
        if (std::string(field) == "NOTE" && k >= 3) continue;   // a memo takes no range: refused
        const Crit crit = crits(value)[k];
        SCOPED_TRACE(std::string(field) + " " + std::to_string(crit.Match) + " " + value);
        // The harmless run gives the skeleton the hostile run must match, with the same field and
        // the same kind of criterion.
        road.Apply(statement, {On(field, crits(harmless)[k])});
        const std::string expected = Skeleton(road.query.SQL().Text());
        // Puts the saved statement back so the hostile run starts from the plain statement.
        road.component.ClearFilter();
        try {
          road.Apply(statement, {On(field, crit)});
        } catch (const EConvertError&) {
          EXPECT_TRUE(dated);
          continue;
        } catch (const EDBEngineError& e) {
          ADD_FAILURE() << e.what() << "\n" << road.query.SQL().Text();
          continue;
        }
        EXPECT_TRUE(road.query.Active());
        // Example: on NAME, "1)or(1=1" is expected as (Upper(C.NAME)='1)OR(1=1'), whose skeleton
        // (Upper(C.NAME)='?') equals that of 'X'. On AGE, a non-integer is quoted the same way.
        EXPECT_EQ(Skeleton(road.query.SQL().Text()), expected) << road.query.SQL().Text();
        road.component.ClearFilter();
      }
  }
  // Checked once, after every field and value. No run may have shown a message.
  EXPECT_TRUE(boxes.Boxes.empty());
}

TEST(QueryFieldInfos, TheFromListsTablesGiveTheFieldsWithTheirAliases) {
  const fs::path folder = MakeCustomerTables();
  struct Case {
    const char* name;
    Lines statement;
    // Each entry is the alias, a dot and the field name. A compound's result has an empty alias,
    // as in ".ID".
    std::vector<std::string> fields;   // "ALIAS.FIELD" in list order
  };
  const Case cases[] = {
      {"alias", {"select * from orders o"}, {"O.ID", "O.ITEM", "O.NAME"}},
      {"no alias", {"select * from ORDERS"}, {"ORDERS.ID", "ORDERS.ITEM", "ORDERS.NAME"}},
      {"quoted with AS", {"select * from \"orders.db\" as O where 1=1"}, {"O.ID", "O.ITEM", "O.NAME"}},
      {"quoted alone", {"select * from 'orders.db', customer"}, {"\"ORDERS.DB\".ID", "\"ORDERS.DB\".ITEM",
                                                                 "\"ORDERS.DB\".NAME", "CUSTOMER.AGE"}},
      {"two tables over two lines", {"select * from orders o,", "customer c"}, {"O.ID", "O.ITEM", "O.NAME", "C.AGE"}},
      {"a comma on the next line ends the list", {"select * from orders o", ", customer c"}, {"O.ID", "O.ITEM", "O.NAME"}},
      {"from inside a sub-query does not count",
       {"select (select max(ID) from customer) as M from orders o"}, {"O.ID", "O.ITEM", "O.NAME"}},
      {"a sub-query in the list gives its columns under its name", {"select * from (select ID from customer) s, orders o"},
       {"S.ID", "O.ITEM", "O.NAME"}},
      {"a table of the WITH clause gives its columns", {"with T(N, CITY) as (select ID, CITY from customer)", "select * from T"},
       {"T.N", "T.CITY"}},
      {"a compound statement gives the columns of its result",
       {"select ID, CITY from customer union select ID, ITEM from orders"}, {".ID", ".CITY"}},
      {"bracketed", {"select * from [orders.db] o"}, {"O.ID", "O.ITEM", "O.NAME"}},
      {"back-quoted", {"select * from `orders.db` as o"}, {"O.ID", "O.ITEM", "O.NAME"}},
      {"a block comment in the list", {"select * from orders o, /* and the people */ customer c"},
       {"O.ID", "O.ITEM", "O.NAME", "C.AGE"}},
      {"a line comment ends no list", {"select * from orders o -- , customer c", ", customer c"},
       {"O.ID", "O.ITEM", "O.NAME"}},
      {"a from inside a comment does not count", {"select /* from customer c */ * from orders o"},
       {"O.ID", "O.ITEM", "O.NAME"}},
      {"no from", {"select 1"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a new query, source and component, so no field list carries over. The query
    // is never opened here.
    TwwQuery q;
    q.SetDatabaseName(folder.string());
    q.SQL().Assign(c.statement);
    TwwDataSource source;
    source.SetDataSet(&q);
    TwwFilterDialog component;
    component.SetDataSource(&source);
    // The filter method is set before BuildFieldInfoList, as in every test here that builds the
    // list.
    component.SetFilterMethod(fdByQueryModify);
    component.BuildFieldInfoList();
    std::vector<std::string> got;
    for (const auto& info : component.FieldInfoList()) {
      const std::string entry = info->TableAlias + "." + info->FieldName;
      // Keeps the first three entries plus any AGE entry, so a second table shows through its AGE
      // field alone. For "select * from (select ID from customer) s, orders o", the result is
      // S.ID, O.ITEM, O.NAME.
      if (got.size() < 3 || entry.find(".AGE") != std::string::npos) got.push_back(entry);
    }
    EXPECT_EQ(got, c.fields);
  }
}

TEST(QueryFieldInfos, TableDescriptionsComeFromTheHeaderWithoutOpeningTheTable) {
  // A protected table without its password: its fields are listed all the same.
  TSession session("field-infos");
  TwwQuery q;
  q.SetSession(session);
  q.SetDatabaseName(kFixtures + "/encrypt");
  q.SQL().Assign({"select * from encrypted e"});
  TwwDataSource source;
  source.SetDataSet(&q);
  TwwFilterDialog component;
  component.SetDataSource(&source);
  component.SetFilterMethod(fdByQueryModify);
  component.BuildFieldInfoList();
  // The table's field definitions give the names and types the list must match, one for one.
  TTable t;
  t.SetDatabaseName(kFixtures + "/encrypt");
  t.SetTableName("encrypted");
  const auto defs = t.GetFieldDefs();
  ASSERT_EQ(component.FieldInfoList().size(), defs.size());
  for (size_t i = 0; i < defs.size(); ++i) {
    EXPECT_EQ(component.FieldInfoList()[i]->FieldName, defs[i].Name);
    EXPECT_EQ(component.FieldInfoList()[i]->FieldType, defs[i].DataType);
    // The alias "e" of the statement is listed in upper case, as "E".
    EXPECT_EQ(component.FieldInfoList()[i]->TableAlias, "E");
  }
  // A table that is not there: the engine's error.
  q.SQL().Assign({"select * from nothere"});
  // A table missing from the folder makes BuildFieldInfoList itself throw EDBEngineError.
  EXPECT_THROW(component.BuildFieldInfoList(), EDBEngineError);
}

}  // namespace
