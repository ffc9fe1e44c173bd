// The unzip component end to end: archives made by Info-ZIP zip, 7-Zip and
// python3's zipfile extract to what `unzip -p` gives, with the entries' dates;
// failures of one entry are reported and leave earlier files untouched; no
// entry is written over the archive (the names that try to leave the base
// folder are in NameGuardTest.cpp).

#include <algorithm>
#include "AbConst.h"
#include "AbUnZper.h"

#include "DriveMap.h"
#include "UnzipperSupport.h"
#include "Cases.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using namespace unzipper_test;

const fs::path kDataDir = fs::path(TEST_BINARY_DIR) / "tests/unzipper/data";

struct TRun {
  std::vector<TFailure> Failures;
};

// Builds a fresh unzipper for each call. The password, the options and the failure hook are set
// first. `setup` then runs and may replace any of them. The file name and base folder are set only
// after that, because SetBaseDirectory raises at once for a missing folder. All failures land in
// `run`.
void Extract(const fs::path& archive, const fs::path& base, const std::string& password, TAbExtractOptions options,
             TRun& run, const std::function<void(TAbUnZipper&)>& setup = {}) {
  TAbUnZipper z(nullptr);
  z.SetPassword(password);
  z.SetExtractOptions(options);
  // The handler holds `run` by reference and copies the entry's stored name when the event fires,
  // so each report stays readable after the unzipper is gone.
  z.OnProcessItemFailure = [&](void*, TAbArchiveItem* item, TAbProcessType, TAbErrorClass cls, int32_t code) {
    run.Failures.push_back({item->GetStoredName(), cls, code});
  };
  // Runs after SetExtractOptions, so options set here win. For example, the failure cases pass
  // eoCreateDirs but their setup can switch to eoRestorePath alone.
  if (setup) setup(z);
  z.SetFileName(Win(archive));
  z.SetBaseDirectory(Win(base));
  // "*.*" also matches folder entries by their folder's name, so every entry of the archive is
  // offered.
  z.ExtractMatching("*.*");
}

// One manifest line: archive name, password ("-" for none), the entry's stored name, the path of
// the file it must equal, then year, month, day, hour, minute and second in local time.
struct TManifestEntry {
  std::string Password, Name, Expected;
  int Date[6];
};

// Groups the lines by archive. Because the map is ordered, archives are visited in name order,
// while each archive's entries keep their file order.
std::map<std::string, std::vector<TManifestEntry>> Manifest() {
  std::map<std::string, std::vector<TManifestEntry>> m;
  std::ifstream f(kDataDir / "manifest.txt");
  std::string line;
  while (std::getline(f, line)) {
    std::istringstream in(line);
    std::string archive;
    TManifestEntry e;
    // A line without the four leading words is skipped, for example a blank line.
    if (!(in >> archive >> e.Password >> e.Name >> e.Expected)) continue;
    for (int& v : e.Date) in >> v;
    if (e.Password == "-") e.Password.clear();
    m[archive].push_back(e);
  }
  return m;
}

// Converts the file's mtime to local time and compares each field. tm_year counts from 1900 and
// tm_mon from 0, so both are shifted back before comparing; for example, tm_mon 0 is checked as
// month 1.
void ExpectDate(const fs::path& file, const int (&date)[6]) {
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  std::tm tm{};
  const time_t t = st.st_mtime;
  localtime_r(&t, &tm);
  EXPECT_EQ(tm.tm_year + 1900, date[0]);
  EXPECT_EQ(tm.tm_mon + 1, date[1]);
  EXPECT_EQ(tm.tm_mday, date[2]);
  EXPECT_EQ(tm.tm_hour, date[3]);
  EXPECT_EQ(tm.tm_min, date[4]);
  EXPECT_EQ(tm.tm_sec, date[5]);
}

