// Decompression speed of our deflate decoder against zlib's inflate and
// libdeflate on the same streams from memory, each with the CRC-32 of its output,
// as an entry extraction needs it.
//
// Corpus: entries of a real tree, this machine's documentation, headers and shared
// libraries, each file deflated by zlib at level 6 (as `zip -6` does) and kept when
// that makes it smaller (zip stores the others). Each round decodes every entry
// with each decoder in turn, in a shuffled order; the ratios (peer's time / ours,
// above 1: ours is faster) are printed as min, median and max over the rounds.
// Times are the processor time of the decoding thread.
//
// Where the time goes is printed below the ratios: each fast decoder without the
// CRC (ours into a sink that only counts), and the two CRC-32 functions alone over
// the same output. Then what our decoder's tricks are for: its fast loop against
// its plain one (a symbol at a time, bytes copied one by one), the fast loop with
// BMI2's shifts against the same loop without them, and how many blocks, each
// with tables of its own to build, the corpus has.
//
// Usage: bench_inflate [rounds, default 9] [corpus MB, default 64] [decoder]
// A decoder name (ours, plain, baseline, zlib, libdeflate, ours-nocrc,
// libdeflate-nocrc, crc-ours, crc-libdeflate) runs that one alone for the rounds,
// for a profiler.

#include "AbInflate.h"
#include "AbUtils.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <span>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes RawDeflate(const Bytes& data, int level) {
  z_stream z{};
  deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  Bytes out(deflateBound(&z, uLong(data.size())));
  z.next_in = const_cast<uint8_t*>(data.data());
  z.avail_in = uInt(data.size());
  z.next_out = out.data();
  z.avail_out = uInt(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

class TBlockSource : public TAbDecompSource {
public:
  explicit TBlockSource(const Bytes& data) : data_(data) {}
  std::span<const uint8_t> NextBlock() override {
    const size_t n = std::min<size_t>(4096, data_.size() - pos_);
    std::span<const uint8_t> block(data_.data() + pos_, n);
    pos_ += n;
    return block;
  }

private:
  const Bytes& data_;
  size_t pos_ = 0;
};

// Takes the output as the engine does: the CRC-32 over every byte, no copy kept.
class TCrcSink : public TAbDecompSink {
public:
  void Write(const uint8_t* data, size_t n) override {
    UpdateCrc32(crc_, data, n);
    size_ += n;
  }
  uint32_t Crc() const { return crc_ ^ 0xFFFFFFFFu; }
  size_t Size() const { return size_; }

private:
  uint32_t crc_ = 0xFFFFFFFFu;
  size_t size_ = 0;
};

class TCountSink : public TAbDecompSink {
public:
  void Write(const uint8_t*, size_t n) override { size_ += n; }
  size_t Size() const { return size_; }

private:
  size_t size_ = 0;
};

size_t OursNoCrc(const Bytes& stream) {
  TBlockSource source(stream);
  TCountSink sink;
  Inflate(source, sink, TAbInflatePath::ipFast);
  return sink.Size();
}

uint32_t OursPath(const Bytes& stream, TAbInflatePath path) {
  TBlockSource source(stream);
  TCrcSink sink;
  Inflate(source, sink, path);
  return sink.Crc();
}

// zlib's inflate through a 128 KiB output buffer, CRC per buffer.
uint32_t Zlib(const Bytes& stream) {
  static Bytes buffer(128 * 1024);
  z_stream z{};
  inflateInit2(&z, -15);
  z.next_in = const_cast<uint8_t*>(stream.data());
  z.avail_in = uInt(stream.size());
  uLong crc = crc32(0, nullptr, 0);
  int rc;
  do {
    z.next_out = buffer.data();
    z.avail_out = uInt(buffer.size());
    rc = inflate(&z, Z_NO_FLUSH);
    crc = crc32(crc, buffer.data(), uInt(buffer.size() - z.avail_out));
  } while (rc == Z_OK);
  inflateEnd(&z);
  return uint32_t(crc);
}

uint32_t Libdeflate(const Bytes& stream, Bytes& out) {
  static libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  size_t n = 0;
  libdeflate_deflate_decompress(d, stream.data(), stream.size(), out.data(), out.size(), &n);
  return libdeflate_crc32(0, out.data(), n);
}

size_t LibdeflateNoCrc(const Bytes& stream, Bytes& out) {
  static libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  size_t n = 0;
  libdeflate_deflate_decompress(d, stream.data(), stream.size(), out.data(), out.size(), &n);
  return n;
}

// The blocks of a stream and how many of them bring codes of their own (dynamic
// blocks, whose tables the decoder builds): zlib's inflate stops at each block
// boundary, where the next block's type is the two bits after the one ahead.
struct TBlockCount {
  size_t Blocks = 0, Dynamic = 0;
};
void CountBlocks(const Bytes& stream, TBlockCount& count) {
  static Bytes buffer(128 * 1024);
  size_t last = 0;
  auto headerAt = [&](size_t bit) {
    unsigned type = 0;
    for (size_t i = 1; i < 3; ++i) type |= unsigned(stream[(bit + i) / 8] >> ((bit + i) % 8) & 1) << (i - 1);
    ++count.Blocks;
    count.Dynamic += type == 2;
    last = bit;
  };
  headerAt(0);
  z_stream z{};
  inflateInit2(&z, -15);
  z.next_in = const_cast<uint8_t*>(stream.data());
  z.avail_in = uInt(stream.size());
  int rc;
  do {
    z.next_out = buffer.data();
    z.avail_out = uInt(buffer.size());
    rc = inflate(&z, Z_BLOCK);
    const size_t bit = z.total_in * 8 - size_t(z.data_type & 7);
    if (rc == Z_OK && (z.data_type & 128) && bit != last && (bit + 2) / 8 < stream.size()) headerAt(bit);
  } while (rc == Z_OK);
  inflateEnd(&z);
}

// The processor time of this thread: the machine is shared, and time spent
// waiting for a processor says nothing of a decoder.
double ThreadSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

double Seconds(const std::function<void()>& run) {
  const double t0 = ThreadSeconds();
  run();
  return ThreadSeconds() - t0;
}

struct TEntry {
  Bytes Stream;
  size_t Size;
  uint32_t Crc;
};

// Regular files under the roots, in a stable order, until budget bytes.
std::vector<TEntry> RealEntries(size_t budget) {
  namespace fs = std::filesystem;
  std::vector<TEntry> entries;
  size_t total = 0;
  const char* roots[] = {"/usr/share/doc", "/usr/include", "/usr/lib/x86_64-linux-gnu"};
  for (const char* root : roots) {
    std::vector<fs::path> files;
    std::error_code ec;
    const bool libs = std::string(root).find("/lib/") != std::string::npos;
    for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec)) {
      if (libs && it.depth() > 0) {
        it.disable_recursion_pending();
        continue;
      }
      if (it->is_regular_file(ec) && !it->is_symlink(ec) && (!libs || it->path().string().find(".so") != std::string::npos))
        files.push_back(it->path());
    }
    std::sort(files.begin(), files.end());
    const size_t share = total + budget / std::size(roots);
    for (const fs::path& f : files) {
      if (total >= share) break;
      if (total + fs::file_size(f, ec) > share) continue;
      std::ifstream in(f, std::ios::binary);
      Bytes data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (data.empty()) continue;
      Bytes stream = RawDeflate(data, 6);
      if (stream.size() >= data.size()) continue;  // zip would store it
      total += data.size();
      entries.push_back({std::move(stream), data.size(), uint32_t(crc32(0, data.data(), uInt(data.size())))});
    }
  }
  return entries;
}

