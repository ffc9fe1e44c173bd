// The ZIP records, the ZIP entry TAbZipItem and the ZIP archive TAbZipArchive, which
// finds the end record, reads the central directory and recognises self-extracting
// files and spanned or split sets.
//
// Integers in the file are little-endian; names, extra fields and comments are raw
// bytes. No Zip64: archives below 4 GiB, at most 65,535 entries.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "AbArcTyp.h"
#include "AbZipCry.h"

namespace winhost {
class TNewVersionFile;
}

constexpr uint32_t Ab_ZipLocalFileHeaderSignature = 0x04034B50;
constexpr uint32_t Ab_ZipCentralDirectoryFileHeaderSignature = 0x02014B50;
constexpr uint32_t Ab_ZipEndCentralDirectorySignature = 0x06054B50;
constexpr uint32_t Ab_ZipSpannedSetSignature = 0x08074B50;
constexpr uint32_t Ab_ZipPossiblySpannedSignature = 0x30304B50;
constexpr uint16_t Ab_WindowsExeSignature = 0x5A4D;
constexpr uint16_t Ab_GeneralZipSignature = 0x4B50;

// Shows message Id of ArchiveStrings (formatted with DiskNumber when it is one) under
// message 11, with the 255- and 80-byte cuts of the prompts: the box of a disk
// prompt whose hook is unset, with no owner, task-modal, one OK button, asked
// through the platform's message box (HostMessageBox.h).
void AbShowDiskPrompt(int32_t Id, int DiskNumber = -1);
// The number a disk prompt shows for disk DiskNumber, counted from 1 and passed on
// as a byte (disk 256 arrives as 0): Whole, the disk's own number, when that is
// the disk asked for.
inline int AbDiskNumberShown(uint8_t DiskNumber, uint32_t Whole) {
  return (Whole & 0xFF) == DiskNumber ? static_cast<int>(Whole) : DiskNumber;
}

// Reads little-endian fields through a 4096-byte read-ahead buffer; Release puts the
// stream back on the first byte not consumed. A fetch that gets no byte raises
// EReadError "Stream read error".
class TAbRecordReader {
public:
  explicit TAbRecordReader(TStream& Stream);
  // Reads the Size bytes at Data, with positions counted from Data; reading past
  // them raises EReadError.
  TAbRecordReader(const uint8_t* Data, size_t Size);
  ~TAbRecordReader();
  TAbRecordReader(const TAbRecordReader&) = delete;
  TAbRecordReader& operator=(const TAbRecordReader&) = delete;
  uint8_t U8();
  uint16_t U16();
  uint32_t U32();
  void Bytes(uint8_t* Dest, size_t Count);
  int64_t Position() const { return start_ + static_cast<int64_t>(pos_); }
  void Release();

private:
  void fetch();
  TStream* stream_;
  uint8_t buf_[4096];
  const uint8_t* data_ = buf_;
  size_t pos_ = 0, count_ = 0;
  int64_t start_;
  bool released_ = false;
};

class TAbZipFileHeader {
public:
  virtual ~TAbZipFileHeader() = default;
  bool HasValidSignature() const { return Signature == ValidSignature; }
  // Writer side: zero-terminated text. The name buffer always gets its zero byte.
  void AssignName(const std::string& Text);
  void AssignExtra(const std::string& Text);
  // The name up to its first zero byte.
  std::string NameText() const;

  uint32_t ValidSignature = 0;
  uint32_t Signature = 0;
  uint16_t VersionNeededToExtract = 0;
  uint16_t GeneralPurposeBitFlag = 0;
  uint16_t CompressionMethod = 0;
  uint16_t LastModFileTime = 0;
  uint16_t LastModFileDate = 0;
  uint32_t CRC32 = 0;
  uint32_t CompressedSize = 0;
  uint32_t UncompressedSize = 0;
  uint16_t FileNameLength = 0;
  uint16_t ExtraFieldLength = 0;
  // Each holds its bytes and one zero byte after them; empty when there is none.
  std::vector<uint8_t> FileName;
  std::vector<uint8_t> ExtraField;

protected:
  void readCommon(TAbRecordReader& r);
  void writeCommon(std::vector<uint8_t>& out) const;
  void readVariable(TAbRecordReader& r, uint16_t length, std::vector<uint8_t>& into, bool always);
};

