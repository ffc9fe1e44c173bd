// Reading Paradox .DB and .MB files. The layout follows the format notes: a
// header with field descriptors, a chain of fixed-size data blocks holding the
// records, and blob values in the record leader or in 4096-byte .MB blocks.
#include "ParadoxFile.h"
#include "Pieces.h"

#include "FileErrors.h"
#include "MappedFiles.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <new>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace pdx {
namespace {

// The cipher's three constant tables; TB and TC are permutations of 00..FF.
constexpr uint8_t kTA[256] = {
    0xB2, 0xA5, 0x0C, 0xDD, 0x38, 0xFE, 0xCB, 0x5B, 0x0C, 0x23, 0xEC, 0x6A, 0x95, 0x3E, 0xD5, 0x2D,
    0x2C, 0xF7, 0x2D, 0x30, 0xEA, 0x15, 0x98, 0xB4, 0x5F, 0x82, 0xD3, 0xAF, 0xF4, 0x4C, 0x84, 0x16,
    0x74, 0x17, 0x05, 0x11, 0xAC, 0xDB, 0x43, 0x91, 0x9C, 0x77, 0xA0, 0x38, 0xBE, 0xD6, 0x8F, 0x25,
    0xB1, 0xEE, 0x6D, 0x80, 0x37, 0x14, 0xA9, 0x7A, 0x57, 0x38, 0x6C, 0x2F, 0xA6, 0x4F, 0x7C, 0x38,
    0x71, 0xD4, 0x0B, 0x51, 0xF6, 0xB9, 0x45, 0x21, 0x1D, 0x6C, 0x4D, 0x87, 0x6E, 0xA7, 0xE7, 0x21,
    0x0D, 0x85, 0xF4, 0xCE, 0x3A, 0x81, 0x6A, 0x3E, 0xD7, 0x32, 0xA4, 0x23, 0xAC, 0xE9, 0x01, 0x91,
    0xB0, 0xED, 0xC7, 0x46, 0x12, 0xAC, 0x15, 0x3D, 0xFF, 0x1B, 0x7B, 0x3B, 0xBA, 0xEE, 0x2C, 0x2C,
    0x68, 0xA6, 0x62, 0x60, 0xED, 0x5B, 0x84, 0x33, 0x61, 0x62, 0x39, 0x79, 0xD4, 0xD2, 0xEB, 0x60,
    0xB8, 0x25, 0x1D, 0xDB, 0xFF, 0x3A, 0x21, 0x9A, 0xB0, 0xC3, 0xF7, 0x63, 0x52, 0xF5, 0x22, 0x94,
    0xF9, 0xB4, 0xB7, 0xBE, 0x9F, 0x54, 0x3B, 0xCE, 0xE1, 0x3C, 0x73, 0xCB, 0xEA, 0x2D, 0x45, 0x00,
    0x9D, 0xC2, 0x78, 0xE7, 0x96, 0x0F, 0x14, 0x3A, 0xA4, 0xDC, 0x01, 0x64, 0x8D, 0xD6, 0x59, 0x4E,
    0x39, 0x0F, 0x15, 0x7D, 0xF0, 0x8C, 0x8A, 0xC5, 0x78, 0x03, 0x4A, 0xE8, 0xFB, 0xEF, 0x18, 0xB4,
    0x52, 0x31, 0x79, 0xD0, 0x8E, 0xAA, 0xC3, 0xC6, 0xCE, 0xED, 0xE9, 0x42, 0x5A, 0xD6, 0x2D, 0x06,
    0xC7, 0x9A, 0xB1, 0x38, 0x62, 0xD9, 0x7E, 0x61, 0x74, 0xD2, 0x46, 0xDE, 0xCB, 0x2B, 0x0C, 0x59,
    0x0B, 0x64, 0x9D, 0x1C, 0x4F, 0xB2, 0x06, 0x91, 0x9B, 0x63, 0xB5, 0xB2, 0xA9, 0xFD, 0xAD, 0x5A,
    0x38, 0xF9, 0x13, 0x6E, 0x9D, 0x2D, 0x4B, 0x02, 0xF9, 0x13, 0x6F, 0x50, 0xCB, 0x21, 0x09, 0xFA,
};

constexpr uint8_t kTB[256] = {
    0x61, 0xA7, 0x79, 0x02, 0x37, 0x34, 0x6F, 0x81, 0x01, 0xC2, 0xB2, 0xB3, 0xD6, 0x4D, 0x3E, 0x03,
    0x06, 0x60, 0x98, 0x44, 0x46, 0x68, 0x1C, 0xEB, 0x10, 0x4A, 0x5B, 0xAE, 0x22, 0x48, 0x24, 0x42,
    0x9F, 0x55, 0x90, 0xC1, 0x7D, 0x2F, 0x6C, 0x41, 0x4E, 0x82, 0x56, 0xD8, 0x1E, 0x32, 0x28, 0xC6,
    0xED, 0xBC, 0x3C, 0x3A, 0xE9, 0x87, 0x3B, 0x8F, 0x86, 0x08, 0xA3, 0xFB, 0xA4, 0x62, 0x99, 0xFF,
    0x59, 0xB9, 0xDE, 0x2D, 0x58, 0x93, 0x1B, 0xB1, 0x76, 0x2B, 0xAA, 0xD9, 0x2A, 0xAC, 0xCA, 0xF9,
    0xE0, 0xB7, 0x05, 0x11, 0x77, 0xA9, 0x8E, 0xEF, 0xB5, 0xBB, 0x26, 0xEA, 0x8D, 0x18, 0x9B, 0xFE,
    0xC7, 0xF8, 0x5A, 0x83, 0xFD, 0x2E, 0x6B, 0x84, 0x33, 0xFA, 0x69, 0xD4, 0x74, 0xBF, 0xCB, 0xC4,
    0x19, 0x96, 0x3F, 0xE5, 0x25, 0xF2, 0xA5, 0xD5, 0x95, 0xF3, 0xA0, 0x39, 0xDC, 0xE4, 0xA1, 0x7F,
    0x7B, 0x49, 0x7A, 0xF1, 0xEE, 0xF7, 0x75, 0x09, 0x91, 0x67, 0x97, 0x38, 0xD3, 0x89, 0x47, 0x31,
    0x1F, 0x2C, 0x0E, 0xCE, 0x20, 0xCC, 0x9C, 0x23, 0x17, 0x92, 0x0F, 0xF4, 0x13, 0x64, 0x71, 0xC8,
    0xCD, 0x3D, 0xB4, 0xCF, 0xE1, 0x50, 0x52, 0xAF, 0x6D, 0x27, 0xB6, 0x94, 0x30, 0x04, 0x8C, 0x53,
    0x4B, 0xD2, 0x4F, 0x21, 0x29, 0x6A, 0x1A, 0xEC, 0x5C, 0x7E, 0x51, 0x9A, 0x0D, 0x85, 0xE6, 0x1D,
    0xC5, 0x88, 0xA8, 0xDD, 0x9E, 0xF6, 0x5F, 0xDA, 0xBD, 0x6E, 0x9D, 0x54, 0xDB, 0x5E, 0xC0, 0x80,
    0x5D, 0xB8, 0x40, 0x63, 0x15, 0x12, 0xA2, 0x0C, 0x07, 0xAD, 0x70, 0x14, 0x72, 0x16, 0xD0, 0xA6,
    0x65, 0x35, 0xBA, 0xE7, 0xAB, 0xFC, 0xC3, 0xC9, 0xBE, 0x0B, 0xB0, 0xF5, 0x45, 0xE2, 0x4C, 0x73,
    0x0A, 0x36, 0x78, 0x43, 0x8B, 0x8A, 0xF0, 0x66, 0xD1, 0x00, 0xDF, 0x7C, 0xE3, 0xE8, 0x57, 0xD7,
};

constexpr uint8_t kTC[256] = {
    0xF9, 0x08, 0x03, 0x0F, 0xAD, 0x52, 0x10, 0xD8, 0x39, 0x87, 0xF0, 0xE9, 0xD7, 0xBC, 0x92, 0x9A,
    0x18, 0x53, 0xD5, 0x9C, 0xDB, 0xD4, 0xDD, 0x98, 0x5D, 0x70, 0xB6, 0x46, 0x16, 0xBF, 0x2C, 0x90,
    0x94, 0xB3, 0x1C, 0x97, 0x1E, 0x74, 0x5A, 0xA9, 0x2E, 0xB4, 0x4C, 0x49, 0x91, 0x43, 0x65, 0x25,
    0xAC, 0x8F, 0x2D, 0x68, 0x05, 0xE1, 0xF1, 0x04, 0x8B, 0x7B, 0x33, 0x36, 0x32, 0xA1, 0x0E, 0x72,
    0xD2, 0x27, 0x1F, 0xF3, 0x13, 0xEC, 0x14, 0x8E, 0x1D, 0x81, 0x19, 0xB0, 0xEE, 0x0D, 0x28, 0xB2,
    0xA5, 0xBA, 0xA6, 0xAF, 0xCB, 0x21, 0x2A, 0xFE, 0x44, 0x40, 0x62, 0x1A, 0xB8, 0xD0, 0xCD, 0xC6,
    0x11, 0x00, 0x3D, 0xD3, 0x9D, 0xE0, 0xF7, 0x89, 0x15, 0x6A, 0xB5, 0x66, 0x26, 0xA8, 0xC9, 0x06,
    0xDA, 0x9E, 0xDC, 0xEF, 0x6C, 0x86, 0x48, 0x54, 0xF2, 0x02, 0x82, 0x80, 0xFB, 0x24, 0xB9, 0x7F,
    0xCF, 0x07, 0x29, 0x63, 0x67, 0xBD, 0x38, 0x35, 0xC1, 0x8D, 0xF5, 0xF4, 0xAE, 0x5C, 0x56, 0x37,
    0x22, 0x88, 0x99, 0x45, 0xAB, 0x78, 0x71, 0x8A, 0x12, 0x3E, 0xBB, 0x5E, 0x96, 0xCA, 0xC4, 0x20,
    0x7A, 0x7E, 0xD6, 0x3A, 0x3C, 0x76, 0xDF, 0x01, 0xC2, 0x55, 0x4A, 0xE4, 0x4D, 0xD9, 0x1B, 0xA7,
    0xEA, 0x47, 0x0A, 0x0B, 0xA2, 0x58, 0xAA, 0x51, 0xD1, 0x41, 0xE2, 0x59, 0x31, 0xC8, 0xE8, 0x6D,
    0xCE, 0x23, 0x09, 0xE6, 0x6F, 0xC0, 0x2F, 0x60, 0x9F, 0xE7, 0x4E, 0x6E, 0x95, 0xA0, 0x93, 0xA3,
    0xDE, 0xF8, 0xB1, 0x8C, 0x6B, 0x77, 0x0C, 0xFF, 0x2B, 0x4B, 0xC7, 0xCC, 0x7C, 0xC3, 0x42, 0xFA,
    0x50, 0xA4, 0xED, 0xFC, 0x7D, 0x73, 0xBE, 0xE3, 0xFD, 0x34, 0x5B, 0x17, 0xB7, 0x30, 0x84, 0x57,
    0xF6, 0x83, 0x75, 0x79, 0x9B, 0xEB, 0xC5, 0x85, 0x61, 0x4F, 0x69, 0x3B, 0xE5, 0x64, 0x5F, 0x3F,
};

uint16_t u16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t u32(const uint8_t* p) { return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24); }

