// A dataset held in memory, for tests and benchmarks of the record filter:
// its records are laid out and encoded the way the data layer reads a table's
// records, so fields read them through the data layer's own code.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "DB.h"
#include "ParadoxFile.h"

// Keeps every record of a test dataset in one flat byte buffer, each row a fixed-size slot whose
// fields are encoded in the byte formats the data layer's fields read. The constructor fixes each
// column's storage code, width and offset once. AddRow then encodes text values into a new
// zero-filled slot, and memo text goes to a side map keyed by row and column. InternalOpen hands
// over one field per column with that layout, and the data layer reaches rows by index, or by base
// pointer and stride.
class TMemDataSet : public TDataSet {
public:
  struct Column {
    // Size matters only for ftString columns; InternalOpen passes 0 as the field size for every
    // other type.
    Column(std::string name, TFieldType type, int size = 0, std::string label = {})
        : Name(std::move(name)), Type(type), Size(size), Label(std::move(label)) {}
    std::string Name;
    TFieldType Type;
    int Size;            // characters of a string field
    std::string Label;   // display label; empty = the name
  };
  using Value = std::optional<std::string>;   // nullopt = null; text in the data layer's formats

  explicit TMemDataSet(std::vector<Column> columns) : columns_(std::move(columns)) {
    // Columns are packed back to back with no padding: a 10-character string and then a smallint
    // get offsets 0 and 10, and a record size of 12.
    uint16_t offset = 0;
    for (const Column& c : columns_) {
      Layout l = LayoutOf(c);
      l.offset = offset;
      offset = uint16_t(offset + l.width);
      layout_.push_back(l);
    }
    recordSize_ = offset;
  }

  const char* ClassName() const override { return "TMemDataSet"; }
  bool InheritsFrom(std::string_view className) const override {
    return className == "TMemDataSet" || TDataSet::InheritsFrom(className);
  }
  bool HasRecordFilter() const override { return recordFilter_; }
  void SetHasRecordFilter(bool value) { recordFilter_ = value; }