class TAbZipLocalFileHeader : public TAbZipFileHeader {
public:
  TAbZipLocalFileHeader() { ValidSignature = Ab_ZipLocalFileHeaderSignature; }
  void LoadFromStream(TStream& Stream);
  void LoadFromReader(TAbRecordReader& Reader);
  // The header's length in the file: 30 bytes, the name and the extra field.
  int64_t Length() const { return 30 + int64_t{FileNameLength} + ExtraFieldLength; }
  void SaveToStream(TStream& Stream) const;
};

class TAbZipDirectoryFileHeader : public TAbZipFileHeader {
public:
  TAbZipDirectoryFileHeader() { ValidSignature = Ab_ZipCentralDirectoryFileHeaderSignature; }
  void LoadFromStream(TStream& Stream);
  void LoadFromReader(TAbRecordReader& Reader);
  void SaveToStream(TStream& Stream) const;

  uint16_t VersionMadeBy = 0;
  uint16_t FileCommentLength = 0;
  uint16_t DiskNumberStart = 0;
  uint16_t InternalFileAttributes = 0;
  uint32_t ExternalFileAttributes = 0;
  uint32_t RelativeOffset = 0;
  std::vector<uint8_t> FileComment;
};

class TAbZipDirectoryFileFooter {
public:
  bool HasValidSignature() const { return Signature == ValidSignature; }
  void LoadFromStream(TStream& Stream);
  void SaveToStream(TStream& Stream) const;

  uint32_t ValidSignature = Ab_ZipEndCentralDirectorySignature;
  uint32_t Signature = 0;
  uint16_t DiskNumber = 0;
  uint16_t StartDiskNumber = 0;
  uint16_t EntriesOnDisk = 0;
  uint16_t TotalEntries = 0;
  uint32_t DirectorySize = 0;
  uint32_t DirectoryOffset = 0;
  uint16_t ZipfileCommentLength = 0;
  std::vector<uint8_t> ZipfileComment;
};

class TAbZipDataDescriptor {
public:
  void SaveToStream(TStream& Stream) const;
  uint32_t CRC32 = 0;
  uint32_t CompressedSize = 0;
  uint32_t UncompressedSize = 0;
};

class TAbZipItem : public TAbArchiveItem {
public:
  TAbZipItem();
  ~TAbZipItem() override;

  uint32_t GetCompressedSize() const override { return DirectoryHeader->CompressedSize; }
  std::string GetStoredName() const override;
  uint32_t GetUncompressedSize() const override { return DirectoryHeader->UncompressedSize; }
  void SetCompressedSize(uint32_t Value) override;
  void SetStoredName(const std::string& Value) override;
  void SetUncompressedSize(uint32_t Value) override;

  void LoadFromStream(TStream& Stream);
  void LoadFromReader(TAbRecordReader& Reader);

