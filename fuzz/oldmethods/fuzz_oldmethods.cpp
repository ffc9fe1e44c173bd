// The three oldest methods on arbitrary data. The first byte picks the method and its
// parameters, the next two the declared size; the rest is the compressed stream, fed
// in blocks of a size taken from the first byte. Explode runs on both tree decodings,
// which must agree. A damaged stream may fail only with the archive's CRC error.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <utility>

#include "AbExcept.h"
#include "AbOldMethods.h"
#include "MemoryIo.h"

namespace {

struct Outcome {
  testio::Bytes bytes;
  bool failed = false;
};

template <typename F>
Outcome Run(const uint8_t* data, size_t size, size_t block, uint64_t limit, F decode) {
  testio::MemorySource in(data, size, block);
  testio::MemorySink out(limit);
  Outcome o;
  try {
    decode(in, out);
  } catch (const EAbZipBadCRC&) {
    o.failed = true;
  }
  o.bytes = std::move(out.bytes);  // the sink has already refused anything past the limit
  return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const uint8_t pick = data[0];
  const uint64_t limit = static_cast<uint64_t>(data[1] | data[2] << 8) * 4;
  const size_t block = 1 + (pick >> 4) * 300;
  data += 3;
  size -= 3;
  switch (pick & 3) {
    case 0:
      Run(data, size, block, limit, [&](auto& in, auto& out) { Unshrink(in, out, limit); });
      break;
    case 1:
      Run(data, size, block, limit, [&](auto& in, auto& out) { Unreduce(in, out, 1 + ((pick >> 2) & 3), limit); });
      break;
    default: {
      const uint16_t flags = static_cast<uint16_t>(((pick >> 2) & 3) << 1);
      Outcome a = Run(data, size, block, limit, [&](auto& in, auto& out) {
        Explode(in, out, flags, limit, TAbTreeDecoding::LookupTable);
      });
      Outcome b = Run(data, size, block, limit, [&](auto& in, auto& out) {
        Explode(in, out, flags, limit, TAbTreeDecoding::BitWalk);
      });
      if (a.failed != b.failed || a.bytes != b.bytes) abort();
      break;
    }
  }
  return 0;
}
