// Stored names that try to leave the base folder: each has one outcome, the
// file written at a named place below the base folder or the entry refused, and
// nothing is written anywhere else. The base folder lies four levels below the
// run's scratch folder, and the absolute names point into that folder, so that
// wherever an escaping name would land, the scan of the scratch folder sees it.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "AbUnZper.h"
#include "Cases.h"
#include "UnzipperSupport.h"

namespace fs = std::filesystem;

namespace {

using namespace unzipper_test;

// Every plain file below a folder, relative to it.
std::vector<std::string> FilesBelow(const fs::path& folder) {
  std::vector<std::string> files;
  for (auto& p : fs::recursive_directory_iterator(folder))
    if (p.is_regular_file()) files.push_back(fs::relative(p.path(), folder).generic_string());
  return files;
}

struct TNameRun {
  fs::path Root, Base, Archive;
  std::vector<TFailure> Failures;
};

// A scratch folder with the base folder four levels down; the archive goes beside them.
TNameRun NewRun(const std::string& caseName) {
  TNameRun run;
  run.Root = FreshDir(caseName);
  run.Base = run.Root / "up1" / "up2" / "up3" / "up4" / "base";
  fs::create_directories(run.Base);
  run.Archive = run.Root / "names.zip";
  return run;
}

void ExtractName(TNameRun& run, bool restorePath, const TAbConfirmOverwriteEvent& onOverwrite = {}) {
  TAbUnZipper z(nullptr);
  z.SetExtractOptions(AbOption(eoCreateDirs) | (restorePath ? AbOption(eoRestorePath) : 0));
  z.OnProcessItemFailure = [&](void*, TAbArchiveItem* item, TAbProcessType, TAbErrorClass cls, int32_t code) {
    run.Failures.push_back({item->GetStoredName(), cls, code});
  };
  z.OnConfirmOverwrite = onOverwrite;
  z.SetFileName(Win(run.Archive));
  z.SetBaseDirectory(Win(run.Base));
  z.ExtractMatching("*.*");
}

std::vector<std::string> Sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// Where a name's file lands, from the base folder ("/" between folders), or
// none where the entry is refused, with its folders and without them.
struct TNameCase {
  std::string What;
  std::string Name;
  std::optional<std::string> WithFolders;
  std::optional<std::string> Flat;
};

// The run's scratch folder below the base folder, as an absolute name put
// there: its host path without the leading "/", its Windows form without the drive.
std::string HostRootBelowBase(const fs::path& root) { return fs::absolute(root).generic_string().substr(1); }
std::string WinRootBelowBase(const fs::path& root) {
  std::string s = Win(root).substr(3);
  std::replace(s.begin(), s.end(), '\\', '/');
  return s;
}

// The names; the absolute ones point into the scratch folder `root`.
std::vector<TNameCase> NameCases(const fs::path& root) {
  const std::string host = HostRootBelowBase(root), win = WinRootBelowBase(root);
  const std::nullopt_t refused = std::nullopt;
  return {
      {"up four levels", "../../../../evil-1.txt", "evil-1.txt", "evil-1.txt"},
      {"up four levels with backslashes", "..\\..\\..\\..\\evil-2.txt", "evil-2.txt", "evil-2.txt"},
      {"an absolute host path into the scratch folder", "/" + host + "/abs/evil-3.txt", host + "/abs/evil-3.txt",
       "evil-3.txt"},
      {"an absolute Windows path into the scratch folder", Win(root) + "\\drive\\evil-4.txt",
       win + "/drive/evil-4.txt", "evil-4.txt"},
      {"a drive without a folder", "C:evil-5.txt", "evil-5.txt", "evil-5.txt"},
      {"a network share", "\\\\srv\\share\\evil-6.txt", "evil-6.txt", "evil-6.txt"},
      {"up more levels than down", "a/../../../evil-7.txt", "a/evil-7.txt", "evil-7.txt"},
      {"up past the base from a folder, backslashes", "a\\b\\..\\..\\..\\..\\evil-8.txt", "a/b/evil-8.txt",
       "evil-8.txt"},
      {"up and down through the base's own name", "../base/../../evil-9.txt", "base/evil-9.txt", "evil-9.txt"},
      {"current folders", "././././evil-10.txt", "evil-10.txt", "evil-10.txt"},
      {"a name whose last parts go up", "sub/ok/../../..\\..\\..", "sub/ok", refused},
      {"a drive inside the path", "sub\\C:\\evil-11.txt", refused, "evil-11.txt"},
      {"a drive inside the path after up levels", "..\\..\\C:\\evil-12.txt", refused, "evil-12.txt"},
      {"dots that are names", "....//....//evil-13.txt", "..../..../evil-13.txt", "evil-13.txt"},
      {"only up", "..", refused, refused},
  };
}

class UnzipperNameGuard : public ::testing::TestWithParam<bool> {};

INSTANTIATE_TEST_SUITE_P(Extraction, UnzipperNameGuard, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "WithFolders" : "Flat");
                         });

