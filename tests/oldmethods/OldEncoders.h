// Test-only encoders for the three oldest ZIP methods, written from the ZIP
// application note's description of the formats: shrink (LZW, 9 to 13 bits, with the
// code-size raise 256,1 and the partial clear 256,2), reduce (DLE-coded matches under
// follower sets, factors 1 to 4) and implode (Shannon-Fano trees, 4K or 8K window,
// with or without a literal tree). They aim at valid streams, not at small ones.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <queue>
#include <unordered_map>
#include <vector>

#include "MemoryIo.h"

namespace testenc {

using testio::BitWriter;
using testio::Bytes;

// ---- Shrink ------------------------------------------------------------------------

struct ShrinkOptions {
  // Partial clear once this many codes were emitted since the last one (0: never),
  // and whenever the table is full.
  int clearEvery = 0;
  bool clearWhenFull = true;
};

struct ShrinkStats {
  int clears = 0;
  int raises = 0;
  int kwkwk = 0;  // codes emitted the same step they were defined
};

inline Bytes Shrink(const Bytes& data, ShrinkOptions opt = {}, ShrinkStats* stats = nullptr) {
  constexpr int kLimit = 8192, kFirst = 257;
  ShrinkStats st;
  BitWriter w;
  std::vector<int> prefix(kLimit, -1), suffix(kLimit, 0);
  std::unordered_map<uint32_t, int> dict;  // prefix << 8 | byte -> code
  int nextFree = kFirst, codeSize = 9, sinceClear = 0, prev = -1, highest = kFirst - 1;
  bool clearPending = false;
  auto key = [](int p, int c) { return static_cast<uint32_t>(p) << 8 | static_cast<uint32_t>(c); };
  auto emit = [&](int code) {
    while (code >= (1 << codeSize)) {
      w.Put(256, codeSize);
      w.Put(1, codeSize);
      ++codeSize;
      ++st.raises;
    }
    w.Put(static_cast<uint32_t>(code), codeSize);
  };
  auto partialClear = [&] {
    w.Put(256, codeSize);
    w.Put(2, codeSize);
    ++st.clears;
    std::vector<bool> extended(kLimit, false);
    for (int c = kFirst; c < nextFree; ++c)
      if (prefix[c] >= kFirst) extended[prefix[c]] = true;
    for (int c = kFirst; c < nextFree; ++c) {
      if (prefix[c] < 0 || extended[c]) continue;
      dict.erase(key(prefix[c], suffix[c]));
      prefix[c] = -1;
    }
    nextFree = kFirst;
    while (nextFree < kLimit && prefix[nextFree] != -1) ++nextFree;
    sinceClear = 0;
  };

  size_t pos = 0;
  while (pos < data.size()) {
    if (clearPending) {
      partialClear();
      clearPending = false;
    }
    // The entry the decoder adds on reading this code: the previous string and this one's first byte.
    int defined = -1;
    if (prev >= 0 && nextFree < kLimit) {
      defined = nextFree;
      prefix[nextFree] = prev;
      suffix[nextFree] = data[pos];
      dict[key(prev, data[pos])] = nextFree;
      highest = std::max(highest, nextFree);
      while (nextFree < kLimit && prefix[nextFree] != -1) ++nextFree;
    }
    bool full = nextFree >= kLimit;
    bool due = (opt.clearWhenFull && full) ||
               (opt.clearEvery > 0 && sinceClear >= opt.clearEvery && highest < nextFree);
    // A clear follows a single-byte code, so the entry the decoder adds after the
    // clear never has a freed prefix.
    int code = data[pos];
    size_t len = 1;
    if (!due) {
      while (pos + len < data.size()) {
        auto it = dict.find(key(code, data[pos + len]));
        if (it == dict.end()) break;
        code = it->second;
        ++len;
      }
    }
    if (code == defined) ++st.kwkwk;
    emit(code);
    ++sinceClear;
    prev = code;
    pos += len;
    if (due) clearPending = true;
  }
  if (stats) *stats = st;
  return w.bytes();
}

// ---- LZ77 matching shared by reduce and implode -------------------------------------

struct Match {
  uint32_t distance = 0;  // 1 = the byte just before
  uint32_t length = 0;
};

// Greedy longest match within the window, with hash chains on three bytes.
class Matcher {
public:
  Matcher(const Bytes& data, uint32_t window, uint32_t minLength, uint32_t maxLength)
      : d_(data), window_(window), min_(minLength), max_(maxLength), head_(1 << 15, -1), chain_(data.size(), -1) {}

