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

void SetArchive(TAbUnZipper* UnZipper, const AnsiString& ArchivePath) {
  // Attaching tests the folder the component holds, which is still the one of
  // the install before: it is dropped first, with the archive that was open.
  UnZipper->SetFileName("");
  UnZipper->SetBaseDirectory("");
  UnZipper->SetFileName(ArchivePath);
}

void SetBaseDirectory(TAbUnZipper* UnZipper, const AnsiString& Folder) { UnZipper->SetBaseDirectory(Folder); }

void ExtractAll(TAbUnZipper* UnZipper) { UnZipper->ExtractMatching("*.*"); }

AnsiString ArchiveFileName(const TAbUnZipper* UnZipper) { return UnZipper->FileName(); }

TStagedExtraction::TStagedExtraction(TAbUnZipper* UnZipper) : unZipper_(UnZipper) {
  if (!UnZipper->Archive()) return;  // Extract raises that there is no archive
  const std::string base = UnZipper->BaseDirectory();
  const std::string folder = base.empty() ? winhost::GetCurrentDir() : base;
  try {
    stage_ = std::make_unique<TStagingFolder>(base.empty() ? folder : folder + "\\");
  } catch (const EInOutError& e) {
    throw EInOutError(Format("the folder %s takes no new file (%s)", {folder, e.Message()}), e.ErrorCode);
  }
  // Nothing that moves into place replaces the archive being read.
  stage_->Spare(UnZipper->FileName());
}

void TStagedExtraction::Extract() {
  if (!stage_) {
    ExtractAll(unZipper_);  // raises that there is no archive
    return;
  }
  const std::string base = unZipper_->BaseDirectory();
  unZipper_->SetBaseDirectory(stage_->Name());
  try {
    ExtractAll(unZipper_);
  } catch (...) {
    unZipper_->SetBaseDirectory(base);
    throw;
  }
  unZipper_->SetBaseDirectory(base);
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
