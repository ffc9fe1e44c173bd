// An archive whose central directory was cut short, its end record kept (so that
// the end record counts more entries than are left), on both extraction roads:
// straight into the base folder, and into a staging folder moved into place. The
// archive is refused when it is opened, and nothing is written on either road.
#include <gtest/gtest.h>

#include <set>

#include "AbUnZper.h"
#include "Cases.h"
#include "FileSys.h"
#include "UnzipperSupport.h"

namespace {

using namespace unzipper_test;

enum class Road { Direct, Staged };

uint32_t Le(const Bytes& b, size_t at, int width) {
  uint32_t v = 0;
  for (int k = width - 1; k >= 0; --k) v = v << 8 | b[at + static_cast<size_t>(k)];
  return v;
}

// The twenty-entry archive without its central headers From..To (To excluded).
Bytes Cut(const Bytes& whole, size_t From, size_t To) {
  const size_t eocd = whole.size() - 22;
  std::vector<size_t> at;
  for (size_t p = Le(whole, eocd + 16, 4); p < eocd;) {
    at.push_back(p);
    p += 46 + Le(whole, p + 28, 2) + Le(whole, p + 30, 2) + Le(whole, p + 32, 2);
  }
  at.push_back(eocd);
  Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(at[From]));
  cut.insert(cut.end(), whole.begin() + static_cast<std::ptrdiff_t>(at[To]), whole.end());
  return cut;
}

// What one road did: the failure that opening or extracting raised ("" for none),
// and the names that ended up in the base folder.
struct TResult {
  std::string Failure;
  std::set<std::string> Written;
};

TResult ExtractOn(Road road, const fs::path& archive, const fs::path& base) {
  TResult r;
  std::optional<TStagingFolder> stage;
  if (road == Road::Staged) stage.emplace(Win(base));
  try {
    TAbUnZipper z(nullptr);
    z.SetFileName(Win(archive));
    z.SetBaseDirectory(stage ? stage->Name() : Win(base));
    z.ExtractMatching("*.*");
    std::string inTheWay;
    if (stage && !stage->MoveIntoPlace(inTheWay)) r.Failure = "not moved: " + inTheWay;
  } catch (const Exception& e) {
    r.Failure = std::string(e.ClassName()) + ": " + e.Message();
  }
  stage.reset();
  for (const auto& e : fs::directory_iterator(base)) r.Written.insert(e.path().filename().string());
  return r;
}

class CutDirectory : public ::testing::TestWithParam<Road> {};

TEST_P(CutDirectory, IsRefusedBeforeAnyEntryIsExtracted) {
  const fs::path root = FreshDir(GetParam() == Road::Direct ? "cut-direct" : "cut-staged");
  std::vector<std::string> entries;
  std::set<std::string> all;
  for (int i = 0; i < 20; ++i) {
    entries.push_back(std::string("f").append(std::to_string(100 + i)).append(".txt"));
    all.insert(entries.back());
  }
  ZipEntries(root / "whole.zip", entries);
  const Bytes whole = ReadAll(root / "whole.zip");
  const struct {
    const char* name;
    size_t from, to;
    const char* failure;
  } cases[] = {
      {"nothing cut", 0, 0, ""},
      {"the last header cut", 19, 20, "EAbZipInvalid: Invalid file - not a PKZip file"},
      {"the last ten cut", 10, 20, "EAbZipInvalid: Invalid file - not a PKZip file"},
      {"the first ten cut", 0, 10, "EAbZipInvalid: Invalid file - not a PKZip file"},
  };
  testsupport::ForEachCase(cases, [&](const auto& c) {
    SCOPED_TRACE(c.name);
    const fs::path base = root / "base";
    fs::remove_all(base);
    fs::create_directories(base);
    WriteAll(root / "cut.zip", Cut(whole, c.from, c.to));
    // The peers refuse what is refused here.
    EXPECT_EQ(Sh("unzip -tq '" + (root / "cut.zip").string() + "' >/dev/null 2>&1") == 0, *c.failure == '\0');
    const TResult r = ExtractOn(GetParam(), root / "cut.zip", base);
    EXPECT_EQ(r.Failure, c.failure);
    EXPECT_EQ(r.Written, *c.failure == '\0' ? all : std::set<std::string>{});
  });
}

INSTANTIATE_TEST_SUITE_P(Roads, CutDirectory, ::testing::Values(Road::Direct, Road::Staged),
                         [](const ::testing::TestParamInfo<Road>& info) {
                           return info.param == Road::Direct ? "Direct" : "Staged";
                         });

}  // namespace