[[noreturn]] void fail(const std::string& what) { throw FormatError(what); }

// The record width of a field, or 0 when the size byte does not fit its type.
uint16_t widthOf(uint8_t type, uint8_t size) {
  switch (type) {
    case kAlpha: return size >= 1 ? size : 0;
    case kShort: return size == 2 ? 2 : 0;
    case kDate: case kLong: case kTime: case kAutoInc: return size == 4 ? 4 : 0;
    case kCurrency: case kNumber: case kTimestamp: return size == 8 ? 8 : 0;
    case kLogical: return size == 1 ? 1 : 0;
    case kBcd: return size <= 32 ? 17 : 0;
    case kBytes: return size >= 1 ? size : 0;
    // A formatted memo may have no leader at all (size 10), as genuine tables show.
    case kMemo: case kFmtMemo: case kBinary: case kOle: case kGraphic: return size >= 10 ? size : 0;
    default: return 0;
  }
}

bool hasExtension(uint8_t fileType, uint8_t version) {
  bool dataFile = fileType == 0 || fileType == 2 || fileType == 3 || fileType == 5 || fileType == 6 || fileType == 8;
  return dataFile && version >= 5;
}

// The blob file beside a table: the same stem with .MB in either case.
std::filesystem::path blobFileFor(const std::filesystem::path& db) {
  for (const char* ext : {".MB", ".mb", ".Mb", ".mB"}) {
    auto p = db;
    p.replace_extension(ext);
    std::error_code ec;
    if (std::filesystem::is_regular_file(p, ec)) return p;
  }
  return {};
}

}  // namespace

bool IsBlobCode(uint8_t code) {
  return code == kMemo || code == kBinary || code == kFmtMemo || code == kOle || code == kGraphic;
}

Header ParseHeader(std::span<const uint8_t> f) {
  if (f.size() < 0x58) fail("the file is too short for a table header");
  const uint8_t* p = f.data();
  Header h;
  h.recordSize = u16(p + 0x00);
  h.headerSize = u16(p + 0x02);
  h.fileType = p[0x04];
  uint8_t maxTableSize = p[0x05];
  h.numRecords = u32(p + 0x06);
  h.fileBlocks = u16(p + 0x0C);
  h.firstBlock = u16(p + 0x0E);
  h.lastBlock = u16(p + 0x10);
  uint16_t numFields = u16(p + 0x21);
  h.keyFields = u16(p + 0x23);
  h.versionId = p[0x39];
  h.autoIncrement = u32(p + 0x49);
  if (h.fileType != 0 && h.fileType != 2) fail("the file is not a Paradox data table");
  if (h.versionId < 3 || h.versionId > 0x0C) fail("unknown file version");
  if (maxTableSize < 1 || maxTableSize > 32) fail("bad block size");
  h.blockSize = uint32_t(maxTableSize) * 1024;
  if (numFields < 1 || numFields > 255) fail("bad number of fields");
  if (h.keyFields > numFields) fail("bad number of key fields");
  if (h.headerSize > f.size() || h.headerSize < 0x58) fail("bad header size");
  if (h.recordSize == 0 || h.recordSize > h.blockSize - 6) fail("bad record size");

  const bool ext = hasExtension(h.fileType, h.versionId);
  uint32_t key = u32(p + 0x25);
  if (ext && key == 0xFF00FF00u) key = u32(p + 0x5C);
  h.encryptionKey = key;
  if (ext) h.codePage = u16(p + 0x6A);

  // The variable part lies within the header.
  const size_t end = h.headerSize;
  size_t pos = ext ? 0x78 : 0x58;
  auto need = [&](size_t n) {
    if (pos > end || end - pos < n) fail("the header's field descriptions do not fit");
  };
  need(size_t(numFields) * 2);
  h.fields.resize(numFields);
  uint32_t offset = 0;
  for (uint16_t i = 0; i < numFields; ++i) {
    FieldDesc& fd = h.fields[i];
    fd.type = p[pos + 2 * i];
    fd.size = p[pos + 2 * i + 1];
    fd.width = widthOf(fd.type, fd.size);
    if (fd.width == 0) fail("field " + std::to_string(i + 1) + " has a size that does not fit its type");
    fd.offset = static_cast<uint16_t>(offset);
    offset += fd.width;
    if (offset > h.recordSize) fail("the fields do not fit the record size");
  }
  if (offset != h.recordSize) fail("the fields do not add up to the record size");
  pos += size_t(numFields) * 2;
  need(4);
  pos += 4;
  need(size_t(numFields) * 4);
  pos += size_t(numFields) * 4;
  const size_t nameLen = h.versionId >= 0x0C ? 261 : 79;
  need(nameLen);
  {
    const char* n = reinterpret_cast<const char*>(p + pos);
    h.tableName.assign(n, strnlen(n, nameLen));
  }
  pos += nameLen;
  for (uint16_t i = 0; i < numFields; ++i) {
    const uint8_t* s = p + pos;
    const void* nul = pos < end ? std::memchr(s, 0, end - pos) : nullptr;
    if (!nul) fail("the header's field names do not fit");
    size_t len = static_cast<const uint8_t*>(nul) - s;
    h.fields[i].name.assign(reinterpret_cast<const char*>(s), len);
    pos += len + 1;
  }
  // The sort-order name of v4+ files is informative only; read it when it is there.
  if (ext && pos <= end && end - pos >= size_t(numFields) * 2) {
    size_t q = pos + size_t(numFields) * 2;
    const void* nul = q < end ? std::memchr(p + q, 0, end - q) : nullptr;
    if (nul) h.sortOrderName.assign(reinterpret_cast<const char*>(p + q), static_cast<const uint8_t*>(nul) - (p + q));
  }
  return h;
}

