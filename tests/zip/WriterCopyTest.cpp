// What the writer copies from the old file: local headers as they stand, and no
// copy of an entry that is not what its central header says. Hostile archives are
// made by python's zipfile and then patched; a save that is refused leaves the file
// byte for byte as it was.
#include <map>

#include "WriterTestSupport.h"

namespace {

using namespace ziptest;

// Makes a.zip of stored entries with fixed dates, then runs Patch on its bytes b
// (a bytearray), with loc(i) and cen(i) the offsets of entry i's local and central
// headers.
std::string craft(const std::string& entries, const std::string& patch) {
  return "python3 -c \"import zipfile,struct\n"
         "z=zipfile.ZipFile('a.zip','w')\n"
         "for n,d in " + entries + ": z.writestr(zipfile.ZipInfo(n,(2020,1,2,3,4,6)),d)\n"
         "z.close()\n"
         "b=bytearray(open('a.zip','rb').read())\n"
         "def cen(i):\n"
         "  p=b.index(b'PK\\x01\\x02')\n"
         "  for _ in range(i): p=b.index(b'PK\\x01\\x02',p+4)\n"
         "  return p\n"
         "def loc(i): return struct.unpack('<I',b[cen(i)+42:cen(i)+46])[0]\n" +
         patch + "\nopen('a.zip','wb').write(b)\"";
}

const std::string kThree = "[('a.txt',b'alpha'*50),('b.txt',b'bravo'*60),('z.txt',b'zulu'*70)]";

// kThree with a 12-byte extra field of tag 0xCAFE on b.txt (300 bytes, stored), whose
// local copy is then made Field (12 bytes) and its uncompressed size 0xFFFFFFFF.
std::string withLocalExtra(const std::string& field) {
  return craft("[]",
               "z=zipfile.ZipFile('a.zip','w')\n"
               "for n,d in " + kThree + ":\n"
               "  i=zipfile.ZipInfo(n,(2020,1,2,3,4,6))\n"
               "  if n=='b.txt': i.extra=struct.pack('<HH8s',0xCAFE,8,bytes(8))\n"
               "  z.writestr(i,d)\n"
               "z.close()\n"
               "b=bytearray(open('a.zip','rb').read())\n"
               "x=loc(1)+30+5\n"
               "b[loc(1)+22:loc(1)+26]=bytes([255]*4)\n"
               "b[x:x+12]=" + field);
}

struct HostileCase {
  const char* name;
  std::string make;
  const char* message;  // "" for the healthy archive, which is saved
};

void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }

std::vector<HostileCase> hostileCases() {
  return {
      {"Healthy", craft(kThree, ""), ""},
      {"LocalCrcDiffers", craft(kThree, "b[loc(1)+14]^=1"), "(CRC-32)"},
      {"CentralCrcDiffers", craft(kThree, "b[cen(1)+16]^=1"), "(CRC-32)"},
      {"LocalCompressedSizeDiffers", craft(kThree, "b[loc(1)+18]+=2"), "(compressed size)"},
      {"LocalUncompressedSizeDiffers", craft(kThree, "b[loc(1)+22]+=2"), "(uncompressed size)"},
      {"MethodDiffers", craft(kThree, "b[loc(1)+8]=8"), "(compression method)"},
      {"NameDiffers", craft(kThree, "b[loc(1)+30]=ord('c')"), "(name)"},
      {"EncryptionFlagDiffers", craft(kThree, "b[loc(1)+6]|=1"), "(encryption flag)"},
      // A descriptor flag that only the local header has lets its sizes be 0, not differ.
      {"DescriptorFlagDiffers", craft(kThree, "b[loc(1)+6]|=8"), "(data descriptor flag)"},
      // Zero CRC-32 and sizes stand for "after the data" only under the descriptor flag.
      {"LocalZerosWithoutDescriptorFlag", craft(kThree, "b[loc(1)+14:loc(1)+26]=bytes(12)"), "(CRC-32)"},
      // A local size of 0xFFFFFFFF read from a Zip64 field (tag 1) that runs past
      // the extra field, or from a field too short for it, is no size: it stays
      // 0xFFFFFFFF, though the bytes read past the field's end would agree.
      {"Zip64FieldRunsPastTheExtraField", withLocalExtra("struct.pack('<HHQ',1,16,300)"), "(uncompressed size)"},
      {"Zip64SizeRunsPastItsField", withLocalExtra("struct.pack('<HHIHH',1,4,300,0,0)"), "(uncompressed size)"},
      // Two central entries of one name that point at one local header: every field
      // agrees, and only the overlap tells.
      {"TwoEntriesShareOneLocalHeader",
       craft("[('a.txt',b'alpha'*50),('a.txt',b'alpha'*50),('z.txt',b'zulu'*70)]",
             "b[cen(1)+42:cen(1)+46]=struct.pack('<I',loc(0))"),
       "The archive cannot be saved: the entries \"a.txt\" and \"a.txt\" share bytes of the file"},
      // b.txt's data is a whole local header and data of inner.txt, which the central
      // entry of inner.txt points into.
      {"OneEntryInsideAnother",
       craft("[('outer.bin',b'PK\\x03\\x04'+bytes(26)),('inner.txt',b'inside'*40),('z.txt',b'zulu'*70)]",
             "inner=bytes(b[loc(1):loc(1)+30+9+240])\n"
             "z=zipfile.ZipFile('a.zip','w')\n"
             "for n,d in [('outer.bin',inner),('inner.txt',b'inside'*40),('z.txt',b'zulu'*70)]:"
             " z.writestr(zipfile.ZipInfo(n,(2020,1,2,3,4,6)),d)\n"
             "z.close()\n"
             "b=bytearray(open('a.zip','rb').read())\n"
             "b[cen(1)+42:cen(1)+46]=struct.pack('<I',loc(0)+30+9)"),
       "The archive cannot be saved: the entries \"outer.bin\" and \"inner.txt\" share bytes of the file"},
  };
}

