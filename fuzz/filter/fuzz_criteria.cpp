// Criterion texts from outside: the scanners must end, stay inside the text,
// and the prepared matcher must agree with the plain reading on them.
//
// Input: byte 0 picks the operator words and the match type, byte 1 splits
// the rest into the criterion text and a value.
#include <cstddef>
#include <cstdint>
#include <string>

#include "MemDataSet.h"
#include "Wwfltdlg.h"
#include "Wwfltdum.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t mode = data[0];
  const size_t split = size > 2 ? data[1] % (size - 1) : 0;
  std::string text(reinterpret_cast<const char*>(data + 2), split > size - 2 ? size - 2 : split);
  std::string value(reinterpret_cast<const char*>(data + 2) + text.size(), size - 2 - text.size());
  if (value.size() > 200) value.resize(200);
  // A stored string ends at its first zero byte, whatever follows it in the
  // field: both readings must stop there.

  wwfilter::SetMessageBox([](const std::string&, wwfilter::TMsgKind) {});
  TwwFieldOperators ops;
  if (mode & 1) ops.SetOrChar("|");
  if (mode & 2) ops.SetAndChar("&");
  if (mode & 4) ops.SetNullChar("-");

  // The scanners: positions only grow and every walk ends.
  int p = 1;
  std::string word;
  for (size_t guard = 0; guard <= text.size() + 1 && p >= 1 && p <= int(text.size()); ++guard) {
    const int before = p;
    NextWord(text, p, wwnwoSkipBlanks | wwnwoQuotedWords | wwnwoStripQuotes, "|&", word);
    if (p <= before) __builtin_trap();
  }
  TwwParsedCriterion parsed = ParseCriterionText(text, ops, mode & 8);
  if (parsed.Terms.empty() || parsed.Terms.size() > text.size() + 1) __builtin_trap();

  static const TwwFilterMatchType kTypes[] = {fdMatchStart, fdMatchAny, fdMatchExact, fdMatchEnd, fdMatchNone};
  const TFieldType type = (mode & 16) ? ftMemo : ftString;
  TMemDataSet ds({{"F", type, 200}});
  ds.AddRow({value});
  ds.Open();
  ds.InspectRow(1, [&] {
    TwwDataSetReader reader;
    reader.Bind(ds);
    auto make = [&] {
      TwwFieldInfoList list;
      auto info = std::make_unique<TwwFieldInfo>();
      info->FieldName = std::string("F");  // (gcc 12 warns falsely of overlap at = "F")
      info->MatchType = kTypes[(mode >> 5) % 5];
      info->FilterValue = text;
      info->CaseSensitive = mode & 8;
      info->NonMatching = mode & 128;
      list.push_back(std::move(info));
      return list;
    };
    TwwFieldInfoList a = make(), b = make();
    TwwPreparedCriteria prepared;
    std::string error;
    if (!prepared.Prepare(b, ops, reader, error)) __builtin_trap();
    if (prepared.Match(reader) != MatchRecordReference(a, ops, reader)) __builtin_trap();
  });
  wwfilter::SetMessageBox(nullptr);
  return 0;
}
