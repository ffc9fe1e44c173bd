// The Paradox table writer: header, field descriptors, a chain of data blocks,
// and a blob file of single (type 02) and suballocated (type 03) blocks.
#include "ParadoxWriter.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "ParadoxFile.h"
#include "RecordEncode.h"

namespace pdxw {
namespace {

// Little-endian stores; put16 keeps only the low 16 bits of v.
void put16(uint8_t* p, uint32_t v) { p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); }
void put32(uint8_t* p, uint32_t v) { for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i)); }

// A BCD field's size holds its decimal count, as build passes it to EncodeBcd, so its width in the
// record is always 17 bytes.
uint16_t widthOf(const Field& f) { return f.type == pdx::kBcd ? 17 : f.size; }

bool isBlob(uint8_t t) { return pdx::IsBlobCode(t); }

// The blob file being built: block 0 is the header, then blocks as values come.
class BlobFile {
public:
  // Starts the blob file with block 0: 4096 bytes, a fixed prefix and zeros.
  BlobFile() {
    static const uint8_t head[] = {0x00, 0x01, 0x00, 0x01, 0x00, 0x82, 0x73, 0x02, 0x00, 0x29, 0x00,
                                   0x00, 0x10, 0x00, 0x10, 0x00, 0x10, 0x40, 0x00, 0x00, 0x08};
    bytes.assign(4096, 0);
    std::memcpy(bytes.data(), head, sizeof head);
  }

  // Stores a value; returns the descriptor's location word.
  uint32_t store(const std::string& v) {
    // Values of up to 2048 bytes share suballocated blocks. Larger ones get their own run of
    // 4096-byte units after a 9-byte header: 5000 bytes need (5000 + 9 + 4095) / 4096 = 2 units.
    if (v.size() <= 2048) return storeSmall(v);
    const size_t units = (v.size() + 9 + 4095) / 4096;
    const size_t off = bytes.size();
    bytes.resize(off + units * 4096, 0);
    uint8_t* b = bytes.data() + off;
    b[0] = 0x02;
    put16(b + 1, uint32_t(units));
    put32(b + 3, uint32_t(v.size()));
    put16(b + 7, 1);
    std::memcpy(b + 9, v.data(), v.size());
    // Block offsets are multiples of 4096, so the low byte is free. 0xFF marks a single block
    // there, while a suballocated value puts its slot index there.
    return uint32_t(off) | 0xFF;
  }

  std::vector<uint8_t> bytes;

private:
  // Packs a value into 16-byte units of a type-03 block. A new block starts when none exists, when
  // slots 0x3F down to 0 are used up, or when the value would run past unit 256, the end of 4096
  // bytes.
  uint32_t storeSmall(const std::string& v) {
    const size_t units = (v.size() + 15) / 16;
    if (subBlock_ == 0 || nextSlot_ < 0 || nextUnit_ + units > 256) {
      subBlock_ = bytes.size();
      bytes.resize(subBlock_ + 4096, 0);
      bytes[subBlock_] = 0x03;
      put16(bytes.data() + subBlock_ + 1, 1);
      nextSlot_ = 0x3F;
      // The 64 five-byte slots from 0x0C end at 0x14C, so data begins at the next 16-byte unit.
      nextUnit_ = 0x15;   // data from 0150
    }
    uint8_t* b = bytes.data() + subBlock_;
    uint8_t* slot = b + 0x0C + 5 * nextSlot_;
    slot[0] = uint8_t(nextUnit_);
    slot[1] = uint8_t(units);
    put16(slot + 2, 1);
    // The last slot byte is the number of bytes used in the final unit: 40 bytes take 3 units,
    // leaving 40 - 32 = 8.
    slot[4] = uint8_t(v.size() - (units - 1) * 16);
    std::memcpy(b + nextUnit_ * 16, v.data(), v.size());
    nextUnit_ += units;
    return uint32_t(subBlock_) | uint32_t(nextSlot_--);
  }

  // 0 means no block yet; block 0 is the header, so a real suballocated block can never sit there.
  size_t subBlock_ = 0;
  int nextSlot_ = -1;
  size_t nextUnit_ = 0;
};

}  // namespace

void EncodeInt(uint8_t* p, size_t n, int64_t v) { pdx::EncodeInt(p, n, v); }

void EncodeDouble(uint8_t* p, double v) { pdx::EncodeDouble(p, v); }