void Check(bool ok) {
  if (!ok) {
    std::fprintf(stderr, "wrong CRC\n");
    std::exit(1);
  }
}

struct TSpread {
  double Min, Median, Max;
};
TSpread Spread(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v.front(), v[v.size() / 2], v.back()};
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
  const size_t budget = size_t(argc > 2 ? std::max(1, std::atoi(argv[2])) : 64) << 20;
  const std::vector<TEntry> entries = RealEntries(budget);
  size_t outBytes = 0, inBytes = 0, largest = 0;
  for (const TEntry& e : entries) {
    outBytes += e.Size;
    inBytes += e.Stream.size();
    largest = std::max(largest, e.Size);
  }
  Bytes out(largest);
  // The CRC functions alone run over the whole output, one entry after another.
  const bool focus = argc > 3;
  const bool crcFocus = focus && std::string(argv[3]).starts_with("crc-");
  Bytes plain;
  plain.reserve(focus && !crcFocus ? 0 : outBytes);
  for (const TEntry& e : entries) {
    if (focus && !crcFocus) break;
    TBlockSource source(e.Stream);
    struct TAppend : TAbDecompSink {
      Bytes& To;
      explicit TAppend(Bytes& to) : To(to) {}
      void Write(const uint8_t* data, size_t n) override { To.insert(To.end(), data, data + n); }
    } sink(plain);
    Inflate(source, sink);
  }
  Check(plain.size() == outBytes || (focus && !crcFocus));
  auto eachEntry = [&](auto&& crc) {
    size_t at = 0;
    for (const TEntry& e : entries) {
      Check(crc(plain.data() + at, e.Size) == e.Crc);
      at += e.Size;
    }
  };
  enum { kOurs, kPlain, kBaseline, kZlib, kLibdeflate, kOursNoCrc, kLibdeflateNoCrc, kCrcOurs, kCrcLibdeflate, kDecoders };
  const char* names[kDecoders] = {"ours",       "plain",           "baseline", "zlib",          "libdeflate",
                                  "ours-nocrc", "libdeflate-nocrc", "crc-ours", "crc-libdeflate"};
  const std::function<void()> runs[kDecoders] = {
      [&] {
        for (const TEntry& e : entries) Check(OursPath(e.Stream, TAbInflatePath::ipFast) == e.Crc);
      },
      [&] {
        for (const TEntry& e : entries) Check(OursPath(e.Stream, TAbInflatePath::ipPlain) == e.Crc);
      },
      [&] {
        for (const TEntry& e : entries) Check(OursPath(e.Stream, TAbInflatePath::ipFastBaseline) == e.Crc);
      },
      [&] {
        for (const TEntry& e : entries) Check(Zlib(e.Stream) == e.Crc);
      },
      [&] {
        for (const TEntry& e : entries) Check(Libdeflate(e.Stream, out) == e.Crc);
      },
      [&] {
        for (const TEntry& e : entries) Check(OursNoCrc(e.Stream) == e.Size);
      },
      [&] {
        for (const TEntry& e : entries) Check(LibdeflateNoCrc(e.Stream, out) == e.Size);
      },
      [&] {
        eachEntry([](const uint8_t* p, size_t n) {
          uint32_t c = 0xFFFFFFFFu;
          UpdateCrc32(c, p, n);
          return c ^ 0xFFFFFFFFu;
        });
      },
      [&] { eachEntry([](const uint8_t* p, size_t n) { return libdeflate_crc32(0, p, n); }); },
  };
  if (focus) {  // one decoder alone, for a profiler
    const auto* it = std::find_if(std::begin(names), std::end(names), [&](const char* n) { return std::string(n) == argv[3]; });
    if (it == std::end(names)) {
      std::fprintf(stderr, "unknown decoder %s\n", argv[3]);
      return 2;
    }
    const double t = Seconds([&] {
      for (int r = 0; r < rounds; ++r) runs[it - std::begin(names)]();
    });
    std::printf("%s: %.0f MB/s\n", *it, double(outBytes) / 1e6 * rounds / t);
    return 0;
  }
  std::vector<double> times[kDecoders];
  std::vector<int> order(kDecoders);
  for (int d = 0; d < kDecoders; ++d) order[size_t(d)] = d;
  std::mt19937 rng(1951);
  for (int r = 0; r <= rounds; ++r) {  // round 0 warms up and is not counted
    std::shuffle(order.begin(), order.end(), rng);
    for (int d : order) {
      const double t = Seconds(runs[d]);
      if (r > 0) times[d].push_back(t);
    }
  }
  std::printf("%zu deflated entries of a real tree: %.1f MB out of %.1f MB, %d interleaved rounds\n", entries.size(),
              double(outBytes) / 1e6, double(inBytes) / 1e6, rounds);
  for (int d = 0; d < kDecoders; ++d)
    std::printf("%-17s %7.0f MB/s (median)\n", names[d], double(outBytes) / 1e6 / Spread(times[d]).Median);
  auto ratios = [&](const char* what, int ours, int peer) {
    std::vector<double> ratio;
    for (int r = 0; r < rounds; ++r) ratio.push_back(times[peer][size_t(r)] / times[ours][size_t(r)]);
    const TSpread q = Spread(ratio);
    std::printf("%-34s %5.2f min %5.2f median %5.2f max\n", what, q.Min, q.Median, q.Max);
  };
  ratios("ours against zlib", kOurs, kZlib);
  ratios("ours against libdeflate", kOurs, kLibdeflate);
  ratios("  without the CRC", kOursNoCrc, kLibdeflateNoCrc);
  ratios("  the CRC alone", kCrcOurs, kCrcLibdeflate);
  std::printf("goal: at least 0.90 against libdeflate\n");
  ratios("fast loop against the plain one", kOurs, kPlain);
  ratios("  with BMI2 against without", kOurs, kBaseline);
  TBlockCount blocks;
  for (const TEntry& e : entries) CountBlocks(e.Stream, blocks);
  std::printf("%zu blocks, %zu of them with codes of their own: a table build every %.1f KB of output\n",
              blocks.Blocks, blocks.Dynamic, double(outBytes) / 1e3 / double(std::max<size_t>(1, blocks.Dynamic)));
  return 0;
}