  Match Find(size_t pos, const std::function<bool(const Match&)>& usable) {
    Match best;
    if (pos + 3 <= d_.size()) {
      int tries = 32;
      for (int64_t c = head_[Hash(pos)]; c >= 0 && tries-- > 0; c = chain_[static_cast<size_t>(c)]) {
        size_t dist = pos - static_cast<size_t>(c);
        if (dist > window_) break;
        uint32_t len = 0;
        while (len < max_ && pos + len < d_.size() && d_[static_cast<size_t>(c) + len] == d_[pos + len]) ++len;
        Match m{static_cast<uint32_t>(dist), len};
        if (len >= min_ && len > best.length && usable(m)) best = m;
      }
    }
    return best;
  }
  void Insert(size_t pos) {
    if (pos + 3 > d_.size()) return;
    uint32_t h = Hash(pos);
    chain_[pos] = head_[h];
    head_[h] = static_cast<int64_t>(pos);
  }

private:
  uint32_t Hash(size_t p) const { return ((d_[p] << 10) ^ (d_[p + 1] << 5) ^ d_[p + 2]) & 0x7FFF; }
  const Bytes& d_;
  uint32_t window_, min_, max_;
  std::vector<int64_t> head_, chain_;
};

// ---- Reduce ------------------------------------------------------------------------

inline unsigned FollowerBits(unsigned n) {
  unsigned bits = 0;
  for (unsigned v = n - 1; v; v >>= 1) ++bits;
  return bits ? bits : 1;
}

struct ReduceOptions {
  unsigned maxFollowers = 32;  // per set, 0 to 32
};

// The first stage: bytes with DLE (144) sequences for matches.
inline Bytes ReduceStage1(const Bytes& data, int factor) {
  const uint32_t mask = 0xFFu >> factor;
  const uint32_t window = 256u << factor;
  const uint32_t maxLen = mask + 255 + 3;
  Matcher m(data, window, 3, maxLen);
  Bytes out;
  size_t pos = 0;
  while (pos < data.size()) {
    Match best = m.Find(pos, [&](const Match& x) {
      // V = 0 would read as a literal 144: a length of 3 needs high distance bits.
      return !(x.length == 3 && ((x.distance - 1) >> 8) == 0);
    });
    if (best.length == 3 && ((best.distance - 1) >> 8) == 0) best.length = 0;
    if (best.length >= 3) {
      uint32_t len = best.length - 3, d = best.distance - 1;
      uint32_t v = ((d >> 8) << (8 - factor)) | std::min(len, mask);
      out.push_back(144);
      out.push_back(static_cast<uint8_t>(v));
      if (len >= mask) out.push_back(static_cast<uint8_t>(len - mask));
      out.push_back(static_cast<uint8_t>(d & 0xFF));
      for (uint32_t i = 0; i < best.length; ++i) m.Insert(pos + i);
      pos += best.length;
    } else {
      out.push_back(data[pos]);
      if (data[pos] == 144) out.push_back(0);
      m.Insert(pos);
      ++pos;
    }
  }
  return out;
}

// The second stage: each byte coded against the follower set of the byte before it.
inline Bytes ReduceStage2(const Bytes& symbols, ReduceOptions opt = {}) {
  std::vector<std::array<uint32_t, 256>> counts(256);
  for (auto& c : counts) c.fill(0);
  unsigned last = 0;
  for (uint8_t c : symbols) {
    ++counts[last][c];
    last = c;
  }
  std::vector<Bytes> sets(256);
  for (int s = 0; s < 256; ++s) {
    std::vector<int> order;  // the followers seen, most frequent first
    for (int i = 0; i < 256; ++i)
      if (counts[s][i] > 0) order.push_back(i);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return counts[s][a] > counts[s][b]; });
    for (size_t i = 0; i < order.size() && sets[s].size() < opt.maxFollowers; ++i)
      sets[s].push_back(static_cast<uint8_t>(order[i]));
  }
  BitWriter w;
  for (int s = 255; s >= 0; --s) {
    w.Put(static_cast<uint32_t>(sets[s].size()), 6);
    for (uint8_t b : sets[s]) w.Put(b, 8);
  }
  last = 0;
  for (uint8_t c : symbols) {
    const Bytes& set = sets[last];
    if (set.empty()) {
      w.Put(c, 8);
    } else {
      auto it = std::find(set.begin(), set.end(), c);
      if (it == set.end()) {
        w.Put(1, 1);
        w.Put(c, 8);
      } else {
        w.Put(0, 1);
        w.Put(static_cast<uint32_t>(it - set.begin()), FollowerBits(static_cast<unsigned>(set.size())));
      }
    }
    last = c;
  }
  return w.bytes();
}

