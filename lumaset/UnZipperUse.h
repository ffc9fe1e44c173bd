// How the main form drives its unzip component. The archive units and the
// GUI units each declare a TNotifyEvent of their own, so the form reaches the
// component only through these functions, whose unit sees the archive side.
#pragma once

#include <string>
#include <vector>

#include "SysUtils.h"

class TAbUnZipper;

namespace lumaset {

// What one extraction run saw of its entries.
struct TEntryReport {
  std::vector<AnsiString> Started;   // stored names, as their extraction began
  std::vector<AnsiString> Failures;  // "stored name: reason"
};

// The form's unzip component: the archive password set, and the item events
// writing into `report`.
TAbUnZipper* CreateUnZipper(void* Owner, const AnsiString& Password, TEntryReport* Report);
void FreeUnZipper(TAbUnZipper* UnZipper);

// The install's three steps on the component: FileName, BaseDirectory, then
// ExtractMatching("*.*"). Exceptions of the archive leave as they are.
void SetArchive(TAbUnZipper* UnZipper, const AnsiString& ArchivePath);
void SetBaseDirectory(TAbUnZipper* UnZipper, const AnsiString& Folder);
void ExtractAll(TAbUnZipper* UnZipper);
AnsiString ArchiveFileName(const TAbUnZipper* UnZipper);
AnsiString ArchivePassword(const TAbUnZipper* UnZipper);

}  // namespace lumaset
