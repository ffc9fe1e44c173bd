#include "AbUnZper.h"

#include <algorithm>
#include <cctype>
#include <optional>

#include "AbUnZPrc.h"
#include "DriveMap.h"
#include "FileSys.h"
#include "Streams.h"

// ---------------------------------------------------------------------------
// The component

TAbCustomUnZipper::TAbCustomUnZipper(void* Owner) : TAbCustomZipBrowser(Owner) {
  SetExtractOptions(AbOption(eoCreateDirs));
  SetPasswordRetries(3);
}

void TAbCustomUnZipper::SetFileName(const std::string& Value) {
  FileName_ = Value;
  CloseArchive();
  if (!Value.empty() && FileExists(Value)) {
    Archive_ = new TAbZipArchive(Value, fmOpenRead | fmShareDenyNone);
    AttachArchive();
    Archive_->Load();
  }
  DoChange();
}

void TAbCustomUnZipper::ExtractMatching(const std::string& FileMask) {
  if (!Archive_) throw EAbNoArchive();
  TAbExtractRun run;
  run_ = &run;
  try {
    Archive_->ExtractMatching(FileMask);
  } catch (...) {
    run_ = nullptr;
    run.SetFolderDates();
    throw;
  }
  run_ = nullptr;
  run.SetFolderDates();
}

void TAbCustomUnZipper::SetExtractOptions(TAbExtractOptions Value) {
  ExtractOptions_ = Value;
  if (Archive_) Archive_->ExtractOptions = Value;
}

void TAbCustomUnZipper::SetPassword(const AnsiString& Value) {
  Password_ = Value;
  if (Archive_) Archive_->Password = Value;
}

void TAbCustomUnZipper::SetPasswordRetries(uint8_t Value) {
  PasswordRetries_ = Value;
  if (Archive_) Archive_->PasswordRetries = Value;
}

void TAbCustomUnZipper::AttachArchive() {
  TAbCustomZipBrowser::AttachArchive();
  TAbZipArchive& a = *Archive_;
  a.ExtractOptions = ExtractOptions_;
  a.OnExtractEntry = [this](TAbZipArchive* Sender, TAbZipItem* Item, const std::string& NewName) {
    UnzipItemProc(Sender, Item, NewName);
  };
  a.OnConfirmOverwrite = [this](std::string& Name, bool& Confirm) { DoConfirmOverwrite(Name, Confirm); };
  a.OnNeedPassword = [this](void* Sender, AnsiString& NewPassword) { DoNeedPassword(Sender, NewPassword); };
  a.Password = Password_;
  a.PasswordRetries = PasswordRetries_;
}

void TAbCustomUnZipper::UnzipItemProc(TAbZipArchive* Sender, TAbZipItem* Item, const std::string& NewName) {
  ExtractZipItem(*Sender, *Item, NewName, run_);
}

void TAbCustomUnZipper::DoConfirmOverwrite(std::string& Name, bool& Confirm) {
  Confirm = true;
  if (OnConfirmOverwrite) OnConfirmOverwrite(Name, Confirm);
}

void TAbCustomUnZipper::DoNeedPassword(void*, AnsiString& NewPassword) {
  if (!OnNeedPassword) return;
  OnNeedPassword(this, NewPassword);
  SetPassword(NewPassword);
}

// ---------------------------------------------------------------------------
// Names

std::string SafeEntryPath(const std::string& StoredName, bool RestorePath) {
  std::string name = StoredName;
  for (char& c : name)
    if (c == '/') c = '\\';
  if (!RestorePath) {
    const size_t cut = name.find_last_of("\\:");
    name = cut == std::string::npos ? name : name.substr(cut + 1);
    return name == "." || name == ".." ? std::string() : name;
  }
  // Drop a drive ("C:") or a network share ("\\server\share"), then rebuild the
  // path from its parts, leaving out empty, "." and ".." parts; a part with a
  // colon left in it could name a drive or a stream, so the name is refused.
  if (name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0]))) {
    name.erase(0, 2);
  } else if (name.rfind("\\\\", 0) == 0) {
    size_t p = name.find('\\', 2);
    p = p == std::string::npos ? name.size() : name.find('\\', p + 1);
    name.erase(0, p == std::string::npos ? name.size() : p);
  }
  std::string out;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find('\\', start);
    if (end == std::string::npos) end = name.size();
    const std::string part = name.substr(start, end - start);
    if (part.find(':') != std::string::npos) return std::string();
    if (!part.empty() && part != "." && part != "..") {
      if (!out.empty()) out += '\\';
      out += part;
    }
    start = end + 1;
  }
  // A folder entry keeps its trailing separator: it names a folder, not a file.
  if (!out.empty() && !name.empty() && name.back() == '\\') out += '\\';
  return out;
}

