// The program's built-in "STR0" message tables, as byte images.
//
// Layout (integers u32, least significant byte first): "STR0", N, then N index
// entries (id, byte offset of the text from the start, length in UTF-16 units)
// sorted by id, then the UTF-16LE texts in index order, without terminators.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

struct StringTableEntry {
  int32_t id;
  std::u16string_view text;
};

// Packs a table of ids and texts into the STR0 layout.
std::vector<uint8_t> PackStringTable(std::span<const StringTableEntry> entries);

// The built-in tables, made from the lists of MessageLists.h:
// "AB_STRINGS_ENGLISH" (78 messages) and "ABSRMGR_STRINGS" (5).
struct BuiltinStringTable {
  const char* name;
  std::span<const StringTableEntry> entries;
};
std::span<const BuiltinStringTable> BuiltinStringTables();
// The texts of "ABSRMGR_STRINGS", which its reader needs while it opens it.
std::span<const StringTableEntry> StringManagerMessageTexts();
