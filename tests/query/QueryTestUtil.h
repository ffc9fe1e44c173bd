// What the query tests share: scratch folders, tables made by our writer, and
// a query's rows read as text.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "DBTables.h"
#include "ParadoxFile.h"
#include "ParadoxWriter.h"
#include "Query.h"

namespace querytest {

namespace fs = std::filesystem;

inline const std::string kFixtures = TEST_FIXTURES_DIR "/paradox";
inline const std::string kSampleFolder = TEST_BINARY_DIR "/sample/sound";

// A fresh folder of the running test.
inline fs::path Scratch(const std::string& name) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  fs::path p = fs::path(TEST_BINARY_DIR) / "query_test" / info->test_suite_name() / info->name() / name;
  fs::remove_all(p);
  fs::create_directories(p);
  return p;
}

inline pdxw::Value Date(int y, int m, int d) { return int64_t(pdxw::DayNumber(y, m, d)); }
inline pdxw::Value Time(int h, int n, int s, int ms = 0) { return int64_t(((h * 60 + n) * 60 + s) * 1000 + ms); }
inline pdxw::Value Stamp(int y, int m, int d, int h, int n, int s) {
  return double(pdxw::DayNumber(y, m, d)) * 86400000.0 + double(((h * 60 + n) * 60 + s) * 1000);
}

// The rows of a query, each field as its text (AsString), "<null>" for null.
using Rows = std::vector<std::vector<std::string>>;

inline Rows ReadAll(TDataSet& ds) {
  Rows rows;
  for (ds.First(); !ds.Eof(); ds.Next()) {
    std::vector<std::string> row;
    for (int i = 0; i < ds.FieldCount(); ++i)
      row.push_back(ds.Fields(i).IsNull() ? "<null>" : ds.Fields(i).AsString());
    rows.push_back(row);
  }
  return rows;
}

inline Rows RunQuery(const std::string& folder, const std::vector<std::string>& lines) {
  TwwQuery q;
  q.SetDatabaseName(folder);
  q.SQL().Assign(lines);
  q.Open();
  return ReadAll(q);
}

// The first column of every row.
inline std::vector<std::string> FirstColumn(const Rows& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.empty() ? "" : r[0]);
  return out;
}

}  // namespace querytest
