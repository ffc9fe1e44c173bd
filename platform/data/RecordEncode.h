// The record encodings of integers and floats as a table stores them (high
// byte first, sign flipped), for whoever builds records: the table writer and
// the query dataset's rows. The decoders are in ParadoxFile.h.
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

inline void EncodeDouble(uint8_t* p, double v) {
  uint64_t u;
  std::memcpy(&u, &v, 8);
  u = (u & (uint64_t(1) << 63)) ? ~u : u | (uint64_t(1) << 63);
  for (int i = 0; i < 8; ++i) p[7 - i] = uint8_t(u >> (8 * i));
}

}  // namespace pdx
