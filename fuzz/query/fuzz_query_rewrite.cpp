// Any statement lines and any criteria through the query road's rewrite. When
// SQLite accepts the original statement, the rewrite ends in one of the ways
// the component knows (the statement narrowed and open, the warning box with
// the query as it was, a date that does not convert or a value it cannot take,
// a statement it will not narrow with the query as it was, or the engine's
// refusal with the original statement back), and the rewritten statement is
// the original with the condition lines put in (after a "*/" that closes a
// comment left open at its end): nothing of it is lost or moved.
//
// Input: statement lines separated by line feeds, a zero byte, then criteria
// of three header bytes (field, match type, flags) and a value, a minimum and
// a maximum, each ended by byte 1.
#include <cstddef>
#include <cstdint>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "ParadoxFile.h"
#include "ParadoxWriter.h"
#include "Query.h"
#include "Wwfltdlg.h"

namespace {

std::string Folder() {
  static const std::string folder = [] {
    std::string templ = (std::filesystem::temp_directory_path() / "fuzz_query_XXXXXX").string();
    if (!mkdtemp(templ.data())) std::abort();
    pdxw::TableWriter w({{"ID", pdx::kShort, 2},
                         {"NAME", pdx::kAlpha, 20},
                         {"BORN", pdx::kDate, 4},
                         {"AT", pdx::kTime, 4},
                         {"STAMP", pdx::kTimestamp, 8},
                         {"RICH", pdx::kLogical, 1},
                         {"PAY", pdx::kCurrency, 8},
                         {"NOTE", pdx::kMemo, 20},
                         {"TWO WORDS", pdx::kAlpha, 5}});
    w.add({int64_t(1), std::string("Smith"), int64_t(pdxw::DayNumber(1997, 1, 5)), int64_t(32700000),
           double(pdxw::DayNumber(1997, 1, 5)) * 86400000.0, int64_t(1), 1.5, std::string("memo"), std::string("a")});
    w.add({int64_t(2), std::string("O'Brien"), {}, {}, {}, int64_t(0), {}, {}, {}});
    w.write(templ + "/customer.db");
    w.write(templ + "/orders.db");
    static std::string made = templ;
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(made, ec);
    });
    return templ;
  }();
  return folder;
}

std::string Normal(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines)
    for (char c : l)
      if (c != ' ' && c != '\t' && c != '(' && c != ')') out += c;
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t zero = input.find('\0');
  std::vector<std::string> statement;
  {
    const std::string text = input.substr(0, zero);
    size_t start = 0;
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
      statement.push_back(text.substr(start, nl - start));
    statement.push_back(text.substr(start));
  }
  wwfilter::SetMessageBox([](const std::string&, wwfilter::TMsgKind) {});

  TwwQuery query;
  query.SetDatabaseName(Folder());
  query.SetTimeBudget(std::chrono::milliseconds(1000));   // a statement without an end stops soon
  query.SQL().Assign(statement);
  try {
    query.Open();
  } catch (const EDBEngineError&) {
    return 0;   // SQLite refuses the original statement
  }
  TwwDataSource source;
  source.SetDataSet(&query);
  TwwFilterDialog component;
  component.SetDataSource(&source);
  component.SetFilterMethod(fdByQueryModify);
  try {
    component.BuildFieldInfoList();
  } catch (const EDBEngineError&) {
    return 0;   // a FROM table that cannot be read
  }

  TwwFieldInfoList criteria;
  size_t at = zero == std::string::npos ? size : zero + 1;
  auto piece = [&]() {
    size_t end = input.find('\1', at);
    if (end == std::string::npos) end = size;
    std::string s = input.substr(at, end - at);
    at = end < size ? end + 1 : size;
    return s;
  };
  while (at + 3 <= size && criteria.size() < 4) {
    auto c = std::make_unique<TwwFieldInfo>();
    const uint8_t field = uint8_t(input[at]), match = uint8_t(input[at + 1]), flags = uint8_t(input[at + 2]);
    at += 3;
    const auto& infos = component.FieldInfoList();
    c->DisplayLabel = field < infos.size() ? infos[field]->FieldName : std::string(field & 1 ? "GONE" : "");
    c->FieldName = flags & 4 ? std::string() : c->DisplayLabel;
    c->MatchType = TwwFilterMatchType(match % 6);
    c->CaseSensitive = flags & 1;
    c->NonMatching = flags & 2;
    c->FilterValue = piece();
    c->MinValue = piece();
    c->MaxValue = piece();
    criteria.push_back(std::move(c));
  }
  component.SetCriteria(std::move(criteria));
  std::vector<std::string> lines;
  bool built = false;
  try {
    built = component.BuildConditionLines(lines);
  } catch (const EConvertError&) {
  }

  try {
    component.ApplyQueryFilter();
  } catch (const EConvertError&) {
    if (!query.Active() || query.SQL().Lines() != statement) __builtin_trap();
    return 0;
  } catch (const EDBEngineError&) {
    // Refused: the original statement is back (and open again, unless its
    // run was stopped by a bound this time).
    if (query.SQL().Lines() != statement) __builtin_trap();
    return 0;
  } catch (const EDatabaseError&) {
    // A statement the rewrite will not narrow: the query as it was.
    if (!query.Active() || query.SQL().Lines() != statement) __builtin_trap();
    return 0;
  }
  if (!built) {
    if (query.SQL().Lines() != statement || !query.Active()) __builtin_trap();
    return 0;
  }
  if (!query.Active()) __builtin_trap();
  // The rewritten statement is the original with one block put in: "Where" or
  // "And" and the condition lines.
  const std::vector<std::string>& rewritten = query.SQL().Lines();
  if (lines.empty()) {
    if (rewritten != statement) __builtin_trap();
    return 0;
  }
  std::vector<std::string> rest;
  bool found = false;
  for (size_t i = 0; i < rewritten.size(); ++i) {
    if (!found && (rewritten[i] == "Where" || rewritten[i] == "And") && i + lines.size() < rewritten.size() + 1 &&
        std::equal(lines.begin(), lines.end(), rewritten.begin() + long(i) + 1)) {
      found = true;
      i += lines.size();
      continue;
    }
    rest.push_back(rewritten[i]);
  }
  if (!found || (Normal(rest) != Normal(statement) && Normal(rest) != Normal(statement) + "*/")) __builtin_trap();
  try {
    for (query.First(); !query.Eof(); query.Next()) {
    }
  } catch (const EDBEngineError&) {
    // a bound of the run
  }
  return 0;
}
