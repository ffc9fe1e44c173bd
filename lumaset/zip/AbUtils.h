// Small tools the archive reader shares: the archive lock, CRC-32, percentages,
// Windows-form path splitting, folder test and creation, wildcard masks, bit reversal.
// Strings are byte strings indexed from 1 where a position is given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <atomic>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "SysUtils.h"

class TStream;

// Whether the process has started a second thread: the host's own flag, which
// turns true for good when any thread besides the first is made, whoever makes
// it (the program, the GUI library, the platform). Until then TAbPadLock costs
// nothing.
bool IsMultiThread();

class TAbPadLock {
public:
  TAbPadLock() = default;
  ~TAbPadLock() = default;
  // true: enter (only once a second thread exists); false: leave an entry that took place.
  void Engage(bool Lock);
  int32_t Count() const { return count_; }

private:
  int32_t count_ = 0;
  // The thread inside the section while count_ is above 0.
  std::atomic<std::thread::id> owner_{};
  std::recursive_mutex section_;
};

// The reflected CRC-32 of ZIP (polynomial 0xEDB88320), with no initial value and no
// final complement: start from 0xFFFFFFFF and complement at the end for the ZIP CRC.
void UpdateCrc32(uint32_t& Crc, const void* Buffer, size_t Count);
uint32_t Crc32Byte(uint8_t B, uint32_t Crc);
// UpdateCrc32 folds with carry-less multiplication where the processor has it and
// runs sixteen table lookups a round elsewhere (UpdateCrc32Tables); the plain
// one-lookup-per-byte loop stays as the reference both must agree with.
void UpdateCrc32Tables(uint32_t& Crc, const void* Buffer, size_t Count);
void UpdateCrc32Bytewise(uint32_t& Crc, const void* Buffer, size_t Count);
// The standard table (entry i: the CRC register after one step from i).
extern const uint32_t AbCrc32Table[256];

// Done of Total in percent, 0 to 100, in 32-bit arithmetic.
uint8_t PercentOf(int32_t Done, int32_t Total);

void ForwardToBackslash(std::string& S);
// 'C:\DIR\F.TXT' -> 'C:', 'DIR\', 'F.TXT'; '\\SRV\SH\D\F' -> '\\SRV\SH', 'D\', 'F'.
void SplitPath(const std::string& Name, std::string& Drive, std::string& Path, std::string& FileName);
// The 1-based position just before the N-th "\" of S, or length(S) with fewer of them.
int PosBeforeNthBackslash(const std::string& S, int N);
// The folder part of a name: up to and including its last "\" or ":".
std::string ExtractFilePath(const std::string& Name);
std::string ExtractFileName(const std::string& Name);

bool DirExists(const std::string& Path);
// Creates every missing level of Path; EInOutError when a level cannot be made.
void CreateDirTree(const std::string& Path);

// The whole wildcard rule: "*" any run (also across "\"), "?" one character, ASCII
// case ignored; a mask with a folder part also matches the name's folder part.
bool FileMatchesMask(const std::string& Name, const std::string& Mask);
bool WildcardMatch(const std::string& S, int I, const std::string& Mask, int J);

void ReverseBits16(int32_t& Code);

// Writer side.
std::string ExpandToShortPath(const std::string& Name);
void SplitFolders(const std::string& Path, std::vector<std::string>& List);
void TruncateStreamAt(TStream& Stream, int64_t Position);
void StripParentRefs(std::string& Name);
void DropDrive(std::string& Name);
int32_t SetDiskLabel(const std::string& Label, char DriveLetter);
