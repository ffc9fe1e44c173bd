// The reader of "STR0" message tables, and the table of its own messages.
//
//   ArchiveStrings->GetString(28)   // "Invalid file - not a PKZip file"
//
// A number that the table lacks gives an empty text (or ETpsStringResourceError
// "String not found: %d" while RaiseOnUnknown is set).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "Resources.h"
#include "SysUtils.h"

class ETpsStringResourceError : public Exception {
public:
  using Exception::Exception;
  const char* ClassName() const noexcept override { return "ETpsStringResourceError"; }
};

// One index entry: the message number, the byte offset of its text from the start
// of the table and its length in UTF-16 units.
struct TAbStrEntry {
  int32_t Id;
  uint32_t Offset;
  uint32_t Length;
};

class TAbStringResource {
public:
  // resourceName may be nullptr: the reader then holds no table.
  TAbStringResource(HINSTANCE instance, const char* resourceName);
  virtual ~TAbStringResource();
  TAbStringResource(const TAbStringResource&) = delete;
  TAbStringResource& operator=(const TAbStringResource&) = delete;

  void Open(HINSTANCE instance, const char* resourceName);
  void Close();
  // The table must be locked (GetString and LoadText lock it around the call).
  std::optional<TAbStrEntry> FindEntry(int32_t id);
  AnsiString GetString(int32_t id);
  // The text, cut to Size-1 bytes, and a terminating zero. Size < 1: returns at once.
  char* LoadText(int32_t id, char* buffer, int size);

  // Whether the reader holds a table (it was opened under a name that has one).
  bool HoldsTable() const { return resource_ != nullptr; }

  bool RaiseOnUnknown = false;

private:
  void Lock();
  void Unlock();
  // The byte count of the first `units` code units of an entry's text.
  int AnsiLength(const TAbStrEntry& e, uint32_t units) const;

  HGLOBAL resource_ = nullptr;
  size_t size_ = 0;
  const uint8_t* bytes_ = nullptr;  // only while locked
};

// The reader's own messages ("ABSRMGR_STRINGS"); exists for the whole run.
extern TAbStringResource* SrMgrStrings;

// Creates SrMgrStrings before any unit that includes this header initialises, and
// frees it after the last one has finalised.
struct AbSrMgrUnit {
  AbSrMgrUnit();
  ~AbSrMgrUnit();
};
static AbSrMgrUnit abSrMgrUnit;
