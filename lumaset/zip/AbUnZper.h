// The unzip component: opens an archive by file name and extracts the entries
// whose stored names match a mask into its base folder.
//
//   TAbUnZipper z(owner);
//   z.SetPassword("secret");
//   z.SetFileName("D:\\DATA\\SAVER1.ZIP");   // opens and loads the directory
//   z.SetBaseDirectory("C:\\SAVERS");
//   z.ExtractMatching("*.*");               // one entry's failure goes to OnProcessItemFailure
//
// An entry is written to a new version of its target, which takes the target's
// name only once its CRC-32 has passed, so a failed entry never leaves a partial
// file nor harms a file that was there. No stored name can make it write outside
// the base folder (not even through a link planted in it), nor over the archive
// being read.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "AbZBrows.h"
#include "FileSys.h"

class TAbUnzipHelper;
class TAbZDecoder;
class TStream;

// What one extraction run knows beyond its entries.
struct TAbExtractRun {
  // The folders the run has walked, known to be there and inside the base
  // folder, with their host paths: each test of a folder is a walk of its
  // levels, and entries of one folder mostly follow each other.
  std::unordered_map<std::string, std::string> Walked;
  // The levels of the last walk, held open for the next.
  TFolderTrail Trail;
  // The base folder, its host path and its real host path.
  std::string Base, BaseHost, BaseReal;
  // Folders of folder entries and their dates, set once the run has written its
  // last entry (every file written into a folder would change its date again).
  std::vector<std::pair<std::string, int32_t>> FolderDates;
  // The folder the files are written in, held open for the next file.
  TReplacementFolder Folder;
  // The files' dates, most of them one of a few.
  TFileDates Dates;
  // The folder of the last entry, and its host path.
  std::string HostFolderOf, HostFolder;
  // The size of the archive's stream SizedStream (of an archive on one disk).
  const TStream* SizedStream = nullptr;
  int64_t StreamSize = 0;
  void SetFolderDates();
  // After a failure: the next entry's folders are walked again.
  void ForgetFolders() {
    Walked.clear();
    Trail.Clear();
    HostFolderOf.clear();
  }
};

class TAbCustomUnZipper : public TAbCustomZipBrowser {
public:
  explicit TAbCustomUnZipper(void* Owner = nullptr);

  // Opens the archive named by Value when it is an existing file; otherwise the
  // component stays without one (no error here).
  void SetFileName(const std::string& Value) override;
  // EAbNoArchive without an archive.
  void ExtractMatching(const std::string& FileMask);

  TAbExtractOptions ExtractOptions() const { return ExtractOptions_; }
  void SetExtractOptions(TAbExtractOptions Value);
  const AnsiString& Password() const { return Password_; }
  void SetPassword(const AnsiString& Value);
  uint8_t PasswordRetries() const { return PasswordRetries_; }
  void SetPasswordRetries(uint8_t Value);
  std::string Version() const { return "1.06"; }
  void SetVersion(const std::string&) {}

  TAbConfirmOverwriteEvent OnConfirmOverwrite;
  TAbNeedPasswordEvent OnNeedPassword;

  virtual void DoConfirmOverwrite(std::string& Name, bool& Confirm);
  // A password the user gives becomes the component's Password.
  virtual void DoNeedPassword(void* Sender, AnsiString& NewPassword);

protected:
  void AttachArchive() override;
  void UnzipItemProc(TAbZipArchive* Sender, TAbZipItem* Item, const std::string& NewName);

private:
  TAbExtractRun* run_ = nullptr;  // while ExtractMatching runs
  TAbExtractOptions ExtractOptions_ = AbOption(eoCreateDirs);
  AnsiString Password_;
  uint8_t PasswordRetries_ = 3;
};

class TAbUnZipper : public TAbCustomUnZipper {
public:
  using TAbCustomUnZipper::TAbCustomUnZipper;
};

// Extracts one entry of Archive to a file named after NewName in the archive's
// base folder (with its folders under eoRestorePath; a folder entry makes its
// folder). Raises on failure, leaving no output file and any file that was there
// unchanged. Run, when given, is the extraction run the entry belongs to, which
// sets the folders' dates at its end; without one they are set at once.
void ExtractZipItem(TAbZipArchive& Archive, TAbZipItem& Item, const std::string& NewName,
                    TAbExtractRun* Run = nullptr);

// The decompression engine for Item of Archive, set up from the entry's header
// (sizes, method, implode settings) and the archive (item progress, disk
// requests, and a spanned set's disks). Archive.Stream must stand at the entry's
// data; Decoder is the entry's decoder, or none. ArchiveSize is the size of
// Archive.Stream when the caller knows it (-1: the engine asks the stream).
std::unique_ptr<TAbUnzipHelper> NewUnzipHelper(TAbZipArchive& Archive, const TAbZipItem& Item, TStream& Output,
                                               TAbZDecoder* Decoder, int64_t ArchiveSize = -1);

// The name an entry is written under, relative to the base folder: the name part
// of StoredName, or with RestorePath its folders too, without drive, share,
// leading "\", "." and ".." parts. Empty when no safe name is left (a folder
// entry, or a name of only such parts). Separators become "\".
std::string SafeEntryPath(const std::string& StoredName, bool RestorePath);
