// Differential target: the input is a raw deflate stream. Both of our decoding
// paths must agree with each other exactly, and with zlib's raw inflate (window
// bits -15) on success, failure and output, except for these intended
// differences, which are masked:
//  - a code-length code of a single one-bit code is accepted here (as for the
//    other codes), while zlib rejects it ("invalid code lengths set");
//  - output is capped at kLimit bytes for both; past it nothing is compared.
// Every failure of ours must be EAbZipInflateBlock.

#include "AbExcept.h"
#include "AbInflate.h"

#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

namespace {

constexpr size_t kLimit = 1 << 16;

struct TSource : TAbDecompSource {
  const uint8_t* Data;
  size_t Size, Pos = 0, Block;
  std::span<const uint8_t> NextBlock() override {
    const size_t n = std::min(Block, Size - Pos);
    std::span<const uint8_t> s(Data + Pos, n);
    Pos += n;
    return s;
  }
};

struct TTooLong {};

struct TSink : TAbDecompSink {
  std::vector<uint8_t> Out;
  void Write(const uint8_t* data, size_t n) override {
    if (n > kLimit - Out.size()) throw TTooLong();
    Out.insert(Out.end(), data, data + n);
  }
};

enum TOutcome { oOk, oFailed, oTooLong };

TOutcome Ours(const uint8_t* data, size_t size, TAbInflatePath path, size_t block, std::vector<uint8_t>& out) {
  TSource source;
  source.Data = data;
  source.Size = size;
  source.Block = block;
  TSink sink;
  try {
    Inflate(source, sink, path);
  } catch (const EAbZipInflateBlock&) {
    return oFailed;
  } catch (const TTooLong&) {
    return oTooLong;
  }
  out = std::move(sink.Out);
  return oOk;
}

TOutcome Zlib(const uint8_t* data, size_t size, std::vector<uint8_t>& out, const char*& msg) {
  z_stream z{};
  inflateInit2(&z, -15);
  out.resize(kLimit + 1);
  z.next_in = const_cast<uint8_t*>(data);
  z.avail_in = uInt(size);
  z.next_out = out.data();
  z.avail_out = uInt(out.size());
  const int rc = inflate(&z, Z_FINISH);
  msg = z.msg;
  out.resize(z.total_out);
  inflateEnd(&z);
  if (out.size() > kLimit) return oTooLong;
  return rc == Z_STREAM_END ? oOk : oFailed;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> fast, baseline, plain, reference;
  const size_t block = size == 0 ? 1 : 1 + data[0] % 64 * 64;
  const TOutcome f = Ours(data, size, TAbInflatePath::ipFast, 4096, fast);
  const TOutcome b = Ours(data, size, TAbInflatePath::ipFastBaseline, 4096, baseline);
  const TOutcome p = Ours(data, size, TAbInflatePath::ipPlain, block, plain);
  if (f != p || (f == oOk && fast != plain)) std::abort();
  if (f != b || (f == oOk && fast != baseline)) std::abort();

  const char* msg = nullptr;
  const TOutcome z = Zlib(data, size, reference, msg);
  if (f == oTooLong || z == oTooLong) return 0;
  if (f == oOk && z == oFailed && msg && std::strcmp(msg, "invalid code lengths set") == 0) return 0;
  if (f != z) std::abort();
  if (f == oOk && fast != reference) std::abort();
  return 0;
}