inline Bytes Reduce(const Bytes& data, int factor, ReduceOptions opt = {}) {
  return ReduceStage2(ReduceStage1(data, factor), opt);
}

// ---- Implode -----------------------------------------------------------------------

// Code lengths of a Huffman code over every symbol (each counted at least once),
// at most 16 bits; the counts are halved until the longest code fits.
inline std::vector<int> CodeLengths(std::vector<uint64_t> freq) {
  const size_t n = freq.size();
  for (auto& f : freq) f = f + 1;
  for (;;) {
    struct Node {
      uint64_t w;
      int left, right;
    };
    std::vector<Node> nodes;
    using Item = std::pair<uint64_t, int>;
    std::priority_queue<Item, std::vector<Item>, std::greater<Item>> q;
    for (size_t i = 0; i < n; ++i) {
      nodes.push_back({freq[i], -1, -1});
      q.push({freq[i], static_cast<int>(i)});
    }
    while (q.size() > 1) {
      auto a = q.top();
      q.pop();
      auto b = q.top();
      q.pop();
      nodes.push_back({a.first + b.first, a.second, b.second});
      q.push({a.first + b.first, static_cast<int>(nodes.size() - 1)});
    }
    std::vector<int> len(n, 0);
    std::function<void(int, int)> walk = [&](int node, int depth) {
      if (nodes[static_cast<size_t>(node)].left < 0) {
        len[static_cast<size_t>(node)] = depth;
        return;
      }
      walk(nodes[static_cast<size_t>(node)].left, depth + 1);
      walk(nodes[static_cast<size_t>(node)].right, depth + 1);
    };
    walk(q.top().second, 0);
    if (*std::max_element(len.begin(), len.end()) <= 16) return len;
    for (auto& f : freq) f = (f + 1) / 2;
  }
}

// One Shannon-Fano tree as the note gives it: sorted by length, codes handed out from
// the longest up, and written as the code's top bits, first bit first.
struct SfCode {
  uint16_t code = 0;
  int length = 0;
};

inline std::vector<SfCode> AssignCodes(const std::vector<int>& lengths) {
  const int n = static_cast<int>(lengths.size());
  std::vector<int> order(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) order[static_cast<size_t>(i)] = i;
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return lengths[a] < lengths[b]; });
  std::vector<SfCode> codes(static_cast<size_t>(n));
  uint16_t code = 0;
  uint32_t increment = 0;
  int last = 0;
  for (int i = n - 1; i >= 0; --i) {
    int sym = order[static_cast<size_t>(i)];
    code = static_cast<uint16_t>(code + increment);
    if (lengths[sym] != last) {
      last = lengths[sym];
      increment = 1u << (16 - last);
    }
    codes[static_cast<size_t>(sym)] = {code, lengths[sym]};
  }
  return codes;
}

