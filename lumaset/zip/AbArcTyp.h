// The archive model: entries, their list with a name hash, and the abstract archive
// that owns the archive file's stream and its entries. It knows nothing of ZIP.
//
// Events are std::function hooks that may be unset; every one is raised through a
// Do... operation that first sets the default answer (Abort := false, Confirm :=
// true), so an unset hook never stops or refuses anything.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "AbExcept.h"
#include "AbSrMgr.h"
#include "AbUtils.h"
#include "Streams.h"

// What the next save does with an item (the item's Action, one byte).
enum TAbItemAction : uint8_t {
  iaFailed = 0,      // failed in an earlier pass: not written, kept in Items
  iaUnchanged = 1,   // a new item, or an entry as read: its data copied
  iaAdded = 2,       // new data, from OnInsertEntry
  iaDeleted = 3,     // marked deleted: left out, and dropped from Items
  iaRenewed = 4,     // its data taken anew, from OnInsertEntry
  iaRenamed = 5,     // a new stored name, its data copied
};

class TAbArchiveItem;

enum TAbExtractOption : uint8_t { eoCreateDirs = 0, eoRestorePath = 1 };
// A set of TAbExtractOption: bit 0 eoCreateDirs, bit 1 eoRestorePath.
using TAbExtractOptions = uint8_t;
constexpr TAbExtractOptions AbOption(TAbExtractOption o) { return static_cast<TAbExtractOptions>(1u << o); }

enum TAbProcessType : uint8_t { ptAdd = 0, ptDelete = 1, ptExtraction = 2, ptFreshen = 3, ptRename = 4, ptReplace = 5 };
enum TAbArchiveState : uint8_t { stInvalid = 0, stIdle = 1, stBusy = 2 };

using TAbArchiveEvent = std::function<void(void* Sender)>;
using TAbArchiveProgressEvent = std::function<void(void* Sender, uint8_t Progress, bool& Abort)>;
using TAbArchiveItemProgressEvent =
    std::function<void(void* Sender, TAbArchiveItem* Item, uint8_t Progress, bool& Abort)>;
using TAbArchiveItemConfirmEvent =
    std::function<void(void* Sender, TAbArchiveItem* Item, TAbProcessType ProcessType, bool& Confirm)>;
using TAbArchiveItemFailureEvent = std::function<void(void* Sender, TAbArchiveItem* Item, TAbProcessType ProcessType,
                                                      TAbErrorClass ErrorClass, int32_t ErrorCode)>;
using TAbConfirmOverwriteEvent = std::function<void(std::string& Name, bool& Confirm)>;
using TAbNeedPasswordEvent = std::function<void(void* Sender, AnsiString& NewPassword)>;
using TAbRequestDiskEvent = std::function<void(void* Sender, bool& Abort)>;
using TAbRequestNthDiskEvent = std::function<void(void* Sender, uint8_t DiskNumber, bool& Abort)>;
using TAbConfirmSaveEvent = std::function<void(void* Sender, bool& Confirm)>;
using TAbProgressRelay = std::function<void(uint8_t Progress, bool& Abort)>;

// The root of the archive components.
class TAbBaseComponent {
public:
  virtual ~TAbBaseComponent() = default;
};

// The platform's list error: an index outside 0 to Count - 1.
class EListError : public Exception {
public:
  using Exception::Exception;
  const char* ClassName() const noexcept override { return "EListError"; }
};

class TAbArchiveItem {
public:
  TAbArchiveItem() = default;
  virtual ~TAbArchiveItem() = default;
  TAbArchiveItem(const TAbArchiveItem&) = delete;
  TAbArchiveItem& operator=(const TAbArchiveItem&) = delete;

  virtual uint32_t GetCompressedSize() const { return CompressedSize_; }
  virtual std::string GetStoredName() const { return StoredName_; }
  virtual uint32_t GetUncompressedSize() const { return UncompressedSize_; }
  virtual void SetCompressedSize(uint32_t Value) { CompressedSize_ = Value; }
  virtual void SetStoredName(const std::string& Value) { StoredName_ = Value; }
  virtual void SetUncompressedSize(uint32_t Value) { UncompressedSize_ = Value; }

  TAbArchiveItem* HashNext = nullptr;
  TAbItemAction Action = iaUnchanged;
  std::string DiskFileName;
  uint16_t DosTime = 0;
  uint16_t DosDate = 0;

protected:
  uint32_t CompressedSize_ = 0;
  std::string StoredName_;
  uint32_t UncompressedSize_ = 0;
};

