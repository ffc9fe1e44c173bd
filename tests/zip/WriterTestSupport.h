// Shared by the writer tests: source files, the peers' verdicts on a written
// archive, every entry read back by our own reader, removable drives.
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <random>

#include "AbUtils.h"
#include "Volumes.h"
#include "ZipTestSupport.h"

namespace ziptest {

// What the reader gives of one entry.
struct Entry {
  std::string bytes;
  uint16_t time = 0, date = 0;
  std::string localExtra, centralExtra;
};

inline std::map<std::string, Entry> entries(TAbZipArchive& a, const std::string& password = "") {
  std::map<std::string, Entry> out;
  for (int32_t i = 0; i < a.Count(); ++i) {
    TAbZipItem& item = *a.ItemAt(i);
    Entry e;
    e.bytes = extract(a, item, password);
    e.time = item.DosTime;
    e.date = item.DosDate;
    a.Stream->SetPosition(item.LocalHeaderOffset());
    TAbZipLocalFileHeader lh;
    lh.LoadFromStream(*a.Stream);
    e.localExtra.assign(lh.ExtraField.begin(), lh.ExtraField.begin() + lh.ExtraFieldLength);
    const TAbZipDirectoryFileHeader& ch = *item.DirectoryHeader;
    e.centralExtra.assign(ch.ExtraField.begin(), ch.ExtraField.begin() + ch.ExtraFieldLength);
    out[item.GetStoredName()] = e;
  }
  return out;
}

inline std::unique_ptr<TAbZipArchive> openForWriting(const std::string& name) {
  auto a = std::make_unique<TAbZipArchive>(name, fmOpenReadWrite | fmShareDenyWrite);
  a->Load();
  return a;
}

// Gives the entry stored data with its CRC, sizes and a fixed date.
inline void storeData(TAbZipItem& item, TStream& out, const std::string& bytes) {
  out.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  uint32_t crc = 0xFFFFFFFF;
  UpdateCrc32(crc, bytes.data(), bytes.size());
  item.SetCrc(~crc);
  item.SetMethod(0);
  item.SetVersionNeeded(10);
  item.SetCompressedSize(static_cast<uint32_t>(bytes.size()));
  item.SetUncompressedSize(static_cast<uint32_t>(bytes.size()));
  item.SetDosTime(0x6000);
  item.SetDosDate(0x5021);
}

class WriterDrive : public ScratchDrive {
protected:
  void SetUp() override {
    ScratchDrive::SetUp();
    writeFile("src/one.txt", sampleText(5000, 1));
    writeFile("src/two.bin", randomBytes(40000, 2));
    writeFile("src/three.txt", sampleText(70000, 3));
    writeFile("src/empty.dat", "");
    writeFile("src/stub.exe", "MZ" + std::string(10238, '\x90'));
  }
  void TearDown() override {
    unsetenv("WINHOST_DRIVE_A");
    ScratchDrive::TearDown();
  }

  // Declares a drive removable, with a capacity unless it is negative.
  void makeRemovable(char letter, int64_t capacity) {
    const std::string base = std::string("WINHOST_DRIVE_") + letter;
    SetEnv(base + "_TYPE", "removable");
    SetEnv(base + "_CAPACITY", capacity >= 0 ? std::to_string(capacity).c_str() : nullptr);
    winhost::ReloadDriveMap();
  }

  // "" when unzip -t, 7zz t and python's testzip all accept the file; else who refused.
  std::string peerFailures(const std::string& rel, const std::string& password = "") {
    std::string f = "'";
    f += (root_ / rel).string();
    f += '\'';
    const std::string py = "python3 -c \"import zipfile,sys\nz=zipfile.ZipFile(sys.argv[1])\n" +
                           std::string(password.empty() ? "" : "z.setpassword(sys.argv[2].encode())\n") +
                           "sys.exit(0 if z.testzip() is None else 1)\" " + f + " '" + password + "'";
    std::string failed;
    const std::string unzipPassword = password.empty() ? "" : " -P " + password;
    for (auto [who, cmd] : {std::pair<std::string, std::string>{"unzip", "unzip -tq" + unzipPassword + " " + f},
                            {"7zz", "7zz t -bd -p'" + password + "' " + f + " | grep -q '^Everything is Ok'"},
                            {"python", py}}) {
      if (std::system((cmd + " >/dev/null 2>&1").c_str()) != 0) failed += who + " ";
    }
    return failed;
  }

  // The bytes of every file in the scratch folder.
  int64_t bytesOnDisk() {
    int64_t n = 0;
    for (const auto& e : fs::recursive_directory_iterator(root_))
      if (e.is_regular_file()) n += static_cast<int64_t>(e.file_size());
    return n;
  }

  // The scratch files of the writer still lying about in the scratch folder.
  std::string leftovers() {
    std::string found;
    for (const auto& e : fs::recursive_directory_iterator(root_))
      if (e.path().filename().string().rfind("abr", 0) == 0) found += e.path().filename().string() + " ";
    return found;
  }
};

}  // namespace ziptest