void EncryptChunk(uint8_t* chunk, uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  uint8_t out[256];
  for (int i = 0; i < 256; ++i) {
    uint8_t j = uint8_t(kTC[i] - d);
    out[j] = chunk[i] ^ kTA[uint8_t(i + a)] ^ kTB[uint8_t(j + b)] ^ kTC[uint8_t(j + c)];
  }
  std::memcpy(chunk, out, 256);
}

void DecryptChunk(uint8_t* chunk, uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  uint8_t out[256];
  for (int i = 0; i < 256; ++i) {
    uint8_t j = uint8_t(kTC[i] - d);
    out[i] = chunk[j] ^ kTA[uint8_t(i + a)] ^ kTB[uint8_t(j + b)] ^ kTC[uint8_t(j + c)];
  }
  std::memcpy(chunk, out, 256);
}

uint32_t PasswordChecksum(std::string_view password) {
  const size_t len = password.size();
  if (len == 0 || len > 256) return 0;   // empty: "not protected"; longer: matches no table
  const auto* pw = reinterpret_cast<const uint8_t*>(password.data());
  uint8_t q[256];
  for (size_t i = 0; i < 256; ++i) q[i] = pw[i % len];
  EncryptChunk(q, q[0], q[1], q[2], q[3]);
  uint8_t r[256];
  for (size_t i = 0; i < 256; ++i) r[i] = i < len ? pw[i] : uint8_t(kTA[r[i - len]] ^ uint8_t(i));
  EncryptChunk(r, r[0], r[20], r[40], r[255]);
  uint8_t x = 0, y = 0;
  for (int i = 0; i < 256; i += 2) {
    x ^= r[i];
    y ^= r[i + 1];
  }
  uint32_t hi = uint32_t(y) * 256 + x;
  if (hi == 0) hi = 1;
  return (hi << 16) | (uint32_t(q[1]) << 8) | q[0];
}

void CryptDbBlock(uint8_t* block, uint32_t blockSize, uint32_t blockNumber, uint32_t key, bool encrypt) {
  const uint8_t a = uint8_t(key), b = uint8_t(key >> 8), d = uint8_t(blockNumber);
  for (uint32_t k = 0; k < blockSize / 256; ++k) {
    if (encrypt) EncryptChunk(block + 256 * k, a, b, uint8_t(k), d);
    else DecryptChunk(block + 256 * k, a, b, uint8_t(k), d);
  }
}

void CryptMbFile(std::span<uint8_t> mb, uint32_t key, bool encrypt) {
  const uint8_t a = uint8_t(key), b = uint8_t(key >> 8);
  for (size_t off = 0; off + 256 <= mb.size(); off += 256) {
    if (encrypt) EncryptChunk(mb.data() + off, a, b, uint8_t(a + 1), uint8_t(b + 1));
    else DecryptChunk(mb.data() + off, a, b, uint8_t(a + 1), uint8_t(b + 1));
  }
}

