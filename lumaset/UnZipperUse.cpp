#include "UnZipperUse.h"

#include "AbArcTyp.h"
#include "AbUnZper.h"
#include "DriveMap.h"
#include "FileSys.h"

namespace lumaset {
namespace {

// Why an entry failed, from what the item-failure event reports.
AnsiString FailureReason(TAbErrorClass ErrorClass, int32_t ErrorCode) {
  switch (ErrorClass) {
    case ecArchive:
      return ArchiveStrings->GetString(ErrorCode);
    case ecInOut:
      return Format("I/O error %d", {int64_t{ErrorCode}});
    case ecFiler:
      return "the archive or the output file could not be read or written";
    case ecFileCreate:
      return "the output file could not be created";
    case ecFileOpen:
      return "the archive could not be opened again";
    case ecOther:
      break;
  }
  return "unexpected error";
}

}  // namespace

TAbUnZipper* CreateUnZipper(void* Owner, const AnsiString& Password, TEntryReport* Report) {
  auto* z = new TAbUnZipper(Owner);
  z->SetPassword(Password);
  z->OnConfirmProcessItem = [Report](void*, TAbArchiveItem* Item, TAbProcessType, bool&) {
    Report->Started.push_back(Item->GetStoredName());
  };
  z->OnProcessItemFailure = [Report](void*, TAbArchiveItem* Item, TAbProcessType, TAbErrorClass ErrorClass,
                                     int32_t ErrorCode) {
    Report->Failures.push_back(Item->GetStoredName() + ": " + FailureReason(ErrorClass, ErrorCode));
  };
  z->Loaded();
  return z;
}

void FreeUnZipper(TAbUnZipper* UnZipper) { delete UnZipper; }

void SetArchive(TAbUnZipper* UnZipper, const AnsiString& ArchivePath) { UnZipper->SetFileName(ArchivePath); }

void SetBaseDirectory(TAbUnZipper* UnZipper, const AnsiString& Folder) { UnZipper->SetBaseDirectory(Folder); }

void ExtractAll(TAbUnZipper* UnZipper) { UnZipper->ExtractMatching("*.*"); }

AnsiString ArchiveFileName(const TAbUnZipper* UnZipper) { return UnZipper->FileName(); }

TStagedExtraction::TStagedExtraction(TAbUnZipper* UnZipper) {
  if (!UnZipper->Archive()) {
    ExtractAll(UnZipper);  // raises that there is no archive
    return;
  }
  const std::string base = UnZipper->BaseDirectory();
  stage_ = std::make_unique<TStagingFolder>(base.empty() ? winhost::GetCurrentDir() : base + "\\");
  UnZipper->SetBaseDirectory(stage_->Name());
  try {
    ExtractAll(UnZipper);
  } catch (...) {
    UnZipper->SetBaseDirectory(base);
    throw;
  }
  UnZipper->SetBaseDirectory(base);
}

TStagedExtraction::~TStagedExtraction() = default;

bool TStagedExtraction::MoveIntoPlace(AnsiString& InTheWay) {
  if (!stage_) return true;
  std::string obstacle;
  const bool moved = stage_->MoveIntoPlace(obstacle);
  InTheWay = obstacle;
  return moved;
}

}  // namespace lumaset
