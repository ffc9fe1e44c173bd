// A customer table (and an orders table) made by our writer, a query over
// them, and the filter component on that query under fdByQueryModify.
#pragma once

#include <algorithm>

#include "FilterTestUtil.h"
#include "QueryTestUtil.h"
#include "Wwfltdlg.h"

namespace querytest {

// The fields of the keywords table besides ID; row n holds the n-th letter in each.
inline const char* const kKeywordFields[] = {"ORDER", "GROUP", "INDEX", "VALUES", "CASE", "LIMIT",
                                             "TO",    "IN",    "IS",    "SELECT", "WHERE", "FROM"};

// Writes three tables into the scratch folder and returns that folder: customer.db with seven rows
// over fifteen fields of many kinds, orders.db with three rows, and keywords.db, whose fields take
// the names in kKeywordFields after ID.
inline fs::path MakeCustomerTables() {
  const fs::path folder = Scratch("customer");
  pdxw::TableWriter w({{"ID", pdx::kShort, 2},
                       {"NAME", pdx::kAlpha, 20},
                       {"AGE", pdx::kShort, 2},
                       {"CITY", pdx::kAlpha, 20},
                       {"STATE", pdx::kAlpha, 2},
                       {"FIRST NAME", pdx::kAlpha, 10},
                       {"ZIP-CODE", pdx::kAlpha, 10},
                       {"Q\"T", pdx::kAlpha, 5},
                       {"BORN", pdx::kDate, 4},
                       {"AT", pdx::kTime, 4},
                       {"STAMP", pdx::kTimestamp, 8},
                       {"RICH", pdx::kLogical, 1},
                       {"PAY", pdx::kCurrency, 8},
                       {"SCORE", pdx::kNumber, 8},
                       {"NOTE", pdx::kMemo, 20}});
  using V = pdxw::Value;
  // A default Value; each place it stands in a row leaves that field null.
  const V none;
  // Each row gives one value per field, in the order the fields were declared; row 1 is the only
  // row that fills all fifteen.
  w.add({int64_t(1), std::string("Smith"), int64_t(30), std::string("Paris"), std::string("CA"), std::string("ann"),
         std::string("75001"), std::string("q1"), Date(1997, 1, 5), Time(9, 5, 0), Stamp(1997, 1, 5, 9, 5, 0),
         int64_t(1), 1.5, 2.5, std::string("note one")});
  w.add({int64_t(2), std::string("Jones"), int64_t(17), std::string("London"), std::string("CA"), std::string("bob"),
         std::string("SW1"), none, Date(1996, 12, 31), Time(23, 59, 59), Stamp(1996, 12, 31, 23, 59, 59), int64_t(0),
         10.0, 3.0, none});
  // Holds an apostrophe in NAME, Ann where row 1 has ann, and the one negative SCORE.
  w.add({int64_t(3), std::string("O'Brien"), int64_t(40), std::string("Paris"), std::string("NV"), std::string("Ann"),
         std::string("75002"), none, Date(1997, 2, 1), Time(10, 0, 0), Stamp(1997, 2, 1, 0, 0, 1), int64_t(1), 100.0,
         -1.0, std::string("note")});
  // smithers and paris differ from Smith and Paris only in case and length; BORN is the leap day
  // 2000-02-29.
  w.add({int64_t(4), std::string("smithers"), int64_t(44), std::string("paris"), std::string("CA"), none, none, none,
         Date(2000, 2, 29), Time(12, 0, 0), Stamp(2000, 2, 29, 12, 0, 0), int64_t(0), 0.5, 0.0, none});
  // From row 5 on, every field after FIRST NAME is null; row 6 also has no NAME, and row 7's NAME
  // holds a percent sign.
  w.add({int64_t(5), std::string("Brown"), int64_t(25), std::string("Rome"), std::string("NV"), std::string("cy"), none,
         none, none, none, none, none, none, none, none});
  w.add({int64_t(6), none, int64_t(50), std::string("Paris"), std::string("CA"), none, none, none, none, none, none,
         none, none, none, none});
  w.add({int64_t(7), std::string("50%off"), int64_t(20), std::string("Oslo"), std::string("CA"), none, none, none, none,
         none, none, none, none, none, none});
  w.write((folder / "customer.db").string());

  // The orders refer to customer IDs 1, 3 and 4 only, and share the field name NAME with the
  // customer table.
  pdxw::TableWriter o({{"ID", pdx::kShort, 2}, {"ITEM", pdx::kAlpha, 10}, {"NAME", pdx::kAlpha, 20}});
  o.add({int64_t(1), std::string("pen"), std::string("x")});
  o.add({int64_t(3), std::string("ink"), std::string("y")});
  o.add({int64_t(4), std::string("pen"), std::string("z")});
  o.write((folder / "orders.db").string());

  // Fields named by words that SQLite reserves.
  std::vector<pdxw::Field> words{{"ID", pdx::kShort, 2}};
  // One five-character alpha field per keyword, after ID.
  for (const char* word : kKeywordFields) words.push_back({word, pdx::kAlpha, 5});
  pdxw::TableWriter k(words);
  for (int id = 1; id <= 3; ++id) {
    std::vector<pdxw::Value> row{int64_t(id)};
    // Every field of row id holds the same single letter: 'a' for row 1, 'b' for row 2, 'c' for
    // row 3.
    for (size_t i = 0; i < std::size(kKeywordFields); ++i) row.emplace_back(std::string(1, char('a' + id - 1)));
    k.add(row);
  }
  k.write((folder / "keywords.db").string());
  return folder;
}

// The query and the component bound to it.
struct QueryRoad {
  fs::path folder;
  TwwQuery query;
  TwwDataSource source;
  TwwFilterDialog component;
  // Points the query at the tables' folder and links the three members by pointer: source reads
  // query, and the component reads source, with the filter method set to fdByQueryModify.
  explicit QueryRoad(fs::path tables) : folder(std::move(tables)) {
    query.SetDatabaseName(folder.string());
    source.SetDataSet(&query);
    component.SetDataSource(&source);
    component.SetFilterMethod(fdByQueryModify);
  }
  // Sets the statement, opens it, lists the fields and applies the criteria.
  void Apply(const std::vector<std::string>& statement, const std::vector<Crit>& criteria) {
    // The steps run in this order on every call: the new statement replaces the old one and is
    // opened before the component builds its field list, and the criteria are in place before
    // ApplyQueryFilter is called.
    query.SQL().Assign(statement);
    query.Open();
    component.BuildFieldInfoList();
    component.SetCriteria(MakeCriteria(criteria));
    component.ApplyQueryFilter();
  }
  // The first column of every row, sorted.
  std::vector<std::string> SortedIds() {
    // The IDs are text, so the sort goes by characters: "10" would come before "2". The customer
    // IDs stay below 10.
    auto ids = FirstColumn(ReadAll(query));
    std::sort(ids.begin(), ids.end());
    return ids;
  }
};

// Takes the criterion by value, so the caller's Crit is left as it was, and the copy with Field
// set is returned.
inline Crit On(const std::string& field, Crit c) {
  c.Field = field;
  return c;
}

}  // namespace querytest