namespace {

// The decryption of a chunk as one gather and three rows (format notes 8.2).
// With j = TC[i] - d, P[i] = C[j] ^ TA[i + a] ^ TB[j + b] ^ TC[j + c]; writing
// G[j] = C[j] ^ TB[j + b] ^ TC[j + c], a XOR of whole rows (TB and TC read from
// b and c on), gives P[i] = G[perm[i]] ^ TA[i + a] with perm[i] = TC[i] - d.
struct ChunkKey {
  alignas(64) uint8_t perm[256];
  alignas(64) uint8_t ta[256];   // TA read from a on
  alignas(64) uint8_t tb[256];   // TB read from b on
};

// TC twice over, so that the 256 bytes from any c on are one run.
constexpr std::array<uint8_t, 512> kTC2 = [] {
  std::array<uint8_t, 512> t{};
  for (size_t i = 0; i < 512; ++i) t[i] = kTC[i % 256];
  return t;
}();

ChunkKey chunkKey(uint8_t a, uint8_t b, uint8_t d) {
  ChunkKey k;
  for (int i = 0; i < 256; ++i) {
    k.perm[i] = uint8_t(kTC[i] - d);
    k.ta[i] = kTA[uint8_t(i + a)];
    k.tb[i] = kTB[uint8_t(i + b)];
  }
  return k;
}

// c is c0 for the first chunk and goes up by cStep (0 or 1) from chunk to
// chunk. The three rows are the parts of a ChunkKey, which may lie apart;
// perm is always TC - d for the d of the chunks.
using DecryptRun = void (*)(const uint8_t* perm, const uint8_t* ta, const uint8_t* tb, const uint8_t*, uint8_t*,
                            size_t, uint8_t, uint8_t);

void decryptRunPortable(const uint8_t* perm, const uint8_t* ta, const uint8_t* tb, const uint8_t* in, uint8_t* out,
                        size_t chunks, uint8_t c0, uint8_t cStep) {
  uint8_t g[256];
  for (size_t k = 0; k < chunks; ++k, in += 256, out += 256) {
    const uint8_t* tc = kTC2.data() + uint8_t(c0 + k * cStep);
    for (int j = 0; j < 256; ++j) g[j] = in[j] ^ tb[j] ^ tc[j];
    for (int i = 0; i < 256; ++i) out[i] = g[perm[i]] ^ ta[i];
  }
}

#if defined(__x86_64__)
// The gather by the 16-byte table lookups of AVX2 (vpshufb). As perm[i] is
// TC[i] - d, G[perm[i]] = R[TC[i]] with R[x] = G[x - d]: G turned by d
// places, which the loads make, each 16 bytes of R read from where they start
// in the chunk (and in the TB row), the piece that runs past the chunk's end
// put together from its last and first bytes. Then R[TC[i]] is the OR of 16
// lookups, one in each 16 bytes of R, each giving 0 where TC[i] lies in
// another piece: their index rows depend on TC alone. Four to five times the
// portable loop's speed.

// The index rows twice over, so that the 16 from any piece on lie in one run.
struct GatherRows {
  alignas(32) uint8_t row[32][8][32];   // [16 bytes of R][32 bytes of the result]
};
constexpr GatherRows kGatherRows = [] {
  GatherRows g{};
  for (int h = 0; h < 32; ++h)
    for (int i = 0; i < 256; ++i) g.row[h][i / 32][i % 32] = uint8_t(kTC[i] >> 4 == h % 16 ? kTC[i] & 15 : 0x80);
  return g;
}();
// Read from t on (0..15): the lookup rows that take 16 bytes from t on, as
// far as the end of one load and then from the start of the next.
constexpr std::array<uint8_t, 48> kJoinRows = [] {
  std::array<uint8_t, 48> j{};
  for (int n = 0; n < 48; ++n) j[size_t(n)] = uint8_t(n >= 16 && n < 32 ? 0x80 : n % 16);
  return j;
}();

// 16 bytes in each half.
__attribute__((target("avx2"))) inline __m256i both(const uint8_t* p) {
  return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

__attribute__((target("avx2")))
void decryptRunAvx2(const uint8_t* perm, const uint8_t* taRow, const uint8_t* tb, const uint8_t* in, uint8_t* out,
                    size_t chunks, uint8_t c0, uint8_t cStep) {
  const unsigned turn = uint8_t(perm[0] - kTC[0]);   // -d: R[x] = G[x + turn]
  // R's pieces are taken in turn from piece `first` on (mod 16): the n-th of
  // them reads the chunk from t + 16n on, and only the last can run past its end.
  const unsigned t = turn % 16, first = 16 - turn / 16;
  const __m256i tail = both(kJoinRows.data() + t), head = both(kJoinRows.data() + 16 + t);
  const uint8_t* const rows = kGatherRows.row[first][0];
  for (size_t k = 0; k < chunks; ++k, in += 256, out += 256) {
    const uint8_t* tc = kTC2.data() + uint8_t(turn + c0 + k * cStep + 16 * first);
    __m256i acc[8];
#pragma GCC unroll 8
    for (int q = 0; q < 8; ++q) acc[q] = _mm256_setzero_si256();
#pragma GCC unroll 16
    for (unsigned n = 0; n < 16; ++n) {
      __m256i r;
      if (n < 15) {
        r = _mm256_xor_si256(both(in + t + 16 * n), both(tb + t + 16 * n));
      } else {
        const __m256i last = _mm256_xor_si256(both(in + 240), both(tb + 240));
        const __m256i start = _mm256_xor_si256(both(in), both(tb));
        r = _mm256_or_si256(_mm256_shuffle_epi8(last, tail), _mm256_shuffle_epi8(start, head));
      }
      r = _mm256_xor_si256(r, both(tc + 16 * n));
#pragma GCC unroll 8
      for (int q = 0; q < 8; ++q) {
        acc[q] = _mm256_or_si256(acc[q], _mm256_shuffle_epi8(r, _mm256_load_si256(reinterpret_cast<const __m256i*>(
                                                                   rows + 256 * n + 32 * q))));
        // Kept in a register piece by piece: else the compiler joins the
        // ORs at the end and keeps the 128 lookups on the stack.
        asm("" : "+x"(acc[q]));
      }
    }
#pragma GCC unroll 8
    for (int q = 0; q < 8; ++q)
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32 * q),
                          _mm256_xor_si256(acc[q], _mm256_loadu_si256(reinterpret_cast<const __m256i*>(taRow + 32 * q))));
  }
}

// The gather by the byte permutes of AVX-512 VBMI: each 64 bytes of the result
// take one permute from the low and one from the high half of G, chosen by the
// top bit of the index. About five times the portable loop's speed.
__attribute__((target("avx512f,avx512bw,avx512vbmi")))
void decryptRunVbmi(const uint8_t* permRow, const uint8_t* taRow, const uint8_t* tbRow, const uint8_t* in, uint8_t* out,
                    size_t chunks, uint8_t c0, uint8_t cStep) {
  __m512i perm[4], ta[4], tb[4];
  for (int q = 0; q < 4; ++q) {
    perm[q] = _mm512_loadu_si512(permRow + 64 * q);
    ta[q] = _mm512_loadu_si512(taRow + 64 * q);
    tb[q] = _mm512_loadu_si512(tbRow + 64 * q);
  }
  for (size_t k = 0; k < chunks; ++k, in += 256, out += 256) {
    const uint8_t* tc = kTC2.data() + uint8_t(c0 + k * cStep);
    __m512i g[4];
    for (int q = 0; q < 4; ++q)
      g[q] = _mm512_xor_si512(_mm512_xor_si512(_mm512_loadu_si512(in + 64 * q), tb[q]), _mm512_loadu_si512(tc + 64 * q));
    for (int q = 0; q < 4; ++q) {
      const __m512i low = _mm512_permutex2var_epi8(g[0], perm[q], g[1]);
      const __m512i high = _mm512_permutex2var_epi8(g[2], perm[q], g[3]);
      const __m512i p = _mm512_mask_blend_epi8(_mm512_movepi8_mask(perm[q]), low, high);
      _mm512_storeu_si512(out + 64 * q, _mm512_xor_si512(p, ta[q]));
    }
  }
}
#endif

DecryptRun runOf(DecryptPath path) {
#if defined(__x86_64__)
  if (path == DecryptPath::Vbmi) return decryptRunVbmi;
  if (path == DecryptPath::Avx2) return decryptRunAvx2;
#endif
  (void)path;
  return decryptRunPortable;
}

// The fastest path this processor runs that is no faster than `most`.
DecryptPath fastestUpTo(DecryptPath most) {
  for (auto path : {DecryptPath::Vbmi, DecryptPath::Avx2})
    if (path <= most && DecryptPathRuns(path)) return path;
  return DecryptPath::Portable;
}

const DecryptPath decryptPath = DecryptPathFor(std::getenv("WINHOST_DECRYPT_PATH"));
const DecryptRun decryptRun = runOf(decryptPath);

}  // namespace

bool DecryptPathRuns(DecryptPath path) {
#if defined(__x86_64__)
  __builtin_cpu_init();
  if (path == DecryptPath::Vbmi) return __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512bw");
  if (path == DecryptPath::Avx2) return __builtin_cpu_supports("avx2");
#endif
  return path == DecryptPath::Portable;
}

const char* DecryptPathKey(DecryptPath path) {
  return path == DecryptPath::Vbmi ? "vbmi" : path == DecryptPath::Avx2 ? "avx2" : "portable";
}

DecryptPath DecryptPathFor(const char* setting) {
  DecryptPath most = DecryptPath::Vbmi;
  if (setting != nullptr)
    for (auto path : {DecryptPath::Portable, DecryptPath::Avx2})
      if (std::strcmp(setting, DecryptPathKey(path)) == 0) most = path;
  return fastestUpTo(most);
}

DecryptPath DecryptPathInUse() { return decryptPath; }

void DecryptDbChunks(const uint8_t* in, uint8_t* out, size_t chunks, uint32_t blockNumber, uint32_t firstChunk,
                     uint32_t key, DecryptPath path) {
  const ChunkKey k = chunkKey(uint8_t(key), uint8_t(key >> 8), uint8_t(blockNumber));
  runOf(fastestUpTo(path))(k.perm, k.ta, k.tb, in, out, chunks, uint8_t(firstChunk), 1);
}

void DecryptDbChunks(const uint8_t* in, uint8_t* out, size_t chunks, uint32_t blockNumber, uint32_t firstChunk,
                     uint32_t key) {
  DecryptDbChunks(in, out, chunks, blockNumber, firstChunk, key, decryptPath);
}

