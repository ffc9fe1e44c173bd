// Writes Paradox tables (.DB with its .MB blob file), plain or protected by a
// password: the test-fixture writer and the sample catalogue's maker.
// Records are written in the order given, one 5.x-format table per call.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace pdxw {

struct Field {
  std::string name;
  uint8_t type;   // the .DB type code (0x01 alpha ... 0x18 bytes)
  uint8_t size;   // the size byte: alpha length, leader + 10 for blobs, decimals for BCD
};

// A value: null, an integer (S, I, +, L as 0/1, D as day number, T as ms), a
// double (N, $, @ as ms), or bytes (A, Y, blobs, BCD as decimal text "-1.23").
using Value = std::variant<std::monostate, int64_t, double, std::string>;

struct Options {
  std::string password;          // empty: not protected
  int blockSizeKB = 4;           // 1..32
  int keyFields = 0;             // the first N fields are the key (records must be in key order)
  uint16_t codePage = 1252;
  uint8_t version = 0x0B;        // 5.x header with the extension
  std::string tableNameInHeader;
};

class TableWriter {
public:
  TableWriter(std::vector<Field> fields, Options options = {});
  void add(std::vector<Value> record);   // throws std::invalid_argument on a bad value
  size_t size() const { return records_.size(); }
  // Writes dbPath and, when the table has blob fields, the .MB beside it.
  void write(const std::string& dbPath) const;
  // The two files' bytes (mb empty without blob fields).
  void build(std::vector<uint8_t>& db, std::vector<uint8_t>& mb) const;

private:
  std::vector<Field> fields_;
  Options options_;
  std::vector<std::vector<Value>> records_;
};

// Encodings of single values as stored in records.
void EncodeInt(uint8_t* p, size_t n, int64_t v);
void EncodeDouble(uint8_t* p, double v);
void EncodeBcd(uint8_t* p, int decimals, const std::string& text);
int64_t DayNumber(int year, int month, int day);   // 0001-01-01 = 1

}  // namespace pdxw
