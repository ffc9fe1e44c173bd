// Decompression speed of our deflate decoder against zlib's inflate and
// libdeflate on the same streams, each with the CRC-32 of its output, as an
// entry extraction needs it. Prints MB/s of output and the ratios.
//
// Corpus: text, a binary (this program's own file), already-compressed data
// and long runs, each compressed by zlib at level 6 as raw deflate.

#include "AbInflate.h"
#include "AbUtils.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <span>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes MakeText(size_t size, std::mt19937& rng) {
  static const char* words[] = {"archive", "entry", "folder", "the", "of", "and", "a", "to", "screen", "saver",
                                "install", "sound", "effects", "catalogue", "deflate", "window", "block", "stored",
                                "is", "that", "for", "it", "with", "as", "was", "on", "be", "at", "by", "this"};
  std::string s;
  while (s.size() < size) {
    s += words[rng() % std::size(words)];
    s += rng() % 12 == 0 ? ".\n" : " ";
    if (rng() % 50 == 0) s += std::to_string(rng() % 100000) + " ";
  }
  s.resize(size);
  return Bytes(s.begin(), s.end());
}

Bytes MakeRuns(size_t size, std::mt19937& rng) {
  Bytes b;
  while (b.size() < size) {
    b.insert(b.end(), 1 + rng() % 3000, uint8_t(rng() % 4 == 0 ? rng() : 0));
    for (unsigned i = rng() % 30; i > 0; --i) b.push_back(uint8_t(rng()));
  }
  b.resize(size);
  return b;
}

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

double BestSeconds(const std::function<uint32_t()>& run, uint32_t expectedCrc, int repeats) {
  double best = 1e9;
  for (int i = 0; i < repeats; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    const uint32_t crc = run();
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (crc != expectedCrc) {
      std::fprintf(stderr, "wrong CRC\n");
      std::exit(1);
    }
    best = std::min(best, s);
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  std::mt19937 rng(1951);
  struct TCorpusItem {
    std::string Name;
    Bytes Data;
  };
  std::vector<TCorpusItem> corpus;
  corpus.push_back({"text", MakeText(8 << 20, rng)});
  {
    std::ifstream self("/proc/self/exe", std::ios::binary);
    Bytes exe((std::istreambuf_iterator<char>(self)), std::istreambuf_iterator<char>());
    while (exe.size() < (4u << 20)) exe.insert(exe.end(), exe.begin(), exe.end());
    exe.resize(4 << 20);
    corpus.push_back({"binary", exe});
  }
  corpus.push_back({"compressed", RawDeflate(MakeText(12 << 20, rng), 9)});
  corpus.push_back({"runs", MakeRuns(8 << 20, rng)});

  std::printf("%-11s %9s %7s %10s %10s %10s %10s %8s %8s\n", "data", "size", "ratio", "ours", "plain", "zlib",
              "libdeflate", "vs zlib", "vs libd");
  double totalBytes = 0, tOurs = 0, tPlain = 0, tZlib = 0, tLibd = 0;
  for (const TCorpusItem& item : corpus) {
    const Bytes stream = RawDeflate(item.Data, 6);
    Bytes out(item.Data.size());
    const uint32_t crc = uint32_t(crc32(0, item.Data.data(), uInt(item.Data.size())));
    const double ours = BestSeconds([&] { return OursPath(stream, TAbInflatePath::ipFast); }, crc, repeats);
    const double plain = BestSeconds([&] { return OursPath(stream, TAbInflatePath::ipPlain); }, crc, repeats);
    const double zl = BestSeconds([&] { return Zlib(stream); }, crc, repeats);
    const double ld = BestSeconds([&] { return Libdeflate(stream, out); }, crc, repeats);
    const double mb = double(item.Data.size()) / 1e6;
    std::printf("%-11s %8.1fM %6.2fx %7.0f MB/s %5.0f MB/s %5.0f MB/s %5.0f MB/s %7.2fx %7.2fx\n", item.Name.c_str(), mb,
                double(item.Data.size()) / double(stream.size()), mb / ours, mb / plain, mb / zl, mb / ld, zl / ours,
                ld / ours);
    totalBytes += double(item.Data.size());
    tOurs += ours;
    tPlain += plain;
    tZlib += zl;
    tLibd += ld;
  }
  const double mb = totalBytes / 1e6;
  std::printf("%-11s %8.1fM %7s %7.0f MB/s %5.0f MB/s %5.0f MB/s %5.0f MB/s %7.2fx %7.2fx\n", "all", mb, "", mb / tOurs,
              mb / tPlain, mb / tZlib, mb / tLibd, tZlib / tOurs, tLibd / tOurs);
  {
    // What the CRC-32 of the output alone costs, the same for every decoder run above.
    const Bytes& text = corpus.front().Data;
    const uint32_t crc = uint32_t(crc32(0, text.data(), uInt(text.size())));
    auto ours = [&] {
      uint32_t c = 0xFFFFFFFFu;
      UpdateCrc32(c, text.data(), text.size());
      return c ^ 0xFFFFFFFFu;
    };
    const double tc = BestSeconds(ours, crc, repeats);
    const double zc = BestSeconds([&] { return uint32_t(crc32(0, text.data(), uInt(text.size()))); }, crc, repeats);
    const double lc = BestSeconds([&] { return libdeflate_crc32(0, text.data(), text.size()); }, crc, repeats);
    const double tmb = double(text.size()) / 1e6;
    std::printf("CRC-32 alone: ours %.0f MB/s, zlib %.0f MB/s, libdeflate %.0f MB/s\n", tmb / tc, tmb / zc, tmb / lc);
  }
  std::printf("goal: at least 1.50x zlib and 0.70x libdeflate on the whole corpus\n");
  return 0;
}