// Keeps the sign and decimals in byte 0 and 32 digits as nibbles. Extra fraction digits are cut
// without rounding. A negative value stores each nibble as 15 - d: "-1.5" with 2 decimals stores
// digits 150 as nibbles 14, 10, 15.
void EncodeBcd(uint8_t* p, int decimals, const std::string& text) {
  bool negative = !text.empty() && text[0] == '-';
  std::string s = negative ? text.substr(1) : text;
  std::string intPart = s, frac;
  if (auto dot = s.find('.'); dot != std::string::npos) { intPart = s.substr(0, dot); frac = s.substr(dot + 1); }
  frac.resize(size_t(decimals), '0');
  std::string digits = intPart + frac;
  if (digits.size() > 32 || digits.find_first_not_of("0123456789") != std::string::npos)
    throw std::invalid_argument("bad BCD value " + text);
  digits.insert(0, 32 - digits.size(), '0');
  std::memset(p, 0, 17);
  p[0] = uint8_t((negative ? 0x00 : 0x80) | 0x40 | decimals);
  for (int i = 0; i < 32; ++i) {
    uint8_t d = uint8_t(digits[size_t(i)] - '0');
    if (negative) d = uint8_t(15 - d);
    p[1 + i / 2] |= uint8_t(i % 2 ? d : d << 4);
  }
}

