// A table of many records, for re-reads long enough to test their records on
// several threads: N (long, 1 up), CAT (short, 0..9), KEYWORDS (a 120-byte
// alpha of one to four words) and NOTE (a memo with a 10-byte leader: notes
// longer than that lie in the .MB). The same records every run.
#pragma once

#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "ParadoxWriter.h"

namespace testsupport {

struct ManyRecord {
  int32_t N;
  int16_t Cat;
  std::string Keywords, Note;
};

inline std::vector<ManyRecord> ManyRecords(size_t count) {
  static const char* const kWords[] = {"dog",  "cat",   "bird", "rain",  "wind",   "bell", "door", "horn",
                                       "Dogs", "CROWD", "tick", "water", "splash", "owl",  "train"};
  constexpr size_t kWordCount = sizeof kWords / sizeof kWords[0];
  std::mt19937 random(20261216);   // its output is the same on every library
  std::vector<ManyRecord> records;
  records.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    ManyRecord r{int32_t(i + 1), int16_t(random() % 10), {}, {}};
    auto words = [&](std::string& text, uint32_t n) {
      for (uint32_t w = 0; w < n; ++w) text.append(w ? " " : "").append(kWords[random() % kWordCount]);
    };
    words(r.Keywords, 1 + random() % 4);
    words(r.Note, random() % 4);
    records.push_back(std::move(r));
  }
  return records;
}

// Writes the records as `name` (with its .MB) in folder, protected by password
// unless it is empty.
inline void WriteManyRecords(const std::filesystem::path& folder, const std::string& name,
                             const std::vector<ManyRecord>& records, const std::string& password) {
  pdxw::Options options;
  options.password = password;
  pdxw::TableWriter w({{"N", 0x04, 4}, {"CAT", 0x03, 2}, {"KEYWORDS", 0x01, 120}, {"NOTE", 0x0C, 20}}, options);
  for (const ManyRecord& r : records) {
    pdxw::Value note;
    if (!r.Note.empty()) note = r.Note;
    w.add({int64_t(r.N), int64_t(r.Cat), r.Keywords, note});
  }
  std::filesystem::create_directories(folder);
  w.write((folder / name).string());
}

// Count records, written plain and protected (by password) under root as
// root/plain and root/protected, each as `many.db`.
class ManyTables {
public:
  ManyTables(size_t count, std::filesystem::path root, const std::string& password)
      : records_(ManyRecords(count)), root_(std::move(root)) {
    std::filesystem::remove_all(root_);
    WriteManyRecords(folder(false), "many.db", records_, "");
    WriteManyRecords(folder(true), "many.db", records_, password);
  }
  const std::vector<ManyRecord>& records() const { return records_; }
  std::filesystem::path folder(bool protect) const { return root_ / (protect ? "protected" : "plain"); }

private:
  std::vector<ManyRecord> records_;
  std::filesystem::path root_;
};

}  // namespace testsupport
