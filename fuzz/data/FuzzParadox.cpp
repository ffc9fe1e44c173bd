// Opens arbitrary bytes as a table (.DB, then .MB after a split point given by
// the first two bytes) and reads every record, field and blob.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "ParadoxFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  size_t split = size_t(data[0] | (data[1] << 8)) * 16;
  data += 2;
  size -= 2;
  if (split > size) split = size;
  std::vector<uint8_t> db(data, data + split), mb(data + split, data + size);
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
  } catch (const Exception&) {
  }
  return 0;
}
