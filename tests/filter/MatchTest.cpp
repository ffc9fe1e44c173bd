// Record matching: every match type, ranges by field type, null, case,
// non-matching and memos; the prepared path is held against the plain reading
// and against the dataset's own record filter.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <functional>
#include <random>

#include "Cases.h"
#include "DBTables.h"
#include "FilterTestUtil.h"
#include "ParadoxWriter.h"

namespace fs = std::filesystem;

namespace {

// One row of the parameterized table: the single column's type, the criterion applied to it, the
// value stored in row 1 (Null stands for a null field) and whether the record should pass.
struct MatchCase {
  const char* name;
  TFieldType type;
  Crit crit;
  TMemDataSet::Value value;
  bool expect;
};

// The criteria builders leave Field empty and fill only the match type and the text; Range puts an
// empty Value first and then the low and high ends, and an empty end means no bound on that side,
// as the integer min and max cases show.
Crit Start(std::string v) { return {fdMatchStart, std::move(v)}; }
Crit Any(std::string v) { return {fdMatchAny, std::move(v)}; }
Crit Exact(std::string v) { return {fdMatchExact, std::move(v)}; }
Crit Range(std::string lo, std::string hi) { return {fdMatchRange, "", std::move(lo), std::move(hi)}; }
// Cs and Not take a copy and set one flag, so they nest around any builder, as in Not(Range("5",
// "")), where the range is still tested without inversion.
Crit Cs(Crit c) { c.CaseSensitive = true; return c; }
Crit Not(Crit c) { c.NonMatching = true; return c; }
Crit Of(TwwFilterMatchType m, std::string v) { return {m, std::move(v)}; }
// Null is used both as a MatchCase value and as a row cell, giving a field that holds no value at
// all.
const std::nullopt_t Null = std::nullopt;

// Each entry becomes its own test, named from its name. A worked case of the operator rule: "a and
// b or c" in and-mode splits only at "and", so the terms are "a" and "b or c". "xa b or cx" holds
// both and passes. "a b c" lacks "b or c" and fails. The boolean range cases order False below
// True and read a null as False. The smallint cases show ends beyond 16 bits are still accepted
// and compared.
const MatchCase kCases[] = {
    // Terms and modes
    {"or terms, start", ftString, Start("cats or dogs"), "Dogs barking", true},
    {"and terms, anywhere", ftString, Any("dog and cat"), "cat dog", true},
    {"and terms, one missing", ftString, Any("dog and cat"), "cat", false},
    {"blanks join words", ftString, Start("big   dog"), "Big dog here", true},
    {"quoted blanks kept", ftString, Start("\"big  dog\""), "Big dog here", false},
    {"quoted blanks kept, match", ftString, Start("\"big  dog\""), "big  dog x", true},
    {"first word never operator", ftString, Start("or cats"), "Or cats meow", true},
    {"first word never operator, plain", ftString, Start("or cats"), "cats", false},
    {"trailing or", ftString, Start("cats or"), "Cats", true},
    {"mode set by first operator", ftString, Any("a and b or c"), "xa b or cx", true},
    {"mode set by first operator, miss", ftString, Any("a and b or c"), "a b c", false},
    {"empty term fails", ftString, Start("cats and and dogs"), "cats dogs", false},
    {"empty quoted word ends text", ftString, Start("cat \"\" dog"), "catalog", true},
    {"empty term never occurs", ftString, Any(""), "abc", false},
    {"empty term equals empty value", ftString, Exact(""), Null, true},
    // Match types
    {"start", ftString, Start("dog"), "Doghouse", true},
    {"start, not at start", ftString, Start("dog"), "hotdog", false},
    {"anywhere", ftString, Any("dog"), "hotdog stand", true},
    {"exact", ftString, Exact("dog"), "DOG", true},
    {"exact, longer", ftString, Exact("dog"), "dogs", false},
    {"end", ftString, Of(fdMatchEnd, "dog"), "hotdog", true},
    {"end, earlier occurrence", ftString, Of(fdMatchEnd, "dog"), "dog hotdog", false},
    {"none makes no test", ftString, Of(fdMatchNone, "x"), "y", true},
    // Case and non-matching
    {"case sensitive, same", ftString, Cs(Start("dog")), "dog", true},
    {"case sensitive, other", ftString, Cs(Start("dog")), "Dog", false},
    {"non-matching", ftString, Not(Any("dog")), "hotdog", false},
    {"non-matching, other", ftString, Not(Any("dog")), "cat", true},
    // Null word
    {"null word, null", ftString, Exact("null"), Null, true},
    {"null word, value", ftString, Exact("null"), "x", false},
    {"null word, non-matching", ftString, Not(Exact("null")), "x", true},
    {"null word, non-matching null", ftString, Not(Exact("null")), Null, false},
    {"null word in capitals, case sensitive", ftString, Cs(Exact("NULL")), Null, true},
    {"null word mixed case", ftString, Start("Null"), Null, true},
    {"or null, empty", ftString, Start("cats or null"), Null, true},
    {"or null, value", ftString, Start("cats or null"), "Catsup", true},
    {"or null, other", ftString, Start("cats or null"), "dogs", false},
    // Booleans and numbers as text
    {"boolean true", ftBoolean, Exact("true"), "True", true},
    {"boolean false", ftBoolean, Exact("true"), "False", false},
    {"boolean start", ftBoolean, Start("fa"), "False", true},
    {"integer exact", ftInteger, Exact("12"), "12", true},
    {"integer start", ftSmallint, Start("1"), "123", true},
    {"float exact", ftFloat, Exact("2.5"), "2.5", true},
    {"date exact", ftDate, Exact("12/25/1995"), "12/25/1995", true},
    {"date start", ftDate, Start("12/"), "12/25/1995", true},
    {"null date, null word", ftDate, Exact("null"), Null, true},
    {"null date, term", ftDate, Start("1"), Null, false},
    {"null time, null word", ftTime, Exact("null"), Null, true},
    {"null date-time, null word", ftDateTime, Exact("null"), Null, true},
    {"date-time text", ftDateTime, Exact("1/2/2000 10:30:00"), "1/2/2000 10:30:00", true},
    {"date-time at midnight has no time", ftDateTime, Exact("1/2/2000"), "1/2/2000", true},
    {"time text", ftTime, Exact("9:05:00"), "9:05:00", true},
    // Ranges
    {"integer min, equal", ftInteger, Range("5", ""), "5", true},
    {"integer min, below", ftInteger, Range("5", ""), "4", false},
    {"integer min, null reads 0", ftInteger, Range("5", ""), Null, false},
    {"integer max, above", ftInteger, Range("", "10"), "11", false},
    {"integer both", ftInteger, Range("5", "10"), "7", true},
    {"range not inverted", ftInteger, Not(Range("5", "")), "7", true},
    {"smallint negative", ftSmallint, Range("-5", "5"), "-3", true},
    {"word", ftWord, Range("100", ""), "65000", true},
    {"autoinc", ftAutoInc, Range("", "3"), "4", false},
    {"float both", ftFloat, Range("1.5", "2.5"), "2", true},
    {"float above", ftFloat, Range("1.5", "2.5"), "3", false},
    {"currency below", ftCurrency, Range("10", ""), "9.99", false},
    {"date min", ftDate, Range("1/1/1996", ""), "12/25/1995", false},
    {"date max", ftDate, Range("", "1/1/1996"), "12/25/1995", true},
    {"time inside", ftTime, Range("9:00:00", "17:00:00"), "13:45:00", true},
    {"time after", ftTime, Range("9:00:00", "17:00:00"), "18:00:00", false},
    {"date-time min", ftDateTime, Range("1/1/2000 10:00:00", ""), "1/1/2000 11:00:00", true},
    {"date-time before", ftDateTime, Range("1/1/2000 10:00:00", ""), "1/1/2000 9:00:00", false},
    {"string range ignores case setting", ftString, Range("A", "Z"), "b", false},
    {"string range inside", ftString, Range("A", "Z"), "B", true},
    {"string min, null", ftString, Range("M", ""), Null, false},
    {"boolean range, false below true", ftBoolean, Range("True", "True"), "False", false},
    {"boolean range, true", ftBoolean, Range("True", "True"), "True", true},
    {"boolean min, any case", ftBoolean, Range("tRUE", ""), "True", true},
    {"boolean max false, true above", ftBoolean, Range("", "FALSE"), "True", false},
    {"boolean max false, false", ftBoolean, Range("", "false"), "False", true},
    {"boolean null reads false", ftBoolean, Range("", "False"), Null, true},
    {"boolean min true, null", ftBoolean, Range("True", ""), Null, false},
    {"boolean from false to true", ftBoolean, Range("False", "True"), "True", true},
    // Ends past the field's own type convert and compare
    {"smallint max past its type", ftSmallint, Range("", "99999"), "32767", true},
    {"smallint min past its type", ftSmallint, Range("99999", ""), "32767", false},
    {"smallint min below its type", ftSmallint, Range("-40000", ""), "-32768", true},
    {"word min below 0", ftWord, Range("-1", ""), "0", true},
    {"word max below 0", ftWord, Range("", "-1"), "0", false},
    {"integer max, last 32-bit value", ftInteger, Range("", "2147483647"), "2147483647", true},
    {"integer min, first 32-bit value", ftInteger, Range("-2147483648", ""), "-2147483648", true},
    // Memos
    {"memo start", ftMemo, Start("hello"), "Hello world", true},
    {"memo anywhere", ftMemo, Any("world"), "Hello world", true},
    {"memo exact", ftMemo, Exact("hello world"), "Hello World", true},
    {"memo exact, empty term", ftMemo, Exact(""), Null, false},
    {"memo null word, empty", ftMemo, Exact("null"), Null, true},
    {"memo null word, text", ftMemo, Exact("null"), "x", false},
    {"memo range passes", ftMemo, Range("a", "b"), "zzz", true},
    {"memo end makes no test", ftMemo, Of(fdMatchEnd, "q"), "abc", true},
    {"memo case sensitive", ftMemo, Cs(Any("World")), "hello world", false},
};

// Fixture for the kCases table; GetParam yields one MatchCase per test instance.
class RecordMatch : public ::testing::TestWithParam<MatchCase> {};

INSTANTIATE_TEST_SUITE_P(Cases, RecordMatch, ::testing::ValuesIn(kCases), testsupport::ByCaseName());

// Each case is checked three ways: the plain reference reading, the prepared criteria, and the
// dataset's record filter installed by TwwFilterDialog. All three must agree with c.expect.
TEST_P(RecordMatch, AgreesOnBothPathsAndTheRecordFilter) {
  const MatchCase& c = GetParam();
  TwwFieldOperators ops;
  // The width of 240 applies to the string and memo cases; the other types take the column type's
  // own storage.
  TMemDataSet ds({{"F", c.type, 240}});
  ds.AddRow({c.value});
  ds.Open();
  // Row numbers passed to MatchBoth count from 1. PreparedOk is asserted first because a refused
  // preparation leaves Prepared meaningless.
  BothPaths r = MatchBoth(ds, 1, {c.crit}, ops);
  ASSERT_TRUE(r.PreparedOk) << r.Error;
  EXPECT_EQ(r.Reference, c.expect) << "reference";
  EXPECT_EQ(r.Prepared, c.expect) << "prepared";

  // Installed as the dataset's record filter.
  TDataSource src;
  src.SetDataSet(&ds);
  TwwFilterDialog comp;
  comp.SetDataSource(&src);
  comp.SetCriteria(MakeCriteria({c.crit}));
  // Filter options are enabled before InstallFilter, the same order every test in this file uses.
  ds.SetOnFilterOptions(ofoEnabled);
  comp.InstallFilter();
  // With the filter installed, RecordCount counts only the passing rows, so the one-row dataset
  // shows 1 or 0.
  EXPECT_EQ(ds.RecordCount(), c.expect ? 1 : 0) << "record filter";
}

// Value is a std::string rather than a Value, so the tables below can hold embedded 00 bytes
// written with the s literal suffix. In the string-field tables an empty string is the null case,
// as the "against null" case names show.
struct ValueCase {
  const char* name;
  Crit crit;
  std::string value;
  bool expect;
};

// Each case's value as the one record of a dataset with the one column given.
template <size_t N>
void ExpectOnBothPaths(const TMemDataSet::Column& column, const ValueCase (&cases)[N]) {
  // A fresh one-row dataset is built per case, so row 1 is always the case's own value and no
  // earlier case can affect it.
  TwwFieldOperators ops;
  for (const ValueCase& c : cases) {
    TMemDataSet ds({column});
    ds.AddRow({c.value});
    ds.Open();
    BothPaths r = MatchBoth(ds, 1, {c.crit}, ops);
    // A case that fails to prepare is recorded with ADD_FAILURE and skipped, and the loop goes on,
    // so one bad case does not hide the results of the rest.
    if (!r.PreparedOk) {
      ADD_FAILURE() << c.name << ": not prepared";
      continue;
    }
    EXPECT_EQ(r.Prepared, c.expect) << c.name;
    EXPECT_EQ(r.Reference, c.expect) << c.name;
  }
}

// Long values: nothing is cut to a staging buffer's size.
TEST(RecordMatching, LongMemosAndTermsAreMatchedWhole) {
  // The memo is 40000 bytes with "needle" placed at offset 35000, beyond 32766, so a reading
  // limited to the first 32766 bytes would miss it.
  std::string memo(40000, 'x');
  memo.replace(35000, 6, "needle");
  // The value holds 255 'a' then 45 'b'. A term cut to 255 bytes would be found in it, so the
  // expected false shows the whole 300-byte term is compared. Prefixing "z" to the full term gives
  // the passing counterpart.
  std::string longTerm(300, 'a');
  std::string longTermValue = std::string(255, 'a') + std::string(45, 'b');
  // The 32766-byte prefix as an exact term must fail against the longer memo. The whole memo,
  // quoted, must pass.
  const ValueCase cases[] = {
      {"term past 32766 bytes", Any("needle"), memo, true},
      {"exact against a memo longer than 32766", Exact(memo.substr(0, 32766)), memo, false},
      {"exact whole long memo", Exact("\"" + memo + "\""), memo, true},
      {"term longer than 255 is not cut", Any(longTerm), longTermValue, false},
      {"long term present", Any(longTerm), "z" + longTerm, true},
  };
  ExpectOnBothPaths({"F", ftMemo}, cases);
}

// A string that fills its field has no 00 byte after it: matches from the
// start and exact ones must stop at the field's width.
TEST(RecordMatching, StringsFillingTheirFieldMatchUpToItsWidth) {
  // The field is 5 wide, so "abcde" fills it with no 00 byte after it. Exact and start matches
  // must stop at byte 5 and must not run into the next bytes.
  const ValueCase cases[] = {
      {"exact, whole width", Exact("ABCDE"), "abcde", true},
      {"exact, shorter term", Exact("abcd"), "abcde", false},
      {"exact, shorter value", Exact("abcd"), "abcd", true},
      {"exact, longer term", Exact("abcdef"), "abcde", false},
      {"start, whole width", Start("abcde"), "abcde", true},
      {"start, longer term", Start("abcdef"), "abcde", false},
      {"start, term past a short value", Start("abcd"), "abc", false},
      {"exact, empty term against text", Exact("\"\""), "abc", false},
      {"exact, empty term against null", Exact("\"\""), "", true},
  };
  // The column is given an explicit width of 5 so that the five-letter values fill it.
  ExpectOnBothPaths({"F", ftString, 5}, cases);
}

// A string ends at its first 00 byte, whatever the stored width holds after
// it; searches anywhere scan the width sixteen places at a time, so the cases
// put the term at the start, the middle and the very end of a 40-byte field.
TEST(RecordMatching, AStringEndsAtItsFirstZeroByte) {
  using namespace std::string_literals;
  // 33 'x' plus the 7 bytes of "whistle" make exactly 40, so the term occupies the field's last
  // bytes and no 00 follows it.
  const std::string filled = std::string(33, 'x') + "whistle";   // the whole width
  // "dog\0whistle"s keeps the 00 byte inside the std::string, so the stored value ends after "dog"
  // while "whistle" still sits in the field's width. The "far after the end" value is 20 'y', a
  // 00, 16 'z' and "owl", 40 bytes in all, which puts "owl" in a later 16-byte block past the end.
  const ValueCase cases[] = {
      {"anywhere, after the end", Any("whistle"), "dog\0whistle"s, false},
      {"anywhere, across the end", Any("dogwh"), "dog\0whistle"s, false},
      {"anywhere, before the end", Any("dog"), "dog\0whistle"s, true},
      {"case-sensitive anywhere, after the end", Cs(Any("whistle")), "dog\0whistle"s, false},
      {"anywhere, far after the end", Any("owl"), std::string(20, 'y') + "\0"s + std::string(16, 'z') + "owl", false},
      {"start, after the end", Start("dogwh"), "dog\0whistle"s, false},
      {"exact, bytes after the end", Exact("dog"), "dog\0whistle"s, true},
      {"anywhere, at the start", Any("WHISTLE"), "whistle" + std::string(33, 'x'), true},
      {"anywhere, in the middle", Any("whistle"), std::string(20, 'x') + "Whistle", true},
      {"anywhere, at the very end", Any("whistle"), filled, true},
      {"case-sensitive anywhere, at the very end", Cs(Any("whistle")), filled, true},
      {"case-sensitive anywhere, other case", Cs(Any("Whistle")), filled, false},
      {"anywhere, one byte cut at the end", Any("whistles"), filled, false},
  };
  // All cases share one 40-byte string column, which is wider than two 16-byte blocks.
  ExpectOnBothPaths({"F", ftString, 40}, cases);
}

// Start and exact matches compare sixteen bytes at a time: a difference in
// any byte of a longer term counts, and case is folded in every block.
TEST(RecordMatching, TermsLongerThanSixteenBytesCompareInEveryByte) {
  // The last four signs sit next to the letters in ASCII: '@' just below 'A', '[' just above 'Z',
  // '`' just below 'a', '{' just above 'z'. A fold that only flipped bit 0x20 would equate '@'
  // with '`' and '[' with '{'.
  const std::string value = "Abcdefghijklmnopqrstuvwxyz@[`{";   // 30 bytes of a 40-byte field
  // "signs are not folded" swaps "@[" and "`{" at the end of an otherwise matching term. The value
  // ends "@[`{" and the term ends "`{@[", so a careless fold would accept it, while the expected
  // result is false.
  const ValueCase cases[] = {
      {"start, whole value", Start("abcdefghijklmnopqrstuvwxyz@[`{"), value, true},
      {"start, seventeenth byte differs", Start("ABCDEFGHIJKLMNOPX"), value, false},
      {"start, last byte differs", Start("abcdefghijklmnopqrstuvwxyz@[`}"), value, false},
      {"exact, whole value", Exact("ABCDEFGHIJKLMNOPQRSTUVWXYZ@[`{"), value, true},
      {"exact, one byte short", Exact("ABCDEFGHIJKLMNOPQRSTUVWXYZ@[`"), value, false},
      {"case-sensitive start, case differs past sixteen", Cs(Start("Abcdefghijklmnopqrstuvwxyz@[`{")), value, true},
      {"case-sensitive start, other case", Cs(Start("AbcdefghijklmnopQ")), value, false},
      {"signs are not folded", Start("abcdefghijklmnopqrstuvwxyz`{@["), value, false},
      {"signs are not folded, other way", Start("abcdefghijklmnopqrstuvwxyz@["), "abcdefghijklmnopqrstuvwxyz`{", false},
  };
  // The column is wider than the 30-byte value, so a 00 byte ends the value.
  ExpectOnBothPaths({"F", ftString, 40}, cases);
}

// String ranges compare the stored bytes up to the value's end, as unsigned
// bytes, a shorter value below a longer one it begins.
TEST(RecordMatching, StringRangesCompareUpToTheValuesEnd) {
  using namespace std::string_literals;
  // Worked example: with min "ab\x01" and stored "ab\0zz", the value ends after "ab". That makes
  // it a shorter prefix of the min and so below it. For "high byte above a letter", byte 0xE9
  // compared unsigned lies above 'z' (0x7A), so the value exceeds the max "z".
  const ValueCase cases[] = {
      {"equal to the min", Range("abc", ""), "abc", true},
      {"a prefix of the min", Range("abc", ""), "ab", false},
      {"the min a prefix of it", Range("abc", ""), "abcd", true},
      {"equal to the max", Range("", "abc"), "abc", true},
      {"the max a prefix of it", Range("", "abc"), "abcd", false},
      {"a prefix of the max", Range("", "abc"), "ab", true},
      {"filling the width, equal to the max", Range("", "abcde"), "abcde", true},
      {"filling the width, the max longer", Range("", "abcdef"), "abcde", true},
      {"filling the width, the min longer", Range("abcdef", ""), "abcde", false},
      {"bytes after the end", Range("", "ab"), "ab\0zz"s, true},
      {"bytes after the end, min", Range("ab\x01", ""), "ab\0zz"s, false},
      {"high byte above a letter", Range("", "z"), "\xE9t\xE9", false},
      {"null below any min", Range("a", ""), "", false},
      {"null within a range with no min", Range("", "a"), "", true},
  };
  // The column is 5 wide, so "abcde" fills the field and "abcdef" ends are longer than any stored
  // value.
  ExpectOnBothPaths({"F", ftString, 5}, cases);
}

// The row holds "dog" and 5. The start criterion on A passes alone. Adding a min of 6 on B fails,
// because 5 is below it, so the pair fails. An empty criteria list passes the row.
TEST(RecordMatching, CriteriaAreAndedAndEmptyListAcceptsAll) {
  TwwFieldOperators ops;
  TMemDataSet ds({{"A", ftString, 20}, {"B", ftInteger}});
  ds.AddRow({"dog", "5"});
  ds.Open();
  Crit a = Start("do");
  a.Field = "A";
  Crit b = Range("6", "");
  b.Field = "b";   // field names are found without regard to case
  EXPECT_TRUE(MatchBoth(ds, 1, {a}, ops).Prepared);
  BothPaths both = MatchBoth(ds, 1, {a, b}, ops);
  EXPECT_FALSE(both.Prepared);
  EXPECT_FALSE(both.Reference);
  EXPECT_TRUE(MatchBoth(ds, 1, {}, ops).Prepared);
}

// Unusable criteria are refused when prepared, with one clear message.
TEST(RecordMatching, PrepareRefusesMissingFieldsAndRangeEndsThatDoNotConvert) {
  // Each refusal must produce exactly the given message. The ends chosen lie one step past the
  // 32-bit integer range. Since the smallint cases above accept 99999, integer ends are checked
  // against 32 bits rather than against the field's own type.
  TwwFieldOperators ops;
  struct Case {
    TFieldType type;
    Crit crit;
    const char* error;
  } cases[] = {
      {ftInteger, Range("", "2147483648"), "'2147483648' is not a valid integer value"},
      {ftSmallint, Range("-2147483649", ""), "'-2147483649' is not a valid integer value"},
      {ftWord, Range("", "99999999999999999999"), "'99999999999999999999' is not a valid integer value"},
      {ftBoolean, Range("maybe", ""), "'maybe' is not a valid boolean value"},
      {ftBoolean, Range("", "1"), "'1' is not a valid boolean value"},
      {ftBoolean, Range("True", "Truex"), "'Truex' is not a valid boolean value"},
      {ftInteger, Range("abc", ""), "'abc' is not a valid integer value"},
      {ftFloat, Range("1..2", ""), "'1..2' is not a valid floating point value"},
      {ftDate, Range("13/45/2000", ""), "'13/45/2000' is not a valid date value"},
  };
  // Each refusal gets its own one-column dataset with a single null row. Prepare runs inside
  // InspectRow(1, ...) with a reader bound to that dataset.
  for (const Case& c : cases) {
    TMemDataSet ds({{"F", c.type}});
    ds.AddRow({Null});
    ds.Open();
    BothPaths r;
    ds.InspectRow(1, [&] {
      TwwDataSetReader reader;
      reader.Bind(ds);
      TwwFieldInfoList list = MakeCriteria({c.crit});
      TwwPreparedCriteria p;
      r.PreparedOk = p.Prepare(list, ops, reader, r.Error);
    });
    EXPECT_FALSE(r.PreparedOk) << c.error;
    EXPECT_EQ(r.Error, c.error);
  }
  // The missing-field refusal needs no rows: the dataset is opened empty and Prepare fails on the
  // field lookup alone.
  TMemDataSet ds({{"F", ftString, 10}});
  ds.Open();
  TwwDataSetReader reader;
  reader.Bind(ds);
  Crit missing = Start("x");
  missing.Field = "NOPE";
  TwwFieldInfoList list = MakeCriteria({missing});
  TwwPreparedCriteria p;
  std::string error;
  EXPECT_FALSE(p.Prepare(list, ops, reader, error));
  EXPECT_EQ(error, "Field 'NOPE' not found");
}

// TEST_FIXTURES_DIR is joined to the folder path by string literal concatenation, and the table
// name is taken as given.
void OpenFieldsTable(TwwTable& table, const char* name) {
  table.SetDatabaseName(TEST_FIXTURES_DIR "/paradox/fields");
  table.SetTableName(name);
  table.Open();
}

// Ranges on Boolean and BCD fields of genuine tables compare values: False
// before True, BCD as numbers; a null reads as False or 0.
TEST(RecordMatching, BooleanAndBcdRangesCompareValuesOnGenuineTables) {
  // One range criterion on a fixture table, with the records it must accept. Worked cases: on
  // bcd.db A, "1.2300" to "1.23" accepts row 1 because 1.2300 and 1.23 are equal as numbers. On B,
  // "-1" to "0" accepts rows 2 and 3 because the null in row 3 reads as 0.
  struct Case {
    const char* table;   // in the fixtures' fields folder
    const char* field;
    const char* min;
    const char* max;
    std::vector<int> rows;   // the records accepted, counted from 1
  } cases[] = {
      // BOOL: True, False, True, True
      {"logical.db", "BOOL", "True", "True", {1, 3, 4}},
      {"logical.db", "BOOL", "", "false", {2}},
      {"logical.db", "BOOL", "false", "TRUE", {1, 2, 3, 4}},
      {"logical.db", "BOOL", "True", "False", {}},
      {"logical.db", "BOOL", "tRuE", "", {1, 3, 4}},
      // A: 1.23, -1.23, 0.00; B: 1, -1, null; C: about 0.123, -0.123, 0.9999
      {"bcd.db", "A", "0", "", {1, 3}},
      {"bcd.db", "A", "", "-1.23", {2}},
      {"bcd.db", "A", "1.2300", "1.23", {1}},
      {"bcd.db", "A", "1.24", "", {}},
      {"bcd.db", "B", "-1", "0", {2, 3}},
      {"bcd.db", "B", "0.5", "", {1}},
      {"bcd.db", "C", "0.12", "", {1, 3}},
      {"bcd.db", "C", "", "-0.1", {2}},
      {"bcd.db", "C", "0.5", "1", {3}},
  };
  TwwFieldOperators ops;
  for (const Case& c : cases) {
    // The trace names the table, field and range ends on every failure inside this iteration.
    SCOPED_TRACE(std::string(c.table) + " " + c.field + " from '" + c.min + "' to '" + c.max + "'");
    TwwTable table;
    OpenFieldsTable(table, c.table);
    Crit crit = Range(c.min, c.max);
    crit.Field = c.field;
    std::vector<int> reference, prepared;
    // This per-row loop runs before any filter is installed, so RecordCount here is the full,
    // unfiltered count.
    for (int row = 1; row <= table.RecordCount(); ++row) {
      BothPaths r = MatchBoth(table, row, {crit}, ops);
      ASSERT_TRUE(r.PreparedOk) << r.Error;
      if (r.Reference) reference.push_back(row);
      if (r.Prepared) prepared.push_back(row);
    }
    EXPECT_EQ(reference, c.rows) << "reference";
    EXPECT_EQ(prepared, c.rows) << "prepared";

    // The record filter is installed only after the row loop, because installing it shrinks
    // RecordCount. The filtered count must then equal the number of rows in the case.
    TDataSource src;
    src.SetDataSet(&table);
    TwwFilterDialog comp;
    comp.SetDataSource(&src);
    comp.SetCriteria(MakeCriteria({crit}));
    table.SetOnFilterOptions(ofoEnabled);
    comp.InstallFilter();
    EXPECT_EQ(table.RecordCount(), int(c.rows.size())) << "record filter";
  }

  // Ends that do not convert are refused as for the other types.
  struct Refusal {
    // The refusal cases use a genuine table. Besides failing Prepare, each must make the reference
    // reading throw EConvertError.
    const char* table;
    const char* field;
    const char* min;
    const char* max;
    const char* error;
  } refusals[] = {
      {"logical.db", "BOOL", "yes", "", "'yes' is not a valid boolean value"},
      {"logical.db", "BOOL", "", "0", "'0' is not a valid boolean value"},
      {"bcd.db", "A", "1..2", "", "'1..2' is not a valid floating point value"},
      {"bcd.db", "C", "", "0.5x", "'0.5x' is not a valid floating point value"},
  };
  // Prepare can write into the list, since it fills FieldName as the display-label test shows. The
  // list is therefore rebuilt before the reference reading on row 1.
  for (const Refusal& c : refusals) {
    SCOPED_TRACE(c.error);
    TwwTable table;
    OpenFieldsTable(table, c.table);
    Crit crit = Range(c.min, c.max);
    crit.Field = c.field;
    TwwFieldInfoList list = MakeCriteria({crit});
    TwwDataSetReader reader;
    reader.Bind(table);
    TwwPreparedCriteria p;
    std::string error;
    EXPECT_FALSE(p.Prepare(list, ops, reader, error));
    EXPECT_EQ(error, c.error);
    list = MakeCriteria({crit});
    table.InspectRow(1, [&] { EXPECT_THROW(MatchRecordReference(list, ops, reader), EConvertError); });
  }
}

// The column's label is "Key~Words" while the criterion carries "Key Words" with an empty
// FieldName. Prepare still finds the column and writes its name "KW" back into the criterion.
TEST(RecordMatching, EmptyFieldNameIsFoundFromTheDisplayLabel) {
  TwwFieldOperators ops;
  TMemDataSet ds({{"KW", ftString, 20, "Key~Words"}});
  ds.AddRow({"dog"});
  ds.Open();
  TwwDataSetReader reader;
  reader.Bind(ds);
  TwwFieldInfoList list = MakeCriteria({Start("d")});
  list[0]->FieldName.clear();
  list[0]->DisplayLabel = "Key Words";
  TwwPreparedCriteria p;
  std::string error;
  ASSERT_TRUE(p.Prepare(list, ops, reader, error)) << error;
  EXPECT_EQ(list[0]->FieldName, "KW");
}

// Random criteria and values over a small alphabet rich in blanks, quotes,
// operator letters and case: the prepared path equals the plain reading.
TEST(RecordMatching, PreparedPathEqualsPlainReadingOnRandomInputs) {
  // The fixed seed repeats the same sequence on each run. The alphabet holds a blank, a quote, the
  // letters of "or", "and" and "null" in both cases, and '|' and 'u', which rounds 1 and 2 make
  // operator characters.
  std::mt19937 rng(12345);
  const std::string alphabet = "aAbB oOrRnNdD\"|lLuU";
  auto randomText = [&](int maxLen) {
    std::string s;
    // Lengths run from 0 to maxLen inclusive.
    int n = int(rng() % unsigned(maxLen + 1));
    for (int i = 0; i < n; ++i) s += alphabet[rng() % alphabet.size()];
    return s;
  };
  // These five types are drawn by rng() % 5, so the array's order and size must stay matched to
  // that modulus.
  const TwwFilterMatchType types[] = {fdMatchStart, fdMatchAny, fdMatchExact, fdMatchEnd, fdMatchNone};
  // Both a 40-wide string field and a memo field receive the same kind of random values.
  for (TFieldType ft : {ftString, ftMemo}) {
    TMemDataSet ds({{"F", ft, 40}});
    std::vector<std::string> values;
    for (int i = 0; i < 200; ++i) {
      // Odd rows get values of at most 12 bytes and even rows values of up to 40, so both short
      // and full-width values are covered.
      values.push_back(randomText(i % 2 ? 12 : 40));   // long ones take the vector scan
      while (!values.back().empty() && values.back().back() == '\0') values.back().pop_back();
      ds.AddRow({values.back()});
    }
    ds.Open();
    // There are three operator settings: the defaults, '|' as the or-character, and 'u' as the
    // and-character. A new TwwFieldOperators is made each round, so the settings never carry over.
    for (int round = 0; round < 3; ++round) {
      TwwFieldOperators ops;
      {
        // The setters run while a MessageCapture is alive, and it ends with this block, before any
        // matching starts.
        MessageCapture quiet;
        if (round == 1) ops.SetOrChar("|");
        if (round == 2) ops.SetAndChar("u");
      }
      // Each round draws 3000 criteria of up to 14 bytes. Case-sensitivity is set on about half
      // and non-matching on about one in four. Each criterion is tested against a random row from
      // 1 to 200.
      for (int i = 0; i < 3000; ++i) {
        Crit c{types[rng() % 5], randomText(14)};
        c.CaseSensitive = rng() % 2;
        c.NonMatching = rng() % 4 == 0;
        int row = int(rng() % 200) + 1;
        BothPaths r = MatchBoth(ds, row, {c}, ops);
        ASSERT_TRUE(r.PreparedOk);
        // The test stops at the first disagreement and prints the criterion, its flags, the stored
        // value and the field type.
        ASSERT_EQ(r.Prepared, r.Reference)
            << "criterion [" << c.Value << "] type " << int(c.Match) << " cs " << c.CaseSensitive
            << " value [" << values[size_t(row - 1)] << "] field " << int(ft);
      }
    }
  }
}

// A dataset whose records are made readable a part at a time, as a protected
// table's are in a re-read: the bytes no read asked for hold a decoy (the
// word the criteria look for, with no 00 byte), and it notes how far into
// each record the reads reached.
class TPartsDataSet : public TMemDataSet {
public:
  using TMemDataSet::TMemDataSet;
  // Per record (physical order), one past the last byte any read made readable.
  mutable std::vector<size_t> Reach;

protected:
  // Returns a default TRecordAddressing, and ScansInParts reports true, so records are read
  // through the ScanRecord and Reveal overrides below.
  TRecordAddressing RecordAddressing() const override { return {}; }
  bool ScansInParts() const override { return true; }
  // The decoy buffer spans up to the end of the last field's storage. It is filled with kDecoy
  // repeated: sizeof counts the terminator, so the period is 10 bytes and byte i holds kDecoy[i %
  // 10]. The real record is only remembered here and is copied in later by the Reveal calls.
  const uint8_t* ScanRecord(uint32_t index) const override {
    const TFieldStorage& last = Fields(FieldCount() - 1).Storage();
    scan_.resize(size_t(last.offset) + last.width);
    static const char kDecoy[] = "e whistle ";
    for (size_t i = 0; i < scan_.size(); ++i) scan_[i] = uint8_t(kDecoy[i % (sizeof kDecoy - 1)]);
    real_ = PhysicalRecord(index);
    index_ = index;
    // Reach grows with zeros and never shrinks or resets here, so the test reassigns it before
    // each criterion.
    if (Reach.size() <= index) Reach.resize(index + 1, 0);
    return scan_.data();
  }
  // The width is clamped so the copy stays inside the buffer. For example, with a 56-byte buffer,
  // offset 50 and width 10 give 6 bytes, and an offset at or past 56 gives 0. Reach keeps the
  // furthest end revealed for the current record.
  void RevealRecordBytes(uint32_t offset, uint32_t width) const override {
    width = std::min<uint32_t>(width, uint32_t(scan_.size()) - std::min<uint32_t>(offset, uint32_t(scan_.size())));
    std::memcpy(scan_.data() + offset, real_ + offset, width);
    Reach[index_] = std::max(Reach[index_], size_t(offset) + width);
  }
  // Finds the first 00 byte within the width, reveals the text plus that 00, capped at the width,
  // and returns the text length. For "dog\0whistle" in 40 bytes, n is 3 and 4 bytes are revealed.
  // With no 00, n is the width.
  size_t RevealRecordText(uint32_t offset, uint32_t width) const override {
    const void* nul = std::memchr(real_ + offset, 0, width);
    const size_t n = nul ? size_t(static_cast<const uint8_t*>(nul) - (real_ + offset)) : width;
    RevealRecordBytes(offset, uint32_t(std::min<size_t>(n + 1, width)));   // with its 00
    return n;
  }

private:
  // The fields are mutable because the overrides are const. real_ and index_ refer to the record
  // last passed to ScanRecord, so the Reveal calls apply to it and must come after that
  // ScanRecord.
  mutable std::vector<uint8_t> scan_;
  mutable const uint8_t* real_ = nullptr;
  mutable uint32_t index_ = 0;
};

// The record filter reads a string field of a record read in parts only up to
// its value's end (its 00 byte, or the field's width), and keeps the rows the
// same records read whole give, whatever lies past that end.
TEST(RecordMatching, StringsOfRecordsReadInPartsAreReadOnlyToTheirEnd) {
  // The field is 40 wide. The values are built around the 7-byte "whistle" so that some end just
  // short of the width and some fill it.
  constexpr int kWidth = 40;
  const std::vector<std::string> values = {
      "",
      "w",
      "whistl",                                   // the decoy after it would complete the word
      "whistle",
      "a dog and a whistle",
      std::string(kWidth - 7 - 1, 'x') + "whistle",   // one byte short of the width
      std::string(kWidth - 7, 'y') + "whistle",       // the whole width, no 00
      std::string(kWidth, 'z'),
      "caf\xE9 \xC9T\xC9 whistle",                    // code page 1252
      "\xE9t\xE9",
      "DOG",
  };
  // Every row gets N = "1" and G = "tail", so rows are told apart by RecNo and not by N.
  auto open = [&](TMemDataSet& ds) {
    for (const std::string& v : values) ds.AddRow({"1", v, "tail"});
    ds.Open();
  };
  // The two datasets share columns and rows. Only the parts dataset hides unread bytes behind the
  // decoy.
  TMemDataSet whole({{"N", ftInteger}, {"F", ftString, kWidth}, {"G", ftString, 8}});
  TPartsDataSet parts({{"N", ftInteger}, {"F", ftString, kWidth}, {"G", ftString, 8}});
  open(whole);
  open(parts);
  // The criteria mix match types, case, non-matching, and-terms and or-terms, bytes in code page
  // 1252, and string ranges, so every kind of reading of F is exercised.
  const Crit cases[] = {
      Any("whistle"),
      Cs(Any("whistle")),
      Start("whistl"),
      Exact("whistle"),
      Exact("whistl"),
      Of(fdMatchEnd, "whistle"),
      Any("dog or whistle"),
      Any("dog and whistle"),
      Not(Any("whistle")),
      Any("\xC9T\xC9"),
      Cs(Start("\xE9t\xE9")),
      Range("w", "whistle"),
      Range("", "whistl"),
      Range("x", ""),
      Exact(""),
  };
  for (const Crit& c : cases) {
    Crit crit = c;
    crit.Field = "F";
    SCOPED_TRACE("criterion [" + crit.Value + "] min [" + crit.Min + "] max [" + crit.Max + "] type " +
                 std::to_string(int(crit.Match)));
    // kept[0] comes from the whole dataset and kept[1] from the parts one, each listing RecNo of
    // the kept rows. Reach is cleared beforehand so it reflects only this criterion.
    std::vector<int> kept[2];
    parts.Reach.assign(values.size(), 0);
    for (int n = 0; n < 2; ++n)
      kept[n] = RowsKeptBy(n == 0 ? whole : parts, {crit}, [](TDataSet& ds) { return ds.RecNo(); });
    EXPECT_EQ(kept[1], kept[0]);
    // start is the storage offset of F, the second column, within the record.
    const size_t start = parts.Fields(1).Storage().offset;
    for (size_t r = 0; r < values.size(); ++r) {
      // The allowed end is the value plus its 00, or the whole width if the value fills it.
      // "whistle" gives start + 8, 33 'y' plus "whistle" gives start + 40, and "" gives start + 1.
      const size_t end = start + std::min<size_t>(values[r].size() + 1, kWidth);
      EXPECT_LE(parts.Reach[r], end) << "record " << r + 1 << " [" << values[r] << "]";
    }
  }
}

// A table whose texts end at the cipher's 256-byte chunk edges: the custom
// filter keeps, on the protected table, the rows it keeps on the same table in
// plain, and those an independent reading of the texts picks.
TEST(RecordMatching, TextsEndingAtChunkEdgesKeepTheRowsOfThePlainTwin) {
  // A record is 4 + 255 + 20 = 279 bytes. A 4096-byte block less its 6 header bytes holds 4090 /
  // 279 = 14 records.
  constexpr size_t kWidth = 255, kRecordSize = 4 + kWidth + 20, kPerBlock = (4096 - 6) / kRecordSize;
  const std::string kFiller = "dog cat caf\xE9 \xC9T\xC9 horn ";
  struct Kind {
    const char* what;
    int fromEdge;   // where the text's last byte lies against the chunk edge after its first
    bool empty = false, fullWidth = false;
  };
  // Five kinds cycle over the rows, so each position in a block gets a different kind as i
  // advances.
  const Kind kinds[] = {{"ends one byte before the edge", -1}, {"ends at the edge", 0}, {"ends one byte past the edge", 1},
                        {"fills the field, no 00", 0, false, true}, {"empty", 0, true}};
  // The four endings cycle independently of the kinds, since 4 and 5 share no factor, so over the
  // 47 rows every ending meets every kind.
  const char* const endings[] = {"whistle", "\xE9t\xE9", "wHiStLe", "bell"};
  std::vector<std::string> texts;
  for (size_t i = 0; i < 3 * kPerBlock + 5; ++i) {
    const Kind& k = kinds[i % std::size(kinds)];
    // The text starts after the block's 6 header bytes, the records before it
    // and its record's 4-byte integer; the chunks count from the block's start.
    const size_t start = 6 + (i % kPerBlock) * kRecordSize + 4, edge = (start / 256 + 1) * 256;
    // Example: for i = 1, start is 6 + 279 + 4 = 289 and edge is (289 / 256 + 1) * 256 = 512. With
    // fromEdge 0, length is 223, so the text fills bytes 289 to 511. The length is always capped
    // at the 255-byte width.
    size_t length = k.empty ? 0 : k.fullWidth ? kWidth : std::min(kWidth, edge - start + size_t(k.fromEdge));
    std::string t;
    while (t.size() < length) t += kFiller;
    t.resize(length);
    const std::string ending = endings[i % std::size(endings)];
    // The ending overwrites the text's last bytes only when it fits, so empty texts stay empty.
    if (length >= ending.size()) t.replace(length - ending.size(), ending.size(), ending);
    texts.push_back(t);
  }
  // The folder is removed on creation and again on destruction, so each run starts from nothing
  // and leaves nothing behind.
  struct Folder {
    fs::path path = fs::path(TEST_BINARY_DIR) / "filter_tests" / "chunk-edges";
    Folder() { fs::remove_all(path); }
    ~Folder() { fs::remove_all(path); }
  } folder;
  for (const char* name : {"plain", "protected"}) {
    // The plain twin gets an empty password and the protected one "edges". The 4 KB block size
    // matches the 4096 used in kPerBlock.
    pdxw::Options o;
    o.password = std::string(name) == "plain" ? "" : "edges";
    o.blockSizeKB = 4;
    // The three columns match kRecordSize: a 4-byte N, the 255-wide T and the 20-wide U, which
    // holds "after". N stores the row index i.
    pdxw::TableWriter w({{"N", 0x04, 4}, {"T", 0x01, uint16_t(kWidth)}, {"U", 0x01, 20}}, o);
    for (size_t i = 0; i < texts.size(); ++i) w.add({int64_t(i), texts[i], std::string("after")});
    fs::create_directories(folder.path / name);
    w.write((folder.path / name / "edges.db").string());
  }
  // The session needs this password before the protected twin can be opened.
  Session().AddPassword("edges");
  auto upper = [](std::string s) {
    for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
  };
  struct Case {
    const char* what;
    Crit crit;
    std::function<bool(const std::string&)> expect;
  };
  // The range case compares with std::string ordering, which compares char as unsigned char, the
  // same unsigned byte order the string range cases above expect from the filter.
  const Case cases[] = {
      {"anywhere", Any("whistle"), [&](const std::string& t) { return upper(t).find("WHISTLE") != std::string::npos; }},
      {"anywhere, case kept", Cs(Any("whistle")), [](const std::string& t) { return t.find("whistle") != std::string::npos; }},
      {"at the end", Of(fdMatchEnd, "whistle"),
       [&](const std::string& t) { return t.size() >= 7 && upper(t).compare(t.size() - 7, 7, "WHISTLE") == 0; }},
      {"code page 1252", Cs(Any("\xE9t\xE9")), [](const std::string& t) { return t.find("\xE9t\xE9") != std::string::npos; }},
      {"or-terms", Any("bell or \xE9t\xE9"),
       [&](const std::string& t) { return upper(t).find("BELL") != std::string::npos || t.find("\xE9t\xE9") != std::string::npos; }},
      {"not anywhere", Not(Any("horn")), [&](const std::string& t) { return upper(t).find("HORN") == std::string::npos; }},
      {"start", Start("dog cat"), [&](const std::string& t) { return upper(t).rfind("DOG CAT", 0) == 0; }},
      {"range", Range(kFiller + kFiller, kFiller + kFiller + kFiller + kFiller),
       [&](const std::string& t) { return t >= kFiller + kFiller && t <= kFiller + kFiller + kFiller + kFiller; }},
  };
  // Each case must pick some rows but not all, so a filter that kept everything or nothing could
  // not pass.
  testsupport::ForEachCase(cases, [&](const Case& c) {
    std::vector<int> expected;
    for (size_t i = 0; i < texts.size(); ++i)
      if (c.expect(texts[i])) expected.push_back(int(i));
    EXPECT_FALSE(expected.empty()) << c.what;
    EXPECT_LT(expected.size(), texts.size()) << c.what;
    // Both twins must show exactly the expected rows, identified by their N values, which equal
    // the text indices.
    for (const char* name : {"plain", "protected"}) {
      TwwTable table;
      table.SetDatabaseName((folder.path / name).string());
      table.SetTableName("edges.db");
      table.Open();
      Crit crit = c.crit;
      crit.Field = "T";
      const std::vector<int> shown =
          RowsKeptBy(table, {crit}, [](TDataSet& ds) { return int(ds.FieldByName("N").AsInteger()); });
      EXPECT_EQ(shown, expected) << c.what << ", " << name;
    }
  });
}

}  // namespace