TEST(UnzipperPeerArchives, ExtractAsUnzipGivesWithTheEntriesDates) {
  const auto manifest = Manifest();
  // Requires at least 20 archives, so a missing or truncated manifest fails here instead of
  // passing an empty loop.
  ASSERT_GE(manifest.size(), 20u);
  for (const auto& item : manifest) {
    const std::string& archive = item.first;
    const std::vector<TManifestEntry>& entries = item.second;
    testsupport::ForEachCase({true, false}, [&](bool restore) {
      SCOPED_TRACE(archive + (restore ? " with folders" : " flat"));
      // The folder is named after the archive, so the flat pass starts by removing what the folder
      // pass wrote.
      const fs::path base = FreshDir(archive);
      TRun run;
      // The first entry's password serves the whole archive. eoRestorePath is added only in the
      // folder pass.
      ASSERT_NO_THROW(Extract(kDataDir / "archives" / archive, base, entries.front().Password,
                              AbOption(eoCreateDirs) | (restore ? AbOption(eoRestorePath) : 0), run));
      // The text after << is built only when the check fails, so front() is read only when a
      // failure exists.
      EXPECT_TRUE(run.Failures.empty()) << run.Failures.front().Name << " " << run.Failures.front().Code;
      testsupport::ForEachCase(entries, [&](const TManifestEntry& e) {
        // Flat extraction keeps only the file name, so "docs/guide.txt" is looked for as
        // base/"guide.txt".
        const fs::path out = restore ? base / e.Name : base / fs::path(e.Name).filename();
        SCOPED_TRACE(e.Name);
        ASSERT_TRUE(fs::is_regular_file(out));
        // Expected is used as written in the manifest, so a relative path resolves against the
        // working directory.
        EXPECT_TRUE(ReadAll(out) == ReadAll(e.Expected));
        ExpectDate(out, e.Date);
      });
      size_t files = 0;
      // Counts regular files at any depth; folders made by eoCreateDirs are not counted.
      for (auto& p : fs::recursive_directory_iterator(base)) files += p.is_regular_file();
      EXPECT_EQ(files, entries.size());  // no temporary file is left
    });
  }
}

// ---------------------------------------------------------------------------
// Failures of one entry

