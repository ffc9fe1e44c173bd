/*
 * Tests for the built-in string tables and the resource calls that reach them. The tests use
 * FindResource, SizeofResource, LoadResource and LockResource, and also registration of extra
 * resources and UTF-16 to Windows-1252 conversion. A packed table starts with "STR0" and a
 * little-endian 32-bit entry count. Then come 12-byte index entries (id, byte offset, length in
 * UTF-16 units), and then the texts back to back.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "Resources.h"
#include "StringTables.h"
#include "Cases.h"

namespace {

TEST(BuiltInTables, HaveTheirSizesAndEntryCounts) {
  struct Case {
    const char* name;
    size_t bytes;
    uint32_t entries;
  } cases[] = {{"AB_STRINGS_ENGLISH", 4514, 78}, {"ABSRMGR_STRINGS", 320, 5}};
  testsupport::ForEachCase(cases, [&](const Case& c) {
    HRSRC r = FindResource(HInstance, c.name, RT_RCDATA);
    ASSERT_NE(r, nullptr) << c.name;
    EXPECT_EQ(SizeofResource(HInstance, r), c.bytes) << c.name;
    const uint8_t* p = LockResource(LoadResource(HInstance, r));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::memcmp(p, "STR0", 4), 0);
    // The entry count is read little-endian from bytes 4 to 7, straight after the four magic
    // bytes.
    uint32_t n = p[4] | p[5] << 8 | p[6] << 16 | p[7] << 24;
    EXPECT_EQ(n, c.entries) << c.name;
  });
}

TEST(BuiltInTables, IndexIsSortedAndTextsFollowEachOther) {
  HRSRC r = FindResource(HInstance, "AB_STRINGS_ENGLISH", RT_RCDATA);
  const uint8_t* p = LockResource(LoadResource(HInstance, r));
  // The top byte is widened to uint32_t before its 24-bit shift, so an id with its high bit set
  // reads back whole.
  auto u32 = [p](size_t at) { return uint32_t(p[at] | p[at + 1] << 8 | p[at + 2] << 16 | uint32_t(p[at + 3]) << 24); };
  uint32_t n = u32(4);
  // Texts begin right after the header and index: for 78 entries, 8 + 12 * 78 = 944.
  uint32_t expectOffset = 8 + 12 * n;
  int32_t lastId = INT32_MIN;
  for (uint32_t i = 0; i < n; ++i) {
    // Index entry i starts at 8 + 12i, holding its id, then its text offset at +4 and its length
    // at +8.
    int32_t id = static_cast<int32_t>(u32(8 + 12 * i));
    EXPECT_GT(id, lastId);
    lastId = id;
    EXPECT_EQ(u32(12 + 12 * i), expectOffset);
    // Lengths count UTF-16 units, two bytes each, so each text's end is where the next one begins.
    expectOffset += 2 * u32(16 + 12 * i);
  }
  // The last text ends exactly at the resource's end, so there is no padding or trailing data.
  EXPECT_EQ(expectOffset, SizeofResource(HInstance, r));
}

TEST(Resources, LookupByNameIgnoresCaseAndMissingNamesGiveNone) {
  EXPECT_NE(FindResource(HInstance, "ab_strings_english", RT_RCDATA), nullptr);
  EXPECT_EQ(FindResource(HInstance, "NO_SUCH_TABLE", RT_RCDATA), nullptr);
  // The type is matched as well as the name, so the right name under a type other than RT_RCDATA
  // is not found.
  EXPECT_EQ(FindResource(HInstance, "AB_STRINGS_ENGLISH", 6), nullptr);
  EXPECT_EQ(FindResource(HInstance, nullptr, RT_RCDATA), nullptr);
  EXPECT_FALSE(UnlockResource(LoadResource(HInstance, FindResource(HInstance, "ABSRMGR_STRINGS", RT_RCDATA))));
}

TEST(Resources, RegisteredImagesAreFoundAndCanBeRemoved) {
  const uint8_t bytes[] = {1, 2, 3};
  RegisterResource("MY_DATA", bytes);
  HRSRC r = FindResource(HInstance, "MY_DATA", RT_RCDATA);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(SizeofResource(HInstance, r), 3u);
  EXPECT_EQ(LockResource(LoadResource(HInstance, r))[2], 3);
  UnregisterResource("MY_DATA");
  EXPECT_EQ(FindResource(HInstance, "MY_DATA", RT_RCDATA), nullptr);
  // Unregistering a built-in name leaves the built-in table in place.
  UnregisterResource("ABSRMGR_STRINGS");
  EXPECT_NE(FindResource(HInstance, "ABSRMGR_STRINGS", RT_RCDATA), nullptr);
}

TEST(AnsiConversion, MapsToWindows1252) {
  struct Case {
    std::u16string in;
    std::string out;
  } cases[] = {
      {u"", ""},
      {u"Insert floppy", "Insert floppy"},
      {u"caf\u00e9", "caf\xe9"},
      {u"\u20ac5 \u2014 \u0153", "\x80" "5 \x97 \x9c"},
      {u"\u4e2d", "?"},
      {u"a\U0001F600b", "a?b"},  // a surrogate pair is one character
      {u"\u0081", "?"},
  };
  for (const Case& c : cases) EXPECT_EQ(Utf16ToAnsi(c.in), c.out);
}

TEST(AnsiConversion, CountsWithoutBufferAndCutsAtBufferSize) {
  const uint8_t le[] = {'A', 0, 0xAC, 0x20, 'B', 0};
  // With no buffer the result is the byte count needed: three UTF-16 units give three single
  // bytes.
  EXPECT_EQ(Utf16LeToAnsi(le, 3, nullptr, 0), 3);
  EXPECT_EQ(Utf16LeToAnsi(le, 0, nullptr, 0), 0);
  char buf[4] = {0, 0, 0, 0};
  // With a two-byte buffer the output stops after 'A' and the euro sign's 0x80, and the result is
  // 2.
  EXPECT_EQ(Utf16LeToAnsi(le, 3, buf, 2), 2);
  EXPECT_EQ(std::string(buf, 2), "A\x80");
  EXPECT_EQ(buf[2], 0);
}

TEST(PackStringTable, EmptyTableIsEightBytes) {
  auto t = PackStringTable({});
  ASSERT_EQ(t.size(), 8u);
  EXPECT_EQ(std::memcmp(t.data(), "STR0\0\0\0\0", 8), 0);
}

}  // namespace
