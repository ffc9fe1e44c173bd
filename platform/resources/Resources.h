// Raw-data resources of the program, found, loaded and locked by name, and the
// conversion of UTF-16 text to the ANSI code page (Windows-1252).
//
// A resource is a byte image registered under a name; the program's built-in
// message tables ("AB_STRINGS_ENGLISH", "ABSRMGR_STRINGS", see StringTables.h) are
// always there. Names compare without regard to ASCII case, as on Windows.
//
//   HRSRC r = FindResource(HInstance, "AB_STRINGS_ENGLISH", RT_RCDATA);
//   HGLOBAL h = LoadResource(HInstance, r);
//   const uint8_t* p = LockResource(h);   size_t n = SizeofResource(HInstance, r);
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct ResourceImage;
using HMODULE = const void*;
using HINSTANCE = HMODULE;
using HRSRC = const ResourceImage*;
using HGLOBAL = const ResourceImage*;

// The running program's module.
extern const HINSTANCE HInstance;
// The resource type of raw data.
constexpr int RT_RCDATA = 10;

// The module that holds a module's resources (always the program here).
HINSTANCE FindResourceHInstance(HINSTANCE instance);

// Adds (or replaces) a raw-data resource of the program; the bytes are copied.
void RegisterResource(std::string_view name, std::span<const uint8_t> bytes, int type = RT_RCDATA);
// Removes a registered resource; the built-in tables cannot be removed.
void UnregisterResource(std::string_view name, int type = RT_RCDATA);

HRSRC FindResource(HINSTANCE instance, const char* name, int type);  // nullptr: none
HGLOBAL LoadResource(HINSTANCE instance, HRSRC res);                 // nullptr: none
const uint8_t* LockResource(HGLOBAL data);                           // nullptr: none
// Always reports that the data is no longer locked (false).
bool UnlockResource(HGLOBAL data);
bool FreeResource(HGLOBAL data);
size_t SizeofResource(HINSTANCE instance, HRSRC res);

// UTF-16 (least significant byte first, `units` code units) to Windows-1252.
// With dst == nullptr: the number of bytes the result needs. Otherwise writes at most
// dstSize bytes and returns how many it wrote. A character that Windows-1252 lacks
// becomes "?" (a surrogate pair, one "?"). units == 0 gives 0.
int Utf16LeToAnsi(const uint8_t* src, int units, char* dst, int dstSize);
// The same for text in host char16_t form.
std::string Utf16ToAnsi(std::u16string_view text);
