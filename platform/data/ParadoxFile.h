// A Paradox table held in memory: its .DB header, fields and records, and its
// .MB blob file, decrypted when the table is protected. Read-only.
//
// Every length and block number read from a file is checked against the file's
// size before use; a damaged file raises pdx::FormatError, never reads past its end.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "DB.h"

namespace pdx {

class FormatError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// Field type codes of the .DB header.
enum : uint8_t {
  kAlpha = 0x01, kDate = 0x02, kShort = 0x03, kLong = 0x04, kCurrency = 0x05, kNumber = 0x06,
  kLogical = 0x09, kMemo = 0x0C, kBinary = 0x0D, kFmtMemo = 0x0E, kOle = 0x0F, kGraphic = 0x10,
  kTime = 0x14, kTimestamp = 0x15, kAutoInc = 0x16, kBcd = 0x17, kBytes = 0x18
};

TFieldType FieldTypeOf(uint8_t code);
bool IsBlobCode(uint8_t code);

struct FieldDesc {
  std::string name;
  uint8_t type = 0;
  uint8_t size = 0;      // the size byte as stored
  uint16_t offset = 0;   // in the record
  uint16_t width = 0;    // bytes in the record
};

struct Header {
  uint16_t recordSize = 0;
  uint16_t headerSize = 0;
  uint8_t fileType = 0;
  uint32_t blockSize = 0;
  uint32_t numRecords = 0;
  uint16_t fileBlocks = 0;
  uint16_t firstBlock = 0;
  uint16_t lastBlock = 0;
  uint16_t keyFields = 0;
  uint8_t versionId = 0;
  uint32_t encryptionKey = 0;   // 0 when not protected
  uint16_t codePage = 0;        // 0 when the header has none
  uint32_t autoIncrement = 0;
  std::string tableName;
  std::string sortOrderName;
  std::vector<FieldDesc> fields;
};

// Parses the header of a .DB (no data blocks read). Raises FormatError.
Header ParseHeader(std::span<const uint8_t> file);

// One leaf entry of a primary index (.PX): the first key of a data block, as
// stored, and the block it points to with its record count.
struct IndexEntry {
  uint32_t indexBlock = 0;
  std::vector<uint8_t> key;   // the key fields' stored bytes
  int64_t dataBlock = 0;
  int64_t records = 0;
  int64_t third = 0;
};
struct PrimaryIndex {
  std::vector<FieldDesc> keyFields;   // type, size, offset, width (no names)
  uint16_t rootBlock = 0;
  uint8_t levels = 0;
  std::vector<IndexEntry> entries;    // leaf level, in key order
};
// Reads a .PX from its root down (the block chain mixes levels). Decrypts its
// blocks when it is protected. Raises FormatError.
PrimaryIndex ReadPrimaryIndex(std::vector<uint8_t> px);

// The cipher (format notes 8): one 256-byte chunk, in place.
void EncryptChunk(uint8_t* chunk, uint8_t a, uint8_t b, uint8_t c, uint8_t d);
void DecryptChunk(uint8_t* chunk, uint8_t a, uint8_t b, uint8_t c, uint8_t d);
// The checksum of a password as stored in the header (0 for an empty one).
uint32_t PasswordChecksum(std::string_view password);
// Whole .DB data blocks (blockNumber 1-based) and whole .MB files.
void CryptDbBlock(uint8_t* block, uint32_t blockSize, uint32_t blockNumber, uint32_t key, bool encrypt);
void CryptMbFile(std::span<uint8_t> mb, uint32_t key, bool encrypt);

// Value decoding of the record encodings (format notes 4).
bool AllZero(const uint8_t* p, size_t n);
bool DecodeIntAnyWidth(const uint8_t* p, size_t n, int64_t& value);
// A stored integer of n bytes (2 and 4 decoded inline: record filters read them
// for every record); false = NULL.
inline bool DecodeInt(const uint8_t* p, size_t n, int64_t& value) {
  if (n == 2) return DecodeInt16(p, value);
  if (n == 4) return DecodeInt32(p, value);
  return DecodeIntAnyWidth(p, n, value);
}
bool DecodeDouble(const uint8_t* p, double& value);          // false = NULL
// BCD: the digits as text with a sign and a point, junk nibbles as hex letters.
bool DecodeBcdText(const uint8_t* p, int decimals, std::string& text);
bool DecodeBcdDouble(const uint8_t* p, int decimals, double& value);
constexpr int64_t kDateDelta = 693594;   // day number of 1899-12-30, the zero of TDateTime

class TableFile {
public:
  // Reads table.DB and, when a field needs it and the file exists, table.MB.
  // When the table is protected, acceptKey is asked whether the session may
  // open it (it may prompt); false refuses with EDBEngineError.
  static std::unique_ptr<TableFile> Load(const std::string& hostDbPath,
                                         const std::function<bool(uint32_t key)>& acceptKey);
  // The same over bytes in memory (mb may be empty).
  static std::unique_ptr<TableFile> FromBytes(std::vector<uint8_t> db, std::vector<uint8_t> mb,
                                              const std::function<bool(uint32_t key)>& acceptKey);

  const Header& header() const { return header_; }
  uint32_t recordCount() const { return static_cast<uint32_t>(records_.size()); }
  const uint8_t* record(uint32_t index) const { return records_[index]; }
  const uint8_t* const* recordTable() const { return records_.data(); }
  // A blob value of a record; raises FormatError when its descriptor is bad.
  std::span<const uint8_t> blob(const FieldDesc& field, const uint8_t* record) const;

private:
  void readRecords();
  Header header_;
  std::vector<uint8_t> db_;
  std::vector<uint8_t> mb_;
  std::vector<const uint8_t*> records_;
};

}  // namespace pdx