void DecryptMbChunks(const uint8_t* in, uint8_t* out, size_t chunks, uint32_t key, DecryptPath path) {
  const uint8_t a = uint8_t(key), b = uint8_t(key >> 8);
  const ChunkKey k = chunkKey(a, b, uint8_t(b + 1));
  runOf(fastestUpTo(path))(k.perm, k.ta, k.tb, in, out, chunks, uint8_t(a + 1), 0);
}

void DecryptMbChunks(const uint8_t* in, uint8_t* out, size_t chunks, uint32_t key) {
  DecryptMbChunks(in, out, chunks, key, decryptPath);
}

bool AllZero(const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (p[i]) return false;
  return true;
}

bool DecodeIntAnyWidth(const uint8_t* p, size_t n, int64_t& value) {
  if (AllZero(p, n)) return false;
  uint64_t v = uint8_t(p[0] ^ 0x80);
  for (size_t i = 1; i < n; ++i) v = (v << 8) | p[i];
  const unsigned bits = unsigned(n * 8);
  if (bits < 64 && (v >> (bits - 1)) & 1) v |= ~uint64_t(0) << bits;   // sign-extend
  value = static_cast<int64_t>(v);
  return true;
}

bool DecodeDouble(const uint8_t* p, double& value) {
  if (AllZero(p, 8)) return false;
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
  if (v & (uint64_t(1) << 63)) v &= ~(uint64_t(1) << 63);
  else v = ~v;
  std::memcpy(&value, &v, 8);
  return true;
}

namespace {
// The 32 digit nibbles of a BCD value, complemented back for negative values.
bool bcdNibbles(const uint8_t* p, uint8_t nib[32], bool& negative) {
  if (p[0] == 0) return false;
  negative = !(p[0] & 0x80);
  for (int i = 0; i < 16; ++i) {
    nib[2 * i] = p[1 + i] >> 4;
    nib[2 * i + 1] = p[1 + i] & 0x0F;
  }
  if (negative)
    for (int i = 0; i < 32; ++i) nib[i] = uint8_t(15 - nib[i]);
  return true;
}
}  // namespace

bool DecodeBcdText(const uint8_t* p, int decimals, std::string& text) {
  uint8_t nib[32];
  bool negative = false;
  if (!bcdNibbles(p, nib, negative)) return false;
  decimals = std::clamp(decimals, 0, 32);
  const int intDigits = 32 - decimals;
  text.clear();
  if (negative) text += '-';
  int first = 0;
  while (first < intDigits - 1 && nib[first] == 0) ++first;
  auto digit = [](uint8_t n) { return char(n < 10 ? '0' + n : 'A' + (n - 10)); };
  if (intDigits == 0) text += '0';
  for (int i = first; i < intDigits; ++i) text += digit(nib[i]);
  if (decimals > 0) {
    text += '.';
    for (int i = intDigits; i < 32; ++i) text += digit(nib[i]);
  }
  return true;
}

bool DecodeBcdDouble(const uint8_t* p, int decimals, double& value) {
  uint8_t nib[32];
  bool negative = false;
  if (!bcdNibbles(p, nib, negative)) return false;
  decimals = std::clamp(decimals, 0, 32);
  // Digits past the first junk nibble carry no meaning.
  long double v = 0;
  int used = 0;
  for (; used < 32 && nib[used] < 10; ++used) v = v * 10 + nib[used];
  for (int i = used; i < 32; ++i) v *= 10;
  v /= std::pow(10.0L, decimals);
  value = static_cast<double>(negative ? -v : v);
  return true;
}

PrimaryIndex ReadPrimaryIndex(std::vector<uint8_t> px) {
  if (px.size() < 0x58) fail("the index is too short for a header");
  const uint8_t* p = px.data();
  PrimaryIndex ix;
  const uint16_t recordSize = u16(p), headerSize = u16(p + 2);
  if (p[4] != 1) fail("the file is not a primary index");
  const uint32_t blockSize = uint32_t(p[5]) * 1024;
  if (blockSize == 0 || blockSize > 32 * 1024) fail("bad block size");
  ix.rootBlock = u16(p + 0x1E);
  ix.levels = p[0x20];
  const uint16_t numKeys = u16(p + 0x21);
  const uint32_t key = u32(p + 0x25);
  if (numKeys < 1 || numKeys > 255) fail("bad number of key fields");
  if (headerSize > px.size() || headerSize < 0x58 + 2u * numKeys) fail("bad header size");
  if (ix.levels < 1 || ix.levels > 16) fail("bad index depth");
  uint32_t offset = 0;
  for (uint16_t i = 0; i < numKeys; ++i) {
    FieldDesc f;
    f.type = p[0x58 + 2 * i];
    f.size = p[0x58 + 2 * i + 1];
    f.width = widthOf(f.type, f.size);
    if (f.width == 0 || IsBlobCode(f.type)) fail("a key field has a bad type or size");
    f.offset = uint16_t(offset);
    offset += f.width;
    ix.keyFields.push_back(f);
  }
  if (offset + 6 != recordSize || recordSize > blockSize - 6) fail("the key fields do not add up to the entry size");
  const size_t blocks = (px.size() - headerSize) / blockSize;
  std::vector<bool> seen(blocks + 1, false);
  // Each block is read once, so the walk is bounded by the file's block count.
  std::function<void(uint32_t, int)> walk = [&](uint32_t n, int level) {
    if (n < 1 || n > blocks) fail("an index entry points past the end of the file");
    if (seen[n]) fail("the index tree loops");
    seen[n] = true;
    uint8_t* b = px.data() + headerSize + size_t(n - 1) * blockSize;
    if (key) CryptDbBlock(b, blockSize, n, key, false);
    const int16_t last = static_cast<int16_t>(u16(b + 4));
    if (last < 0) return;
    if (last % recordSize != 0 || uint32_t(last) + recordSize > blockSize - 6) fail("a bad entry count in an index block");
    for (uint32_t e = 0; e <= uint32_t(last) / recordSize; ++e) {
      const uint8_t* r = b + 6 + size_t(e) * recordSize;
      IndexEntry entry;
      entry.indexBlock = n;
      entry.key.assign(r, r + offset);
      DecodeInt(r + offset, 2, entry.dataBlock);
      DecodeInt(r + offset + 2, 2, entry.records);
      DecodeInt(r + offset + 4, 2, entry.third);
      if (level > 1) walk(uint32_t(entry.dataBlock), level - 1);
      else ix.entries.push_back(std::move(entry));
    }
  };
  if (ix.rootBlock) walk(ix.rootBlock, ix.levels);
  return ix;
}

namespace {

std::string fileNameOf(const std::string& path) { return std::filesystem::path(path).filename().string(); }

// A file of the table mapped (nullptr when there is none); FormatError when it cannot be read.
std::shared_ptr<const winhost::MappedFile> mapFile(const std::string& hostPath) {
  try {
    return winhost::MappedFile::Open(hostPath);
  } catch (const EStreamError&) {
    fail("cannot read " + fileNameOf(hostPath));
  }
}

}  // namespace

// ---- tables ----------------------------------------------------------------

std::unique_ptr<TableFile> TableFile::Load(const std::string& hostDbPath, const AcceptKey& acceptKey) {
  auto db = mapFile(hostDbPath);
  if (!db) fail("table does not exist");
  std::shared_ptr<const winhost::MappedFile> mb;
  Header probe = ParseHeader(db->bytes());
  const bool needsBlobs =
      std::any_of(probe.fields.begin(), probe.fields.end(), [](const FieldDesc& f) { return IsBlobCode(f.type); });
  if (needsBlobs) {
    auto mbPath = blobFileFor(hostDbPath);
    if (!mbPath.empty()) mb = mapFile(mbPath.string());
  }
  auto t = std::unique_ptr<TableFile>(new TableFile());
  t->dbMap_ = db;
  t->mbMap_ = mb;
  t->db_ = db->bytes();
  if (mb) t->mb_ = mb->bytes();
  t->init(acceptKey);
  return t;
}

