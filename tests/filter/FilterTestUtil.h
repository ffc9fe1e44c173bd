// Helpers shared by the record-filter tests.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "MemDataSet.h"
#include "Wwfltdlg.h"
#include "Wwfltdum.h"

struct Crit {
  TwwFilterMatchType Match = fdMatchStart;
  std::string Value, Min, Max;
  bool CaseSensitive = false, NonMatching = false;
  std::string Field = "F";
};

inline TwwFieldInfoList MakeCriteria(const std::vector<Crit>& crits) {
  TwwFieldInfoList list;
  for (const Crit& c : crits) {
    auto info = std::make_unique<TwwFieldInfo>();
    info->FieldName = c.Field;
    info->DisplayLabel = c.Field;
    info->MatchType = c.Match;
    info->FilterValue = c.Value;
    info->MinValue = c.Min;
    info->MaxValue = c.Max;
    info->CaseSensitive = c.CaseSensitive;
    info->NonMatching = c.NonMatching;
    list.push_back(std::move(info));
  }
  return list;
}

// What an open dataset shows once the filter component installs the criteria
// as its custom filter: each row's key, in order. The filter is taken off again.
template <class TKey>
std::vector<int> RowsKeptBy(TDataSet& ds, const std::vector<Crit>& crits, TKey key) {
  TDataSource src;
  src.SetDataSet(&ds);
  TwwFilterDialog comp;
  comp.SetDataSource(&src);
  comp.SetCriteria(MakeCriteria(crits));
  ds.SetOnFilterOptions(ofoEnabled);
  comp.InstallFilter();
  std::vector<int> rows;
  for (ds.First(); !ds.Eof(); ds.Next()) rows.push_back(key(ds));
  ds.SetOnFilterOptions({});
  return rows;
}

// Collects the message boxes shown while it lives.
struct MessageCapture {
  std::vector<std::pair<std::string, wwfilter::TMsgKind>> Boxes;
  MessageCapture() {
    wwfilter::SetMessageBox([this](const std::string& t, wwfilter::TMsgKind k) { Boxes.emplace_back(t, k); });
  }
  ~MessageCapture() { wwfilter::SetMessageBox(nullptr); }
};

// Runs both paths on row recNo of an open dataset.
struct BothPaths {
  bool Reference = false, Prepared = false, PreparedOk = false;
  std::string Error;
};

inline BothPaths MatchBoth(TDataSet& ds, int recNo, const std::vector<Crit>& crits,
                           const TwwFieldOperators& ops) {
  BothPaths r;
  ds.InspectRow(recNo, [&] {
    TwwDataSetReader reader;
    reader.Bind(ds);
    TwwFieldInfoList a = MakeCriteria(crits), b = MakeCriteria(crits);
    TwwPreparedCriteria prepared;
    r.PreparedOk = prepared.Prepare(b, ops, reader, r.Error);
    if (r.PreparedOk) r.Prepared = prepared.Match(reader);
    r.Reference = MatchRecordReference(a, ops, reader);
  });
  return r;
}
