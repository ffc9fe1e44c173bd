/*
 * Expands the message lists into constexpr arrays of {number, text} entries and checks at compile
 * time that each list's numbers strictly rise. It also packs any entry span into the STR0 byte
 * layout. The built-in table list pairs each registry name with its array. The arrays are static,
 * so the spans handed out stay valid for the program's lifetime.
 */
#include "StringTables.h"

#include <array>

#include "MessageLists.h"

namespace {

using E = StringTableEntry;

#define STRING_TABLE_ENTRY(Name, Number, Text) E{Number, Text},
constexpr std::array kArchiveMessages = {AB_STRINGS_ENGLISH_MESSAGES(STRING_TABLE_ENTRY)};
constexpr std::array kStringManagerMessages = {ABSRMGR_STRINGS_MESSAGES(STRING_TABLE_ENTRY)};
#undef STRING_TABLE_ENTRY

// A table's index is sorted by number, and a reader finds a number by halving.
template <size_t N>
constexpr bool Ascending(const std::array<StringTableEntry, N>& entries) {
  for (size_t i = 1; i < N; ++i)
    if (entries[i - 1].id >= entries[i].id) return false;
  return true;
}
static_assert(Ascending(kArchiveMessages));
static_assert(Ascending(kStringManagerMessages));

constexpr std::array kBuiltinTables = {
    BuiltinStringTable{AbStringsEnglishName, kArchiveMessages},
    BuiltinStringTable{AbSrMgrStringsName, kStringManagerMessages},
};

// Writes v least significant byte first.
void putU32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

}  // namespace

std::vector<uint8_t> PackStringTable(std::span<const StringTableEntry> entries) {
  std::vector<uint8_t> out;
  putU32(out, 0x30525453);  // "STR0"
  putU32(out, static_cast<uint32_t>(entries.size()));
  // Texts start after the 8-byte header and 12 bytes per index entry. With 5 entries the first
  // text is at offset 68, and each later offset advances by 2 bytes per UTF-16 unit.
  uint32_t offset = static_cast<uint32_t>(8 + 12 * entries.size());
  for (const StringTableEntry& e : entries) {
    putU32(out, static_cast<uint32_t>(e.id));
    putU32(out, offset);
    putU32(out, static_cast<uint32_t>(e.text.size()));
    offset += static_cast<uint32_t>(2 * e.text.size());
  }
  for (const StringTableEntry& e : entries)
    for (char16_t c : e.text) {
      out.push_back(static_cast<uint8_t>(c & 0xFF));
      out.push_back(static_cast<uint8_t>(c >> 8));
    }
  return out;
}

std::span<const BuiltinStringTable> BuiltinStringTables() { return kBuiltinTables; }
std::span<const StringTableEntry> StringManagerMessageTexts() { return kStringManagerMessages; }
