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
// ExtractMatching("*.*"). Exceptions of the archive leave as they are. SetArchive
// closes the archive open and drops the folder the component holds first, so
// that only the BaseDirectory that follows is tested.
void SetArchive(TAbUnZipper* UnZipper, const AnsiString& ArchivePath);
void SetBaseDirectory(TAbUnZipper* UnZipper, const AnsiString& Folder);
void ExtractAll(TAbUnZipper* UnZipper);
AnsiString ArchiveFileName(const TAbUnZipper* UnZipper);

// ExtractAll into a staging folder inside the base folder, which stays as it
// was until MoveIntoPlace: an install that fails leaves nothing of itself. The
// stage is made first, EInOutError naming the base folder when it takes no new
// file; Extract then extracts into it, the component's base folder back as it
// was when it returns, and raises as ExtractAll does without an archive. A stage
// not moved into place is removed when this is dropped.
class TStagedExtraction {
public:
  explicit TStagedExtraction(TAbUnZipper* UnZipper);
  ~TStagedExtraction();
  TStagedExtraction(const TStagedExtraction&) = delete;
  TStagedExtraction& operator=(const TStagedExtraction&) = delete;
  void Extract();
  // Moves every extracted file into the base folder; false, with nothing moved
  // and the name of what is in the way, when a file stands where a folder goes
  // or the other way round. EFCreateError, nothing moved, for a file that would
  // replace the archive being read or a file the user may not write.
  bool MoveIntoPlace(AnsiString& InTheWay);

private:
  TAbUnZipper* unZipper_;
  std::unique_ptr<TStagingFolder> stage_;
};

}  // namespace lumaset