  // Appends one record; values in column order.
  void AddRow(const std::vector<Value>& values) {
    // The buffer always holds whole records, so base / recordSize_ is the new row's index: with
    // 12-byte records and 3 rows, base is 36 and the index is 3.
    size_t base = records_.size();
    // The slot starts zeroed, so a null value, or a column beyond the given values, stays all zero
    // bytes.
    records_.resize(base + recordSize_, 0);
    uint32_t index = uint32_t(base / recordSize_);
    for (size_t i = 0; i < columns_.size() && i < values.size(); ++i) {
      if (!values[i]) continue;
      Encode(i, *values[i], records_.data() + base + layout_[i].offset, index);
    }
    ++count_;
  }
  void Reserve(size_t rows) { records_.reserve(rows * recordSize_); }
  size_t Rows() const { return count_; }
  // Replaces every field label (used to change the fields between opens).
  std::vector<Column>& Columns() { return columns_; }

protected:
  void InternalOpen(OpenResult& result) override {
    for (size_t i = 0; i < columns_.size(); ++i) {
      const Column& c = columns_[i];
      // Field numbers are one-based (i + 1), and each field carries its column's storage code,
      // offset and width so it can read its bytes from the record.
      auto f = std::make_unique<TField>(*this, c.Name, c.Type, c.Type == ftString ? c.Size : 0, int(i) + 1,
                                        TFieldStorage{layout_[i].code, layout_[i].offset, layout_[i].width});
      if (!c.Label.empty()) f->SetDisplayLabel(c.Label);
      result.fields.push_back(std::move(f));
    }
  }
  void InternalClose() override {}
  uint32_t PhysicalRecordCount() const override { return uint32_t(count_); }
  const uint8_t* PhysicalRecord(uint32_t index) const override {
    // Rows are contiguous, so row i starts at i times the record size; index must be below
    // PhysicalRecordCount.
    return records_.data() + size_t(index) * recordSize_;
  }
  TRecordAddressing RecordAddressing() const override {
    TRecordAddressing a;
    a.Base = records_.data();
    a.Stride = recordSize_;
    return a;
  }
  void BaseOrder(std::vector<uint32_t>& order) override {
    order.resize(count_);
    for (size_t i = 0; i < count_; ++i) order[i] = uint32_t(i);
  }
  std::span<const uint8_t> ReadBlob(const TField& field, const uint8_t* record) const override {
    // The row index comes from the pointer's distance into records_, so record must point at the
    // start of a row in this buffer.
    uint32_t index = uint32_t((record - records_.data()) / recordSize_);
    auto it = blobs_.find({index, field.Index()});
    if (it == blobs_.end()) return {};
    return {reinterpret_cast<const uint8_t*>(it->second.data()), it->second.size()};
  }

private:
  struct Layout {
    uint8_t code;
    uint16_t width;
    uint16_t offset = 0;
  };
  static Layout LayoutOf(const Column& c) {
    switch (c.Type) {
      case ftString: return {pdx::kAlpha, uint16_t(c.Size)};
      case ftSmallint: return {pdx::kShort, 2};
      case ftInteger: case ftWord: return {pdx::kLong, 4};
      case ftAutoInc: return {pdx::kAutoInc, 4};
      case ftFloat: return {pdx::kNumber, 8};
      case ftCurrency: return {pdx::kCurrency, 8};
      case ftBoolean: return {pdx::kLogical, 1};
      case ftDate: return {pdx::kDate, 4};
      case ftTime: return {pdx::kTime, 4};
      case ftDateTime: return {pdx::kTimestamp, 8};
      case ftMemo: return {pdx::kMemo, 10};
      default: return {pdx::kBytes, 8};
    }
  }
  // Writes the low n bytes of v most significant first, then flips the top bit, so byte order
  // follows signed order: with n = 2, 5 becomes 80 05 and -1 becomes 7F FF.
  static void PutInt(uint8_t* p, int n, int64_t v) {
    for (int i = n - 1; i >= 0; --i, v >>= 8) p[i] = uint8_t(v & 0xff);
    p[0] ^= 0x80;
  }
  // Complements a negative value's bits and sets the sign bit of a positive one, then writes
  // big-endian, so byte order follows numeric order; 0.0 becomes 80 and seven zero bytes.
  static void PutDouble(uint8_t* p, double d) {
    uint64_t bits;
    std::memcpy(&bits, &d, 8);
    if (bits >> 63) bits = ~bits;
    else bits |= uint64_t(1) << 63;
    for (int i = 7; i >= 0; --i, bits >>= 8) p[i] = uint8_t(bits & 0xff);
  }
  void Encode(size_t col, const std::string& text, uint8_t* p, uint32_t index) {
    const Layout& l = layout_[col];
    switch (columns_[col].Type) {
      case ftString: std::memcpy(p, text.data(), std::min<size_t>(text.size(), l.width)); break;
      case ftSmallint: case ftInteger: case ftWord: case ftAutoInc: PutInt(p, l.width, StrToInt64(text)); break;
      case ftFloat: case ftCurrency: PutDouble(p, StrToFloat(text)); break;
      // Only "True" or "true" give 0x81; any other text gives 0x80, which stays distinct from the
      // zero byte of a null.
      case ftBoolean: p[0] = (text == "True" || text == "true") ? 0x81 : 0x80; break;
      case ftDate: PutInt(p, 4, int64_t(StrToDate(text)) + pdx::kDateDelta); break;
      case ftTime: PutInt(p, 4, int64_t(StrToTime(text) * 86400000.0 + 0.5)); break;
      case ftDateTime: {
        TDateTime dt = StrToDateTime(text);
        int64_t days = int64_t(dt);
        // dt = 1.25 gives days 1 and ms 21600000, and the stored double is (1 + kDateDelta) *
        // 86400000 + 21600000.
        int64_t ms = int64_t((dt - double(days)) * 86400000.0 + 0.5);
        PutDouble(p, double((days + pdx::kDateDelta) * 86400000 + ms));
        break;
      }
      case ftMemo:
        if (!text.empty()) {
          p[0] = 1;   // a leader that is not all zero
          // The text is kept under (row index, zero-based column); empty text leaves the leader
          // zero and stores nothing.
          blobs_[{index, int(col)}] = text;
        }
        break;
      default: std::memcpy(p, text.data(), std::min<size_t>(text.size(), l.width)); break;
    }
  }

  std::vector<Column> columns_;
  std::vector<Layout> layout_;
  size_t recordSize_ = 0;
  size_t count_ = 0;
  std::vector<uint8_t> records_;
  std::map<std::pair<uint32_t, int>, std::string> blobs_;
  bool recordFilter_ = true;
};
