/*
 * Reads "STR0" message tables from RCDATA resources: a tag, a 32-bit entry count, then 12-byte
 * index entries (id, byte offset, UTF-16 unit count). Open finds, loads and checks the table, then
 * keeps only its handle and size. GetString and LoadText lock it, binary-search the index through
 * FindEntry, convert the UTF-16LE text to ANSI and unlock on every exit, also when an exception
 * passes through. The reader's own errors are worded from SrMgrStrings, which the first
 * AbSrMgrUnit creates and the last one deletes.
 */
#include "AbSrMgr.h"

#include <cstring>

#include "AbConst.h"
#include "MessageLists.h"
#include "StringTables.h"

TAbStringResource* SrMgrStrings = nullptr;

namespace {

// Each message in the list becomes a named int32_t constant, so raiseSrMgr calls can name their
// message numbers.
#define SRMGR_MESSAGE_NUMBER(Name, Number, Text) constexpr int32_t Name = Number;
ABSRMGR_STRINGS_MESSAGES(SRMGR_MESSAGE_NUMBER)
#undef SRMGR_MESSAGE_NUMBER

uint32_t u32At(const uint8_t* p) {
  // Little-endian read: bytes 01 02 00 00 give 0x0201, that is 513.
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// The reader's own message: from SrMgrStrings, or from the built-in texts while
// SrMgrStrings holds no table (while it is being opened, or after it was opened
// under a name that has none), which a lookup in it would report again.
[[noreturn]] void raiseSrMgr(int32_t id, const std::vector<FormatArg>& args = {}) {
  std::string text;
  if (SrMgrStrings && SrMgrStrings->HoldsTable()) {
    text = SrMgrStrings->GetString(id);
  } else {
    for (const StringTableEntry& e : StringManagerMessageTexts())
      if (e.id == id) text = Utf16ToAnsi(e.text);
  }
  throw ETpsStringResourceError(args.empty() ? text : Format(text, args));
}

// Counts live AbSrMgrUnit objects, so SrMgrStrings is created and freed once.
int unitCount = 0;

}  // namespace

TAbStringResource::TAbStringResource(HINSTANCE instance, const char* resourceName) {
  RaiseOnUnknown = false;
  Open(instance, resourceName);
}

TAbStringResource::~TAbStringResource() { Close(); }

void TAbStringResource::Open(HINSTANCE instance, const char* resourceName) {
  Close();
  if (!resourceName) return;
  // The name is read up to its first zero, and at most 255 characters.
  std::string name(resourceName, strnlen(resourceName, 255));
  HINSTANCE module = FindResourceHInstance(instance);
  HRSRC res = FindResource(module, name.c_str(), RT_RCDATA);
  if (!res) raiseSrMgr(AbSrResourceNotFound, {name});
  HGLOBAL loaded = LoadResource(module, res);
  if (!loaded) raiseSrMgr(AbSrCannotOpen, {name});
  const size_t size = SizeofResource(module, res);
  const uint8_t* p = LockResource(loaded);
  if (!p) {
    FreeResource(loaded);
    raiseSrMgr(AbSrCannotLock);
  }
  // Every index entry must lie inside the table, and so must every text.
  bool valid = size >= 8 && std::memcmp(p, "STR0", 4) == 0;
  if (valid) {
    // Kept in 64 bits so that 8 + 12 * n cannot wrap: with n = 2 the index needs at least 32
    // bytes.
    uint64_t n = u32At(p + 4);
    valid = 8 + 12 * n <= size;
    for (uint64_t i = 0; valid && i < n; ++i) {
      const uint8_t* e = p + 8 + 12 * i;
      // The text runs from its offset for 2 bytes per UTF-16 unit, and it must end within the
      // table.
      valid = uint64_t{u32At(e + 4)} + 2 * uint64_t{u32At(e + 8)} <= size;
    }
  }
  UnlockResource(loaded);
  if (!valid) {
    FreeResource(loaded);
    raiseSrMgr(AbSrInvalidResource);
  }
  // Only the handle is kept; bytes_ stays null until Lock.
  resource_ = loaded;
  size_ = size;
}

void TAbStringResource::Close() {
  if (bytes_) {
    UnlockResource(resource_);
    bytes_ = nullptr;
  }
  if (resource_) FreeResource(resource_);
  resource_ = nullptr;
  size_ = 0;
}

void TAbStringResource::Lock() {
  bytes_ = resource_ ? LockResource(resource_) : nullptr;
  if (!bytes_) raiseSrMgr(AbSrCannotLock);
}

void TAbStringResource::Unlock() {
  if (bytes_) UnlockResource(resource_);
  bytes_ = nullptr;
}

std::optional<TAbStrEntry> TAbStringResource::FindEntry(int32_t id) {
  if (bytes_) {
    // A table with no entries gives hi = -1, so the search is skipped.
    int64_t lo = 0, hi = static_cast<int64_t>(u32At(bytes_ + 4)) - 1;
    while (hi >= lo) {
      int64_t mid = (lo + hi) / 2;
      const uint8_t* e = bytes_ + 8 + 12 * mid;
      int32_t entryId = static_cast<int32_t>(u32At(e));
      if (entryId == id) return TAbStrEntry{entryId, u32At(e + 4), u32At(e + 8)};
      if (entryId < id)
        lo = mid + 1;
      else
        hi = mid - 1;
    }
  }
  if (RaiseOnUnknown) raiseSrMgr(AbSrStringNotFound, {int64_t{id}});
  return std::nullopt;
}

int TAbStringResource::AnsiLength(const TAbStrEntry& e, uint32_t units) const {
  return Utf16LeToAnsi(bytes_ + e.Offset, static_cast<int>(units), nullptr, 0);
}

AnsiString TAbStringResource::GetString(int32_t id) {
  Lock();
  AnsiString result;
  try {
    if (auto e = FindEntry(id)) {
      // With no buffer, the conversion only reports the byte count it needs.
      int n = AnsiLength(*e, e->Length);
      result.assign(static_cast<size_t>(n), '\0');
      Utf16LeToAnsi(bytes_ + e->Offset, static_cast<int>(e->Length), result.data(), n);
    }
  } catch (...) {
    Unlock();
    throw;
  }
  Unlock();
  return result;
}

char* TAbStringResource::LoadText(int32_t id, char* buffer, int size) {
  if (!buffer || size < 1) return buffer;
  Lock();
  int pos = 0;
  try {
    if (auto e = FindEntry(id)) {
      uint32_t len = e->Length;
      while (len > 0 && AnsiLength(*e, len) >= size) --len;
      pos = Utf16LeToAnsi(bytes_ + e->Offset, static_cast<int>(len), buffer, size - 1);
    }
  } catch (...) {
    Unlock();
    buffer[0] = '\0';
    throw;
  }
  Unlock();
  // pos is the byte count the conversion wrote, so the zero ends the text there.
  buffer[pos] = '\0';
  return buffer;
}

AbSrMgrUnit::AbSrMgrUnit() {
  if (unitCount++ == 0) SrMgrStrings = new TAbStringResource(HInstance, AbSrMgrStringsName);
}

AbSrMgrUnit::~AbSrMgrUnit() {
  if (--unitCount == 0) {
    delete SrMgrStrings;
    SrMgrStrings = nullptr;
  }
}
