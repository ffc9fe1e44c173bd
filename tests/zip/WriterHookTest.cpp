// The contract of OnInsertEntry: what the writer takes from the item the hook
// filled in, and the entries it refuses before any hook runs.
#include <functional>

#include "Cases.h"
#include "WriterTestSupport.h"

namespace {

using namespace ziptest;

TAbZipItem* added(TAbZipArchive& a, const std::string& file) {
  auto* item = static_cast<TAbZipItem*>(a.NewItem(file));
  item->Action = iaAdded;
  a.Items->Add(item);
  a.Modified = true;
  return item;
}

class WriterHook : public WriterDrive {};

// 2021-06-15 10:20:30 in MS-DOS form, set by a hook through the item's public
// fields or through the setters: both reach both headers.
TEST_F(WriterHook, TheTimeAndDateItSetsReachBothHeadersHoweverItSetsThem) {
  constexpr uint16_t kTime = 10 << 11 | 20 << 5 | 15, kDate = 41 << 9 | 6 << 5 | 15;
  for (bool throughFields : {true, false}) {
    SCOPED_TRACE(throughFields ? "fields" : "setters");
    sh("rm -f a.zip && cd src && zip -q -X ../a.zip one.txt");
    auto a = openForWriting("C:\\a.zip");
    added(*a, "C:\\new.txt");
    a->OnInsertEntry = [&](TAbZipArchive*, TAbZipItem* item, TStream& out) {
      storeData(*item, out, "dated");  // sets its own time and date through the setters
      if (throughFields) {
        item->DosTime = kTime;
        item->DosDate = kDate;
      } else {
        item->SetDosTime(kTime);
        item->SetDosDate(kDate);
      }
    };
    a->Save();
    EXPECT_EQ(peerFailures("a.zip"), "");
    auto b = load("C:\\a.zip");
    ASSERT_EQ(b->Count(), 2);
    EXPECT_EQ(b->ItemAt(1)->DosTime, kTime);
    EXPECT_EQ(b->ItemAt(1)->DosDate, kDate);
    // The local header's time and date, at offsets 10 and 12.
    const std::string bytes = readFile("a.zip");
    const size_t at = b->ItemAt(1)->LocalHeaderOffset();
    EXPECT_EQ(uint8_t(bytes[at + 10]) | uint8_t(bytes[at + 11]) << 8, kTime);
    EXPECT_EQ(uint8_t(bytes[at + 12]) | uint8_t(bytes[at + 13]) << 8, kDate);
    sh("python3 -c \"import zipfile,sys\n"
       "sys.exit(0 if zipfile.ZipFile('a.zip').getinfo('new.txt').date_time==(2021,6,15,10,20,30) else 1)\"");
  }
}

// The scratch stream that takes an entry's data holds less than 2 GiB: a file of
// that size is refused before any hook runs and before anything is written, one
// byte less goes to the hook. So on both roads of new data: an entry added, and
// an entry of the archive renewed from a file. The files are sparse, so they
// take no room.
TEST_F(WriterHook, AFileOf2GiBOrMoreIsRefusedBeforeTheHookRuns) {
  auto renewFirst = [](TAbZipArchive& a, const std::string& file) {
    auto* item = static_cast<TAbZipItem*>(a.ItemAt(0));
    item->DiskFileName = file;
    item->Action = iaRenewed;
    a.Modified = true;
  };
  const struct {
    const char* road;
    std::function<void(TAbZipArchive&, const std::string&)> give;
    const char* refused;  // the entry named by the refusal
    const char* made;     // the entry that takes the hook's data
  } roads[] = {
      {"added", [](TAbZipArchive& a, const std::string& file) { added(a, file); }, "huge.bin", "almost.bin"},
      {"renewed", renewFirst, "one.txt", "one.txt"},
  };
  testsupport::ForEachCase(roads, [&](const auto& road) {
    SCOPED_TRACE(road.road);
    sh("rm -f a.zip && cd src && zip -q -X ../a.zip one.txt two.bin && cd .. && truncate -s 2G huge.bin && "
       "truncate -s 2147483647 almost.bin");
    const std::string before = readFile("a.zip");
    int calls = 0;
    auto hook = [&](TAbZipArchive*, TAbZipItem* item, TStream& out) {
      ++calls;
      storeData(*item, out, "stand-in");
    };
    {
      auto a = openForWriting("C:\\a.zip");
      added(*a, "C:\\almost.bin");
      road.give(*a, "C:\\huge.bin");
      a->OnInsertEntry = hook;
      try {
        a->Save();
        ADD_FAILURE() << "saved";
      } catch (const EAbZipEntryTooLarge& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Cannot add \"" + std::string(road.refused) + "\": an entry of 2 GiB or more does not fit in the archive");
      }
      EXPECT_EQ(calls, 0);
      EXPECT_TRUE(a->Modified);
      EXPECT_TRUE(readFile("a.zip") == before);
      EXPECT_EQ(leftovers(), "");
    }
    auto a = openForWriting("C:\\a.zip");
    road.give(*a, "C:\\almost.bin");
    a->OnInsertEntry = hook;
    a->Save();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(peerFailures("a.zip"), "");
    EXPECT_EQ(entries(*load("C:\\a.zip"))[road.made].bytes, "stand-in");
  });
}

}  // namespace
