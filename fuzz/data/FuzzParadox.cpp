// Opens damaged tables and reads every record, field and blob. An input is
// either raw bytes (.DB, then .MB after a split point given by its first two
// bytes) or a list of byte patches over a good table that our writer made,
// plain or protected, so that the damage reaches the blocks and blobs. Raw
// inputs are also read as a primary index.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "ParadoxFile.h"
#include "ParadoxWriter.h"

namespace {

struct Base {
  std::vector<uint8_t> db, mb;
};
Base bases[2];

void readAll(std::vector<uint8_t> db, std::vector<uint8_t> mb);

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  for (int k = 0; k < 2; ++k) {
    pdxw::Options o;
    o.blockSizeKB = 1;
    if (k) o.password = "fuzz";
    pdxw::TableWriter w({{"A", 0x01, 8}, {"S", 0x03, 2}, {"N", 0x06, 8}, {"B", 0x17, 2}, {"M", 0x0C, 20}, {"G", 0x10, 10}}, o);
    for (int i = 0; i < 40; ++i)
      w.add({std::string(1 + i % 8, char('a' + i % 26)), int64_t(i), i * 1.5, std::to_string(i) + ".25",
             std::string(size_t(i * 37 % 3000), 'm'), i % 3 ? pdxw::Value(std::string(size_t(i * 101), 'g')) : pdxw::Value()});
    w.build(bases[k].db, bases[k].mb);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size >= 1 && data[0] < 0x80) {
    // Patches: mode byte (bit 0: protected base), then (offset u24, value) quads.
    const Base& b = bases[data[0] & 1];
    std::vector<uint8_t> db = b.db, mb = b.mb;
    for (size_t i = 1; i + 4 <= size; i += 4) {
      size_t off = (size_t(data[i]) | size_t(data[i + 1]) << 8 | size_t(data[i + 2]) << 16) % (db.size() + mb.size());
      (off < db.size() ? db[off] : mb[off - db.size()]) = data[i + 3];
    }
    if (size % 7 == 3 && !mb.empty()) mb.resize(mb.size() / 2);   // a truncated blob file
    readAll(std::move(db), std::move(mb));
    return 0;
  }
  if (size < 2) return 0;
  size_t split = size_t(data[0] | (data[1] << 8)) * 16;
  data += 2;
  size -= 2;
  if (split > size) split = size;
  readAll(std::vector<uint8_t>(data, data + split), std::vector<uint8_t>(data + split, data + size));
  try {
    (void)pdx::ReadPrimaryIndex(std::vector<uint8_t>(data, data + size));
  } catch (const pdx::FormatError&) {
  }
  return 0;
}

namespace {

void readAll(std::vector<uint8_t> db, std::vector<uint8_t> mb) {
  try {
    auto t = pdx::TableFile::FromBytes(std::move(db), std::move(mb), [](uint32_t) { return true; });
    std::string text;
    for (uint32_t r = 0; r < t->recordCount(); ++r) {
      const uint8_t* rec = t->record(r);
      for (const auto& f : t->header().fields) {
        int64_t i;
        double d;
        if (pdx::IsBlobCode(f.type)) {
          try {
            auto b = t->blob(f, rec);
            volatile uint8_t sink = b.empty() ? 0 : b[b.size() - 1];
            (void)sink;
          } catch (const pdx::FormatError&) {
          }
        } else if (f.type == pdx::kBcd) {
          pdx::DecodeBcdText(rec + f.offset, f.size, text);
          pdx::DecodeBcdDouble(rec + f.offset, f.size, d);
        } else if (f.width == 8) {
          pdx::DecodeDouble(rec + f.offset, d);
        } else if (f.width <= 4) {
          pdx::DecodeInt(rec + f.offset, f.width, i);
        }
      }
    }
  } catch (const pdx::FormatError&) {
  } catch (const pdx::AccessDenied&) {
  }
}

}  // namespace
