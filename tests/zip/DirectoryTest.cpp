// Directory loading and entry data, on archives made by real peers in the test
// run (encrypted with seeded headers by tools/zip-encrypt.py) and on archives
// the peers encrypted themselves, made once and kept (data/make.sh).
#include <map>
#include <random>
#include <vector>

#include "Cases.h"
#include "ZipTestSupport.h"

namespace {

using namespace ziptest;

// The files of the kept archives in data/, as data/make.sh made them.
std::string peerText(size_t n, uint32_t x) {
  // Each step advances a 32-bit linear congruential state (wrapping mod 2^32) and takes a word
  // from bits 16–18. The text overshoots and is then cut to exactly n. It must match data/make.sh
  // byte for byte, or the kept archives no longer compare.
  static const char* words[] = {"sound ", "saver ", "lumen ", "quill ", "ZIP ", "\n", "archive ", "0123 "};
  std::string s;
  while (s.size() < n) {
    x = x * 1103515245u + 12345u;
    s += words[(x >> 16) % 8];
  }
  s.resize(n);
  return s;
}

// The same generator, but each byte comes from bits 23–30 of the state.
std::string peerNoise(size_t n, uint32_t x) {
  std::string s(n, '\0');
  for (char& c : s) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>((x >> 23) & 0xFF);
  }
  return s;
}

// A shell command that enciphers the entries of `archive` under `password`
// with seeded headers, so that every run sees the same bytes.
std::string encrypt(const std::string& archive, const std::string& password) {
  // Only the script path is quoted. The archive and password go to the shell as they stand, so
  // each must be a single word.
  return "python3 '" + std::string(TEST_SOURCE_DIR) + "/tools/zip-encrypt.py' " + archive + " " + password;
}

class PeerArchives : public ScratchDrive {
protected:
  void SetUp() override {
    ScratchDrive::SetUp();
    // Archives are made after "cd src", so stored names are these keys.
    files_ = {{"readme.txt", sampleText(5000, 1)},
              {"empty.dat", ""},
              {"docs/guide.txt", sampleText(70000, 2)},
              {"bin/noise.bin", randomBytes(40000, 3)}};
    for (auto& [name, bytes] : files_) writeFile("src/" + name, bytes);
  }
  // Every entry of the archive is one of files_ with the same bytes, and all are there.
  void expectAllEntries(TAbZipArchive& a, const std::string& password = "") {
    size_t found = 0;
    for (int32_t i = 0; i < a.Count(); ++i) {
      TAbZipItem& item = *a.ItemAt(i);
      std::string name = item.GetStoredName();
      // Folder entries such as "docs/" are skipped; only file entries are matched.
      if (!name.empty() && name.back() == '/') continue;
      auto it = files_.find(name);
      ASSERT_NE(it, files_.end()) << name;
      EXPECT_EQ(extract(a, item, password), it->second) << name;
      ++found;
    }
    // Equal counts mean no file is missing from the archive.
    EXPECT_EQ(found, files_.size());
  }
  std::map<std::string, std::string> files_;
};