inline void PutCode(BitWriter& w, const SfCode& c) {
  for (int i = 0; i < c.length; ++i) w.Put((c.code >> (15 - i)) & 1, 1);
}

inline void PutTree(BitWriter& w, const std::vector<int>& lengths) {
  Bytes runs;
  for (size_t i = 0; i < lengths.size();) {
    size_t j = i;
    while (j < lengths.size() && lengths[j] == lengths[i] && j - i < 16) ++j;
    runs.push_back(static_cast<uint8_t>((j - i - 1) << 4 | static_cast<size_t>(lengths[i] - 1)));
    i = j;
  }
  w.Put(static_cast<uint32_t>(runs.size() - 1), 8);
  for (uint8_t b : runs) w.Put(b, 8);
}

struct ImplodeOptions {
  bool dict8k = false;
  bool literalTree = false;
  // Keep every match at least this long (longer than the minimum to vary the streams).
  uint32_t minLengthUsed = 0;
  uint16_t Flags() const { return static_cast<uint16_t>((dict8k ? 2 : 0) | (literalTree ? 4 : 0)); }
};

struct ImplodeStats {
  int matches = 0, literals = 0, longLengths = 0, overlaps = 0;
};

inline Bytes Implode(const Bytes& data, ImplodeOptions opt, ImplodeStats* stats = nullptr) {
  const unsigned lowBits = opt.dict8k ? 7 : 6;
  const uint32_t window = opt.dict8k ? 8192 : 4096;
  const uint32_t minMatch = opt.literalTree ? 3 : 2;
  const uint32_t maxMatch = minMatch + 63 + 255;
  struct Token {
    bool literal;
    uint8_t byte;
    Match m;
  };
  std::vector<Token> tokens;
  Matcher matcher(data, window, std::max(minMatch, opt.minLengthUsed), maxMatch);
  ImplodeStats st;
  for (size_t pos = 0; pos < data.size();) {
    Match best = matcher.Find(pos, [](const Match&) { return true; });
    if (best.length >= minMatch && best.length >= opt.minLengthUsed) {
      tokens.push_back({false, 0, best});
      ++st.matches;
      if (best.length - minMatch >= 63) ++st.longLengths;
      if (best.distance < best.length) ++st.overlaps;
      for (uint32_t i = 0; i < best.length; ++i) matcher.Insert(pos + i);
      pos += best.length;
    } else {
      tokens.push_back({true, data[pos], {}});
      ++st.literals;
      matcher.Insert(pos);
      ++pos;
    }
  }
  std::vector<uint64_t> litFreq(256, 0), lenFreq(64, 0), distFreq(64, 0);
  for (const Token& t : tokens) {
    if (t.literal) {
      ++litFreq[t.byte];
    } else {
      ++lenFreq[std::min<uint32_t>(t.m.length - minMatch, 63)];
      ++distFreq[(t.m.distance - 1) >> lowBits];
    }
  }
  std::vector<int> litLen = CodeLengths(litFreq), lenLen = CodeLengths(lenFreq), distLen = CodeLengths(distFreq);
  std::vector<SfCode> litCode = AssignCodes(litLen), lenCode = AssignCodes(lenLen), distCode = AssignCodes(distLen);
  BitWriter w;
  if (opt.literalTree) PutTree(w, litLen);
  PutTree(w, lenLen);
  PutTree(w, distLen);
  for (const Token& t : tokens) {
    if (t.literal) {
      w.Put(1, 1);
      if (opt.literalTree)
        PutCode(w, litCode[t.byte]);
      else
        w.Put(t.byte, 8);
    } else {
      w.Put(0, 1);
      uint32_t d = t.m.distance - 1;
      w.Put(d & ((1u << lowBits) - 1), lowBits);
      PutCode(w, distCode[d >> lowBits]);
      uint32_t l = t.m.length - minMatch;
      PutCode(w, lenCode[std::min<uint32_t>(l, 63)]);
      if (l >= 63) w.Put(l - 63, 8);
    }
  }
  if (stats) *stats = st;
  return w.bytes();
}

}  // namespace testenc