namespace {

// Where the last "\\" or ":" of a Windows-form name is (npos: none), found by one
// pass from the end instead of a search of the pair for every character.
size_t LastSeparator(std::string_view Name) {
  for (size_t i = Name.size(); i > 0; --i)
    if (Name[i - 1] == '\\' || Name[i - 1] == ':') return i - 1;
  return std::string_view::npos;
}

std::string FolderOf(const std::string& Path) {
  const size_t cut = LastSeparator(Path);
  if (cut == std::string::npos) return {};
  std::string dir = Path.substr(0, cut + 1);
  if (dir.size() > 1 && dir.back() == '\\' && dir[dir.size() - 2] != ':') dir.pop_back();
  return dir;
}

}  // namespace

void TAbExtractRun::SetFolderDates() {
  for (const auto& [folder, date] : FolderDates) FileSetDate(folder, date);
  FolderDates.clear();
}

namespace {

// The base folder of the archive's run, with its host path and real host path
// (which every output must lie in), found once while it has a real path.
void FindBase(const TAbZipArchive& Archive, TAbExtractRun& Run) {
  const std::string& dir = Archive.BaseDirectory;
  if (!Run.BaseReal.empty() && !dir.empty() && Run.Base.size() == dir.size() + 1 && Run.Base.back() == '\\' &&
      Run.Base.compare(0, dir.size(), dir) == 0)
    return;  // the folder of the run's last entry
  std::string base = dir.empty() ? winhost::GetCurrentDir() : dir + "\\";
  if (!Run.BaseReal.empty() && Run.Base == base) return;
  Run.Base = std::move(base);
  Run.BaseHost = winhost::ToHostPath(Run.Base).string();
  Run.BaseReal = RealFolder(Run.BaseHost).string();
}

const std::string& BaseReal(const TAbZipArchive& Archive, TAbExtractRun& Run) {
  FindBase(Archive, Run);
  return Run.BaseReal;
}

// Makes sure the folder Dir of an output name exists: made when missing with
// eoCreateDirs, refused without it, and refused as Out's create error when a
// link leads it out of the base folder. The run then knows Dir's host path.
void EnsureFolder(const TAbZipArchive& Archive, TAbExtractRun& Run, const std::string& Dir, const std::string& Out) {
  if (Dir.empty() || Dir == Run.HostFolderOf) return;
  if (const auto known = Run.Walked.find(Dir); known != Run.Walked.end()) {
    Run.HostFolderOf = Dir;
    Run.HostFolder = known->second;
    return;
  }
  const bool create = (Archive.ExtractOptions & AbOption(eoCreateDirs)) != 0;
  FindBase(Archive, Run);
  const std::filesystem::path base = Run.BaseHost;
  // A folder in one the run has walked is looked up in that one's host folder.
  std::string dir;
  const std::string parent = FolderOf(Dir);
  if (const auto up = parent == Dir ? Run.Walked.end() : Run.Walked.find(parent); up != Run.Walked.end()) {
    bool found = false;
    dir = winhost::ToHostPathIn(up->second, std::string_view(Dir).substr(LastSeparator(Dir) + 1), found);
  } else {
    dir = winhost::ToHostPath(Dir).string();
  }
  if (base.empty() || dir.empty()) {
    // Names on no mapped drive: no folder can be there nor be made.
    if (!create) throw EAbNoSuchDirectory();
    CreateDirTree(Dir);
    return;
  }
  switch (EnsureFolderWithin(base, dir, create, &Run.Trail)) {
    case TFolderWalk::Present:
      Run.HostFolderOf = Dir;
      Run.HostFolder = dir;
      Run.Walked.emplace(Dir, std::move(dir));
      return;
    case TFolderWalk::Missing: throw EAbNoSuchDirectory();
    case TFolderWalk::Outside: throw EFCreateError::ForFile(Out);
  }
}

// Whether two Windows-form names name one file: the same full name, case ignored.
bool SameFile(const std::string& A, const std::string& B) {
  const std::string a = winhost::ExpandFileName(A), b = winhost::ExpandFileName(B);
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

void ExtractEntry(TAbZipArchive& Archive, TAbZipItem& Item, const std::string& NewName, TAbExtractRun& Run);

// Moves Stream from an entry's local header to its data. Only the header's
// signature and the lengths of its name and extra field are of use here: the
// entry's settings come from the central directory.
void SkipLocalHeader(TStream& Stream) {
  uint8_t h[30];
  Stream.ReadBuffer(h, sizeof h);
  auto u16 = [&](int at) { return uint32_t(h[at]) | uint32_t(h[at + 1]) << 8; };
  if ((u16(0) | u16(2) << 16) != Ab_ZipLocalFileHeaderSignature) throw EAbZipInvalid();
  Stream.Seek(int64_t(u16(26)) + u16(28), soCurrent);
}

}  // namespace

// ---------------------------------------------------------------------------
// One entry

std::unique_ptr<TAbUnzipHelper> NewUnzipHelper(TAbZipArchive& Archive, const TAbZipItem& Item, TStream& Output,
                                               TAbZDecoder* Decoder, int64_t ArchiveSize) {
  TAbUnzipEntry entry{.CompressedSize = Item.GetCompressedSize(),
                      .UncompressedSize = Item.GetUncompressedSize(),
                      .Method = Item.Method(),
                      .DictionaryCode = Item.ImplodeDictionary(),
                      .TreeCount = Item.ImplodeTrees(),
                      .OnProgress = Archive.ItemProgressRelay,
                      .OnRequestNthDisk = Archive.OnRequestNthDisk,
                      .InputSize = ArchiveSize};
  if (Archive.IsSpannedSet) {
    entry.Spanned = true;
    entry.ArchiveName = Archive.FileName;
    entry.CurrentDisk = Archive.ActiveDisk;
    entry.LastDisk = Archive.DirectoryFooter->DiskNumber;
    entry.OpenMode = Archive.OpenMode;
  }
  return std::make_unique<TAbUnzipHelper>(Archive.Stream, Output, Decoder, entry);
}

void ExtractZipItem(TAbZipArchive& Archive, TAbZipItem& Item, const std::string& NewName, TAbExtractRun* Run) {
  if (Run) {
    ExtractEntry(Archive, Item, NewName, *Run);
    return;
  }
  TAbExtractRun single;
  try {
    ExtractEntry(Archive, Item, NewName, single);
  } catch (...) {
    single.SetFolderDates();
    throw;
  }
  single.SetFolderDates();
}

namespace {

void ExtractEntry(TAbZipArchive& Archive, TAbZipItem& Item, const std::string& NewName, TAbExtractRun& Run) {
  if ((Item.VersionNeeded() & 0xFF) > 20) throw EAbZipVersion();

  if (Archive.IsSpannedSet && (Item.FirstDisk() != Archive.ActiveDisk || !Archive.Stream))
    Archive.SwitchToDisk(Item.FirstDisk());
  if (!Archive.Stream) throw EAbZipBadSpanStream();

  Archive.Stream->Seek(Item.LocalHeaderOffset(), soBeginning);
  SkipLocalHeader(*Archive.Stream);

  const bool restorePath = (Archive.ExtractOptions & AbOption(eoRestorePath)) != 0;
  const std::string relative = SafeEntryPath(NewName, restorePath);
  std::string out;
  out.reserve(Archive.BaseDirectory.size() + 1 + relative.size());
  if (!Archive.BaseDirectory.empty()) (out += Archive.BaseDirectory) += '\\';

  // A folder entry: its folder (with the folders option), with the entry's date.
  const bool folderEntry = !NewName.empty() && (NewName.back() == '/' || NewName.back() == '\\');
  if (folderEntry) {
    if (restorePath && !relative.empty()) {
      const std::string folder = FolderOf(out + relative);
      try {
        EnsureFolder(Archive, Run, folder, out + relative);
      } catch (...) {
        Run.ForgetFolders();
        throw;
      }
      Run.FolderDates.emplace_back(folder, int32_t(uint32_t(Item.DosDate) << 16 | Item.DosTime));
    }
    return;
  }
  if (relative.empty()) throw EFCreateError::ForFile(out + NewName);  // nothing safe is left of the name
  out += relative;
  const std::string folder = FolderOf(out);
  try {
    EnsureFolder(Archive, Run, folder, out);
  } catch (...) {
    Run.ForgetFolders();
    throw;
  }

  // The entry is written as a new version of its target, which takes the
  // target's name only once the file is complete and checked. In the folder
  // the run has just walked, the name is looked up in its host folder.
  std::optional<TFileReplacement> target;
  if (!folder.empty() && folder == Run.HostFolderOf && !Run.HostFolder.empty()) {
    bool found = false;
    std::string host = winhost::ToHostPathIn(Run.HostFolder, std::string_view(out).substr(LastSeparator(out) + 1), found);
    target.emplace(std::move(host), found, out);
  } else {
    target.emplace(out);
  }
  bool targetExists = target->TargetExists();
  bool ownName = true;  // the name is the one made from the stored name
  if (targetExists && Archive.OnConfirmOverwrite) {
    bool confirm = true;
    const std::string asked = out;
    Archive.OnConfirmOverwrite(out, confirm);
    if (!confirm) return;
    if (out != asked) {
      target.emplace(out);
      targetExists = target->TargetExists();
      ownName = false;
    }
  }
  // Writing over the archive being read would destroy it while it is read.
  if (targetExists && SameFile(out, Archive.FileName)) throw EFCreateError::ForFile(out);
  // A name made from a stored name stays inside the base folder; one the
  // overwrite hook gave is the caller's to choose.
  if (ownName) {
    const std::string& base = BaseReal(Archive, Run);
    if (base.empty()) throw EFCreateError::ForFile(out);
    target->ConfineTo(base);
  }
  target->ShareFolder(Run.Folder);

  TFileStream* file = &target->Create();
  try {
    if (Item.Encrypted()) {
      delete Item.Decoder;
      Item.Decoder = nullptr;
      Item.Decoder = new TAbZDecoder(Archive.Password, 1, Item.Crc(), Archive.Stream, Item.BitFlags(),
                                     Item.DirectoryHeader->LastModFileTime);
    }
    if (Item.Decoder) {
      Item.Decoder->OnNeedPassword = Archive.OnNeedPassword;
      Item.Decoder->Password = Archive.Password;
      Item.Decoder->PasswordRetries = Archive.PasswordRetries;
    }
    // The archive on one disk keeps its size for the run.
    int64_t archiveSize = -1;
    if (!Archive.IsSpannedSet) {
      if (Run.SizedStream != Archive.Stream) {
        Run.StreamSize = Archive.Stream->Size();
        Run.SizedStream = Archive.Stream;
      }
      archiveSize = Run.StreamSize;
    }
    std::unique_ptr<TAbUnzipHelper> helper =
        NewUnzipHelper(Archive, Item, *file, Item.Encrypted() ? Item.Decoder : nullptr, archiveSize);
    try {
      const uint32_t crc = helper->Execute();
      if (crc != Item.Crc()) throw EAbZipBadCRC();
      Run.Dates.Set(*file, int32_t(uint32_t(Item.DosDate) << 16 | Item.DosTime));
    } catch (...) {
      if (Archive.IsSpannedSet) Archive.ActiveDisk = helper->CurrentDisk;
      throw;
    }
    if (Archive.IsSpannedSet) Archive.ActiveDisk = helper->CurrentDisk;
    // The complete, checked file takes the target's name in one step.
    if (!target->Commit()) throw EFCreateError::ForFile(out);
  } catch (const EAbUserAbort&) {
    Run.ForgetFolders();
    Archive.State = stInvalid;
    throw;
  } catch (...) {
    Run.ForgetFolders();
    throw;
  }
}

}  // namespace