TEST_F(PeerArchives, InfoZipStoredDeflatedAndPassword) {
  struct Case {
    const char* what;
    const char* options;
    const char* password;
  } cases[] = {
      {"stored", "-0", ""}, {"deflated", "-9", ""}, {"password", "", "secret"}, {"stored password", "-0", "pw"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sh(std::string("rm -f a.zip && cd src && zip -q -r ") + c.options + " ../a.zip readme.txt empty.dat docs bin" +
       (*c.password != 0 ? " && " + encrypt("../a.zip", c.password) : std::string()));
    // The scratch root is drive C:, so "C:\\a.zip" is root_/"a.zip".
    auto a = load("C:\\a.zip");
    EXPECT_EQ(a->State, stIdle);
    EXPECT_FALSE(a->IsSpannedSet);
    EXPECT_FALSE(a->IsSelfExtracting);
    expectAllEntries(*a, c.password);
    // Entry 0 is readme.txt, the first on zip's command line.
    TAbZipItem* item = a->ItemAt(0);
    EXPECT_EQ(item->Encrypted(), *c.password != 0);
  }
}

TEST_F(PeerArchives, WrongPasswordIsRefused) {
  // Encrypted with seeded headers, so that no wrong password here shares the
  // one check byte: each is refused before any data is decoded.
  sh("cd src && zip -q ../a.zip readme.txt && " + encrypt("../a.zip", "secret"));
  auto a = load("C:\\a.zip");
  EXPECT_EQ(extract(*a, *a->ItemAt(0), "secret"), files_["readme.txt"]);
  for (const char* pw : {"wrong", "Secret", "secret!"}) {
    EXPECT_THROW(extract(*a, *a->ItemAt(0), pw), EAbZipInvalidPassword) << pw;
  }
}

TEST_F(PeerArchives, CommentAndNamesAndFolders) {
  // The comment holds "PK\005\006", the end-of-central-directory signature, so the footer search
  // must not stop at the copy inside the comment.
  sh("cd src && zip -q -r ../a.zip docs readme.txt && cd .. && printf 'A comment with PK\\005\\006 inside' | zip -q -z a.zip");
  auto a = load("C:\\a.zip");
  // "zip -r" stores the folder entry "docs/" before its files.
  EXPECT_EQ(a->ItemAt(0)->GetStoredName(), "docs/");
  EXPECT_EQ(a->ItemAt(1)->GetStoredName(), "docs/guide.txt");
  EXPECT_EQ(a->ItemAt(1)->DiskFileName, "docs\\guide.txt");
  // The last element of ZipfileComment is left out, so the comparison covers only the text zip
  // wrote.
  std::string comment(a->DirectoryFooter->ZipfileComment.begin(), a->DirectoryFooter->ZipfileComment.end() - 1);
  EXPECT_EQ(comment, std::string("A comment with PK\x05\x06 inside"));
  // Entry 2 is readme.txt, after "docs/" and "docs/guide.txt".
  EXPECT_EQ(extract(*a, *a->ItemAt(2)), files_["readme.txt"]);
}

TEST_F(PeerArchives, DataDescriptorsFromAPipe) {
  // The output goes through a pipe, so zip cannot seek back and writes data descriptors (flag bit
  // 3, value 8). "-fz-" keeps Zip64 off, and the entry is named "-".
  sh("cd src && cat readme.txt | zip -q -fz- - - | cat > ../a.zip && cat readme.txt | zip -q -fz- - - | cat > ../b.zip && " +
     encrypt("../b.zip", "pw"));
  testsupport::ForEachCase({std::pair{"C:\\a.zip", ""}, std::pair{"C:\\b.zip", "pw"}}, [&](const auto& c) {
    const char* name = c.first;
    SCOPED_TRACE(name);
    auto a = load(name);
    ASSERT_EQ(a->Count(), 1);
    EXPECT_TRUE(a->ItemAt(0)->BitFlags() & 8);
    EXPECT_EQ(extract(*a, *a->ItemAt(0), c.second), files_["readme.txt"]);
    // "name + 3" skips "C:\\", giving root_/"a.zip". The password is passed to both tests; an exit
    // status of 0 means unzip found no errors.
    EXPECT_EQ(system(("unzip -tq -P pw " + (root_ / (name + 3)).string() + " >/dev/null").c_str()), 0);
  });
}

TEST_F(PeerArchives, SevenZipAndPythonArchives) {
  sh("cd src && 7zz a -tzip ../s.zip readme.txt docs bin empty.dat && " + encrypt("../s.zip", "secret"));
  auto s = load("C:\\s.zip");
  expectAllEntries(*s, "secret");
  // Alternates stored and deflated entries. Only files are written, so there are four entries and
  // no folder entries.
  sh("cd src && python3 -c \"import zipfile,sys\n"
     "z=zipfile.ZipFile('../p.zip','w')\n"
     "[z.write(n, compress_type=zipfile.ZIP_DEFLATED if i%2 else zipfile.ZIP_STORED) for i,n in enumerate(['readme.txt','empty.dat','docs/guide.txt','bin/noise.bin'])]\n"
     "z.close()\"");
  auto p = load("C:\\p.zip");
  EXPECT_EQ(p->Count(), 4);
  expectAllEntries(*p);
}

// The peers' own encryption: random headers, made once and kept. Info-ZIP
// writes data descriptors and checks the times, 7-Zip checks the CRCs.
TEST_F(PeerArchives, ArchivesThePeersEncryptedThemselves) {
  // Seeds 1, 2 and 3 must match those data/make.sh used.
  const std::map<std::string, std::string> payload = {
      {"one.txt", peerText(3000, 1)}, {"two.bin", peerNoise(3000, 2)}, {"three.txt", peerText(6000, 3)}};
  struct Case {
    const char* file;
    std::vector<std::string> names;
    bool descriptors;
  };
  testsupport::ForEachCase(
      {Case{"iz-password.zip", {"one.txt", "two.bin", "three.txt"}, true}, Case{"iz-pipe.zip", {"-"}, true},
       Case{"sz-zipcrypto.zip", {"one.txt", "three.txt", "two.bin"}, false}},
      [&](const Case& c) {
        SCOPED_TRACE(c.file);
        fs::copy_file(std::string(TEST_SOURCE_DIR) + "/tests/zip/data/" + c.file, root_ / c.file);
        auto a = load(std::string("C:\\") + c.file);
        ASSERT_EQ(a->Count(), static_cast<int32_t>(c.names.size()));
        for (int32_t i = 0; i < a->Count(); ++i) {
          TAbZipItem& item = *a->ItemAt(i);
          const std::string& name = c.names[static_cast<size_t>(i)];
          EXPECT_EQ(item.GetStoredName(), name);
          EXPECT_TRUE(item.Encrypted()) << name;
          EXPECT_EQ((item.BitFlags() & 8) != 0, c.descriptors) << name;
          // The piped archive's single entry "-" holds two.bin's bytes.
          EXPECT_EQ(extract(*a, item, "secret"), payload.at(name == "-" ? "two.bin" : name)) << name;
        }
      });
}

TEST_F(PeerArchives, SelfExtractingStub) {
  // "MZ" plus 10238 filler bytes: a 10240-byte stub.
  writeFile("stub.exe", "MZ" + std::string(10238, '\x90'));
  // "zip -A" adjusts the offsets for the bytes now placed before the archive.
  sh("cd src && zip -q ../x.zip readme.txt bin/noise.bin && cd .. && cat stub.exe x.zip > sfx.exe && zip -q -A sfx.exe");
  auto a = load("C:\\sfx.exe");
  EXPECT_TRUE(a->IsSelfExtracting);
  EXPECT_EQ(a->ExeStubSize, 10240);
  EXPECT_EQ(extract(*a, *a->ItemAt(1)), files_["bin/noise.bin"]);
}

TEST_F(PeerArchives, SplitSetsLoadFromTheirLastPart) {
  // 300000 random bytes stored with -0 are larger than one 64k part, so the data runs across
  // several parts.
  writeFile("src/big.bin", randomBytes(300000, 9));
  files_["big.bin"] = readFile("src/big.bin");
  sh("cd src && zip -q -0 -s 64k ../set.zip readme.txt big.bin docs bin empty.dat");
  ASSERT_TRUE(fs::exists(root_ / "set.z01"));
  int prompts = 0;
  // Constructed directly rather than through load(), so the disk hook is set before Load.
  auto a = std::make_unique<TAbZipArchive>("C:\\set.zip", fmOpenRead | fmShareDenyNone);
  a->OnRequestNthDisk = [&](void*, uint8_t, bool&) { ++prompts; };
  a->Load();
  EXPECT_TRUE(a->IsSpannedSet);
  EXPECT_GT(a->DirectoryFooter->DiskNumber, 0);
  EXPECT_EQ(prompts, 0);  // split parts sit beside each other: no disk to ask for
  // Each entry's data, read across the parts by the engine.
  for (int32_t i = 0; i < a->Count(); ++i) {
    TAbZipItem& item = *a->ItemAt(i);
    auto it = files_.find(item.GetStoredName());
    // Folder entries, which have no key in files_, are skipped.
    if (it == files_.end()) continue;
    a->SwitchToDisk(item.FirstDisk());
    a->Stream->SetPosition(item.LocalHeaderOffset());
    TAbZipLocalFileHeader lh;
    // The helper is handed the stream after the local header has been read from it.
    lh.LoadFromStream(*a->Stream);
    TMemoryStream out;
    ASSERT_TRUE(a->IsSpannedSet);
    std::unique_ptr<TAbUnzipHelper> h = NewUnzipHelper(*a, item, out, nullptr);
    // Execute returns the CRC of the bytes it wrote, which must equal the entry's CRC.
    EXPECT_EQ(h->Execute(), item.Crc()) << item.GetStoredName();
    // The helper may move on to later parts; its current disk is copied back so ActiveDisk names
    // the part now open.
    a->ActiveDisk = h->CurrentDisk;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.Memory()), out.Size()), it->second);
  }
}

