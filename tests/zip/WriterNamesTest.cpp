// New stored names, from NewItem and RenameItem: a name that would climb out of an
// extract folder, or that a ZIP name cannot hold, is refused with the archive left
// as it was; the names around them are stored, and the peers accept the archive.
#include "WriterTestSupport.h"

namespace {

using namespace ziptest;

struct NameCase {
  const char* name;
  std::string given;
  std::string stored;  // "" when refused
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }

std::vector<NameCase> nameCases() {
  return {
      {"ParentsWithSlashes", "../../evil.txt", ""},
      {"ParentsWithBackslashes", "..\\..\\evil.txt", ""},
      {"ParentAlone", "..", ""},
      {"ParentInTheMiddle", "sub\\..\\..\\evil.txt", ""},
      {"ParentLast", "sub/..", ""},
      {"ParentAfterTheDrive", "C:\\..\\evil.txt", ""},
      {"DotsInsideAName", "..evil..txt", "..evil..txt"},
      {"DotsInsideFolders", "a..\\..b\\c.txt", "a../..b/c.txt"},
      {"DriveAndSeparatorDropped", "C:\\sub\\ok.txt", "sub/ok.txt"},
  };
}

class WriterNames : public WriterDrive, public ::testing::WithParamInterface<NameCase> {};

TEST_P(WriterNames, ClimbingOutIsRefusedOnRenameAndOnNewItem) {
  const NameCase& c = GetParam();
  sh("cd src && zip -q -X ../a.zip one.txt two.bin");
  const std::string before = readFile("a.zip");
  auto a = openForWriting("C:\\a.zip");
  if (c.stored.empty()) {
    const std::string expected = "Cannot store the name \"" + c.given + "\": it leads out of the folder it is extracted to";
    try {
      a->RenameItem(a->ItemAt(0), c.given);
      ADD_FAILURE() << "renamed";
    } catch (const EAbZipBadName& e) {
      EXPECT_EQ(std::string(e.what()), expected);
    }
    EXPECT_EQ(a->ItemAt(0)->GetStoredName(), "one.txt");
    EXPECT_EQ(a->ItemAt(0)->Action, iaUnchanged);
    EXPECT_FALSE(a->Modified);
    try {
      delete a->NewItem(c.given);
      ADD_FAILURE() << "made an item";
    } catch (const EAbZipBadName& e) {
      EXPECT_EQ(std::string(e.what()), expected);
    }
    a->Save();
    EXPECT_TRUE(readFile("a.zip") == before);
    return;
  }
  std::unique_ptr<TAbArchiveItem> item(a->NewItem(c.given));
  EXPECT_EQ(item->GetStoredName(), c.stored);
  a->RenameItem(a->ItemAt(0), c.given);
  a->Save();
  EXPECT_EQ(load("C:\\a.zip")->ItemAt(0)->GetStoredName(), c.stored);
  EXPECT_EQ(peerFailures("a.zip"), "");
  // Info-ZIP extracts it where it belongs.
  sh("mkdir out && cd out && unzip -q ../a.zip && test -f '" + c.stored + "'");
}

INSTANTIATE_TEST_SUITE_P(Table, WriterNames, ::testing::ValuesIn(nameCases()),
                         [](const ::testing::TestParamInfo<NameCase>& i) { return std::string(i.param.name); });

class WriterLongNames : public WriterDrive {};

// 65,535 bytes is the most a name's length field holds: that name is stored whole,
// one byte more is refused rather than cut.
TEST_F(WriterLongNames, AreStoredWholeUpTo65535BytesAndRefusedAbove) {
  sh("cd src && zip -q -X ../a.zip one.txt two.bin");
  const std::string before = readFile("a.zip");
  auto a = openForWriting("C:\\a.zip");
  for (size_t length : {size_t{65536}, size_t{70000}}) {
    const std::string name(length, 'n');
    try {
      a->RenameItem(a->ItemAt(0), name);
      ADD_FAILURE() << length;
    } catch (const EAbZipBadName& e) {
      EXPECT_EQ(std::string(e.what()),
                "Cannot store a name of " + std::to_string(length) + " bytes: a ZIP name holds at most 65,535");
    }
    EXPECT_THROW(delete a->NewItem(name), EAbZipBadName) << length;
  }
  EXPECT_FALSE(a->Modified);
  a->Save();
  EXPECT_TRUE(readFile("a.zip") == before);

  const std::string longest(65535, 'n');
  a->RenameItem(a->ItemAt(0), longest);
  a->Save();
  EXPECT_EQ(load("C:\\a.zip")->ItemAt(0)->GetStoredName(), longest);
  sh("python3 -c \"import zipfile,sys\nz=zipfile.ZipFile('a.zip')\n"
     "sys.exit(0 if z.namelist()[0]=='n'*65535 and z.testzip() is None else 1)\"");
}

}  // namespace