// Makes the entries of a directory that a list holds by reference only (see
// TAbArchiveList::Refer). Ref and End are what the list was given for the entry.
class TAbItemSource {
public:
  virtual ~TAbItemSource() = default;
  // A new entry for the record that runs from Ref up to End; raises when the bytes
  // there are no such record (the file changed since it was read).
  virtual TAbArchiveItem* LoadItem(uint32_t Ref, uint32_t End) = 0;
  // A digest of everything in Item that a writer would take from it, so that an
  // entry changed while it was on loan is known.
  virtual uint64_t Digest(const TAbArchiveItem& Item) = 0;
  // The stored name of the record from Ref up to End, without making an entry.
  virtual std::string StoredName(uint32_t Ref, uint32_t End) = 0;
};

// The entries in directory order, with 1021 hash buckets by name.
//
// A directory read from a file can be held by reference: a few bytes an entry
// (Refer), the entries made from the file when they are asked for. Items(Index)
// makes an entry for good: the same object every time, until it is deleted or the
// list cleared. Peek(Index) lends one: the entry Items gives when that has made
// it; otherwise one of the last PeekCount peeked, which stays valid while fewer
// than PeekCount other entries are peeked after it, and is kept for good when it
// was changed meanwhile. Walking a large directory with Peek takes the same memory
// whatever its size. Delete, and MakeAll, turn a list held by reference into a
// plain one; the buckets hold the entries that Add put in and, once it is plain,
// every entry.
class TAbArchiveList {
public:
  static constexpr int BucketCount = 1021;
  static constexpr int PeekCount = 64;
  TAbArchiveList() { Buckets.fill(nullptr); }
  // Frees the entries that it lends (Peek); those that Items made are the owner's.
  ~TAbArchiveList();
  TAbArchiveList(const TAbArchiveList&) = delete;
  TAbArchiveList& operator=(const TAbArchiveList&) = delete;

  int32_t Add(TAbArchiveItem* Item);
  void Clear();
  void Delete(int32_t Index);  // frees the item
  TAbArchiveItem* Items(int32_t Index) const;
  TAbArchiveItem* Peek(int32_t Index) const;
  int32_t Count() const { return static_cast<int32_t>(refs_.size() + list_.size()); }
  static int NameHash(const std::string& Name);

  // An empty list takes a directory of Refs.size() entries by reference: entry i
  // is Source's record from Refs[i] up to Refs[i + 1], the last one up to End.
  void Refer(TAbItemSource* Source, std::vector<uint32_t> Refs, uint32_t End);
  // One more entry by reference, the record of Source from Ref up to End, after
  // those the list holds (the list holds nothing else): a directory read in is
  // counted entry by entry. Spare tells how many more are coming.
  void AddReference(TAbItemSource* Source, uint32_t Ref, uint32_t End, size_t Spare = 0);
  // Gives back what AddReference kept spare.
  void Trim() { refs_.shrink_to_fit(); }
  bool HoldsReferences() const { return !refs_.empty(); }
  // Makes every entry held by reference for good: the list becomes a plain one.
  void MakeAll();
  // The stored name of entry Index, from its entry where the list has one, else
  // from its record, without making an entry.
  std::string NameOf(int32_t Index) const;
  // The entry that the list has for Index: made for good, lent, or a plain one;
  // none when it holds only the reference.
  TAbArchiveItem* Held(int32_t Index) const;
  // Where the record of entry Index held by reference runs: from first up to second.
  std::pair<uint32_t, uint32_t> Reference(int32_t Index) const;
  // Every lent entry is kept for good, so that none is lost or freed while the
  // directory is written anew.
  void KeepLent();
  // A list held by reference, with nothing after those entries, takes the same
  // entries at new records (Refer): those made for good stay.
  void Rebase(std::vector<uint32_t> Refs, uint32_t End);
  // Whether every entry is held by reference, none added after them.
  bool OnlyReferences() const { return !refs_.empty() && list_.empty(); }
  // The entries made for good of those held by reference.
  template <class F>
  void ForEachMade(F&& f) const {
    for (const auto& [index, item] : made_) f(index, item);
  }
  // Frees every entry, made for good or lent, and clears the list.
  void FreeAll();

  std::array<TAbArchiveItem*, BucketCount> Buckets;

private:
  struct Lent {
    int32_t index;
    TAbArchiveItem* item;
    uint64_t digest;
  };
  void check(int32_t Index) const;
  // A plain entry, or one made for good; none otherwise.
  TAbArchiveItem* kept(int32_t Index) const;
  TAbArchiveItem* load(int32_t Index) const;
  // Takes entry Index out of the lent ones; none when it is not there.
  TAbArchiveItem* takeLent(int32_t Index) const;
  void freeLent() const;

