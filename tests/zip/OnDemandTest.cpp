// A directory held by reference: entries made from the file when they are asked
// for, in any order, while the stream is elsewhere; the same object each time;
// changes kept; a file that changed after loading gives a clear error.
#include <fstream>
#include <sstream>

#include "WriterTestSupport.h"

namespace {

using namespace ziptest;

// 2,000 entries, about 100 KB of directory (several read windows): names of many
// lengths, stored and deflated data, extra fields with zero bytes, comments.
// fields.txt has what python's zipfile reads of each entry, one line an entry.
const char* kMakeMany =
    "python3 -c \"import zipfile\n"
    "z=zipfile.ZipFile('many.zip','w')\n"
    "for i in range(2000):\n"
    "  zi=zipfile.ZipInfo('d%02d/%s%04d.txt'%(i%20,'x'*(i%40),i),date_time=(2001,1+i%12,1+i%28,i%24,i%60,(i%30)*2))\n"
    "  zi.external_attr=(i%7)<<16|32\n"
    "  zi.extra=b'\\xfe\\xca\\x02\\x00'+bytes([i%256,0]) if i%3==0 else b''\n"
    "  zi.comment=('c%d'%i).encode() if i%5==0 else b''\n"
    "  z.writestr(zi,str(i)*(1+i%5),compress_type=zipfile.ZIP_DEFLATED if i%2 else zipfile.ZIP_STORED)\n"
    "z.close()\n"
    "f=open('fields.txt','w')\n"
    "for zi in zipfile.ZipFile('many.zip').infolist():\n"
    "  d=zi.date_time\n"
    "  print(zi.filename,zi.CRC,zi.compress_size,zi.file_size,zi.header_offset,(d[3]<<11)|(d[4]<<5)|(d[5]//2),"
    "((d[0]-1980)<<9)|(d[1]<<5)|d[2],zi.extra.hex() or '-',zi.comment.hex() or '-',zi.external_attr,file=f)\"";

constexpr int32_t kMany = 2000;

std::string hex(const std::vector<uint8_t>& bytes, uint16_t length) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (uint16_t i = 0; i < length; ++i) {
    s += digits[bytes[i] >> 4];
    s += digits[bytes[i] & 15];
  }
  return s.empty() ? "-" : s;
}

// One entry as fields.txt has it.
std::string describe(const TAbZipItem& item) {
  const TAbZipDirectoryFileHeader& h = *item.DirectoryHeader;
  std::ostringstream o;
  o << item.GetStoredName() << ' ' << item.Crc() << ' ' << item.GetCompressedSize() << ' '
    << item.GetUncompressedSize() << ' ' << item.LocalHeaderOffset() << ' ' << item.DosTime << ' ' << item.DosDate
    << ' ' << hex(h.ExtraField, h.ExtraFieldLength) << ' ' << hex(h.FileComment, h.FileCommentLength) << ' '
    << h.ExternalFileAttributes;
  return o.str();
}

std::string contentOf(int i) {
  std::string s;
  for (int k = 0; k < 1 + i % 5; ++k) s += std::to_string(i);
  return s;
}