class WriterRefusesHostile : public WriterDrive, public ::testing::WithParamInterface<HostileCase> {};

// The last entry is renamed, so that the save copies the others as they stand.
TEST_P(WriterRefusesHostile, AndLeavesTheFileByteIdentical) {
  const HostileCase& c = GetParam();
  sh(c.make);
  const std::string before = readFile("a.zip");
  auto a = openForWriting("C:\\a.zip");
  a->RenameItem(a->ItemAt(2), "y.txt");
  if (std::string(c.message).empty()) {
    a->Save();
    EXPECT_EQ(peerFailures("a.zip"), "");
    EXPECT_EQ(entries(*load("C:\\a.zip")).count("y.txt"), 1u);
    return;
  }
  const std::string expected = c.message[0] == '(' ? "The archive cannot be saved: the local header of \"b.txt\" "
                                                     "does not match its central header " + std::string(c.message)
                                                   : c.message;
  try {
    a->Save();
    ADD_FAILURE() << "saved; peers that refuse the result: " << peerFailures("a.zip");
  } catch (const EAbZipUnsafeCopy& e) {
    EXPECT_EQ(std::string(e.what()), expected);
  }
  EXPECT_TRUE(a->Modified);
  EXPECT_TRUE(readFile("a.zip") == before);
  EXPECT_EQ(leftovers(), "");
  // The entries still point into the file that is there.
  EXPECT_NO_THROW(extract(*a, *a->ItemAt(0)));
}

INSTANTIATE_TEST_SUITE_P(Table, WriterRefusesHostile, ::testing::ValuesIn(hostileCases()),
                         [](const ::testing::TestParamInfo<HostileCase>& i) { return std::string(i.param.name); });

class WriterCopies : public WriterDrive {};

// The local headers of an Info-ZIP archive with its extra fields (the extended
// timestamp with the access time, which the central header leaves out, and the
// Unix owners): a rename keeps every unchanged entry's local header and data byte
// for byte, and the renamed entry's local extra field.
TEST_F(WriterCopies, UnchangedEntriesKeepTheirLocalHeadersAndTheRenamedOneItsExtraField) {
  sh("cd src && touch -a -d '2021-03-04 05:06:07' one.txt two.bin three.txt && "
     "touch -m -d '2020-01-02 03:04:06' one.txt two.bin three.txt && zip -q ../a.zip one.txt two.bin three.txt");
  const std::string before = readFile("a.zip");
  struct Local {
    std::string header, data;
  };
  auto locals = [this](TAbZipArchive& a) {
    std::map<std::string, Local> out;
    const std::string bytes = readFile("a.zip");
    for (int32_t i = 0; i < a.Count(); ++i) {
      TAbZipItem& item = *a.ItemAt(i);
      const size_t at = item.LocalHeaderOffset();
      const size_t length = 30 + (uint8_t(bytes[at + 26]) | uint8_t(bytes[at + 27]) << 8) +
                            (uint8_t(bytes[at + 28]) | uint8_t(bytes[at + 29]) << 8);
      out[item.GetStoredName()] = {bytes.substr(at, length), bytes.substr(at + length, item.GetCompressedSize())};
    }
    return out;
  };
  std::map<std::string, Local> old = locals(*load("C:\\a.zip"));
  ASSERT_EQ(old.size(), 3u);
  // Info-ZIP's local extended timestamp holds the access time: flags 3, 9 bytes.
  ASSERT_NE(old["two.bin"].header.find(std::string("UT\x09\0\x03", 5)), std::string::npos);

  auto a = openForWriting("C:\\a.zip");
  a->RenameItem(a->ItemAt(1), "renamed/second.bin");
  a->Save();
  EXPECT_EQ(peerFailures("a.zip"), "");
  std::map<std::string, Local> now = locals(*load("C:\\a.zip"));
  for (const char* name : {"one.txt", "three.txt"}) EXPECT_TRUE(now[name].header == old[name].header) << name;
  const Local& renamed = now["renamed/second.bin"];
  const std::string& was = old["two.bin"].header;
  EXPECT_EQ(renamed.header.substr(0, 26), was.substr(0, 26));
  EXPECT_EQ(renamed.header.substr(30 + 18), was.substr(30 + 7));  // the extra field
  EXPECT_TRUE(renamed.data == old["two.bin"].data);
  // Only the name grew, by 11 bytes in each header.
  EXPECT_EQ(readFile("a.zip").size(), before.size() + 22);
}

}  // namespace