  // The entries after those held by reference (all of them when none is).
  std::vector<TAbArchiveItem*> list_;
  TAbItemSource* source_ = nullptr;
  std::vector<uint32_t> refs_;
  uint32_t end_ = 0;
  // Of the entries held by reference, those made for good, and those lent (the
  // most recently peeked last).
  mutable std::unordered_map<int32_t, TAbArchiveItem*> made_;
  mutable std::vector<Lent> lent_;
};

bool NameMatches(const TAbArchiveItem& Item, const std::string& Mask);

class TAbArchive {
public:
  // Opens the archive file's stream (EFOpenError / EFCreateError on failure).
  TAbArchive(const std::string& FileName, uint16_t Mode);
  virtual ~TAbArchive();
  TAbArchive(const TAbArchive&) = delete;
  TAbArchive& operator=(const TAbArchive&) = delete;

  void Load();
  void ExtractMatching(const std::string& Mask);
  void ExtractEntry(int32_t Index, const std::string& NewName = {});
  void SetBaseDirectory(const std::string& Value);
  int32_t Count() const { return Items ? Items->Count() : 0; }
  void CheckArchiveValid();
  void Lock();
  void Unlock();
  void Save();
  void SaveIfItemChanged(TAbArchiveItem* Item);

  virtual TAbArchiveItem* NewItem(const std::string& FileName) = 0;
  virtual void DoProcessItemFailure(TAbArchiveItem* Item, TAbProcessType ProcessType, TAbErrorClass ErrorClass,
                                    int32_t ErrorCode);
  virtual void DoArchiveProgress(uint8_t Progress, bool& Abort);
  virtual void DoArchiveItemProgress(TAbArchiveItem* Item, uint8_t Progress, bool& Abort);
  virtual void DoConfirmProcessItem(TAbArchiveItem* Item, TAbProcessType ProcessType, bool& Confirm);
  virtual void DoConfirmSave(bool& Confirm);
  virtual void DoLoad();
  virtual void RelayItemProgress(uint8_t Progress, bool& Abort);
  virtual void DoSave();
  virtual void ExtractEntryTo(int32_t Index, const std::string& NewName) = 0;
  virtual std::string NormalizeName(const std::string& FileName);
  virtual void LoadDirectory() = 0;
  virtual void WriteArchive() = 0;
  virtual void RenameItem(TAbArchiveItem* Item, const std::string& FileName);

  std::string FileName;
  bool SaveOnChange = false;
  std::string BaseDirectory;
  TAbArchiveItem* CurrentItem = nullptr;
  bool StoreShortNames = false;
  TAbExtractOptions ExtractOptions = 0;
  bool Modified = false;
  TAbArchiveList* Items = nullptr;
  uint16_t OpenMode = 0;
  TAbArchiveItemFailureEvent OnProcessItemFailure;
  TAbArchiveProgressEvent OnArchiveProgress;
  TAbArchiveItemProgressEvent OnArchiveItemProgress;
  TAbArchiveItemConfirmEvent OnConfirmProcessItem;
  TAbConfirmOverwriteEvent OnConfirmOverwrite;
  TAbConfirmSaveEvent OnConfirmSave;
  TAbArchiveEvent OnLoad;
  TAbProgressRelay ItemProgressRelay;
  TAbArchiveEvent OnSave;
  TAbPadLock* PadLock = nullptr;
  TAbArchiveState State = stInvalid;
  // Writer side: 1 drop the drive or share, 2 keep only the file name, 4 remove "..\".
  uint8_t StoreOptions = 0;
  // The archive's current input stream, owned; none between two disks of a set.
  TStream* Stream = nullptr;

private:
  void freeItems();
  // ExtractEntry. An entry marked deleted is reported (ptExtraction, ecArchive,
  // AbFileNotFound) and not saved; a save before another changed entry leaves
  // Index at where that entry now stands.
  void extractEntry(int32_t& Index, const std::string& NewName);
  // Where Item, found at Index before a save, stands after it.
  int32_t indexAfterSave(const TAbArchiveItem* Item, int32_t Index) const;
};

// The archive message table ("AB_STRINGS_ENGLISH"); exists for the whole run.
extern TAbStringResource* ArchiveStrings;

// Creates ArchiveStrings (after SrMgrStrings) before any unit that includes this
// header initialises; frees it, and sets it back to none, after the last finalises.
struct AbArcTypUnit {
  AbArcTypUnit();
  ~AbArcTypUnit();
};
static AbArcTypUnit abArcTypUnit;
