// Shared by the archive tests: a scratch folder mapped as drive C:, shell commands
// run in it (the peers that make real archives), and whole-entry extraction to memory.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "AbUnZPrc.h"
#include "AbUnZper.h"
#include "Abziptyp.h"
#include "DriveMap.h"
#include "ScratchDrive.h"

namespace ziptest {

namespace fs = std::filesystem;

// Seeded contents for test files: text of words and line ends that compresses
// well, and bytes that do not.
inline std::string sampleText(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  static const char* words[] = {"sound ", "saver ", "lumen ", "quill ", "ZIP ", "\n", "archive ", "0123 "};
  std::string s;
  while (s.size() < n) s += words[rng() % 8];
  s.resize(n);
  return s;
}

inline std::string randomBytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

// The scratch folder is drive C: and the current folder.
class ScratchDrive : public testsupport::ScratchDrive {
protected:
  ScratchDrive() : testsupport::ScratchDrive("zipdir") {}
  void SetUp() override {
    testsupport::ScratchDrive::SetUp();
    winhost::SetCurrentDir("C:\\");
  }

  // Runs a shell command in the scratch folder; fails the test when it fails.
  void sh(const std::string& cmd) {
    std::string full = "cd '" + root_.string() + "' && (" + cmd + ") >/dev/null 2>&1";
    ASSERT_EQ(std::system(full.c_str()), 0) << cmd;
  }
  void writeFile(const std::string& rel, const std::string& bytes) {
    fs::create_directories((root_ / rel).parent_path());
    std::ofstream(root_ / rel, std::ios::binary) << bytes;
  }
  std::string readFile(const std::string& rel) {
    std::ifstream in(root_ / rel, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

// The entry's bytes: local header, decryption, decompression; raises as extraction would.
inline std::string extract(TAbZipArchive& a, TAbZipItem& item, const std::string& password = "") {
  a.Stream->SetPosition(item.LocalHeaderOffset());
  TAbZipLocalFileHeader lh;
  lh.LoadFromStream(*a.Stream);
  std::unique_ptr<TAbZDecoder> dec;
  if (item.Encrypted())
    dec = std::make_unique<TAbZDecoder>(password, 1, item.Crc(), a.Stream, item.BitFlags(), item.DosTime);
  TMemoryStream out;
  std::unique_ptr<TAbUnzipHelper> h = NewUnzipHelper(a, item, out, dec.get());
  uint32_t crc = h->Execute();
  if (crc != item.Crc()) throw EAbZipBadCRC();
  return std::string(reinterpret_cast<const char*>(out.Memory()), static_cast<size_t>(out.Size()));
}

inline std::unique_ptr<TAbZipArchive> load(const std::string& name) {
  auto a = std::make_unique<TAbZipArchive>(name, fmOpenRead | fmShareDenyNone);
  a->Load();
  return a;
}

}  // namespace ziptest
