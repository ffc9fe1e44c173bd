// How the main form drives its unzip component. The archive units and the
// GUI units each declare a TNotifyEvent of their own, so the form reaches the
// component only through these functions, whose unit sees the archive side.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "SysUtils.h"

class TAbUnZipper;
class TStagingFolder;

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

// ExtractAll into a staging folder inside the base folder, which stays as it
// was until MoveIntoPlace: an install that fails leaves nothing of itself. The
// component's base folder is back as it was when the extraction returns; a
// stage not moved into place is removed when this is dropped. Without an
// archive it raises as ExtractAll does.
class TStagedExtraction {
public:
  explicit TStagedExtraction(TAbUnZipper* UnZipper);
  ~TStagedExtraction();
  TStagedExtraction(const TStagedExtraction&) = delete;
  TStagedExtraction& operator=(const TStagedExtraction&) = delete;
  // Moves every extracted file into the base folder; false, with nothing moved
  // and the name of what is in the way, when a file stands where a folder goes
  // or the other way round.
  bool MoveIntoPlace(AnsiString& InTheWay);

private:
  std::unique_ptr<TStagingFolder> stage_;
};

}  // namespace lumaset