// Offsets of the central-directory headers of a zip file.
std::vector<size_t> CentralHeaders(const Bytes& zip) {
  // Scans every byte for the central-header signature "PK\1\2" instead of parsing the archive, so
  // offsets come back in file order.
  std::vector<size_t> at;
  for (size_t i = 0; i + 4 <= zip.size(); ++i)
    if (zip[i] == 'P' && zip[i + 1] == 'K' && zip[i + 2] == 1 && zip[i + 3] == 2) at.push_back(i);
  return at;
}
// Little-endian: 45 is stored as the bytes 45, 0.
void Put16(Bytes& b, size_t at, uint16_t v) {
  b[at] = uint8_t(v);
  b[at + 1] = uint8_t(v >> 8);
}
// Little-endian: the bytes 0x10 0 0 0 give 16.
uint32_t Get32(const Bytes& b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

// One way the first entry of a known archive is made to fail, and the report that must follow.
struct TFailureCase {
  const char* Name;
  const char* Archive;
  std::function<void(Bytes&)> Patch;  // applied to the first entry
  std::string Password;
  TAbErrorClass Class;
  int32_t Code;  // a message number of the archive reader; -1 for a failure of another class
  // Runs on the unzipper before its archive is set. It is given the case's folder so it can place
  // files there.
  std::function<void(TAbUnZipper&, const fs::path& base)> Setup;
  // When true, "empty.dat" must still appear, which shows extraction goes on past the failed
  // entry.
  bool LaterEntriesExtract = true;
};

TEST(UnzipperFailures, ReportedPerEntryLeavingTheTargetUnchanged) {
  const Bytes oldContent = {'o', 'l', 'd'};
  const std::vector<TFailureCase> cases = {
      {"VersionNeededAbove20", "iz-deflate6.zip", [](Bytes& z) { Put16(z, CentralHeaders(z)[0] + 6, 45); }, "",
       ecArchive, AbZipVersionNeeded, {}},
      {"UnsupportedMethod", "iz-deflate6.zip", [](Bytes& z) { Put16(z, CentralHeaders(z)[0] + 10, 7); }, "",
       ecArchive, AbUnknownCompressionMethod, {}},
      {"WrongPasswordAfterTheRetries", "iz-password.zip", [](Bytes&) {}, "wrong", ecArchive, AbInvalidPassword, {},
       false},
      {"BadCrc", "iz-deflate6.zip", [](Bytes& z) { z[CentralHeaders(z)[0] + 16] ^= 0x55; }, "", ecArchive,
       AbZipBadCRC, {}},
      {"BrokenDeflateData", "iz-deflate6.zip",
       [](Bytes& z) {
         // Offset 42 of a central header holds the offset of the entry's local header.
         const size_t local = Get32(z, CentralHeaders(z)[0] + 42);
         // Data follows the 30-byte fixed local header, the name and the extra field, whose
         // lengths sit at 26 and 28. For example, a 10-byte name and 24-byte extra give local +
         // 64.
         const size_t data = local + 30 + (z[local + 26] | z[local + 27] << 8) + (z[local + 28] | z[local + 29] << 8);
         // Overwrites 64 bytes with 0xFF, starting 10 bytes into the entry's data.
         for (size_t i = 0; i < 64; ++i) z[data + 10 + i] = 0xFF;
       },
       "", ecArchive, AbInflateBlockError, {}},
      {"AFileWhereAFolderMustGo", "iz-folders.zip", [](Bytes&) {}, "", ecInOut, -1,
       [](TAbUnZipper& z, const fs::path& base) {
         // A plain file at base/setup, where a restored path needs a folder.
         WriteAll(base / "setup", {'f'});
         // Replaces Extract's eoCreateDirs with both options, so paths are restored and hit that
         // file.
         z.SetExtractOptions(AbOption(eoCreateDirs) | AbOption(eoRestorePath));
       },
       false},
      {"FolderMissingWithoutCreateDirs", "iz-folders.zip", [](Bytes&) {}, "", ecArchive, AbNoSuchDirectory,
       [](TAbUnZipper& z, const fs::path&) { z.SetExtractOptions(AbOption(eoRestorePath)); }, false},
      {"AbortInItemProgress", "iz-deflate6.zip", [](Bytes&) {}, "", ecArchive, AbUserAbort,
       [](TAbUnZipper& z, const fs::path&) {
         // Aborts at the first report of 50 % or more. The abort leaves ExtractMatching as
         // EAbUserAbort, which is caught below.
         z.OnArchiveItemProgress = [](void*, TAbArchiveItem*, uint8_t progress, bool& abort) { abort = progress >= 50; };
       },
       false},
  };
  for (const TFailureCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const fs::path base = FreshDir(std::string("fail-") + c.Name);
    Bytes zip = ReadAll(kDataDir / "archives" / c.Archive);
    c.Patch(zip);
    // Written beside the case's folder, not inside it, so the archive is neither counted by the
    // .tmp scan nor a target of extraction.
    const fs::path archive = base.parent_path() / (std::string(c.Name) + ".zip");
    WriteAll(archive, zip);
    // The first entry's target is there before: it must stay as it was.
    TAbUnZipper probe(nullptr);
    probe.SetFileName(Win(archive));
    std::string first;
    // Walks from the last entry down to the first, so `first` ends as the lowest-indexed entry not
    // ending in '/'. For example, "docs/", "docs/a.txt", "b.txt" give "docs/a.txt".
    for (int32_t i = probe.Archive()->Count() - 1; i >= 0; --i)
      if (probe.Archive()->ItemAt(i)->GetStoredName().back() != '/') first = probe.Archive()->ItemAt(i)->GetStoredName();
    // Flat because Extract passes eoCreateDirs without eoRestorePath, so this is where the first
    // entry would land.
    const fs::path firstFlat = base / fs::path(first).filename();
    WriteAll(firstFlat, oldContent);
    TRun run;
    try {
      Extract(archive, base, c.Password, AbOption(eoCreateDirs), run,
              [&](TAbUnZipper& z) {
                if (c.Setup) c.Setup(z, base);
              });
    } catch (const EAbUserAbort&) {
      // Only the abort case may throw this. Any other exception leaves the test as an error.
      EXPECT_EQ(c.Code, AbUserAbort);  // an abort ends the whole run
    }
    if (run.Failures.empty()) {
      ADD_FAILURE() << "no failure reported";
      // The checks below read front(), so a case without reports stops here.
      continue;
    }
    EXPECT_EQ(run.Failures.front().Class, c.Class);
    // A Code of -1 checks the class alone.
    if (c.Code >= 0) {
      EXPECT_EQ(run.Failures.front().Code, c.Code);
    }
    EXPECT_TRUE(ReadAll(firstFlat) == oldContent);
    size_t temporaries = 0;
    // A ".tmp" file anywhere under base means a partly written output was left behind after the
    // failure.
    for (auto& p : fs::recursive_directory_iterator(base)) temporaries += p.path().extension() == ".tmp";
    EXPECT_EQ(temporaries, 0u);
    if (c.LaterEntriesExtract) {
      EXPECT_TRUE(fs::exists(base / "empty.dat"));
    }
  }
}

TEST(UnzipperFailures, NoArchiveAndMissingFolderRaise) {
  TAbUnZipper z(nullptr);
  // Raised when no file name is set at all.
  EXPECT_THROW(z.ExtractMatching("*.*"), EAbNoArchive);
  z.SetFileName(Win(FreshDir("missing") / "none.zip"));
  // A missing archive file raises at extraction, not when the name is set.
  EXPECT_THROW(z.ExtractMatching("*.*"), EAbNoArchive);
  z.SetFileName(Win(kDataDir / "archives" / "iz-stored.zip"));
  // A missing base folder is refused when it is set.
  EXPECT_THROW(z.SetBaseDirectory(Win(FreshDir("missing") / "no-such-folder")), EAbNoSuchDirectory);
  const fs::path base = FreshDir("trailing");
  // The trailing backslash is dropped from the stored base directory.
  z.SetBaseDirectory(Win(base) + "\\");
  EXPECT_EQ(z.BaseDirectory(), Win(base));
  // The defaults of a new unzipper: eoCreateDirs alone, three password retries.
  EXPECT_EQ(z.ExtractOptions(), AbOption(eoCreateDirs));
  EXPECT_EQ(z.PasswordRetries(), 3);
  EXPECT_EQ(z.Version(), "1.06");
}

TEST(UnzipperFailures, OverwriteDeclinedKeepsTheFileAndIsNotReported) {
  const fs::path base = FreshDir("decline");
  WriteAll(base / "readme.txt", {'k', 'e', 'e', 'p'});
  TRun run;
  Extract(kDataDir / "archives" / "iz-deflate9.zip", base, "", AbOption(eoCreateDirs), run, [](TAbUnZipper& z) {
    // Declines only names containing "readme". A declined overwrite is neither reported nor a
    // failure, and the other entries still extract.
    z.OnConfirmOverwrite = [](std::string& name, bool& confirm) { confirm = name.find("readme") == std::string::npos; };
  });
  EXPECT_TRUE(run.Failures.empty());
  EXPECT_EQ(ReadAll(base / "readme.txt"), (Bytes{'k', 'e', 'e', 'p'}));
  EXPECT_TRUE(fs::exists(base / "setup.exe"));
}

TEST(UnzipperPasswords, APasswordGivenOnRequestServesTheLaterEntries) {
  const fs::path base = FreshDir("asked");
  TRun run;
  int asked = 0;
  Extract(kDataDir / "archives" / "iz-password.zip", base, "wrong", AbOption(eoCreateDirs), run, [&](TAbUnZipper& z) {
    // With two retries the handler may be asked more than once, yet the test expects a single
    // request.
    z.SetPasswordRetries(2);
    z.OnNeedPassword = [&](void*, AnsiString& password) {
      ++asked;
      password = "quetzal\\";
    };
  });
  // The archive's encryption headers are seeded: "wrong" fails the check of
  // every entry, so the first entry asks and the others use the answer.
  EXPECT_TRUE(run.Failures.empty()) << run.Failures.front().Name << " " << run.Failures.front().Code;
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(fs::exists(base / "setup.exe"));
  EXPECT_TRUE(fs::exists(base / "read.txt"));
}

// ---------------------------------------------------------------------------
// Hostile names, byte-patched over the 24-character name of names.zip

Bytes WithName(std::string name) {
  // Padded to the placeholder's length, before a final ".txt" or after the first part.
  const size_t at = name.size() > 4 && name.ends_with(".txt") ? name.size() - 4 : 3;
  // Pads with 'x' to 24 characters. "a.txt" becomes "a" + 19 x + ".txt", and "../evil" becomes
  // "../" + 17 x + "evil". Names longer than 24 are not cut; the check below catches them.
  if (name.size() < 24) name.insert(at, 24 - name.size(), 'x');
  EXPECT_EQ(name.size(), 24u);
  Bytes zip = ReadAll(kDataDir / "archives" / "names.zip");
  const std::string placeholder = "PLACEHOLDERNAME-0123.txt";
  // Replaces every occurrence, so both the local and the central header carry the new name. CRC-32
  // covers only the data, so no checksum changes.
  for (size_t i = 0; i + placeholder.size() <= zip.size(); ++i)
    if (std::equal(placeholder.begin(), placeholder.end(), zip.begin() + ptrdiff_t(i)))
      std::copy(name.begin(), name.end(), zip.begin() + ptrdiff_t(i));
  return zip;
}

TEST(UnzipperHostileNames, AnEntryNamedAsTheArchiveIsRefused) {
  const fs::path base = FreshDir("self");
  // Exactly 24 characters, so WithName adds no padding and the entry bears the archive's own name.
  const std::string name = "selfselfselfselfself.zip";
  const Bytes zip = WithName(name);
  WriteAll(base / name, zip);
  TRun run;
  Extract(base / name, base, "", AbOption(eoCreateDirs), run);
  ASSERT_EQ(run.Failures.size(), 1u);
  EXPECT_EQ(run.Failures.front().Class, ecFileCreate);
  // The archive's bytes are unchanged, so the entry was never written over it.
  EXPECT_TRUE(ReadAll(base / name) == zip);
}

}  // namespace