TEST_F(PeerArchives, ProgressOfTheDirectoryAndAbort) {
  sh("cd src && zip -q -r ../a.zip readme.txt empty.dat docs bin");
  std::vector<int> progress;
  auto a = std::make_unique<TAbZipArchive>("C:\\a.zip", fmOpenRead);
  a->OnArchiveProgress = [&](void*, uint8_t p, bool&) { progress.push_back(p); };
  a->Load();
  // "zip -r" adds "docs/" and "bin/" to the four files, giving 6 entries. Each step reports
  // i*100/6, truncated: 1 gives 16, 4 gives 66. A final 100 follows.
  EXPECT_EQ(progress, (std::vector<int>{16, 33, 50, 66, 83, 100, 100}));  // 6 entries, then 100

  auto b = std::make_unique<TAbZipArchive>("C:\\a.zip", fmOpenRead);
  int loads = 0;
  b->OnLoad = [&](void*) { ++loads; };
  // Aborts at the very first report.
  b->OnArchiveProgress = [&](void*, uint8_t, bool& abort) { abort = true; };
  EXPECT_THROW(b->Load(), EAbUserAbort);
  EXPECT_EQ(b->State, stInvalid);
  // Count() is 0 after the aborted Load.
  EXPECT_EQ(b->Count(), 0);  // no half-loaded directory is left
  EXPECT_EQ(loads, 1);
  // After the abort the archive is treated as absent.
  EXPECT_THROW(b->ExtractMatching("*.*"), EAbNoArchive);
}

TEST_F(PeerArchives, DirectoryOf65535Entries) {
  // 65535 entries, the most the 16-bit entry counts of the end record hold.
  sh("python3 -c \"import zipfile\n"
     "z=zipfile.ZipFile('big.zip','w')\n"
     "[z.writestr('d%03d/f%05d.txt' % (i % 100, i), str(i)) for i in range(65535)]\n"
     "z.close()\"");
  auto a = load("C:\\big.zip");
  ASSERT_EQ(a->Count(), 65535);
  // 65534 % 100 is 34, so the last entry sits in "d034".
  EXPECT_EQ(a->ItemAt(65534)->GetStoredName(), "d034/f65534.txt");
  EXPECT_EQ(extract(*a, *a->ItemAt(65534)), "65534");
}

}  // namespace
