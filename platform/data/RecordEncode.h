// The record encodings of integers and floats as a table stores them (high
// byte first, sign flipped), for whoever builds records (the table writer and
// the query dataset's rows) and, for the integers of two and four bytes, for
// whoever reads them from every record (the fields of a dataset). The other
// decoders are in ParadoxFile.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace pdx {

inline void EncodeInt(uint8_t* p, size_t n, int64_t v) {
  const uint64_t u = static_cast<uint64_t>(v);
  for (size_t i = 0; i < n; ++i) p[n - 1 - i] = uint8_t(u >> (8 * i));
  p[0] ^= 0x80;
}

// Stored integers of two and four bytes: high byte first, the sign bit
// flipped; all zeros is NULL (false). Inline: record filters read them for
// every record.
inline bool DecodeInt16(const uint8_t* p, int64_t& value) {
  const uint16_t v = uint16_t(p[0] << 8 | p[1]);
  if (v == 0) return false;
  value = int16_t(uint16_t(v ^ 0x8000u));
  return true;
}
inline bool DecodeInt32(const uint8_t* p, int64_t& value) {
  const uint32_t v = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
  if (v == 0) return false;
  value = int32_t(v ^ 0x80000000u);
  return true;
}

inline void EncodeDouble(uint8_t* p, double v) {
  uint64_t u;
  std::memcpy(&u, &v, 8);
  u = (u & (uint64_t(1) << 63)) ? ~u : u | (uint64_t(1) << 63);
  for (int i = 0; i < 8; ++i) p[7 - i] = uint8_t(u >> (8 * i));
}

}  // namespace pdx