std::shared_ptr<const TableFile> TableFile::Share(const std::string& hostDbPath, const AcceptKey& acceptKey) {
  // Keyed by the file's identity and state: a file replaced or written since
  // it was opened is opened anew.
  const std::string key = winhost::FileVersion(hostDbPath);
  if (key.empty()) return Load(hostDbPath, acceptKey);
  static std::map<std::string, std::weak_ptr<const TableFile>> open;
  for (auto it = open.begin(); it != open.end();) it = it->second.expired() ? open.erase(it) : std::next(it);
  if (auto it = open.find(key); it != open.end()) {
    if (auto shared = it->second.lock(); shared && !shared->changed()) {
      if (shared->isProtected() && (!acceptKey || !acceptKey(shared->header().encryptionKey)))
        throw AccessDenied("Insufficient table rights for operation. Password is required");
      return shared;
    }
  }
  std::shared_ptr<const TableFile> made = Load(hostDbPath, acceptKey);
  open[key] = made;
  return made;
}

std::unique_ptr<TableFile> TableFile::FromBytes(std::vector<uint8_t> db, std::vector<uint8_t> mb,
                                                const AcceptKey& acceptKey) {
  auto t = std::unique_ptr<TableFile>(new TableFile());
  t->dbOwned_ = std::move(db);
  t->mbOwned_ = std::move(mb);
  t->db_ = t->dbOwned_;
  t->mb_ = t->mbOwned_;
  t->init(acceptKey);
  return t;
}

TableFile::~TableFile() { awaitColumnsAhead(); }

bool TableFile::changed() const { return (dbMap_ && dbMap_->changed()) || (mbMap_ && mbMap_->changed()); }

void TableFile::init(const AcceptKey& acceptKey) {
  header_ = ParseHeader(db_);
  const uint32_t key = header_.encryptionKey;
  if (key != 0) {
    for (int i = 0; i < 256; ++i) {
      keyTa_[i] = kTA[uint8_t(i + uint8_t(key))];
      keyTb_[i] = kTB[uint8_t(i + uint8_t(key >> 8))];
    }
    if (!acceptKey || !acceptKey(key)) throw AccessDenied("Insufficient table rights for operation. Password is required");
    if (mb_.size() >= 256) {
      uint8_t first[256];
      DecryptMbChunks(mb_.data(), first, 1, key);
      // A writer that left the blob file in plaintext: read it as it is.
      const bool plainHeader = mb_[0] == 0 && mb_[1] == 1 && mb_[2] == 0;
      const bool decryptedHeader = first[0] == 0 && first[1] == 1 && first[2] == 0;
      mbEncrypted_ = decryptedHeader || !plainHeader;
    }
  }
  readChain();
}

void TableFile::readChain() {
  const Header& h = header_;
  const size_t size = db_.size();
  const size_t bs = h.blockSize;
  // Blocks that begin inside the file. The last may be cut short: genuine
  // tables are found that end a few bytes after the last record of their last
  // block. A protected block is readable up to its last whole 256-byte chunk.
  const size_t blocks = (size - h.headerSize + bs - 1) / bs;
  std::vector<bool> seen(blocks + 1, false);
  const uint32_t perBlock = (h.blockSize - 6) / h.recordSize;
  uint8_t head[256];
  uint64_t total = 0;
  uint32_t n = h.firstBlock;
  // Each block is visited at most once, so the walk ends within the file's block count.
  while (n != 0) {
    if (n > blocks) fail("the block chain points past the end of the file");
    if (seen[n]) fail("the block chain loops");
    seen[n] = true;
    const size_t start = h.headerSize + size_t(n - 1) * bs;
    size_t avail = std::min(bs, size - start);
    if (h.encryptionKey) avail -= avail % 256;
    if (avail < 6) fail("a data block is cut short by the end of the file");
    const uint8_t* block = db_.data() + start;
    if (h.encryptionKey) {
      DecryptDbChunks(block, head, 1, n, 0, h.encryptionKey);
      block = head;
    }
    const uint16_t next = u16(block);
    const int16_t last = static_cast<int16_t>(u16(block + 4));
    uint32_t count = 0;
    if (last >= 0) {
      if (last % h.recordSize != 0) fail("a block's record count does not fit the record size");
      count = uint32_t(last) / h.recordSize + 1;
      if (count > perBlock) fail("a block holds more records than fit in it");
      if (6 + size_t(count) * h.recordSize > avail) fail("a record lies past the end of the file");
    }
    chain_.push_back({n, uint32_t(total), count});
    if (!h.encryptionKey)
      for (uint32_t i = 0; i < count; ++i) inPlace_.push_back(db_.data() + start + 6 + size_t(i) * h.recordSize);
    total += count;
    n = next;
  }
  recordCount_ = uint32_t(total);
}

uint32_t TableFile::blockOf(uint32_t index) const {
  // The last block whose first record is at most index: blocks without records
  // share their first record number with the block after them.
  auto it = std::upper_bound(chain_.begin(), chain_.end(), index,
                             [](uint32_t i, const ChainBlock& b) { return i < b.firstRecord; });
  return uint32_t(it - chain_.begin()) - 1;
}

void TableFile::decryptBlock(uint32_t chainIndex, uint8_t* out) const {
  const ChainBlock& b = chain_[chainIndex];
  const size_t start = header_.headerSize + size_t(b.number - 1) * header_.blockSize;
  const size_t avail = std::min<size_t>(header_.blockSize, db_.size() - start) / 256 * 256;
  DecryptDbChunks(db_.data() + start, out, avail / 256, b.number, 0, header_.encryptionKey);
  std::memset(out + avail, 0, header_.blockSize - avail);
}

const uint8_t* TableFile::record(uint32_t index) const {
  if (!isProtected()) return inPlace_[index];
  const uint32_t ci = blockOf(index);
  if (kept_.empty()) kept_.resize(chain_.size());
  if (!kept_[ci]) {
    kept_[ci] = std::make_unique<uint8_t[]>(header_.blockSize);
    decryptBlock(ci, kept_[ci].get());
  }
  return kept_[ci].get() + 6 + size_t(index - chain_[ci].firstRecord) * header_.recordSize;
}

// A column is made on several threads, each taking pieces of this many records.
constexpr uint32_t kColumnPiece = 16384;

std::shared_ptr<const Column> TableFile::makeColumn(FieldBytes field) const {
  auto column = std::make_shared<Column>();
  column->field = field;
  column->bytes = winhost::AllocateLargeBlock(size_t(recordCount_) * field.width);
  uint8_t* const bytes = column->bytes.get();
  const size_t pieces = (size_t(recordCount_) + kColumnPiece - 1) / kColumnPiece;
  const size_t lanes = ThreadsFor(pieces);
  // A protected table's through a cursor for each thread, as a re-read reads
  // the field: only the bytes of the field are decrypted, fetched some records ahead.
  std::vector<Reader> readers;
  if (isProtected()) {
    readers.reserve(lanes);
    for (size_t n = 0; n < lanes; ++n) readers.emplace_back(*this);
  }
  RunInPieces(pieces, lanes, [&](size_t p, size_t lane) {
    const uint32_t from = uint32_t(p * kColumnPiece), to = std::min(recordCount_, from + kColumnPiece);
    uint8_t* out = bytes + size_t(from) * field.width;
    if (!isProtected()) {
      constexpr uint32_t kAhead = 16;
      for (uint32_t i = from; i < to; ++i, out += field.width) {
        if (i + kAhead < to) __builtin_prefetch(inPlace_[i + kAhead] + field.offset);
        std::memcpy(out, inPlace_[i] + field.offset, field.width);
      }
      return;
    }
    constexpr uint32_t kAhead = 32;
    Reader& reader = readers[lane];
    for (uint32_t i = from; i < to; ++i, out += field.width) {
      if (i + kAhead < to) reader.prefetch(i + kAhead);
      const uint8_t* record = reader.locate(i);
      reader.reveal(field.offset, field.width);
      std::memcpy(out, record + field.offset, field.width);
    }
  });
  return column;
}

