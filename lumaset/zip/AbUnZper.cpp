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

extern thread_local std::string tLastFolder;

void TAbCustomUnZipper::ExtractMatching(const std::string& FileMask) {
  if (!Archive_) throw EAbNoArchive();
  tLastFolder.clear();
  Archive_->ExtractMatching(FileMask);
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
  ExtractZipItem(*Sender, *Item, NewName);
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

std::string FolderOf(const std::string& Path) {
  const size_t cut = Path.find_last_of("\\:");
  if (cut == std::string::npos) return {};
  std::string dir = Path.substr(0, cut + 1);
  if (dir.size() > 1 && dir.back() == '\\' && dir[dir.size() - 2] != ':') dir.pop_back();
  return dir;
}

}  // namespace

// The folder the last entry went to, known to exist: entries of one folder follow
// each other, and each test of a name is a walk of the drive map. Forgotten at
// the start of every extraction run and on every failure.
thread_local std::string tLastFolder;

namespace {

void EnsureFolder(const TAbZipArchive& Archive, const std::string& Dir) {
  if (Dir.empty() || Dir == tLastFolder) return;
  if (!DirExists(Dir)) {
    if (Archive.ExtractOptions & AbOption(eoCreateDirs))
      CreateDirTree(Dir);
    else
      throw EAbNoSuchDirectory();
  }
}

// Whether two Windows-form names name one file: the same full name, case ignored.
bool SameFile(const std::string& A, const std::string& B) {
  const std::string a = winhost::ExpandFileName(A), b = winhost::ExpandFileName(B);
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

// ---------------------------------------------------------------------------
// One entry

void ExtractZipItem(TAbZipArchive& Archive, TAbZipItem& Item, const std::string& NewName) {
  if ((Item.VersionNeeded() & 0xFF) > 20) throw EAbZipVersion();

  if (Archive.IsSpannedSet && (Item.FirstDisk() != Archive.ActiveDisk || !Archive.Stream))
    Archive.SwitchToDisk(Item.FirstDisk());
  if (!Archive.Stream) throw EAbZipBadSpanStream();

  Archive.Stream->Seek(Item.LocalHeaderOffset(), soBeginning);
  {
    TAbZipLocalFileHeader local;
    local.LoadFromStream(*Archive.Stream);
  }

  const bool restorePath = (Archive.ExtractOptions & AbOption(eoRestorePath)) != 0;
  const std::string relative = SafeEntryPath(NewName, restorePath);
  std::string out = Archive.BaseDirectory.empty() ? std::string() : Archive.BaseDirectory + "\\";

  // A folder entry: its folder (with the folders option) and nothing else.
  const bool folderEntry = !NewName.empty() && (NewName.back() == '/' || NewName.back() == '\\');
  if (folderEntry) {
    if (restorePath && !relative.empty()) EnsureFolder(Archive, FolderOf(out + relative));
    return;
  }
  if (relative.empty()) throw EFCreateError::ForFile(out + NewName);  // nothing safe is left of the name
  out += relative;
  EnsureFolder(Archive, FolderOf(out));

  // The entry is written beside its target under a temporary name, which takes the
  // target's name only once the file is complete and checked.
  std::optional<TFileReplacement> target(std::in_place, out);
  bool targetExists = target->TargetExists();
  if (targetExists && Archive.OnConfirmOverwrite) {
    bool confirm = true;
    const std::string asked = out;
    Archive.OnConfirmOverwrite(out, confirm);
    if (!confirm) return;
    if (out != asked) {
      target.emplace(out);
      targetExists = target->TargetExists();
    }
  }
  // Writing over the archive being read would destroy it while it is read.
  if (targetExists && SameFile(out, Archive.FileName)) throw EFCreateError::ForFile(out);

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
    TAbUnzipHelper helper(Archive.Stream, *file, Item.Encrypted() ? Item.Decoder : nullptr);
    helper.DictionaryCode = Item.ImplodeDictionary();
    helper.CompressedSize = Item.GetCompressedSize();
    helper.UncompressedSize = Item.GetUncompressedSize();
    helper.Method = Item.Method();
    helper.TreeCount = Item.ImplodeTrees();
    helper.OnProgress = Archive.ItemProgressRelay;
    helper.OnRequestNthDisk = Archive.OnRequestNthDisk;
    if (Archive.IsSpannedSet) {
      helper.ArchiveName = Archive.FileName;
      helper.CurrentDisk = Archive.ActiveDisk;
      helper.OpenMode = Archive.OpenMode;
      helper.Spanned = true;
      helper.LastDisk = Archive.DirectoryFooter->DiskNumber;
    }
    try {
      const uint32_t crc = helper.Execute();
      if (crc != Item.Crc()) throw EAbZipBadCRC();
      FileSetDate(*file, int32_t(uint32_t(Item.DosDate) << 16 | Item.DosTime));
    } catch (...) {
      if (Archive.IsSpannedSet) Archive.ActiveDisk = helper.CurrentDisk;
      throw;
    }
    if (Archive.IsSpannedSet) Archive.ActiveDisk = helper.CurrentDisk;
    // The complete, checked file takes the target's name in one step.
    if (!target->Commit()) throw EFCreateError::ForFile(out);
    tLastFolder = FolderOf(out);
  } catch (const EAbUserAbort&) {
    tLastFolder.clear();
    Archive.State = stInvalid;
    throw;
  } catch (...) {
    tLastFolder.clear();
    throw;
  }
}