class OnDemand : public WriterDrive {
protected:
  void SetUp() override {
    WriterDrive::SetUp();
    sh(kMakeMany);
    std::istringstream in(readFile("fields.txt"));
    for (std::string line; std::getline(in, line);) fields_.push_back(line);
    ASSERT_EQ(fields_.size(), size_t{kMany});
  }
  // Where the central header of entry k starts in the file.
  int64_t recordAt(int k) {
    const std::string bytes = readFile("many.zip");
    const size_t end = bytes.size() - 22;
    const auto u32 = [&](size_t at) {
      return uint32_t(uint8_t(bytes[at])) | uint32_t(uint8_t(bytes[at + 1])) << 8 |
             uint32_t(uint8_t(bytes[at + 2])) << 16 | uint32_t(uint8_t(bytes[at + 3])) << 24;
    };
    size_t at = u32(end + 16);
    for (int i = 0; i < k; ++i) at = bytes.find("PK\x01\x02", at + 4);
    return static_cast<int64_t>(at);
  }
  // Writes bytes over the file's at offset at.
  void patch(int64_t at, const std::string& bytes) {
    std::fstream f(root_ / "many.zip", std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(at);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  std::vector<std::string> fields_;
};

TEST_F(OnDemand, EntriesReadInAnyOrderWhereverTheStreamStands) {
  struct Case {
    const char* what;
    bool keep;  // Items (made for good) rather than Peek
    int32_t first, step;
  } cases[] = {{"peeked in order", false, 0, 1},
               {"peeked backwards", false, kMany - 1, kMany - 1},
               {"peeked by jumps", false, 7, 997},
               {"made in order", true, 0, 1},
               {"made by jumps", true, 3, 1009}};
  for (const Case& c : cases) {
    auto a = load("C:\\many.zip");
    ASSERT_EQ(a->Count(), kMany);
    int64_t where = 0;
    for (int32_t n = 0, i = c.first; n < kMany; ++n, i = (i + c.step) % kMany) {
      // Extraction leaves the stream anywhere; reading an entry leaves it there.
      where = (where * 31 + 17) % a->Stream->Size();
      a->Stream->Seek(where, soBeginning);
      const TAbZipItem& item = c.keep ? *a->ItemAt(i) : *a->PeekAt(i);
      EXPECT_EQ(a->Stream->Position(), where) << c.what << " " << i;
      EXPECT_EQ(describe(item), fields_[static_cast<size_t>(i)]) << c.what;
      if (i % 250 == 0) {
        EXPECT_EQ(extract(*a, *a->PeekAt(i)), contentOf(i)) << c.what << " " << i;
      }
    }
  }
}

TEST_F(OnDemand, AnEntryIsOneObjectAndAChangeOnLoanIsKept) {
  auto a = load("C:\\many.zip");
  TAbZipItem* made = a->ItemAt(5);
  EXPECT_EQ(a->ItemAt(5), made);
  EXPECT_EQ(a->PeekAt(5), made);
  TAbZipItem* lent = a->PeekAt(7);
  EXPECT_EQ(a->PeekAt(7), lent);
  EXPECT_EQ(a->ItemAt(7), lent);  // made for good from the loan
  TAbZipItem* changed = a->PeekAt(11);
  changed->Action = iaDeleted;
  TAbZipItem* renamed = a->PeekAt(12);
  renamed->SetStoredName("other.txt");
  TAbZipItem* recent = a->PeekAt(13);
  for (int32_t i = 14; i < 14 + TAbArchiveList::PeekCount - 1; ++i) a->PeekAt(i);
  EXPECT_EQ(a->PeekAt(13), recent);  // still within the last PeekCount peeked
  for (int32_t i = 0; i < kMany; ++i) a->PeekAt(i);
  EXPECT_EQ(a->ItemAt(5), made);
  EXPECT_EQ(a->ItemAt(7), lent);
  EXPECT_EQ(a->ItemAt(11)->Action, iaDeleted);
  EXPECT_EQ(a->ItemAt(12)->GetStoredName(), "other.txt");
  EXPECT_EQ(describe(*a->ItemAt(13)), fields_[13]);
  a->Items->MakeAll();
  EXPECT_FALSE(a->Items->HoldsReferences());
  EXPECT_EQ(a->ItemAt(5), made);
  EXPECT_EQ(a->ItemAt(11)->Action, iaDeleted);
  EXPECT_EQ(describe(*a->ItemAt(kMany - 1)), fields_[kMany - 1]);
}

TEST_F(OnDemand, RenameAndDeleteThenSave) {
  auto a = openForWriting("C:\\many.zip");
  for (int32_t i = 0; i < kMany; ++i) a->PeekAt(i);
  a->PeekAt(3)->Action = iaDeleted;  // deleted on loan, then the loan ends
  for (int32_t i = 100; i < 300; ++i) a->PeekAt(i);
  TAbZipItem* item = a->PeekAt(1500);
  a->RenameItem(item, "C:\\renamed.txt");
  EXPECT_EQ(a->ItemAt(1500), item);
  EXPECT_EQ(item->Action, iaRenamed);
  a->Save();
  EXPECT_EQ(peerFailures("many.zip"), "");

  a.reset();
  auto b = load("C:\\many.zip");
  ASSERT_EQ(b->Count(), kMany - 1);
  for (int32_t i = 0, j = 0; i < kMany; ++i) {
    if (i == 3) continue;
    TAbZipItem& e = *b->PeekAt(j++);
    const std::string name = fields_[static_cast<size_t>(i)].substr(0, fields_[static_cast<size_t>(i)].find(' '));
    EXPECT_EQ(e.GetStoredName(), i == 1500 ? "renamed.txt" : name) << i;
    EXPECT_EQ(extract(*b, e), contentOf(i)) << i;
  }
}

// Renames alone are saved from the directory as read: the list goes on holding the
// other entries by reference (read from the new file), the entries asked for stay
// the same objects at their new places, and a second rename saves again.
TEST_F(OnDemand, RenamesAreSavedWithoutMakingTheOtherEntries) {
  auto a = openForWriting("C:\\many.zip");
  TAbZipItem* unchanged = a->ItemAt(5);
  TAbZipItem* item = a->ItemAt(1500);
  a->RenameItem(item, "C:\\a longer name than before.txt");
  a->Save();
  EXPECT_TRUE(a->Items->HoldsReferences());
  EXPECT_EQ(peerFailures("many.zip"), "");
  EXPECT_EQ(a->ItemAt(1500), item);
  EXPECT_EQ(item->Action, iaUnchanged);
  EXPECT_EQ(a->ItemAt(5), unchanged);
  for (int32_t i : {5, 1499, 1500, 1501, kMany - 1})
    EXPECT_EQ(extract(*a, *a->PeekAt(i)), contentOf(i)) << i;

  // The renamed entry's new name is refused as a duplicate, read from the new file.
  a->RenameItem(a->ItemAt(7), "C:\\a longer name than before.txt");
  EXPECT_EQ(a->ItemAt(7)->Action, iaUnchanged);
  a->RenameItem(a->PeekAt(1900), "C:\\second.txt");
  a->Save();
  EXPECT_TRUE(a->Items->HoldsReferences());
  EXPECT_EQ(peerFailures("many.zip"), "");

  a.reset();
  auto b = load("C:\\many.zip");
  ASSERT_EQ(b->Count(), kMany);
  for (int32_t i = 0; i < kMany; ++i) {
    const std::string& f = fields_[static_cast<size_t>(i)];
    const std::string name = i == 1500 ? "a longer name than before.txt" : i == 1900 ? "second.txt" : f.substr(0, f.find(' '));
    TAbZipItem& e = *b->PeekAt(i);
    EXPECT_EQ(e.GetStoredName(), name) << i;
    // Everything but the name and the place stays as it was.
    const std::string rest = f.substr(f.find(' '));
    const std::string got = describe(e).substr(name.size());
    auto withoutOffset = [](const std::string& d) {
      std::istringstream in(d);
      std::string w, out;
      for (int k = 0; in >> w; ++k)
        if (k != 3) out += w + ' ';
      return out;
    };
    EXPECT_EQ(withoutOffset(got), withoutOffset(rest)) << i;
    if (i % 100 == 0 || i == 1500 || i == 1900) {
      EXPECT_EQ(extract(*b, e), contentOf(i)) << i;
    }
  }
}

TEST_F(OnDemand, AFileChangedAfterLoadingGivesAClearError) {
  struct Case {
    const char* what;
    int entry;   // whose record is changed
    int offset;  // where in it
    std::string bytes;
  } cases[] = {{"a signature", 1900, 0, "XY"},
               {"a longer name", 1900, 28, std::string("\x30\x00", 2)},
               {"a shorter name", 1900, 28, std::string("\x01\x00", 2)}};
  const std::string original = readFile("many.zip");
  // The archive reads a memory stream whose bytes the test changes at will.
  auto loadIntoMemory = [&] {
    auto a = load("C:\\many.zip");
    delete a->Stream;
    a->Stream = new TMemoryStream(std::vector<uint8_t>(original.begin(), original.end()));
    return a;
  };
  for (const Case& c : cases) {
    auto a = loadIntoMemory();
    a->PeekAt(1);
    auto* m = dynamic_cast<TMemoryStream*>(a->Stream);
    std::copy(c.bytes.begin(), c.bytes.end(), m->Memory() + recordAt(c.entry) + c.offset);
    EXPECT_EQ(describe(*a->PeekAt(c.entry - 1)), fields_[static_cast<size_t>(c.entry - 1)]) << c.what;
    EXPECT_THROW(a->PeekAt(c.entry), EAbZipInvalid) << c.what;
    EXPECT_THROW(a->ItemAt(c.entry), EAbZipInvalid) << c.what;
    EXPECT_THROW(a->Items->MakeAll(), EAbZipInvalid) << c.what;
    EXPECT_TRUE(a->Items->HoldsReferences()) << c.what;
    EXPECT_EQ(describe(*a->PeekAt(c.entry + 1)), fields_[static_cast<size_t>(c.entry + 1)]) << c.what;

    // Loaded again, the changed directory is refused as a whole.
    writeFile("changed.zip", std::string(reinterpret_cast<const char*>(m->Memory()), original.size()));
    EXPECT_THROW(load("C:\\changed.zip"), Exception) << c.what;
  }

  // Cut short inside the directory.
  auto a = loadIntoMemory();
  a->Stream->SetSize(recordAt(1990));
  EXPECT_THROW(a->PeekAt(1995), EAbZipInvalid);
  EXPECT_THROW(a->PeekAt(1990), EAbZipInvalid);
  EXPECT_EQ(describe(*a->PeekAt(1989)), fields_[1989]);  // whole still
}

TEST_F(OnDemand, TheUnzipperStopsWithAClearErrorAtAChangedRecord) {
  fs::create_directories(root_ / "out");
  TAbUnZipper z(nullptr);
  z.SetExtractOptions(AbOption(eoCreateDirs) | AbOption(eoRestorePath));
  z.SetFileName("C:\\many.zip");
  ASSERT_NE(z.Archive(), nullptr);
  z.SetBaseDirectory("C:\\out");
  patch(recordAt(1200), "XY");
  EXPECT_THROW(z.ExtractMatching("*.*"), EAbZipInvalid);
  EXPECT_EQ(readFile("out/d19/" + std::string(1199 % 40, 'x') + "1199.txt"), contentOf(1199));
  EXPECT_FALSE(fs::exists(root_ / "out/d00/1200.txt"));
}

}  // namespace