void TableFile::makeColumnsAhead() const {
  std::lock_guard lock(aheadMutex_);
  if (aheadAsked_ || recordCount_ < kAheadFrom) return;
  aheadAsked_ = true;
  std::vector<FieldBytes> fields;
  size_t need = 0;
  for (const FieldDesc& f : header_.fields) {
    // Every type of at most 8 bytes but texts, byte strings and blob leaders
    // (a size byte that does not fit its type gives a width of 0).
    const bool number = f.type != kAlpha && f.type != kBytes && !IsBlobCode(f.type);
    const size_t bytes = size_t(recordCount_) * f.width;
    if (!number || f.width == 0 || f.width > 8 || need + bytes > kColumnBudget / 4) continue;
    fields.push_back({f.offset, f.width});
    need += bytes;
  }
  if (fields.empty()) return;
  try {
    ahead_ = std::thread([this, fields = std::move(fields)] {
      try {
        (void)keepColumns(fields);
      } catch (...) {   // memory or threads short: the columns are made when asked for
      }
    });
  } catch (const std::system_error&) {   // no thread: the same
  }
}

void TableFile::awaitColumnsAhead() const {
  std::lock_guard lock(aheadMutex_);
  if (ahead_.joinable()) ahead_.join();
}

std::vector<std::shared_ptr<const Column>> TableFile::columns(std::span<const FieldBytes> fields) const {
  awaitColumnsAhead();
  return keepColumns(fields);
}

std::vector<std::shared_ptr<const Column>> TableFile::keepColumns(std::span<const FieldBytes> fields) const {
  const uint16_t size = header_.recordSize;
  auto bytesOf = [this](FieldBytes f) { return size_t(recordCount_) * f.width; };
  size_t need = 0;
  for (const FieldBytes& f : fields) {
    if (f.width == 0 || f.offset >= size || f.width > size - f.offset) return {};
    need += bytesOf(f);
  }
  if (fields.empty() || need > columnBudget_) return {};
  const uint64_t request = ++columnRequests_;
  std::vector<std::shared_ptr<const Column>> out(fields.size());
  size_t held = 0;
  for (KeptColumn& k : columns_) {
    const FieldBytes kf = k.column->field;
    for (size_t n = 0; n < fields.size(); ++n)
      if (!out[n] && kf.offset == fields[n].offset && kf.width == fields[n].width) {
        out[n] = k.column;
        k.lastUse = request;
        need -= bytesOf(kf);
      }
    held += bytesOf(kf);
  }
  // Room for the columns still to be made: the ones used longest ago give
  // way. Those of this request were used last, and fit the budget together.
  while (held + need > columnBudget_) {
    auto oldest = std::min_element(columns_.begin(), columns_.end(),
                                   [](const KeptColumn& a, const KeptColumn& b) { return a.lastUse < b.lastUse; });
    held -= bytesOf(oldest->column->field);
    columns_.erase(oldest);
  }
  for (size_t n = 0; n < fields.size(); ++n)
    if (!out[n]) {
      out[n] = makeColumn(fields[n]);
      columns_.push_back({out[n], request});
      held += bytesOf(fields[n]);
      // A field asked for twice shares the one column.
      for (size_t m = n + 1; m < fields.size(); ++m)
        if (!out[m] && fields[m].offset == fields[n].offset && fields[m].width == fields[n].width) out[m] = out[n];
    }
  return out;
}

size_t TableFile::columnBytes() const {
  awaitColumnsAhead();
  size_t held = 0;
  for (const KeptColumn& k : columns_) held += size_t(recordCount_) * k.column->field.width;
  return held;
}

void TableFile::setColumnBudget(size_t bytes) const {
  awaitColumnsAhead();
  columnBudget_ = std::min(bytes, kColumnBudget);
  columns_.clear();
}

TableFile::Reader::Reader(const TableFile& file) : file_(&file) {}

void TableFile::Reader::enter(uint32_t index) {
  const TableFile& f = *file_;
  const ChainBlock& b = f.chain_[f.blockOf(index)];
  first_ = b.firstRecord;
  count_ = b.count;
  const size_t bs = f.header_.blockSize;
  const size_t start = f.header_.headerSize + size_t(b.number - 1) * bs;
  const size_t chunks = bs / 256;
  const size_t whole = std::min(bs, f.db_.size() - start) / 256;
  cipher_ = f.db_.data() + start;
  block_.resize(bs);
  done_.assign((chunks + 63) / 64, 0);
  // Chunks past the end of the file read as zeros.
  if (whole < chunks) {
    std::memset(block_.data() + whole * 256, 0, (chunks - whole) * 256);
    for (size_t k = whole; k < chunks; ++k) done_[k / 64] |= uint64_t(1) << (k % 64);
  }
  const uint8_t d = uint8_t(b.number);
  if (permOf_ != d) {
    for (int i = 0; i < 256; ++i) perm_[i] = uint8_t(kTC[i] - d);
    permOf_ = d;
  }
}

void TableFile::Reader::decryptChunks(uint32_t from, uint32_t to) {
  const TableFile& f = *file_;
  auto done = [this](uint32_t k) { return (done_[k / 64] >> (k % 64)) & 1; };
  for (uint32_t k = from; k < to;) {
    if (done(k)) {
      ++k;
      continue;
    }
    uint32_t end = k + 1;
    while (end < to && !done(end)) ++end;
    decryptRun(perm_, f.keyTa_, f.keyTb_, cipher_ + size_t(k) * 256, block_.data() + size_t(k) * 256, end - k,
               uint8_t(k), 1);
    for (; k < end; ++k) done_[k / 64] |= uint64_t(1) << (k % 64);
  }
}

const uint8_t* TableFile::Reader::record(uint32_t index) {
  const TableFile& f = *file_;
  if (!f.isProtected()) return rec_ = f.inPlace_[index];
  // Records are mostly asked for in order: the block of the last one is tried first.
  if (index - first_ >= count_) enter(index);
  const uint32_t size = f.header_.recordSize;
  at_ = 6 + (index - first_) * size;
  decryptChunks(at_ / 256, (at_ + size + 255) / 256);
  return rec_ = block_.data() + at_;
}

const uint8_t* TableFile::Reader::locate(uint32_t index) {
  const TableFile& f = *file_;
  if (!f.isProtected()) return rec_ = f.inPlace_[index];
  if (index - first_ >= count_) enter(index);
  at_ = 6 + (index - first_) * f.header_.recordSize;
  return rec_ = block_.data() + at_;
}

