// A tiny test-only ZIP writer: entries whose compressed bytes are already made, with
// local headers, the central directory and the end record of the ZIP application note.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "../crypto/ZipCryptoEncoder.h"

namespace testzip {

using Bytes = std::vector<uint8_t>;

struct Entry {
  std::string name;
  uint16_t method = 0;
  uint16_t flags = 0;  // bit 1/2 for imploded entries
  Bytes compressed;
  Bytes plain;  // for the CRC and the size
};

inline void Put16(Bytes& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
inline void Put32(Bytes& b, uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}

inline Bytes Archive(const std::vector<Entry>& entries) {
  const uint16_t dosTime = (12 << 11) | (34 << 5) | (56 / 2);
  const uint16_t dosDate = ((1995 - 1980) << 9) | (6 << 5) | 15;
  Bytes out, cd;
  for (const Entry& e : entries) {
    const uint32_t offset = static_cast<uint32_t>(out.size());
    const uint32_t crc = testcrypto::Crc32(e.plain);
    auto common = [&](Bytes& b) {
      Put16(b, e.method);
      Put16(b, dosTime);
      Put16(b, dosDate);
      Put32(b, crc);
      Put32(b, static_cast<uint32_t>(e.compressed.size()));
      Put32(b, static_cast<uint32_t>(e.plain.size()));
      Put16(b, static_cast<uint32_t>(e.name.size()));
      Put16(b, 0);  // extra field
    };
    Put32(out, 0x04034b50);
    Put16(out, e.method == 0 ? 10 : 20);  // version needed
    Put16(out, e.flags);
    common(out);
    out.insert(out.end(), e.name.begin(), e.name.end());
    out.insert(out.end(), e.compressed.begin(), e.compressed.end());

    Put32(cd, 0x02014b50);
    Put16(cd, 20);  // made by: MS-DOS, 2.0
    Put16(cd, e.method == 0 ? 10 : 20);
    Put16(cd, e.flags);
    common(cd);
    Put16(cd, 0);  // comment
    Put16(cd, 0);  // disk
    Put16(cd, 0);  // internal attributes
    Put32(cd, 0);  // external attributes
    Put32(cd, offset);
    cd.insert(cd.end(), e.name.begin(), e.name.end());
  }
  const uint32_t cdOffset = static_cast<uint32_t>(out.size());
  out.insert(out.end(), cd.begin(), cd.end());
  Put32(out, 0x06054b50);
  Put16(out, 0);
  Put16(out, 0);
  Put16(out, static_cast<uint32_t>(entries.size()));
  Put16(out, static_cast<uint32_t>(entries.size()));
  Put32(out, static_cast<uint32_t>(cd.size()));
  Put32(out, cdOffset);
  Put16(out, 0);
  return out;
}

inline void WriteFile(const std::string& path, const Bytes& b) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

}  // namespace testzip
