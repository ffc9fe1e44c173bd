#include "StringTables.h"

#include <array>

namespace {

using E = StringTableEntry;

// The archive reader's messages, by number.
constexpr std::array kArchiveMessages = {
    E{1, u"Cannot extract file - newer version required"},
    E{2, u"Cannot extract file - unsupported compression method"},
    E{3, u"Cannot extract file - no extraction support provided"},
    E{4, u"Cannot extract file - invalid password"},
    E{5, u"Cannot insert file - no insertion support provided"},
    E{6, u"Invalid Reduce Factor"},
    E{7, u"Cannot insert file - duplicates stored name"},
    E{8, u"Cannot insert file - unsupported compression method"},
    E{9, u"Process aborted by user"},
    E{10, u"Archive is busy - cannot process new requests"},
    E{11, u"Insert floppy"},
    E{12, u"Insert the last disk in the spanned disk set"},
    E{13, u"Spanned archives must be opened as file streams"},
    E{14, u"Insert disk number %d of the spanned disk set"},
    E{15, u"Cannot update an existing spanned disk set"},
    E{16, u"Cannot make a self-extracting spanned disk set"},
    E{17, u"Insert a blank floppy disk"},
    E{18, u"Stream write error"},
    E{19, u"Directory does not exist"},
    E{20, u"Cannot inflate block"},
    E{21, u"Cannot truncate this type of stream"},
    E{22, u"Error truncating Zip File"},
    E{23, u"Failed CRC Check"},
    E{24, u"Stub must be an executable"},
    E{25, u"File not found"},
    E{26, u"Invalid Local File Header entry"},
    E{27, u"Archive does not exist - FileName is blank"},
    E{28, u"Invalid file - not a PKZip file"},
    E{100, u"Version %s"},
    E{101, u"Stored"},
    E{102, u"Shrunk"},
    E{103, u"Reduced"},
    E{104, u"Reduced"},
    E{105, u"Reduced"},
    E{106, u"Reduced"},
    E{107, u"Imploded"},
    E{108, u"Tokenized"},
    E{109, u"Deflated"},
    E{110, u"Enhanced Deflation"},
    E{111, u"DCL Imploded"},
    E{112, u"Best Method"},
    E{113, u"Compressed Size: %d"},
    E{114, u"Uncompressed Size: %d"},
    E{115, u"Compression Method: %s"},
    E{116, u"Compression Ratio: %2.0f%%"},
    E{117, u"CRC: %x"},
    E{118, u"r"},
    E{119, u"h"},
    E{120, u"s"},
    E{121, u"a"},
    E{122, u"External File Attributes: %s"},
    E{123, u"File Type: %s"},
    E{124, u"Text"},
    E{125, u"Binary"},
    E{126, u"Encryption: %s"},
    E{127, u"Encrypted"},
    E{128, u"Not Encrypted"},
    E{129, u"Unknown"},
    E{130, u"Time Stamp: %s"},
    E{131, u"Made by Version: %f"},
    E{132, u"Version Needed to Extract: %f"},
    E{133, u"Comment: %s"},
    E{134, u"*.zip"},
    E{135, u"PKZip Archives (*.zip)|*.zip|Self Extracting Archives (*.exe)|*.exe|All Files (*.*)|*.*"},
    E{136, u"Select File Name"},
    E{137, u"OK"},
    E{138, u"Cancel"},
    E{139, u"Select Directory"},
    E{140, u"Enter Password"},
    E{141, u"&Password"},
    E{142, u"&Verify"},
    E{200, u"VMS: request to read too many bytes [%d]"},
    E{201, u"VMS: invalid origin %d, should be 0, 1, 2"},
    E{202, u"VMS: Cannot open swap file %s"},
    E{203, u"VMS: Failed to seek in swap file %s"},
    E{204, u"VMS: Failed to read %d bytes from swap file %s"},
    E{205, u"VMS: Failed to write %d bytes to swap file %s"},
    E{206, u"VMS: request to write too many bytes [%d]"},
};

// The message-table reader's own messages.
constexpr std::array kStringManagerMessages = {
    E{1, u"String not found: %d"},
    E{2, u"Cannot lock resource"},
    E{3, u"String resource not found: %s"},
    E{4, u"Unable to open string resource: %s"},
    E{5, u"Invalid string resource"},
};

void putU32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

}  // namespace

std::vector<uint8_t> PackStringTable(std::span<const StringTableEntry> entries) {
  std::vector<uint8_t> out;
  putU32(out, 0x30525453);  // "STR0"
  putU32(out, static_cast<uint32_t>(entries.size()));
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

std::span<const StringTableEntry> ArchiveMessageTexts() { return kArchiveMessages; }
std::span<const StringTableEntry> StringManagerMessageTexts() { return kStringManagerMessages; }