void TableFile::Reader::reveal(uint32_t offset, uint32_t width) {
  const TableFile& f = *file_;
  const uint32_t size = f.header_.recordSize;
  if (!f.isProtected() || offset >= size) return;
  width = std::min(width, size - offset);
  noteRevealed(offset, width, false);
  const uint32_t from = at_ + offset, to = from + width;
  if (width <= 8) {
    // Each byte of a chunk's plaintext comes from one byte of its ciphertext
    // (P[i] = C[perm[i]] ^ ...): a field of a few bytes is decrypted a byte
    // at a time, from a line or two of the file rather than the chunk's four.
    for (uint32_t x = from; x < to; ++x) {
      const uint32_t k = x / 256;
      if ((done_[k / 64] >> (k % 64)) & 1) continue;
      const uint8_t i = uint8_t(x), j = perm_[i];
      block_[x] = uint8_t(cipher_[size_t(k) * 256 + j] ^ f.keyTb_[j] ^ kTC2[uint8_t(k) + j] ^ f.keyTa_[i]);
    }
    return;
  }
  decryptChunks(from / 256, (to + 255) / 256);
}

size_t TableFile::Reader::revealText(uint32_t offset, uint32_t width) {
  const TableFile& f = *file_;
  const uint32_t size = f.header_.recordSize;
  if (offset >= size) return 0;
  width = std::min(width, size - offset);
  if (!f.isProtected()) {
    const void* nul = std::memchr(rec_ + offset, 0, width);
    return nul ? size_t(static_cast<const uint8_t*>(nul) - (rec_ + offset)) : width;
  }
  noteRevealed(offset, width, true);
  // A chunk at a time, as far as the text's end.
  const uint32_t from = at_ + offset, to = from + width;
  for (uint32_t x = from; x < to;) {
    const uint32_t k = x / 256, end = std::min(to, (k + 1) * 256);
    decryptChunks(k, k + 1);
    if (const void* nul = std::memchr(block_.data() + x, 0, end - x)) {
      const size_t length = size_t(static_cast<const uint8_t*>(nul) - (block_.data() + from));
      noteReach(offset, length + 1);
      return length;
    }
    x = end;
  }
  noteReach(offset, width);
  return width;
}

void TableFile::Reader::noteRevealed(uint32_t offset, uint32_t width, bool text) {
  for (int n = 0; n < revealedCount_; ++n)
    if (revealed_[n].offset == offset) return;
  if (revealedCount_ < int(std::size(revealed_)))
    revealed_[revealedCount_++] = {uint16_t(offset), uint16_t(width), text, uint16_t(text ? 1 : width)};
}

void TableFile::Reader::noteReach(uint32_t offset, size_t length) {
  for (int n = 0; n < revealedCount_; ++n)
    if (revealed_[n].offset == offset) revealed_[n].reach = uint16_t((revealed_[n].reach * 7 + length + 7) / 8);
}

void TableFile::Reader::prefetch(uint32_t index) {
  const TableFile& f = *file_;
  if (index >= f.recordCount_) return;
  if (!f.isProtected()) {
    // A record read in place: its first lines, where its short fields lie.
    constexpr uint32_t kPlainBytes = 192;
    for (uint32_t at = 0; at < kPlainBytes; at += 64) __builtin_prefetch(f.inPlace_[index] + at);
    return;
  }
  if (revealedCount_ == 0) return;
  if (index - aheadFirst_ >= aheadCount_) {
    const ChainBlock& b = f.chain_[f.blockOf(index)];
    aheadFirst_ = b.firstRecord;
    aheadCount_ = b.count;
    aheadCipher_ = f.db_.data() + f.header_.headerSize + size_t(b.number - 1) * f.header_.blockSize;
    aheadLow_ = uint8_t(b.number);
  }
  const size_t blockSize = f.header_.blockSize;
  const uint32_t at = 6 + (index - aheadFirst_) * f.header_.recordSize;
  for (int n = 0; n < revealedCount_; ++n) {
    const Revealed& r = revealed_[n];
    const uint32_t from = at + r.offset;
    if (!r.text && r.width <= 8) {
      // The ciphertext bytes those of the field come from.
      for (uint32_t x = from; x < from + r.width; ++x)
        __builtin_prefetch(aheadCipher_ + (x & ~255u) + uint8_t(kTC[uint8_t(x)] - aheadLow_));
      continue;
    }
    // The chunks of as much of the field as was read of the records before
    // (at most two).
    const size_t chunk = from & ~255u;
    const size_t last = std::min(size_t(from + r.reach - 1) & ~size_t(255), chunk + 256);
    for (size_t c = chunk; c <= last && c < blockSize; c += 256)
      for (size_t line = 0; line < 256; line += 64) __builtin_prefetch(aheadCipher_ + c + line);
  }
}

std::span<const uint8_t> TableFile::blob(const FieldDesc& field, const uint8_t* record) const {
  return readBlob(field, record, blobScratch_);
}

std::span<const uint8_t> TableFile::Reader::blob(const FieldDesc& field, const uint8_t* record) {
  return file_->readBlob(field, record, blob_);
}

std::span<const uint8_t> TableFile::mbBytes(size_t offset, size_t n, std::vector<uint8_t>& scratch) const {
  n = std::min(n, mb_.size() - offset);
  if (!mbEncrypted_) return mb_.subspan(offset, n);
  // The .MB is enciphered in 256-byte chunks at multiples of 256; a cut chunk
  // at its end is read as it stands.
  const size_t from = offset / 256 * 256;
  const size_t to = std::min(mb_.size(), (offset + n + 255) / 256 * 256);
  const size_t whole = std::max(from, std::min(to, mb_.size() / 256 * 256));
  scratch.resize(to - from);
  if (whole > from) DecryptMbChunks(mb_.data() + from, scratch.data(), (whole - from) / 256, header_.encryptionKey);
  if (to > whole) std::memcpy(scratch.data() + (whole - from), mb_.data() + whole, to - whole);
  return {scratch.data() + (offset - from), n};
}

std::span<const uint8_t> TableFile::readBlob(const FieldDesc& field, const uint8_t* record,
                                             std::vector<uint8_t>& scratch) const {
  const uint8_t* f = record + field.offset;
  const uint32_t leader = field.width - 10u;
  const uint8_t* d = f + leader;
  const uint32_t loc = u32(d), len = u32(d + 4);
  if (len == 0) return {};
  if (len <= leader) return {f, len};
  const uint32_t index = loc & 0xFF;
  const size_t blockOff = loc & 0xFFFFFF00u;
  if (mb_.empty()) fail("the blob file is missing");
  if (blockOff == 0 || blockOff % 4096 != 0 || blockOff >= mb_.size()) fail("a blob points outside the blob file");
  const size_t avail = mb_.size() - blockOff;
  if (index == 0xFF) {
    if (avail < 9) fail("a blob points at a block that holds no single blob");
    auto head = mbBytes(blockOff, 9, scratch);
    if (head[0] != 0x02) fail("a blob points at a block that holds no single blob");
    const size_t units = u16(head.data() + 1);
    if (u32(head.data() + 3) != len) fail("a blob's length disagrees with its block");
    if (size_t(len) + 9 > units * 4096 || size_t(len) > avail - 9) fail("a blob runs past its block");
    return mbBytes(blockOff, size_t(len) + 9, scratch).subspan(9);
  }
  if (index >= 0x40) fail("a blob has a bad slot number");
  if (avail < 0x150) fail("a blob points at a block that is not suballocated");
  auto b = mbBytes(blockOff, 4096, scratch);
  if (b[0] != 0x03) fail("a blob points at a block that is not suballocated");
  const uint8_t* slot = b.data() + 0x0C + 5 * index;
  const size_t start = size_t(slot[0]) * 16, units = slot[1], lastBytes = slot[4];
  if (slot[0] == 0 || units == 0 || lastBytes == 0 || lastBytes > 16) fail("a blob points at an unused slot");
  const size_t length = (units - 1) * 16 + lastBytes;
  if (length != len) fail("a blob's length disagrees with its slot");
  if (start < 0x150 || start + length > 4096 || start + length > avail) fail("a blob runs past its block");
  return b.subspan(start, len);
}

}  // namespace pdx
