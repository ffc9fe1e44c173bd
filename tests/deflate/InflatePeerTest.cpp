// Streams made by independent encoders (python3's zlib with every strategy,
// level and flush; Info-ZIP zip; 7-Zip) decode to the bytes that were
// compressed, on both decoding paths and however the input is cut into blocks.

#include "InflateTestIo.h"

#include "Cases.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <sstream>

namespace {

struct TPeerCase {
  std::string Name, Stream, Raw;
};

// The manifest's cases; a line that names no case is kept as a case of its
// own whose name is the line, so that it fails rather than drops out.
std::vector<TPeerCase> LoadManifest() {
  const std::string dir = std::string(TEST_BINARY_DIR) + "/tests/deflate/streams/";
  std::ifstream manifest(dir + "manifest.txt");
  std::vector<TPeerCase> cases;
  std::string line;
  while (std::getline(manifest, line)) {
    std::istringstream fields(line);
    TPeerCase c;
    if (fields >> c.Name >> c.Stream >> c.Raw)
      cases.push_back({c.Name, dir + c.Stream, dir + c.Raw});
    else
      cases.push_back({"manifest line \"" + line + "\"", "", ""});
  }
  return cases;
}

const std::vector<TPeerCase>& PeerCases() {
  static const std::vector<TPeerCase> cases = LoadManifest();
  return cases;
}

TEST(InflatePeerStreams, ManifestCoversEveryEncoder) {
  size_t zlibCases = 0, infozip = 0, sevenZip = 0;
  for (const TPeerCase& c : PeerCases()) {
    zlibCases += c.Name.rfind("zlib-", 0) == 0;
    infozip += c.Name.rfind("infozip-", 0) == 0;
    sevenZip += c.Name.rfind("7zip-", 0) == 0;
  }
  // make_streams.py leaves out an encoder whose tool is missing: then this fails.
  EXPECT_GT(zlibCases, 90u);
  EXPECT_GT(infozip, 30u) << "Info-ZIP zip made too few streams: tools/setup-debian.sh installs it";
  EXPECT_GT(sevenZip, 8u) << "7-Zip (7zz) made too few streams: tools/setup-debian.sh installs it";
}

TEST(InflatePeerStreams, DecodeByteForByteOnBothPaths) {
  ASSERT_FALSE(PeerCases().empty()) << "the build makes the streams' manifest";
  testsupport::ForEachCase(PeerCases(), [](const TPeerCase& c) {
    SCOPED_TRACE(c.Name);
    ASSERT_FALSE(c.Stream.empty()) << "a manifest line of no case";
    Bytes stream, raw;
    ASSERT_NO_THROW(stream = ReadFileBytes(c.Stream));
    ASSERT_NO_THROW(raw = ReadFileBytes(c.Raw));
    // One-byte blocks on the smaller streams only: on the larger ones they
    // would take most of the run and find nothing the small ones do not.
    std::vector<size_t> blocks = {4096, 1000000};
    if (stream.size() <= 40000) blocks.push_back(1);
    for (TAbInflatePath path : kInflatePaths) {
      testsupport::ForEachCase(blocks, [&](size_t block) {
        SCOPED_TRACE(std::string(PathName(path)) + " block " + std::to_string(block));
        Bytes out;
        ASSERT_NO_THROW(out = InflateBytes(stream, path, block));
        ASSERT_EQ(out.size(), raw.size());
        EXPECT_TRUE(out == raw);
      });
    }
  });
}

// Random data of random texture, compressed by zlib with random settings.
TEST(InflatePeerStreams, RandomZlibStreamsAgreeOnBothPaths) {
  std::mt19937 rng(20);
  for (int round = 0; round < 300; ++round) {
    const size_t size = rng() % (round < 250 ? 5000 : 200000);
    Bytes data(size);
    const unsigned alphabet = 1 + rng() % 255;
    const unsigned repeat = rng() % 8;
    for (size_t i = 0; i < size; ++i) {
      if (i > 300 && rng() % 8 < repeat) {
        const size_t back = 1 + rng() % std::min<size_t>(i, 32768);
        data[i] = data[i - back];
      } else {
        data[i] = uint8_t(rng() % alphabet);
      }
    }
    z_stream z{};
    const int level = int(rng() % 10);
    const int strategy = int(rng() % 5);
    const int windowBits = -int(9 + rng() % 7);
    ASSERT_EQ(deflateInit2(&z, level, Z_DEFLATED, windowBits, 1 + int(rng() % 9), strategy), Z_OK);
    Bytes stream(deflateBound(&z, uLong(size)) + 64 * (size / 100 + 1) + 64);
    z.next_in = data.data();
    z.next_out = stream.data();
    z.avail_out = uInt(stream.size());
    while (z.avail_in == 0 && z.total_in < size) {
      const size_t piece = std::min<size_t>(size - z.total_in, 1 + rng() % 20000);
      z.next_in = data.data() + z.total_in;
      z.avail_in = uInt(piece);
      const int flush = rng() % 4 == 0 ? int(rng() % 4) : Z_NO_FLUSH;  // none, partial, sync, full
      ASSERT_NE(deflate(&z, flush), Z_STREAM_ERROR);
    }
    ASSERT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    stream.resize(z.total_out);
    deflateEnd(&z);
    SCOPED_TRACE("round " + std::to_string(round));
    EXPECT_TRUE(InflateBytes(stream, TAbInflatePath::ipFast, 1 + rng() % 5000) == data);
    EXPECT_TRUE(InflateBytes(stream, TAbInflatePath::ipPlain, 1 + rng() % 5000) == data);
    EXPECT_TRUE(InflateBytes(stream, TAbInflatePath::ipFastBaseline, 1 + rng() % 5000) == data);
  }
}

}  // namespace
