// The archive writer: archives rewritten after renames and deletions, checked by the
// peers (Info-ZIP's unzip, 7-Zip, python's zipfile) and read back by our reader;
// the old file kept intact whenever a write fails; new data through OnInsertEntry.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <map>
#include <random>

#include "AbUtils.h"
#include "WriterTestSupport.h"

namespace {

using namespace ziptest;

// One case of the edge-case table: how the archive is made, what is done to it,
// and the names it must hold afterwards.
struct EditCase {
  // Serves as the test's name through PrintTo and INSTANTIATE_TEST_SUITE_P, so every case needs a
  // distinct name made of characters a test name allows.
  const char* name;
  std::string make;  // shell command run in the scratch folder that makes a.zip
  // Runs on an archive opened for writing, before Save; each edit here leaves Modified set, and
  // the test asserts that.
  std::function<void(TAbZipArchive&)> edit;
  // Stored names in ItemAt order after the save; deleted entries are dropped from the list, so the
  // count shrinks with them.
  std::vector<std::string> after;
  // Given only for the encrypted cases; the same value goes both to entries() for reading and to
  // peerFailures() for the peers.
  std::string password = {};
};

// Lets gtest print a failing case by its name alone instead of dumping the struct's bytes.
void PrintTo(const EditCase& c, std::ostream* os) { *os << c.name; }

std::string pyZip(const std::string& body) {
  // The body sits inside a double-quoted shell argument, so it may not hold an unescaped double
  // quote; single quotes and real newlines pass through to python as they are.
  return "python3 -c \"import zipfile,io\n" + body + "\"";
}

// Copies an archive kept in data/ to a.zip.
std::string keptArchive(const std::string& file) {
  // cp gives the new file the mode of the source file, so a read-only kept archive would stay
  // read-only; chmod lets openForWriting replace it.
  return "cp '" + std::string(TEST_SOURCE_DIR) + "/tests/zip/data/" + file + "' a.zip && chmod u+w a.zip";
}

// Runs from the scratch folder: it enters src, so ../a.zip lands in the scratch root, and -X keeps
// Info-ZIP's extra file attributes out, so the extra fields are the ones the test expects.
const std::string kMakeThree = "cd src && zip -q -X ../a.zip one.txt two.bin three.txt";

// Goes through RenameItem, so the name is normalized and checked as in the names tests:
// "C:\\sub\\renamed.bin" is stored as "sub/renamed.bin".
void renameTo(TAbZipArchive& a, int index, const std::string& name) { a.RenameItem(a.ItemAt(index), name); }
// Sets the Action directly rather than through an archive call, so Modified has to be set here
// too.
void markDeleted(TAbZipArchive& a, int index) {
  a.ItemAt(index)->Action = iaDeleted;
  a.Modified = true;
}

// Each maker leaves exactly one a.zip in the scratch root; the renamed entry in each case must
// hold bytes no other entry holds, since the test finds a renamed entry's old self by its data.
std::vector<EditCase> editCases() {
  return {
      {"RenameOne", kMakeThree, [](TAbZipArchive& a) { renameTo(a, 1, "C:\\sub\\renamed.bin"); },
       {"one.txt", "sub/renamed.bin", "three.txt"}},
      {"DeleteTheMiddleOfThree", kMakeThree, [](TAbZipArchive& a) { markDeleted(a, 1); }, {"one.txt", "three.txt"}},
      {"EmptyEntryIsFollowedDirectlyByTheNext", "cd src && zip -q -X ../a.zip one.txt empty.dat three.txt",
       [](TAbZipArchive& a) { renameTo(a, 2, "last.txt"); }, {"one.txt", "empty.dat", "last.txt"}},
      {"ExtraFieldHoldingZeroBytes",
       pyZip("z=zipfile.ZipFile('a.zip','w')\n"
             "i=zipfile.ZipInfo('x.txt',(2001,2,3,4,5,6)); i.extra=bytes([0xfe,0xca,4,0,0,0,0,0])\n"
             "z.writestr(i,b'extra'*100)\n"
             "z.writestr(zipfile.ZipInfo('y.txt',(2002,2,3,4,5,6)),b'why')\n"
             "z.close()"),
       [](TAbZipArchive& a) { renameTo(a, 1, "z.txt"); }, {"x.txt", "z.txt"}},
      {"SelfExtractingKeepsItsStub",
       "cd src && zip -q -X ../x.zip one.txt two.bin && cd .. && cat src/stub.exe x.zip > a.zip && zip -q -A a.zip",
       [](TAbZipArchive& a) { renameTo(a, 0, "first.txt"); }, {"first.txt", "two.bin"}},
      {"InfoZipWithDataDescriptors",
       "cd src && cat one.txt | zip -q -fz- - - > ../p.zip && cd .. && mv p.zip a.zip && zip -q a.zip src/three.txt",
       [](TAbZipArchive& a) { renameTo(a, 0, "piped.txt"); }, {"piped.txt", "src/three.txt"}},
      {"SevenZipEntries", "cd src && 7zz a -tzip -bd ../a.zip one.txt two.bin three.txt",
       [](TAbZipArchive& a) { markDeleted(a, 0); }, {"three.txt", "two.bin"}},
      {"PythonStoredWithDescriptors",
       pyZip("class W(io.RawIOBase):\n"
             "  def __init__(s): s.b=bytearray()\n"
             "  def writable(s): return True\n"
             "  def write(s,d): s.b+=d; return len(d)\n"
             "w=W(); z=zipfile.ZipFile(w,'w')\n"
             "z.writestr(zipfile.ZipInfo('s.txt',(2020,1,2,3,4,6)),b'stored'*300)\n"
             "z.writestr(zipfile.ZipInfo('d.txt',(2020,1,2,3,4,6)),b'deflated'*300,zipfile.ZIP_DEFLATED)\n"
             "z.close(); open('a.zip','wb').write(w.b)"),
       [](TAbZipArchive& a) { renameTo(a, 0, "t.txt"); }, {"t.txt", "d.txt"}},
      // Encrypted by Info-ZIP itself, with its random headers: made once and kept (data/make.sh).
      {"EncryptedEntriesCopiedWithoutThePassword", keptArchive("iz-password.zip"),
       [](TAbZipArchive& a) { renameTo(a, 2, "3.txt"); }, {"one.txt", "two.bin", "3.txt"}, "secret"},
      {"EncryptedWithDescriptors", keptArchive("iz-pipe.zip"),
       [](TAbZipArchive& a) { renameTo(a, 0, "secret.bin"); }, {"secret.bin"}, "secret"},
      {"ShorterArchiveIsCutToLength", "cd src && zip -q -X -0 ../a.zip two.bin one.txt",
       [](TAbZipArchive& a) { markDeleted(a, 0); }, {"one.txt"}},
  };
}

class WriterEdits : public WriterDrive, public ::testing::WithParamInterface<EditCase> {};

// Old contents are read before the edit and compared after it, entry by entry, in both the live
// archive and a fresh load.
TEST_P(WriterEdits, PeersAcceptAndEveryEntryKeepsItsBytesAndDate) {
  const EditCase& c = GetParam();
  sh(c.make);
  const std::string before = readFile("a.zip");
  std::map<std::string, Entry> old;
  {
    auto a = load("C:\\a.zip");
    old = entries(*a, c.password);
  }
  auto a = openForWriting("C:\\a.zip");
  std::vector<std::string> oldNames;
  for (int32_t i = 0; i < a->Count(); ++i) oldNames.push_back(a->ItemAt(i)->GetStoredName());
  c.edit(*a);
  // Guards the case table itself: an edit that forgot to set Modified would make Save do nothing
  // and the comparisons prove nothing.
  ASSERT_TRUE(a->Modified);
  a->Save();
  // A successful Save clears Modified and puts every surviving item back to iaUnchanged.
  EXPECT_FALSE(a->Modified);
  std::vector<std::string> names;
  for (int32_t i = 0; i < a->Count(); ++i) {
    names.push_back(a->ItemAt(i)->GetStoredName());
    EXPECT_EQ(a->ItemAt(i)->Action, iaUnchanged) << names.back();
  }
  EXPECT_EQ(names, c.after);
  EXPECT_EQ(peerFailures("a.zip", c.password), "");
  EXPECT_EQ(leftovers(), "");

  // Read back through the stream the archive holds now, and through a new load.
  const std::string after = readFile("a.zip");
  // The first reader is the archive that just saved, reading through its own stream; the second is
  // a separate load of the file on disk.
  for (TAbZipArchive* reader : {a.get(), load("C:\\a.zip").release()}) {
    // Takes ownership only of the released load, so the archive under test is not deleted here;
    // for a.get() the unique_ptr holds nullptr.
    std::unique_ptr<TAbZipArchive> owned(reader == a.get() ? nullptr : reader);
    std::map<std::string, Entry> now = entries(*reader, c.password);
    ASSERT_EQ(now.size(), c.after.size());
    for (size_t i = 0; i < c.after.size(); ++i) {
      // The size check above makes sure each expected name is present, so operator[] does not add
      // a default Entry here.
      const Entry& e = now[c.after[i]];
      // An entry that kept its name is the same entry; a renamed one is matched by its data.
      auto it = old.find(c.after[i]);
      if (it == old.end())
        it = std::find_if(old.begin(), old.end(), [&](auto& o) { return o.second.bytes == e.bytes; });
      ASSERT_NE(it, old.end()) << c.after[i];
      EXPECT_EQ(e.bytes, it->second.bytes) << c.after[i];
      EXPECT_EQ(e.time, it->second.time) << c.after[i];
      EXPECT_EQ(e.date, it->second.date) << c.after[i];
      // Both headers keep their own extra fields.
      EXPECT_EQ(e.centralExtra, it->second.centralExtra) << c.after[i];
      EXPECT_EQ(e.localExtra, it->second.localExtra) << c.after[i];
    }
  }
  // src/stub.exe is expected to be 10,240 bytes: the rewrite keeps those leading bytes as they
  // were and the reader still finds the archive behind them.
  if (std::string(c.name) == "SelfExtractingKeepsItsStub") {
    auto b = load("C:\\a.zip");
    EXPECT_TRUE(b->IsSelfExtracting);
    EXPECT_EQ(after.substr(0, 10240), before.substr(0, 10240));
    EXPECT_EQ(b->ExeStubSize, 10240);
  }
  // Deleting the stored two.bin makes the new archive shorter than the old file, so the file must
  // be cut to length.
  if (std::string(c.name) == "ShorterArchiveIsCutToLength") {
    EXPECT_LT(after.size(), before.size());
    // The end record is 22 bytes when it carries no comment, so its signature starts 22 bytes
    // before the end only if nothing of the old file is left behind it.
    EXPECT_EQ(after.substr(after.size() - 22, 4), std::string("PK\x05\x06", 4));
  }
}

INSTANTIATE_TEST_SUITE_P(Table, WriterEdits, ::testing::ValuesIn(editCases()),
                         [](const ::testing::TestParamInfo<EditCase>& i) { return std::string(i.param.name); });

class Writer : public WriterDrive {};

// The rename forces the entry to be written again, and the whole 8-byte extra field must follow
// the new name in the local header.
TEST_F(Writer, ExtraFieldWithZeroBytesGoesWholeIntoTheLocalHeader) {
  sh(pyZip("z=zipfile.ZipFile('a.zip','w')\n"
           "i=zipfile.ZipInfo('x.txt',(2001,2,3,4,5,6)); i.extra=bytes([0xfe,0xca,4,0,0,0,0,0])\n"
           "z.writestr(i,b'extra')\n"
           "z.close()"));
  auto a = openForWriting("C:\\a.zip");
  renameTo(*a, 0, "y.txt");
  a->Save();
  const std::string bytes = readFile("a.zip");
  // Local header: name length at 26, extra length at 28, then name and extra.
  EXPECT_EQ(static_cast<uint8_t>(bytes[28]), 8);
  EXPECT_EQ(bytes.substr(30, 5), "y.txt");
  // The first entry's local header starts at offset 0, so its fixed 30 bytes are followed by the
  // 5-byte name at 30 and the extra at 35.
  EXPECT_EQ(bytes.substr(35, 8), std::string("\xfe\xca\x04\0\0\0\0\0", 8));
}

TEST_F(Writer, NoEntriesMeansNothingIsWritten) {
  // python writes an archive that holds only the end record.
  sh("python3 -c \"import zipfile; zipfile.ZipFile('a.zip','w').close()\"");
  const std::string before = readFile("a.zip");
  auto a = openForWriting("C:\\a.zip");
  // Modified is forced so Save runs; with no entries it leaves the file untouched and makes no
  // scratch file.
  a->Modified = true;
  a->Save();
  EXPECT_EQ(readFile("a.zip"), before);
  EXPECT_EQ(leftovers(), "");
}

TEST_F(Writer, ALinkedArchiveIsReplacedWhereTheLinkPoints) {
  // kMakeThree ends in src, so ../ is the scratch root: a.zip there becomes a link to real/a.zip.
  sh(kMakeThree + " && mkdir -p ../real && mv ../a.zip ../real/a.zip && ln -s real/a.zip ../a.zip");
  auto a = openForWriting("C:\\a.zip");
  renameTo(*a, 0, "uno.txt");
  a->Save();
  // The link itself survives; Save writes the new archive to the file it points to.
  EXPECT_TRUE(fs::is_symlink(root_ / "a.zip"));
  EXPECT_EQ(load("C:\\real\\a.zip")->ItemAt(0)->GetStoredName(), "uno.txt");
}

TEST_F(Writer, AnArchiveOpenedForReadingOnlyIsNotRewritten) {
  sh(kMakeThree);
  const std::string before = readFile("a.zip");
  // load opens read-only, so the rename is accepted in memory but Save fails with EWriteError,
  // Modified stays set and the file keeps its bytes.
  auto a = load("C:\\a.zip");
  renameTo(*a, 0, "uno.txt");
  EXPECT_THROW(a->Save(), EWriteError);
  EXPECT_TRUE(a->Modified);
  EXPECT_EQ(readFile("a.zip"), before);
  EXPECT_EQ(leftovers(), "");
}

TEST_F(Writer, ASpannedSetIsNeverWrittenAgain) {
  // An empty file is enough: the refusal depends only on IsSpannedSet, not on what the file holds.
  writeFile("set.zip", "");
  auto a = openForWriting("C:\\set.zip");
  a->IsSpannedSet = true;
  a->Items->Add(a->NewItem("C:\\x.txt"));
  a->Modified = true;
  EXPECT_THROW(a->Save(), EAbZipSpanOverwrite);
  EXPECT_EQ(readFile("set.zip"), "");
  EXPECT_EQ(leftovers(), "");
}

TEST_F(Writer, AMemoryStreamIsLoadedWithTheNewArchive) {
  sh(kMakeThree);
  const std::string before = readFile("a.zip");
  auto a = openForWriting("C:\\a.zip");
  // The archive owns its Stream, so the old one is deleted before a memory copy of the same bytes
  // takes its place.
  delete a->Stream;
  a->Stream = new TMemoryStream(std::vector<uint8_t>(before.begin(), before.end()));
  markDeleted(*a, 1);
  a->Save();
  // Save rewrote the memory stream, not a.zip, so the file still holds all three entries.
  EXPECT_EQ(readFile("a.zip"), before);  // the file is not the archive's stream
  auto* m = dynamic_cast<TMemoryStream*>(a->Stream);
  ASSERT_NE(m, nullptr);
  // The new archive is copied out of memory into m.zip so the peers and a fresh load can check it.
  writeFile("m.zip", std::string(reinterpret_cast<const char*>(m->Memory()), static_cast<size_t>(m->Size())));
  EXPECT_EQ(peerFailures("m.zip"), "");
  EXPECT_EQ(entries(*load("C:\\m.zip")).size(), 2u);
}

// Progress runs 0 to 90 over the entries, 90 to 95 over the directory, then 100;
// an Abort at any point before the end leaves the file as it was.
TEST_F(Writer, AbortAtEveryProgressPointLeavesTheArchiveByteIdentical) {
  sh(kMakeThree);
  const std::string before = readFile("a.zip");
  std::vector<int> all;
  {
    auto a = openForWriting("C:\\a.zip");
    a->OnArchiveProgress = [&](void*, uint8_t p, bool&) { all.push_back(p); };
    renameTo(*a, 0, "x.txt");
    a->Save();
  }
  // With three entries the 90 points of the entry phase split evenly, 30 per entry, before the
  // directory steps and the final 100.
  EXPECT_EQ(all, (std::vector<int>{30, 60, 90, 91, 93, 95, 100}));
  writeFile("a.zip", before);
  // stop runs from 0 to all.size() - 2, so each of the first six reports aborts once; the report
  // of 100 comes after the write and is never aborted.
  for (size_t stop = 0; stop + 1 < all.size(); ++stop) {
    auto a = openForWriting("C:\\a.zip");
    size_t calls = 0;
    // abort is set only on the call whose index equals stop; earlier calls let the save go on.
    a->OnArchiveProgress = [&](void*, uint8_t, bool& abort) { abort = calls++ == stop; };
    renameTo(*a, 0, "x.txt");
    EXPECT_THROW(a->Save(), EAbUserAbort) << "abort at call " << stop;
    // After an abort the archive is stInvalid, yet it still counts its three entries.
    EXPECT_EQ(a->State, stInvalid);
    EXPECT_EQ(readFile("a.zip"), before) << "abort at call " << stop;
    EXPECT_EQ(leftovers(), "") << "abort at call " << stop;
    EXPECT_EQ(a->Count(), 3);
  }
}

TEST_F(Writer, AFullDiskLeavesTheArchiveByteIdenticalAndItsEntriesReadable) {
  sh(kMakeThree);
  const std::string before = readFile("a.zip");
  // A disk with room for part of the new archive beside the old one, at several sizes.
  const int64_t taken = bytesOnDisk();
  // Renaming "two.bin" to "x.bin" takes 2 bytes off each of its two headers, so the new archive is
  // before.size() - 4 bytes; even the largest extra, before.size() - 30, is 26 bytes short.
  for (int64_t extra : {int64_t{5}, int64_t{40}, int64_t{400}, static_cast<int64_t>(before.size()) - 30}) {
    makeRemovable('C', taken + extra);
    auto a = openForWriting("C:\\a.zip");
    renameTo(*a, 1, "x.bin");
    EXPECT_THROW(a->Save(), EWriteError) << extra;
    EXPECT_EQ(readFile("a.zip"), before) << extra;
    EXPECT_EQ(leftovers(), "") << extra;
    // The entries still point into the file that is there.
    EXPECT_EQ(extract(*a, *a->ItemAt(2)), readFile("src/three.txt")) << extra;
  }
  // With 100 bytes to spare over a whole copy, the same rename succeeds and the peers accept it.
  makeRemovable('C', taken + static_cast<int64_t>(before.size()) + 100);
  auto a = openForWriting("C:\\a.zip");
  renameTo(*a, 1, "x.bin");
  a->Save();
  EXPECT_EQ(peerFailures("a.zip"), "");
}

TEST_F(Writer, AnEntryHookThatAbortsLeavesTheArchiveByteIdentical) {
  sh(kMakeThree);
  const std::string before = readFile("a.zip");
  auto a = openForWriting("C:\\a.zip");
  auto* item = static_cast<TAbZipItem*>(a->NewItem("C:\\new.txt"));
  item->Action = iaAdded;
  a->Items->Add(item);
  a->Modified = true;
  a->OnInsertEntry = [](TAbZipArchive*, TAbZipItem*, TStream& out) {
    // The hook writes part of the entry before throwing, so the scratch data must be thrown away
    // too.
    out.WriteBuffer("partial", 7);
    throw EAbUserAbort();
  };
  EXPECT_THROW(a->Save(), EAbUserAbort);
  // The abort fails the item and the whole save, unlike an entry that fails alone.
  EXPECT_EQ(item->Action, iaFailed);
  EXPECT_EQ(a->State, stInvalid);
  EXPECT_EQ(readFile("a.zip"), before);
  EXPECT_EQ(leftovers(), "");
}

// ---- new data through OnInsertEntry ------------------------------------------------

TEST_F(Writer, HookSuppliesStoredDataWithItsCrcAndPeersReadIt) {
  sh(kMakeThree);
  auto a = openForWriting("C:\\a.zip");
  // The empty entry checks that a hook writing nothing still yields a readable entry.
  std::map<std::string, std::string> added = {{"new/a.txt", sampleText(70000, 4)}, {"new/empty.txt", ""}};
  for (const auto& [name, bytes] : added) {
    auto* item = static_cast<TAbZipItem*>(a->NewItem("C:\\" + name));
    item->Action = iaAdded;
    a->Items->Add(item);
  }
  a->Modified = true;
  // Each item is looked up by the name NewItem stored, which is the key without the "C:\\" drive
  // prefix.
  a->OnInsertEntry = [&](TAbZipArchive*, TAbZipItem* item, TStream& out) { storeData(*item, out, added[item->GetStoredName()]); };
  a->Save();
  EXPECT_EQ(peerFailures("a.zip"), "");
  auto b = load("C:\\a.zip");
  std::map<std::string, Entry> now = entries(*b);
  // The three entries from kMakeThree plus the two added ones.
  ASSERT_EQ(now.size(), 5u);
  for (const auto& [name, bytes] : added) {
    EXPECT_EQ(now[name].bytes, bytes) << name;
    // storeData sets a fixed date, so both added entries carry the same one.
    EXPECT_EQ(now[name].date, 0x5021) << name;
  }
  EXPECT_EQ(now["one.txt"].bytes, readFile("src/one.txt"));
}

TEST_F(Writer, WithoutAHookAnAddedEntryFailsAloneAndTheRestIsWritten) {
  sh(kMakeThree);
  auto a = openForWriting("C:\\a.zip");
  std::vector<std::string> failures;
  // Each failure is recorded as stored name, process type, error class and code, joined by colons.
  a->OnProcessItemFailure = [&](void*, TAbArchiveItem* item, TAbProcessType pt, TAbErrorClass cls, int32_t code) {
    failures.push_back(item->GetStoredName() + ":" + std::to_string(pt) + ":" + std::to_string(cls) + ":" +
                       std::to_string(code));
  };
  // The renewed item has no entry in the archive before; with no OnInsertEntry set, neither item
  // gets data.
  for (auto [name, action] : {std::pair{"C:\\added.txt", iaAdded}, std::pair{"C:\\fresh.txt", iaRenewed}}) {
    auto* item = static_cast<TAbZipItem*>(a->NewItem(name));
    item->Action = action;
    a->Items->Add(item);
  }
  a->Modified = true;
  a->Save();
  EXPECT_EQ(failures, (std::vector<std::string>{"added.txt:0:0:5", "fresh.txt:3:0:5"}));
  // Both failed items stay in the list marked iaFailed, while only the three old entries reach the
  // file.
  EXPECT_EQ(a->Count(), 5);
  EXPECT_EQ(a->ItemAt(3)->Action, iaFailed);
  EXPECT_EQ(a->ItemAt(4)->Action, iaFailed);
  EXPECT_EQ(peerFailures("a.zip"), "");
  std::map<std::string, Entry> now = entries(*load("C:\\a.zip"));
  EXPECT_EQ(now.size(), 3u);
  EXPECT_EQ(now["two.bin"].bytes, readFile("src/two.bin"));
}

TEST_F(Writer, AHookThatClaimsMoreBytesThanItWroteFailsThatEntryOnly) {
  sh(kMakeThree);
  auto a = openForWriting("C:\\a.zip");
  std::vector<int> codes;
  a->OnProcessItemFailure = [&](void*, TAbArchiveItem*, TAbProcessType, TAbErrorClass cls, int32_t) { codes.push_back(cls); };
  auto* item = static_cast<TAbZipItem*>(a->NewItem("C:\\liar.txt"));
  item->Action = iaAdded;
  a->Items->Add(item);
  a->Modified = true;
  // The hook writes 100,000 bytes but then claims 200,000, a size the written data cannot back.
  a->OnInsertEntry = [](TAbZipArchive*, TAbZipItem* it, TStream& out) {
    storeData(*it, out, std::string(100000, 'q'));
    it->SetCompressedSize(200000);
  };
  a->Save();
  EXPECT_EQ(codes, std::vector<int>{ecFiler});
  EXPECT_EQ(peerFailures("a.zip"), "");
  EXPECT_EQ(entries(*load("C:\\a.zip")).size(), 3u);
}

// ---- the format's limits: 65,535 entries, 4 GiB ------------------------------------

// An added entry that the hook fills with the given bytes.
TAbZipItem* addEntry(TAbZipArchive& a, const std::string& name) {
  // Goes through NewItem, so the name is normalized and checked as any new name is; the hook
  // supplies the data.
  auto* item = static_cast<TAbZipItem*>(a.NewItem("C:\\" + name));
  item->Action = iaAdded;
  a.Items->Add(item);
  a.Modified = true;
  return item;
}

TEST_F(Writer, AnArchiveOfTheMostEntriesIsWrittenAndOneMoreIsRefused) {
  // 65,535 entries, each with no data, make the largest count the format allows.
  sh(pyZip("z=zipfile.ZipFile('a.zip','w')\n"
           "for i in range(65535): z.writestr(zipfile.ZipInfo('e%05d' % i,(2020,1,1,0,0,0)),b'')\n"
           "z.close()"));
  {
    auto a = openForWriting("C:\\a.zip");
    ASSERT_EQ(a->Count(), 65535);
    // Saving once through our writer makes before the writer's own output, so the refused saves
    // below are compared to it.
    renameTo(*a, 0, "first");
    a->Save();
  }
  const std::string before = readFile("a.zip");
  // A caller's limit above the format's is kept to the format's (0: the limit as it comes).
  for (int32_t limit : {0, 65536, INT32_MAX}) {
    SCOPED_TRACE(limit);
    auto a = openForWriting("C:\\a.zip");
    ASSERT_EQ(a->Count(), 65535);
    EXPECT_EQ(a->ItemAt(0)->GetStoredName(), "first");
    EXPECT_EQ(a->ItemAt(65534)->GetStoredName(), "e65534");
    // Limit 0 leaves WriteLimits.Entries as it comes; 65536 and INT32_MAX are above the format's
    // limit and must be cut down to it.
    if (limit != 0) a->WriteLimits.Entries = limit;
    addEntry(*a, "one-too-many.txt");
    a->OnInsertEntry = [](TAbZipArchive*, TAbZipItem* item, TStream& out) { storeData(*item, out, "x"); };
    try {
      a->Save();
      ADD_FAILURE() << "the 65,536th entry was written";
    } catch (const EAbZipTooLarge& e) {
      EXPECT_EQ(std::string(e.what()), "The archive is too large: more than 65,535 entries or 4 GiB");
    }
    EXPECT_TRUE(readFile("a.zip") == before);
    EXPECT_EQ(leftovers(), "");
    // The refused item stays in the list, so the count is one over the limit.
    EXPECT_EQ(a->Count(), 65536);
    // The old entries still read from the file that is there; each of them was written with no
    // data.
    EXPECT_EQ(extract(*a, *a->ItemAt(65534)), "");
  }
}

// An entry whose data would reach past 4 GiB is refused before any of it is copied,
// and the write ends there: the entry is not one that fails alone.
TEST_F(Writer, AnEntryThatWouldEndPast4GiBIsRefused) {
  // b.zip's last entry claims 0xFFFFFFF0 bytes in its central header.
  sh(pyZip("import struct\n"
           "z=zipfile.ZipFile('b.zip','w')\n"
           "z.writestr(zipfile.ZipInfo('a.txt',(2020,1,1,0,0,0)),b'a'*10)\n"
           "z.writestr(zipfile.ZipInfo('big.bin',(2020,1,1,0,0,0)),b'x'*100)\n"
           "z.close()\n"
           "b=bytearray(open('b.zip','rb').read()); i=b.rfind(b'PK\\x01\\x02')\n"
           "b[i+20:i+24]=struct.pack('<I',0xFFFFFFF0); open('b.zip','wb').write(b)") +
     " && " + kMakeThree);
  struct Case {
    const char* name;
    const char* file;
    std::function<void(TAbZipArchive&)> edit;
  } cases[] = {
      {"OldEntryCopied", "b.zip", [](TAbZipArchive& a) { renameTo(a, 0, "a2.txt"); }},
      {"NewEntryFromTheHook", "a.zip",
       [](TAbZipArchive& a) {
         // The hook's few bytes and the sizes it then claims differ, but the claimed size is
         // enough to cross 4 GiB.
         addEntry(a, "huge.bin");
         a.OnInsertEntry = [](TAbZipArchive*, TAbZipItem* item, TStream& out) {
           storeData(*item, out, "only a little");
           item->SetCompressedSize(0xFFFFFF00);
           item->SetUncompressedSize(0xFFFFFF00);
         };
       }},
  };
  for (const Case& c : cases) {
    const std::string before = readFile(c.file);
    auto a = openForWriting(std::string("C:\\") + c.file);
    int failures = 0;
    a->OnProcessItemFailure = [&](void*, TAbArchiveItem*, TAbProcessType, TAbErrorClass, int32_t) { ++failures; };
    // In the b.zip case only a.txt is renamed; the refusal comes from copying big.bin, whose
    // claimed size reaches past 4 GiB.
    c.edit(*a);
    EXPECT_THROW(a->Save(), EAbZipTooLarge) << c.name;
    // The limit ends the whole save with EAbZipTooLarge and is never reported through
    // OnProcessItemFailure.
    EXPECT_EQ(failures, 0) << c.name;
    EXPECT_TRUE(a->Modified) << c.name;
    EXPECT_TRUE(readFile(c.file) == before) << c.name;
    EXPECT_EQ(leftovers(), "") << c.name;
  }
}

// Each record is checked before it is written: with the limits lowered to the sizes
// of this archive, the entry, the central directory or the end record that crosses
// them is refused, and what fits to the byte is written. The progress reached tells
// which record it was: entries 30, 60, 90, directory 91 to 95. So on both roads of
// a save: a rename, which copies the directory as read, and a renewed entry, which
// writes every record anew.
TEST_F(Writer, EveryRecordThatCrossesTheLimitIsRefusedBeforeItIsWritten) {
  const struct {
    const char* road;
    std::function<void(TAbZipArchive&)> edit;
  } roads[] = {
      {"renamed", [](TAbZipArchive& a) { renameTo(a, 0, "x.txt"); }},
      {"renewed",
       [](TAbZipArchive& a) {
         // Renewing the first entry makes the writer write every record anew, not copy the
         // directory as read.
         a.ItemAt(0)->Action = iaRenewed;
         a.Modified = true;
         a.OnInsertEntry = [](TAbZipArchive*, TAbZipItem* item, TStream& out) { storeData(*item, out, "renewed"); };
       }},
  };
  for (const auto& road : roads) {
    SCOPED_TRACE(road.road);
    sh("rm -f a.zip && " + kMakeThree);
    const std::string before = readFile("a.zip");
    // Measured from a save with no lowered limits, for each road apart, since the renewed entry's
    // data changes both sizes.
    int64_t length = 0, directory = 0;
    {
      auto a = openForWriting("C:\\a.zip");
      road.edit(*a);
      a->Save();
      length = static_cast<int64_t>(readFile("a.zip").size());
      // The directory starts where the last entry ends, and runs up to the 22-byte end record.
      directory = a->DirectoryFooter->DirectoryOffset;
    }
    const std::string written = readFile("a.zip");
    struct Case {
      const char* name;
      int64_t length;
      int32_t entries;
      // The end record has no comment, so it is 22 bytes: at length - 22 it would start past the
      // limit, at length - 23 the directory overshoots by one byte, and at directory - 1 the third
      // entry does.
      int refusedAfter;  // the last progress reported, or -1: written
    } cases[] = {
        {"AllToTheLastByte", length, 3, -1},
        {"EndRecordOneBytePast", length - 1, 3, 95},
        {"EndRecordPastAtItsStart", length - 22, 3, 95},
        {"DirectoryOneBytePast", length - 23, 3, 90},
        {"DirectoryPastAtItsStart", directory, 3, 90},
        {"LastEntryOneBytePast", directory - 1, 3, 60},
        {"OneEntryTooMany", length, 2, 60},
    };
    for (const Case& c : cases) {
      // Each case starts again from the untouched archive, since a passing case rewrites it.
      writeFile("a.zip", before);
      auto a = openForWriting("C:\\a.zip");
      a->WriteLimits.Length = c.length;
      // With two entries allowed, the third entry is refused, right after the report of 60.
      a->WriteLimits.Entries = c.entries;
      int last = -1;
      a->OnArchiveProgress = [&](void*, uint8_t p, bool&) { last = p; };
      road.edit(*a);
      if (c.refusedAfter < 0) {
        EXPECT_NO_THROW(a->Save()) << c.name;
        // A limit equal to the exact length still lets the save through, byte for byte the same as
        // the save without limits.
        EXPECT_TRUE(readFile("a.zip") == written) << c.name;
        continue;
      }
      EXPECT_THROW(a->Save(), EAbZipTooLarge) << c.name;
      EXPECT_EQ(last, c.refusedAfter) << c.name;
      EXPECT_TRUE(readFile("a.zip") == before) << c.name;
      EXPECT_EQ(leftovers(), "") << c.name;
      // The entries still point into the file that is there.
      EXPECT_EQ(extract(*a, *a->ItemAt(2)), readFile("src/three.txt")) << c.name;
    }
  }
  // Limits above the format's are kept to the format's.
  sh("rm -f a.zip && " + kMakeThree);
  const std::string before = readFile("a.zip");
  auto a = openForWriting("C:\\a.zip");
  // Both limits are set far above the format's limits of 65,535 entries and 4 GiB.
  a->WriteLimits.Entries = 1 << 20;
  a->WriteLimits.Length = int64_t{1} << 40;
  addEntry(*a, "huge.bin");
  a->OnInsertEntry = [](TAbZipArchive*, TAbZipItem* item, TStream& out) {
    storeData(*item, out, "x");
    // A claim of 0xFFFFFF00 bytes, with its headers, ends past 4 GiB, so it is still refused.
    item->SetCompressedSize(0xFFFFFF00);
  };
  EXPECT_THROW(a->Save(), EAbZipTooLarge);
  EXPECT_TRUE(readFile("a.zip") == before);
}

TEST_F(Writer, NewItemAndNormalizeName) {
  writeFile("a.zip", "");
  auto a = openForWriting("C:\\a.zip");
  struct Case {
    uint8_t options;
    const char* file;
    const char* stored;
  } cases[] = {{0, "C:\\dir\\sub\\f.txt", "dir/sub/f.txt"},
               {0, "\\\\srv\\share\\d\\f.txt", "d/f.txt"},
               {2, "C:\\dir\\sub\\f.txt", "f.txt"},
               {4, "..\\..\\up\\f.txt", "up/f.txt"},
               {0, "", ""}};
  for (const Case& c : cases) {
    a->StoreOptions = c.options;
    EXPECT_EQ(a->NormalizeName(c.file), c.stored) << c.file;
    // Bit 1 is expected set after every call, whatever options were given.
    EXPECT_TRUE(a->StoreOptions & 1) << c.file;
  }
  a->StoreOptions = 0;
  // A relative file name given to NewItem is resolved against this current folder to fill
  // DiskFileName.
  winhost::SetCurrentDir("C:\\src");
  std::unique_ptr<TAbZipItem> item(static_cast<TAbZipItem*>(a->NewItem("one.txt")));
  EXPECT_EQ(item->DiskFileName, "C:\\src\\one.txt");
  EXPECT_EQ(item->GetStoredName(), "one.txt");
  // Seven bytes, the length of "one.txt", are already in the central header before anything is
  // written.
  EXPECT_EQ(item->DirectoryHeader->FileNameLength, 7);
  // A new item defaults to method 8, deflate in the ZIP format, with no size and offset 0 until it
  // is written.
  EXPECT_EQ(item->Method(), 8);
  EXPECT_EQ(item->Action, iaUnchanged);
  EXPECT_EQ(item->GetUncompressedSize(), 0u);
  EXPECT_EQ(item->LocalHeaderOffset(), 0u);
}

}  // namespace