  uint16_t VersionNeeded() const { return DirectoryHeader->VersionNeededToExtract; }
  uint16_t BitFlags() const { return DirectoryHeader->GeneralPurposeBitFlag; }
  void SetBitFlags(uint16_t V) { DirectoryHeader->GeneralPurposeBitFlag = V; }
  uint8_t Method() const { return static_cast<uint8_t>(DirectoryHeader->CompressionMethod & 0xFF); }
  void SetMethod(uint8_t V) { DirectoryHeader->CompressionMethod = V & 0x7F; }
  uint32_t Crc() const { return DirectoryHeader->CRC32; }
  void SetCrc(uint32_t V) { DirectoryHeader->CRC32 = V; }
  bool Encrypted() const { return (BitFlags() & 1) != 0; }
  uint8_t ImplodeDictionary() const;
  uint8_t ImplodeTrees() const;
  uint16_t FirstDisk() const { return DirectoryHeader->DiskNumberStart; }
  void SetFirstDisk(uint16_t V) { DirectoryHeader->DiskNumberStart = V; }
  uint32_t LocalHeaderOffset() const { return DirectoryHeader->RelativeOffset; }
  void SetLocalHeaderOffset(uint32_t V) { DirectoryHeader->RelativeOffset = V; }
  std::string ExtraData() const;
  void SetExtraData(const std::string& V) { DirectoryHeader->AssignExtra(V); }
  void SetDosTime(uint16_t V);
  void SetDosDate(uint16_t V);
  void SetVersionNeeded(uint16_t V) { DirectoryHeader->VersionNeededToExtract = V; }

  // Writer side. A local header from the central header's fields, with the whole
  // extra field (zero bytes and all); the central header; the 12-byte descriptor.
  void SaveLocalHeaderToStream(TStream& Stream);
  void SaveDirectoryHeaderToStream(TStream& Stream);
  void SaveDataDescriptorToStream(TStream& Stream);

  TAbZipDirectoryFileHeader* DirectoryHeader;
  TAbZDecoder* Decoder = nullptr;

private:
  void takeFromHeader();
};

// The position, from 0, of the first whole occurrence of Pattern in Buffer, or -1.
int FindBytes(const uint8_t* Buffer, int Length, const uint8_t* Pattern, int PatternLength);
// Finds the end record's signature in the last 2044 bytes; the stream then stands on
// it. EAbZipInvalid when there is none.
int64_t LocateDirectoryFooter(TStream& Stream);

// Raised by WriteArchive when the new archive would not fit the format without
// Zip64: at most 65,535 entries, and every record below 4 GiB, since the counts
// are 16-bit and the offsets and sizes 32-bit. It is raised before the record that
// would not fit is written, so the archive file stays as it was. Its code is the
// archive table's "stream full" (18).
class EAbZipTooLarge : public EAbZipException {
public:
  EAbZipTooLarge() : EAbZipException("The archive is too large: more than 65,535 entries or 4 GiB", AbStreamFull) {}
  const char* ClassName() const noexcept override { return "EAbZipTooLarge"; }
};

// Raised by WriteArchive, before the archive file is touched, when an entry that it
// would copy from the old file is not what its central header says: its local
// header disagrees with it (code 26, AbInvalidLFH), or its bytes overlap another
// copied entry's (code 28, AbErrZipInvalid). Copying such an entry would make an
// archive worse than the one that is there.
class EAbZipUnsafeCopy : public EAbZipException {
public:
  EAbZipUnsafeCopy(const std::string& Message, int32_t Code) : EAbZipException(Message, Code) {}
  const char* ClassName() const noexcept override { return "EAbZipUnsafeCopy"; }
};

// Raised by NormalizeName, so by NewItem and RenameItem, for a name that the
// archive cannot hold as given: one with a ".." part, which would lead extraction
// out of its folder, or one longer than the 65,535
// bytes of a ZIP name. Its code is the archive table's "Invalid file - not a PKZip
// file" (28).
class EAbZipBadName : public EAbZipException {
public:
  explicit EAbZipBadName(const std::string& Message) : EAbZipException(Message, AbErrZipInvalid) {}
  const char* ClassName() const noexcept override { return "EAbZipBadName"; }
};

// Raised by WriteArchive before it writes anything, when the file that an entry
// with new data is made from (its DiskFileName) is 2 GiB or more: the scratch
// stream that takes the entry's data holds less. Its code is the archive table's
// "stream full" (18).
class EAbZipEntryTooLarge : public EAbZipException {
public:
  explicit EAbZipEntryTooLarge(const std::string& Name)
      : EAbZipException("Cannot add \"" + Name + "\": an entry of 2 GiB or more does not fit in the archive",
                        AbStreamFull) {}
  const char* ClassName() const noexcept override { return "EAbZipEntryTooLarge"; }
};

