// Byte-string comparisons of the data layer: ASCII case folding only, so text
// in any ANSI code page compares the same on every host.
#pragma once

#include <algorithm>
#include <string_view>

namespace pdx {

inline unsigned char foldCase(unsigned char c, bool fold) {
  return fold && c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 'a' + 'A') : c;
}

// -1, 0 or 1 as unsigned byte strings; with ci the letters a..z compare as A..Z.
inline int compareBytes(std::string_view a, std::string_view b, bool ci) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t k = 0; k < n; ++k) {
    unsigned char x = foldCase(static_cast<unsigned char>(a[k]), ci), y = foldCase(static_cast<unsigned char>(b[k]), ci);
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
}

inline bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && compareBytes(a, b, true) == 0;
}

}  // namespace pdx