// Day 1 is 1 January of year 1. For 1 March 2000, 1999 years give 730119 days, plus 59 plus 1,
// plus 1 for the leap day, which is 730180. m must be 1..12.
int64_t DayNumber(int y, int m, int d) {
  // Days before the year, then before the month, in the proleptic Gregorian calendar.
  static const int before[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  int64_t yy = y - 1;
  int64_t n = yy * 365 + yy / 4 - yy / 100 + yy / 400 + before[m - 1] + d;
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  if (leap && m > 2) ++n;
  return n;
}

TableWriter::TableWriter(std::vector<Field> fields, Options options) : fields_(std::move(fields)), options_(std::move(options)) {
  if (fields_.empty() || fields_.size() > 255) throw std::invalid_argument("1..255 fields");
  if (options_.blockSizeKB < 1 || options_.blockSizeKB > 32) throw std::invalid_argument("block size 1..32 KB");
}

void TableWriter::add(std::vector<Value> record) {
  // Only the count is checked here; a value of the wrong alternative throws bad_variant_access
  // later, in build.
  if (record.size() != fields_.size()) throw std::invalid_argument("a record needs one value per field");
  records_.push_back(std::move(record));
}

void TableWriter::build(std::vector<uint8_t>& db, std::vector<uint8_t>& mb) const {
  const uint32_t blockSize = uint32_t(options_.blockSizeKB) * 1024;
  uint32_t recordSize = 0;
  for (const auto& f : fields_) recordSize += widthOf(f);
  // Each data block begins with a 6-byte header, so at least one record must fit after it.
  if (recordSize == 0 || recordSize > blockSize - 6) throw std::invalid_argument("records do not fit a block");
  const bool hasBlobs = std::any_of(fields_.begin(), fields_.end(), [](const Field& f) { return isBlob(f.type); });

  // Header: fixed part, extension, descriptors, names, field numbers, sort order.
  std::vector<uint8_t> head(0x78, 0);
  const size_t nf = fields_.size();
  for (const auto& f : fields_) { head.push_back(f.type); head.push_back(f.size); }
  head.insert(head.end(), 4 + nf * 4, 0);
  std::string tname = options_.tableNameInHeader;
  // The name is truncated or NUL-padded to exactly 79 bytes.
  tname.resize(79, '\0');
  head.insert(head.end(), tname.begin(), tname.end());
  for (const auto& f : fields_) { head.insert(head.end(), f.name.begin(), f.name.end()); head.push_back(0); }
  for (size_t i = 0; i < nf; ++i) { head.push_back(uint8_t(i + 1)); head.push_back(0); }
  const size_t inUse = head.size() + 6;
  for (char c : std::string("ascii")) head.push_back(uint8_t(c));
  head.push_back(0);
  // Rounds the header up to a multiple of 2048 bytes, so 600 bytes of header occupy 2048.
  const uint32_t headerSize = uint32_t((head.size() + 0x7FF) / 0x800 * 0x800);
  head.resize(headerSize, 0);

  // For a 2048-byte block and 100-byte records, 20 records fit per block. A table with no records
  // gets zero blocks, and 0x0E is set to 0.
  const uint32_t perBlock = (blockSize - 6) / recordSize;
  const uint32_t blocks = uint32_t((records_.size() + perBlock - 1) / perBlock);
  if (blocks > 65535) throw std::invalid_argument("too many blocks");
  uint8_t* h = head.data();
  put16(h + 0x00, recordSize);
  put16(h + 0x02, headerSize);
  h[0x04] = options_.keyFields > 0 ? 0 : 2;
  h[0x05] = uint8_t(options_.blockSizeKB);
  put32(h + 0x06, uint32_t(records_.size()));
  put16(h + 0x0A, blocks);
  put16(h + 0x0C, blocks);
  put16(h + 0x0E, blocks ? 1 : 0);
  put16(h + 0x10, blocks);
  put16(h + 0x21, uint32_t(nf));
  put16(h + 0x23, uint32_t(options_.keyFields));
  const uint32_t key = pdx::PasswordChecksum(options_.password);
  // A zero checksum means the table is unprotected, and then neither the blocks nor the blob file
  // are encrypted below.
  put32(h + 0x25, key ? 0xFF00FF00u : 0);
  h[0x39] = options_.version;
  put16(h + 0x3A, blocks);
  if (!key) { h[0x3E] = 0x1F; h[0x3F] = 0x0F; }
  put32(h + 0x49, 0);
  put16(h + 0x51, uint32_t(inUse));
  put16(h + 0x58, 0x0100u | options_.version);
  put16(h + 0x5A, 0x0100u | options_.version);
  put32(h + 0x5C, key);
  put16(h + 0x64, uint32_t(nf + 1));
  put16(h + 0x6A, options_.codePage);

  BlobFile blobs;
  db = std::move(head);
  db.resize(size_t(headerSize) + size_t(blocks) * blockSize, 0);
  for (uint32_t b = 0; b < blocks; ++b) {
    uint8_t* blk = db.data() + headerSize + size_t(b) * blockSize;
    const size_t first = size_t(b) * perBlock;
    const size_t count = std::min<size_t>(perBlock, records_.size() - first);
    // Links each block to the next one by its 1-based number, with 0 ending the chain. Offset 4
    // holds the position of the last record, so 3 records of 516 bytes give 1032.
    put16(blk, b + 1 < blocks ? b + 2 : 0);
    put16(blk + 2, b);
    put16(blk + 4, uint32_t((count - 1) * recordSize) & 0xFFFF);
    for (size_t r = 0; r < count; ++r) {
      uint8_t* p = blk + 6 + r * recordSize;
      const auto& rec = records_[first + r];
      for (size_t i = 0; i < nf; ++i) {
        const Field& f = fields_[i];
        const Value& v = rec[i];
        const uint16_t w = widthOf(f);
        // Empty values leave the field's bytes zero.
        if (!std::holds_alternative<std::monostate>(v)) {
          switch (f.type) {
            case pdx::kAlpha: case pdx::kBytes: {
              const auto& s = std::get<std::string>(v);
              if (s.size() > w) throw std::invalid_argument("value too long for " + f.name);
              std::memcpy(p, s.data(), s.size());
              break;
            }
            case pdx::kShort: case pdx::kLong: case pdx::kAutoInc: case pdx::kDate: case pdx::kTime:
              EncodeInt(p, w, std::get<int64_t>(v));
              break;
            case pdx::kLogical: p[0] = std::get<int64_t>(v) ? 0x81 : 0x80; break;
            case pdx::kNumber: case pdx::kCurrency: case pdx::kTimestamp:
              EncodeDouble(p, std::holds_alternative<double>(v) ? std::get<double>(v) : double(std::get<int64_t>(v)));
              break;
            case pdx::kBcd: EncodeBcd(p, f.size, std::get<std::string>(v)); break;
            default: {   // blobs
              const auto& s = std::get<std::string>(v);
              // The last 10 bytes of a blob field hold a 4-byte location, a 4-byte size and a
              // 2-byte word. Values that fit in the leader go no further, and their location stays
              // 0.
              const size_t leader = w - 10u;
              if (s.empty()) break;
              if (s.size() <= leader) {
                std::memcpy(p, s.data(), s.size());
              } else {
                // A graphic or OLE leader holds the payload without its 8-byte prefix.
                size_t from = (f.type == pdx::kGraphic || f.type == pdx::kOle) && s.size() > 8 ? 8 : 0;
                std::memcpy(p, s.data() + from, std::min(leader, s.size() - from));
                put32(p + leader, blobs.store(s));
                put16(p + leader + 8, 1);
              }
              put32(p + leader + 4, uint32_t(s.size()));
              break;
            }
          }
        }
        p += w;
      }
    }
    // Each block is encrypted only after all its records are written, and its 1-based number is
    // part of the encryption.
    if (key) pdx::CryptDbBlock(blk, blockSize, b + 1, key, true);
  }
  mb.clear();
  if (hasBlobs) {
    // The blob file is kept only when some field is a blob type, even if no value reached it.
    mb = std::move(blobs.bytes);
    if (key) pdx::CryptMbFile(mb, key, true);
  }
}

// Builds everything first, so invalid records throw before any file is touched; each file then
// replaces the old one through a rename.
void TableWriter::write(const std::string& dbPath) const {
  std::vector<uint8_t> db, mb;
  build(db, mb);
  auto save = [](const std::filesystem::path& p, const std::vector<uint8_t>& bytes) {
    // Written beside, then moved in place, so a failed write leaves no half table.
    auto tmp = p;
    tmp += ".tmp";
    {
      std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
      if (!out) throw std::runtime_error("cannot write " + p.string());
    }
    std::filesystem::rename(tmp, p);
  };
  std::filesystem::path p(dbPath);
  save(p, db);
  if (!mb.empty()) {
    auto m = p;
    // Matches the blob file's case to an uppercase ".DB"; any other extension gets ".mb".
    m.replace_extension(p.extension() == ".DB" ? ".MB" : ".mb");
    save(m, mb);
  }
}

}  // namespace pdxw