// What one archive file can hold without Zip64.
struct TAbZipLimits {
  static constexpr int32_t MaxEntries = 0xFFFF;
  // No byte of the file at or past this offset.
  static constexpr int64_t MaxLength = int64_t{1} << 32;
  int32_t Entries = MaxEntries;
  int64_t Length = MaxLength;
};

class TAbZipArchive : public TAbArchive {
public:
  TAbZipArchive(const std::string& FileName, uint16_t Mode);
  ~TAbZipArchive() override;

  // An entry for the file FileName, to be added: deflated, no data yet, not in Items.
  TAbArchiveItem* NewItem(const std::string& FileName) override;
  void ExtractEntryTo(int32_t Index, const std::string& NewName) override;
  // Reads and checks the central directory. An archive in one file keeps it by
  // reference (TAbArchiveList::Refer): its entries are made from the file through
  // Stream when asked for. A spanned set's entries are all made here.
  void LoadDirectory() override;
  // Writes the archive anew from Items (see the comment at its definition).
  void WriteArchive() override;
  // The stored name of FileName: drive and one leading "\" dropped (for good: flag 1
  // joins StoreOptions), StoreOptions applied, "/" separators. EAbZipBadName for a
  // name that would climb out of an extract folder or is too long (CheckStoredName).
  std::string NormalizeName(const std::string& FileName) override;
  // OnInsertEntry(Self, entry Index, Stream); EAbZipNoInsertion when it is unset.
  void InsertEntryTo(int32_t Index, TStream& Stream);
  virtual void RequestLastDisk(bool& Abort);
  virtual void RequestNthDisk(uint8_t DiskNumber, bool& Abort);
  // IsSpannedSet := true, then OnRequestBlankDisk, or the "Insert floppy" prompt.
  virtual void RequestBlankDisk(bool& Abort);

  TAbZipItem* ItemAt(int32_t Index) const { return static_cast<TAbZipItem*>(Items->Items(Index)); }
  // The entry at Index on loan (TAbArchiveList::Peek).
  TAbZipItem* PeekAt(int32_t Index) const { return static_cast<TAbZipItem*>(Items->Peek(Index)); }

  // The file that holds disk Disk (from 0) of a set whose last disk is LastDisk: a
  // split set's "NAME.z01".."NAME.zNN" and "NAME.zip", else the archive's own name
  // (a removable disk, changed by the user at the prompt).
  static std::string DiskFileName(const std::string& FileName, uint16_t Disk, uint16_t LastDisk);
  // Whether FileName is a part of a split set (Info-ZIP's zip -s): its first and
  // last parts are files beside each other, so no disk is ever asked for.
  static bool IsSplitSet(const std::string& FileName, uint16_t LastDisk);
  // Replaces Stream by disk Disk of the set, asking for it first unless it is a split
  // part. Abort: stInvalid and EAbUserAbort. Used by the loader and by extraction.
  void SwitchToDisk(uint16_t Disk);

