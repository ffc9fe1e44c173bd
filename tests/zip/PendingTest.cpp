// Extraction and renaming with changes pending: the save that comes first drops the
// entries marked deleted, so an entry marked deleted is refused before it, and any
// other changed entry is extracted from where the save put it, under its own data.
#include "WriterTestSupport.h"

namespace {

using namespace ziptest;

struct PendingCase {
  const char* name;
  // Changes made after loading a.zip (one.txt, two.bin, three.txt), then the call.
  std::function<void(TAbZipArchive&)> act;
  // What the extraction hook got: "NewName=source file of the bytes it read".
  std::vector<std::string> extracted;
  // The item failures: "stored name:process type:class:code".
  std::vector<std::string> failures;
  // The stored names after a closing Save, read back from the file.
  std::vector<std::string> after;
};

void PrintTo(const PendingCase& c, std::ostream* os) { *os << c.name; }

void markDeleted(TAbZipArchive& a, int32_t index) {
  a.ItemAt(index)->Action = iaDeleted;
  a.Modified = true;
}
void renameTo(TAbZipArchive& a, int32_t index, const std::string& name) { a.RenameItem(a.ItemAt(index), name); }

// Class 0 is ecArchive, code 25 "File not found"; process type 2 is extraction, 4 renaming.
std::vector<PendingCase> pendingCases() {
  return {
      {"ExtractEntryOfAnEntryMarkedDeleted", [](TAbZipArchive& a) {
         markDeleted(a, 1);
         a.ExtractEntry(1);
       },
       {}, {"two.bin:2:0:25"}, {"one.txt", "three.txt"}},
      {"ExtractEntryOfAnEntryDeletedOnLoan", [](TAbZipArchive& a) {
         a.PeekAt(1)->Action = iaDeleted;
         a.Modified = true;
         a.ExtractEntry(1);
       },
       {}, {"two.bin:2:0:25"}, {"one.txt", "three.txt"}},
      {"ExtractEntryOfARenamedEntryAfterADeletedOne", [](TAbZipArchive& a) {
         markDeleted(a, 0);
         renameTo(a, 1, "2.bin");
         a.ExtractEntry(1);
       },
       {"2.bin=two.bin"}, {}, {"2.bin", "three.txt"}},
      {"ExtractEntryOfTheLastEntryRenamedAfterADeletedOne", [](TAbZipArchive& a) {
         markDeleted(a, 0);
         renameTo(a, 2, "3.txt");
         a.ExtractEntry(2, "out.txt");
       },
       {"out.txt=three.txt"}, {}, {"two.bin", "3.txt"}},
      {"ExtractMatchingLeavesOutAnEntryMarkedDeleted", [](TAbZipArchive& a) {
         markDeleted(a, 1);
         a.ExtractMatching("*.*");
       },
       {"one.txt=one.txt", "three.txt=three.txt"}, {}, {"one.txt", "three.txt"}},
      {"ExtractMatchingGoesOnAfterASaveDropsEntries", [](TAbZipArchive& a) {
         renameTo(a, 0, "1.txt");
         markDeleted(a, 1);
         a.ExtractMatching("*.*");
       },
       {"1.txt=one.txt", "three.txt=three.txt"}, {}, {"1.txt", "three.txt"}},
      {"RenameOfAnEntryMarkedDeleted", [](TAbZipArchive& a) {
         markDeleted(a, 1);
         renameTo(a, 1, "2.bin");
       },
       {}, {"two.bin:4:0:25"}, {"one.txt", "three.txt"}},
  };
}

class PendingChanges : public WriterDrive, public ::testing::WithParamInterface<PendingCase> {};

TEST_P(PendingChanges, EntriesAreFoundAgainAfterTheSave) {
  const PendingCase& c = GetParam();
  sh("cd src && zip -q -X ../a.zip one.txt two.bin three.txt");
  std::map<std::string, std::string> sources;
  for (const char* f : {"one.txt", "two.bin", "three.txt"}) sources[readFile(std::string("src/") + f)] = f;

  auto a = openForWriting("C:\\a.zip");
  std::vector<std::string> extracted, failures;
  a->OnExtractEntry = [&](TAbZipArchive* sender, TAbZipItem* item, const std::string& newName) {
    EXPECT_EQ(sender->CurrentItem, item);
    const std::string bytes = extract(*sender, *item);
    extracted.push_back(newName + "=" + (sources.count(bytes) ? sources[bytes] : "?"));
  };
  a->OnProcessItemFailure = [&](void*, TAbArchiveItem* item, TAbProcessType pt, TAbErrorClass cls, int32_t code) {
    failures.push_back(item->GetStoredName() + ":" + std::to_string(pt) + ":" + std::to_string(cls) + ":" +
                       std::to_string(code));
  };
  c.act(*a);
  EXPECT_EQ(extracted, c.extracted);
  EXPECT_EQ(failures, c.failures);

  a->Save();
  a.reset();
  auto b = load("C:\\a.zip");
  std::vector<std::string> names;
  for (int32_t i = 0; i < b->Count(); ++i) names.push_back(b->PeekAt(i)->GetStoredName());
  EXPECT_EQ(names, c.after);
}

INSTANTIATE_TEST_SUITE_P(Cases, PendingChanges, ::testing::ValuesIn(pendingCases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
