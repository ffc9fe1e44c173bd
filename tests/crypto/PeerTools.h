// What the archive tests need around peer tools: whether a tool is installed, running
// one and capturing its output, reading a file, and the first entry of a ZIP archive
// as its central directory describes it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace peers {

using Bytes = std::vector<uint8_t>;

inline bool Have(const char* tool) {
  return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

inline std::string Capture(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

inline Bytes ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), {});
}

#ifdef TEST_BINARY_DIR
// A fresh folder under the build folder, removed again at the end of the test.
struct ScratchDir {
  explicit ScratchDir(const std::string& name) : path(std::filesystem::path(TEST_BINARY_DIR) / name) {
    std::filesystem::remove_all(path);
    std::filesystem::create_directories(path);
  }
  ~ScratchDir() { std::filesystem::remove_all(path); }
  std::filesystem::path path;
};
#endif

inline uint16_t Get16(const Bytes& b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }
inline uint32_t Get32(const Bytes& b, size_t at) { return Get16(b, at) | static_cast<uint32_t>(Get16(b, at + 2)) << 16; }

struct FirstEntry {
  uint16_t flags = 0, method = 0, time = 0;
  uint32_t crc = 0, csize = 0, usize = 0;
  size_t dataOffset = 0;  // after the local header
  Bytes data;             // the compressed bytes

  // CRC and sizes come from the central directory: a local header may hold zeros.
  explicit FirstEntry(const Bytes& z) {
    if (z.size() < 22) return;
    size_t eocd = z.size() - 22;
    while (eocd > 0 && Get32(z, eocd) != 0x06054b50) --eocd;
    size_t cd = Get32(z, eocd + 16);
    if (cd + 46 > z.size() || Get32(z, cd) != 0x02014b50) return;
    flags = Get16(z, cd + 8);
    method = Get16(z, cd + 10);
    time = Get16(z, cd + 12);
    crc = Get32(z, cd + 16);
    csize = Get32(z, cd + 20);
    usize = Get32(z, cd + 24);
    size_t local = Get32(z, cd + 42);
    dataOffset = local + 30 + Get16(z, local + 26) + Get16(z, local + 28);
    if (dataOffset + csize <= z.size())
      data.assign(z.begin() + static_cast<long>(dataOffset), z.begin() + static_cast<long>(dataOffset + csize));
  }
};

}  // namespace peers