  TAbZipDirectoryFileFooter* DirectoryFooter;
  // The most that WriteArchive puts into one file before it raises EAbZipTooLarge:
  // the format's limits, which may be lowered but are never passed.
  TAbZipLimits WriteLimits;
  int32_t ExeStubSize = 0;
  bool IsSelfExtracting = false;
  bool IsSpannedSet = false;
  uint16_t ActiveDisk = 0;
  AnsiString Password;
  uint8_t PasswordRetries = 3;
  TAbNeedPasswordEvent OnNeedPassword;
  std::function<void(TAbZipArchive* Sender, TAbZipItem* Item, const std::string& NewName)> OnExtractEntry;
  // Supplies the data of an entry with new contents (Action iaAdded or iaRenewed)
  // while WriteArchive writes it. OutStream is an empty scratch stream; the hook
  // writes the entry's stored bytes into it from its start, as they go into the
  // archive (compressed, and encrypted with its header when bit 0 is set), and sets
  // on Item what the headers say of them: CompressedSize (how many bytes of
  // OutStream, from its start, the writer takes), UncompressedSize, Crc, Method,
  // VersionNeeded, BitFlags, DosTime and DosDate; StoredName and ExtraData may be
  // changed as well. The time and date are the item's DosTime and DosDate fields,
  // set directly or through SetDosTime and SetDosDate: the headers get those. Bit 3 of BitFlags makes the writer put a data descriptor after
  // the data. The writer sets the entry's offset and disk itself; the hook leaves
  // them alone and writes nothing to the archive's Stream.
  //
  // What the hook raises decides what happens next:
  // - EAbUserAbort ends the whole write: State becomes stInvalid, the entry gets
  //   Action iaFailed, and the archive file stays as it was.
  // - Any other exception fails that entry alone: it is reported through
  //   OnProcessItemFailure (process type ptAdd for iaAdded, ptFreshen for iaRenewed,
  //   class and code from ExceptionToErrorClass), gets iaFailed and is left out of the new
  //   archive, and the write goes on with the next entry. So do a CompressedSize
  //   larger than what the hook wrote (EReadError), a scratch stream failure and,
  //   unless the archive spans disks, a failed write of the entry's bytes.
  // - An entry whose data would take the archive past the format's limits (see
  //   EAbZipTooLarge) ends the whole write, whatever the hook did; so does, before
  //   any hook runs, an entry whose DiskFileName is a file of 2 GiB or more
  //   (EAbZipEntryTooLarge).
  std::function<void(TAbZipArchive* Sender, TAbZipItem* Item, TStream& OutStream)> OnInsertEntry;
  TAbRequestDiskEvent OnRequestLastDisk;
  TAbRequestNthDiskEvent OnRequestNthDisk;
  TAbRequestDiskEvent OnRequestBlankDisk;
  // Where the file that replaces the archive is made: the folder of the archive's
  // file (links followed), so that one rename puts it in place; for an archive on
  // a memory or handle stream, the host's folder for temporary files.
  std::string TemporaryFolder() const;

private:
  class TWriter;
  class TDirectory;
  // The disk, from 1, that SwitchToDisk asks for (the prompt's byte is its low byte).
  uint32_t askingFor_ = 0;
  // Makes the entries of a directory that Items holds by reference.
  std::unique_ptr<TDirectory> directory_;
  bool ArchiveOnRemovableDrive();
  void SpanToNextDisk(TStream*& Out, int64_t Pos);
  // The file the new archive is written into, which leaves nothing behind on
  // failure or kill. Beside tells whether it is in the archive file's folder, to
  // take the file's place by a rename; else its bytes are copied into Stream.
  std::unique_ptr<winhost::TNewVersionFile> NewArchiveFile(bool& Beside);
  void ReplaceArchiveBy(winhost::TNewVersionFile& Out);
  // NewArchiveFile, which W writes into.
  std::unique_ptr<winhost::TNewVersionFile> NewFileFor(TWriter& W, bool& Beside);
  // A self-extracting archive's program in front of the entries.
  void CopyStubTo(TStream& Out);
  // Puts the new archive, written up to Temp's position, in the archive's place;
  // true when that replaced the file, which Stream then reads (ReadNewFile).
  bool PutInPlace(winhost::TNewVersionFile& Temp, bool Beside);
  // Stream := Made, the stream on the new file that replaced the archive's.
  void ReadNewFile(std::unique_ptr<TFileStream> Made);
  // The save of an archive whose entries Items all holds by reference, with only
  // renames pending: the entries made for good (the renamed ones among them) are
  // written from their objects, every other from its record in the old directory
  // as it stands, only its place changed, and no other entry is made; the list
  // then holds the new directory by reference. False, with nothing written, for
  // any other archive.
  bool WriteByReference();
};
