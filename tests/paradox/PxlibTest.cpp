// Cross-checks with pxlib, an independent Paradox library (tests only), and the
// cipher's published test vectors.
#include <gtest/gtest.h>
extern "C" {
#include <paradox.h>
}
#include <zlib.h>

#include <cstring>
#include <filesystem>

#include "DBTables.h"
#include "ParadoxFile.h"
#include "ParadoxWriter.h"
#include "Cases.h"

namespace fs = std::filesystem;

namespace {

// A fresh folder of the running test: ctest runs the tests side by side.
fs::path scratch(const std::string& name) {
  // The folder is named after the running test, so tests running side by side never clear each
  // other's files. Removing it first gives each run an empty folder.
  const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
  fs::path p = fs::path(TEST_BINARY_DIR) / "pxlib_test" / test / name;
  fs::remove_all(p);
  fs::create_directories(p);
  return p;
}

// The 256-character password cycles A to Z. Two cases expect 0: the empty password and that
// password with one more character.
TEST(ParadoxCipher, PasswordChecksumsMatchTheVectors) {
  std::string longPw;
  for (int i = 0; i < 256; ++i) longPw += char('A' + i % 26);
  struct { std::string pw; uint32_t k; } cases[] = {
      {"123", 0x0A25E09A}, {"Secret1", 0x31A1D519}, {"a", 0x35FFEEAB}, {"abc", 0x2F7A97D8},
      {"ABCDEFGHIJKLMNOP", 0x1A6A1858}, {"caf\xE9", 0x16C480CA}, {"plinth", 0xEF074959}, {longPw, 0x58390E5A},
      {"", 0}, {longPw + "x", 0}};
  for (const auto& c : cases) EXPECT_EQ(pdx::PasswordChecksum(c.pw), c.k) << c.pw;
}

// Each vector encrypts a 256-byte chunk, compares the ciphertext's zlib CRC with the vector, then
// decrypts and expects the input back. The key's low two bytes are a and b. In the mb cases the
// last two arguments are a+1 and b+1, which wrap at 256; otherwise they are the chunk and block
// numbers cut to eight bits, so block 300 is passed as 44.
TEST(ParadoxCipher, ChunksMatchTheVectorsAndDecryptBack) {
  uint8_t zero[256] = {}, seq[256];
  for (int i = 0; i < 256; ++i) seq[i] = uint8_t(i);
  struct { uint32_t key; bool mb; uint32_t block; int chunk; const uint8_t* in; uint32_t crc; } cases[] = {
      {0x0A25E09A, false, 1, 1, zero, 0x10AA5E34}, {0x0A25E09A, false, 1, 0, seq, 0x429AE91D},
      {0x31A1D519, false, 300, 5, seq, 0x9FCDD3EC}, {0x0A25E09A, true, 0, 0, zero, 0x60C45B53},
      {0x31A1D519, true, 0, 0, seq, 0x55B3E60D}};
  for (const auto& c : cases) {
    uint8_t buf[256];
    std::memcpy(buf, c.in, 256);
    uint8_t a = uint8_t(c.key), b = uint8_t(c.key >> 8);
    if (c.mb) pdx::EncryptChunk(buf, a, b, uint8_t(a + 1), uint8_t(b + 1));
    else pdx::EncryptChunk(buf, a, b, uint8_t(c.chunk), uint8_t(c.block));
    EXPECT_EQ(crc32(0, buf, 256), c.crc);
    if (c.mb) pdx::DecryptChunk(buf, a, b, uint8_t(a + 1), uint8_t(b + 1));
    else pdx::DecryptChunk(buf, a, b, uint8_t(c.chunk), uint8_t(c.block));
    EXPECT_EQ(std::memcmp(buf, c.in, 256), 0);
  }
}

// Owns one pxlib document. If the open fails, the document is deleted at once and doc is left
// null, which the tests check with ASSERT_NE. The destructor closes and deletes only a document
// that opened.
struct Px {
  pxdoc_t* doc = nullptr;
  explicit Px(const fs::path& path) {
    doc = PX_new();
    if (PX_open_file(doc, path.c_str()) < 0) {
      PX_delete(doc);
      doc = nullptr;
    }
  }
  ~Px() {
    if (doc) {
      PX_close(doc);
      PX_delete(doc);
    }
  }
};

// Our writer's tables read by pxlib: field layout and every value. (This pxlib
// build aborts opening any blob file, genuine ones included, so blobs are
// checked against the genuine fixtures instead.)
TEST(ParadoxPxlib, ReadsOurTablesPlainAndProtected) {
  // PX_boot must come before any pxlib call and is paired with PX_shutdown at the end. The cases
  // run once unprotected and once with the password "plinth".
  PX_boot();
  testsupport::ForEachCase({"", "plinth"}, [&](const std::string& pw) {
    SCOPED_TRACE(pw);
    fs::path dir = scratch(pw.empty() ? "plain" : "protected");
    pdxw::Options o;
    o.password = pw;
    o.blockSizeKB = 1;   // over 256 blocks: the cipher's block parameter wraps
    std::vector<pdxw::Field> fields = {{"CATEGORY", 0x03, 2}, {"TITLE", 0x01, 24}, {"N", 0x04, 4}, {"X", 0x06, 8}};
    pdxw::TableWriter w(fields, o);
    // The records are 38 bytes (2+24+4+8), so a one-KB block holds at most 26 of them and 8000
    // rows need over 300 blocks. That is enough to reach the wrap described above.
    const int rows = 8000;
    for (int i = 0; i < rows; ++i) {
      // Every value is exact in binary, including the floats, which step by 0.25 from -3. N is
      // negative for row 0. This lets the doubles below be compared with EXPECT_EQ.
      std::vector<pdxw::Value> r = {int64_t(100 * (i % 9 + 1)), "title " + std::to_string(i), int64_t(i * 1000 - 5),
                                    i * 0.25 - 3};
      w.add(r);
    }
    w.write((dir / "t.db").string());
    Px px(dir / "t.db");
    ASSERT_NE(px.doc, nullptr);
    ASSERT_EQ(PX_get_num_records(px.doc), rows);
    ASSERT_EQ(PX_get_num_fields(px.doc), int(fields.size()));
    pxfield_t* pf = PX_get_fields(px.doc);
    for (size_t i = 0; i < fields.size(); ++i) {
      EXPECT_STREQ(pf[i].px_fname, fields[i].name.c_str());
      EXPECT_EQ(uint8_t(pf[i].px_ftype), fields[i].type);
    }
    // The offsets 2, 26 and 30 are running sums of the field widths 2, 24 and 4. The 2048-byte
    // buffer is far larger than one 38-byte record.
    std::vector<char> rec(2048);
    for (int i = 0; i < rows; ++i) {
      ASSERT_NE(PX_get_record(px.doc, i, rec.data()), nullptr);
      char* p = rec.data();
      short s;
      ASSERT_GT(PX_get_data_short(px.doc, p, 2, &s), 0);
      EXPECT_EQ(s, 100 * (i % 9 + 1));
      char* text = nullptr;
      ASSERT_GT(PX_get_data_alpha(px.doc, p + 2, 24, &text), 0);
      EXPECT_EQ(std::string(text), "title " + std::to_string(i));
      // The alpha text was allocated by pxlib, so it is released through the document's own free
      // function.
      px.doc->free(px.doc, text);
      long l;
      ASSERT_GT(PX_get_data_long(px.doc, p + 26, 4, &l), 0);
      EXPECT_EQ(l, i * 1000 - 5);
      double d;
      ASSERT_GT(PX_get_data_double(px.doc, p + 30, 8, &d), 0);
      EXPECT_EQ(d, i * 0.25 - 3);
    }
  });
  PX_shutdown();
}

// A table written by pxlib read by our reader.
TEST(ParadoxPxlib, OurReaderReadsPxlibTables) {
  // pxlib builds the table with widths 20, 2, 4, 8 and 1. Their sum, 35, is the size of rec, and
  // the put calls use their running offsets 20, 22, 26 and 34. rec is zero-filled on each pass, so
  // nothing carries over from the previous row.
  PX_boot();
  fs::path dir = scratch("bypxlib");
  pxdoc_t* doc = PX_new();
  auto* f = static_cast<pxfield_t*>(doc->malloc(doc, 5 * sizeof(pxfield_t), "fields"));
  const char* names[] = {"NAME", "AGE", "COUNT", "SCORE", "OK"};
  char types[] = {pxfAlpha, pxfShort, pxfLong, pxfNumber, pxfLogical};
  int lens[] = {20, 2, 4, 8, 1};
  for (int i = 0; i < 5; ++i) {
    f[i].px_fname = static_cast<char*>(doc->malloc(doc, 16, "name"));
    std::strcpy(f[i].px_fname, names[i]);
    f[i].px_ftype = types[i];
    f[i].px_flen = lens[i];
    f[i].px_fdc = 0;
  }
  ASSERT_EQ(PX_create_file(doc, f, 5, (dir / "px.db").c_str(), pxfFileTypNonIndexDB), 0);
  const int rows = 300;
  for (int i = 0; i < rows; ++i) {
    char rec[35] = {};
    std::string name = "name" + std::to_string(i);
    PX_put_data_alpha(doc, rec, 20, name.data());
    // Every tenth row, i = 0, 10, 20 and so on, leaves AGE as zero bytes, which the reader below
    // must report as null.
    if (i % 10) PX_put_data_short(doc, rec + 20, 2, short(i - 150));
    PX_put_data_long(doc, rec + 22, 4, i * 70000);
    PX_put_data_double(doc, rec + 26, 8, i / 8.0);
    PX_put_data_byte(doc, rec + 34, 1, char(i % 2));   // pxlib adds the 0x80 itself
    ASSERT_GE(PX_put_record(doc, rec), 0);
  }
  // The document is closed and pxlib shut down before our reader opens the file, so it reads the
  // complete table.
  PX_close(doc);
  PX_delete(doc);
  PX_shutdown();

  TTable t;
  t.SetDatabaseName(dir.string());
  t.SetTableName("px.db");
  ASSERT_NO_THROW(t.Open());
  ASSERT_EQ(t.RecordCount(), rows);
  int i = 0;
  for (t.First(); !t.Eof(); t.Next(), ++i) {
    EXPECT_EQ(t.FieldByName("NAME").AsString(), "name" + std::to_string(i));
    if (i % 10) {
      EXPECT_EQ(t.FieldByName("AGE").AsInteger(), i - 150);
    } else {
      EXPECT_TRUE(t.FieldByName("AGE").IsNull());
    }
    EXPECT_EQ(t.FieldByName("COUNT").AsInteger(), i * 70000);
    EXPECT_EQ(t.FieldByName("SCORE").AsFloat(), i / 8.0);
    // pxlib stores a byte of 1 for odd rows and 0 for even ones, so OK must read true exactly when
    // i is odd.
    EXPECT_EQ(t.FieldByName("OK").AsBoolean(), i % 2 == 1);
  }
}

}  // namespace