// The names go in one archive (each lands, if at all, under a name of its own)
// and are extracted in one run.
TEST_P(UnzipperNameGuard, EachNameLandsWhereItsCaseSaysAndNowhereElse) {
  const bool restorePath = GetParam();
  TNameRun run = NewRun(restorePath ? "names-with-folders" : "names-flat");
  const std::vector<TNameCase> cases = NameCases(run.Root);
  std::vector<std::string> names;
  for (const TNameCase& c : cases) names.push_back(c.Name);
  ZipEntries(run.Archive, names);
  ExtractName(run, restorePath);
  std::map<std::string, TFailure> failures;
  for (const TFailure& f : run.Failures) failures.emplace(f.Name, f);
  std::vector<std::string> expected = {"names.zip"};
  testsupport::ForEachCase(cases, [&](const TNameCase& c) {
    SCOPED_TRACE(c.What + ": " + c.Name);
    const std::optional<std::string>& landing = restorePath ? c.WithFolders : c.Flat;
    if (landing) {
      EXPECT_EQ(failures.count(c.Name), 0u) << failures[c.Name].Code;
      EXPECT_EQ(ReadText(run.Base / *landing), c.Name);
      expected.push_back(fs::relative(run.Base / *landing, run.Root).generic_string());
    } else {
      ASSERT_EQ(failures.count(c.Name), 1u);
      EXPECT_EQ(failures[c.Name].Class, ecFileCreate);
    }
  });
  EXPECT_EQ(Sorted(FilesBelow(run.Root)), Sorted(expected));
}

// The folder that the extraction has found inside the base folder is replaced
// by a link out of it before the file is made there (here from the overwrite
// question, as another process could at that time): the entry is refused and
// the file outside is kept.
TEST(UnzipperNameGuardFolders, AFolderTurnedIntoALinkOutOfTheBaseMeanwhileTakesNoFile) {
  TNameRun run = NewRun("swapped");
  ZipEntries(run.Archive, {"sub/f.txt"});
  fs::create_directories(run.Base / "sub");
  std::ofstream(run.Base / "sub" / "f.txt") << "old";
  int asked = 0;
  ExtractName(run, true, [&](std::string&, bool& confirm) {
    ++asked;
    confirm = true;
    fs::rename(run.Base / "sub", run.Root / "outside");
    fs::create_directory_symlink(run.Root / "outside", run.Base / "sub");
  });
  EXPECT_EQ(asked, 1);
  ASSERT_EQ(run.Failures.size(), 1u);
  EXPECT_EQ(run.Failures.front().Class, ecFileCreate);
  EXPECT_EQ(ReadText(run.Root / "outside" / "f.txt"), "old");
  EXPECT_EQ(Sorted(FilesBelow(run.Root)), Sorted({"names.zip", "outside/f.txt"}));
}

}  // namespace
