#include "AbUtils.h"

#include <array>
#include <cerrno>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define AB_CRC_CLMUL 1
#endif

#if __has_include(<sys/single_threaded.h>)
#include <sys/single_threaded.h>
#define AB_HOST_THREAD_FLAG 1
#endif

#include "AbExcept.h"
#include "FileSys.h"
#include "Streams.h"
#include "Volumes.h"

bool IsMultiThread() {
#if AB_HOST_THREAD_FLAG
  return __libc_single_threaded == 0;
#else
  return true;  // no flag to ask: always taken for a second thread
#endif
}

void TAbPadLock::Engage(bool Lock) {
  if (Lock) {
    if (IsMultiThread()) {
      section_.lock();
      owner_ = std::this_thread::get_id();
      ++count_;
    }
  } else if (owner_ == std::this_thread::get_id() && count_ > 0) {
    // Only the thread inside leaves: an entry made while the process had one
    // thread took nothing, also when a second thread has come since.
    if (--count_ == 0) owner_ = std::thread::id();
    section_.unlock();
  }
}

// ---- CRC-32 ---------------------------------------------------------------

namespace {

// Slice k of the table answers "the register after k + 1 zero-byte steps from a
// register holding only byte i": slice 0 is the standard table, and the fast path
// folds 16 input bytes per iteration through slices 0 to 15.
constexpr std::array<std::array<uint32_t, 256>, 16> makeCrcSlices() {
  std::array<std::array<uint32_t, 256>, 16> t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    t[0][i] = c;
  }
  for (size_t k = 1; k < 16; ++k)
    for (uint32_t i = 0; i < 256; ++i) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
  return t;
}

constexpr auto kCrcSlices = makeCrcSlices();

inline uint32_t load32le(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace

const uint32_t AbCrc32Table[256] = {
#define R(i) kCrcSlices[0][i]
#define R8(i) R(i), R(i + 1), R(i + 2), R(i + 3), R(i + 4), R(i + 5), R(i + 6), R(i + 7)
#define R64(i) R8(i), R8(i + 8), R8(i + 16), R8(i + 24), R8(i + 32), R8(i + 40), R8(i + 48), R8(i + 56)
    R64(0), R64(64), R64(128), R64(192)
#undef R64
#undef R8
#undef R
};

uint32_t Crc32Byte(uint8_t B, uint32_t Crc) { return AbCrc32Table[(Crc ^ B) & 0xFF] ^ (Crc >> 8); }

void UpdateCrc32Bytewise(uint32_t& Crc, const void* Buffer, size_t Count) {
  auto* p = static_cast<const uint8_t*>(Buffer);
  uint32_t c = Crc;
  for (size_t i = 0; i < Count; ++i) c = AbCrc32Table[(c ^ p[i]) & 0xFF] ^ (c >> 8);
  Crc = c;
}

namespace {

uint32_t crcSlicing16(uint32_t c, const uint8_t* p, size_t Count) {
  // Sixteen bytes a round: the register is folded into the first four, and each byte
  // looks up the slice for the distance from it to the end of the round.
  while (Count >= 16) {
    uint32_t a = load32le(p) ^ c, b = load32le(p + 4), d = load32le(p + 8), e = load32le(p + 12);
    c = kCrcSlices[15][a & 0xFF] ^ kCrcSlices[14][(a >> 8) & 0xFF] ^ kCrcSlices[13][(a >> 16) & 0xFF] ^
        kCrcSlices[12][a >> 24] ^ kCrcSlices[11][b & 0xFF] ^ kCrcSlices[10][(b >> 8) & 0xFF] ^
        kCrcSlices[9][(b >> 16) & 0xFF] ^ kCrcSlices[8][b >> 24] ^ kCrcSlices[7][d & 0xFF] ^
        kCrcSlices[6][(d >> 8) & 0xFF] ^ kCrcSlices[5][(d >> 16) & 0xFF] ^ kCrcSlices[4][d >> 24] ^
        kCrcSlices[3][e & 0xFF] ^ kCrcSlices[2][(e >> 8) & 0xFF] ^ kCrcSlices[1][(e >> 16) & 0xFF] ^
        kCrcSlices[0][e >> 24];
    p += 16;
    Count -= 16;
  }
  while (Count--) c = AbCrc32Table[(c ^ *p++) & 0xFF] ^ (c >> 8);
  return c;
}

#ifdef AB_CRC_CLMUL
// Carry-less folding: four 128-bit lanes each stand for their part of the message
// modulo the polynomial. Folding a lane across D bits multiplies its two halves by
// x^(D+32) and x^(D-32) mod P (bit-reflected, shifted left once), which keeps it
// congruent; so after the last fold the 16 bytes of the one lane left have the same
// CRC, from a zero register, as everything folded into them. The constants are those
// powers for D = 512 (four lanes) and D = 128 (one lane).
__attribute__((target("pclmul,sse2"))) inline __m128i fold(__m128i x, __m128i k, __m128i next) {
  return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11)), next);
}

__attribute__((target("pclmul,sse2"))) uint32_t crcClmul(uint32_t c, const uint8_t* p, size_t Count) {
  const __m128i k512 = _mm_set_epi64x(0x1c6e41596LL, 0x154442bd4LL);
  const __m128i k128 = _mm_set_epi64x(0x0ccaa009eLL, 0x1751997d0LL);
  auto load = [](const uint8_t* q) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q)); };
  __m128i x0 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(static_cast<int>(c)));
  __m128i x1 = load(p + 16), x2 = load(p + 32), x3 = load(p + 48);
  p += 64;
  Count -= 64;
  while (Count >= 64) {
    x0 = fold(x0, k512, load(p));
    x1 = fold(x1, k512, load(p + 16));
    x2 = fold(x2, k512, load(p + 32));
    x3 = fold(x3, k512, load(p + 48));
    p += 64;
    Count -= 64;
  }
  __m128i x = fold(fold(fold(x0, k128, x1), k128, x2), k128, x3);
  while (Count >= 16) {
    x = fold(x, k128, load(p));
    p += 16;
    Count -= 16;
  }
  alignas(16) uint8_t rest[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(rest), x);
  return crcSlicing16(crcSlicing16(0, rest, 16), p, Count);
}

bool haveClmul() {
  static const bool have = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse2");
  return have;
}
#endif

}  // namespace

void UpdateCrc32(uint32_t& Crc, const void* Buffer, size_t Count) {
  auto* p = static_cast<const uint8_t*>(Buffer);
#ifdef AB_CRC_CLMUL
  if (Count >= 128 && haveClmul()) {
    Crc = crcClmul(Crc, p, Count);
    return;
  }
#endif
  Crc = crcSlicing16(Crc, p, Count);
}

void UpdateCrc32Tables(uint32_t& Crc, const void* Buffer, size_t Count) {
  Crc = crcSlicing16(Crc, static_cast<const uint8_t*>(Buffer), Count);
}

// ---- numbers --------------------------------------------------------------

uint8_t PercentOf(int32_t Done, int32_t Total) {
  if (Total > 0xFA0000) {
    Done = static_cast<int32_t>((static_cast<uint32_t>(Done) + 128) >> 8);
    Total = static_cast<int32_t>((static_cast<uint32_t>(Total) + 128) >> 8);
  }
  if (Total <= 0 || Done <= 0) return 0;
  if (Done < Total) return static_cast<uint8_t>(int64_t{Done} * 100 / Total);
  return 100;
}

namespace {
constexpr std::array<uint8_t, 256> makeReverse() {
  std::array<uint8_t, 256> t{};
  for (int i = 0; i < 256; ++i) {
    int r = 0;
    for (int b = 0; b < 8; ++b)
      if (i & (1 << b)) r |= 0x80 >> b;
    t[i] = static_cast<uint8_t>(r);
  }
  return t;
}
// Entry i is i with its eight bits in reverse order.
constexpr auto kReverseByte = makeReverse();
}  // namespace

void ReverseBits16(int32_t& Code) {
  uint32_t c = static_cast<uint32_t>(Code);
  uint32_t low = kReverseByte[(c >> 8) & 0xFF], high = kReverseByte[c & 0xFF];
  Code = static_cast<int32_t>((c & 0xFFFF0000u) | high << 8 | low);
}

// ---- paths ----------------------------------------------------------------

void ForwardToBackslash(std::string& S) {
  for (char& c : S)
    if (c == '/') c = '\\';
}

std::string ExtractFilePath(const std::string& Name) {
  size_t cut = Name.find_last_of("\\:");
  return cut == std::string::npos ? std::string() : Name.substr(0, cut + 1);
}

std::string ExtractFileName(const std::string& Name) {
  size_t cut = Name.find_last_of("\\:");
  return cut == std::string::npos ? Name : Name.substr(cut + 1);
}

int PosBeforeNthBackslash(const std::string& S, int N) {
  int seen = 0;
  for (size_t i = 0; i < S.size(); ++i)
    if (S[i] == '\\' && ++seen == N) return static_cast<int>(i);  // 1-based position of S[i-1]
  return static_cast<int>(S.size());
}

void SplitPath(const std::string& Name, std::string& Drive, std::string& Path, std::string& FileName) {
  std::string name = Name;
  ForwardToBackslash(name);
  FileName = ExtractFileName(name);
  Path = ExtractFilePath(name);
  Drive.clear();
  if (Path.find("\\\\") != std::string::npos) {
    size_t k = static_cast<size_t>(PosBeforeNthBackslash(Path, 4));
    Drive = Path.substr(0, k);
    Path = k + 1 < Path.size() ? Path.substr(k + 1) : std::string();
  } else if (size_t c = Path.find(':'); c != std::string::npos) {
    Drive = Path.substr(0, c + 1);
    Path.erase(0, c + 1);
    if (!Path.empty() && Path[0] == '\\') Path.erase(0, 1);
  }
}

bool DirExists(const std::string& Path) {
  if (Path.find_first_of("*?") != std::string::npos) return false;
  return DirectoryExists(Path);
}

void CreateDirTree(const std::string& Path) {
  if (DirExists(Path)) return;
  // A UNC name starts with "\\": its server and share are never created. Otherwise
  // every level is a candidate, from the first; an empty prefix (a path from the
  // root) or a bare drive ("C:") is skipped, as it is no folder to create.
  const bool unc = Path.size() >= 2 && Path[0] == '\\' && Path[1] == '\\';
  int n = unc ? 5 : 1;
  for (;;) {
    size_t len = static_cast<size_t>(PosBeforeNthBackslash(Path, n));
    std::string prefix = Path.substr(0, len);
    const bool bareDrive = prefix.size() == 2 && prefix[1] == ':';
    if (!prefix.empty() && !bareDrive && !DirExists(prefix)) MkDir(prefix);
    if (len >= Path.size()) break;
    ++n;
  }
}

// ---- wildcard masks ---------------------------------------------------------

namespace {
std::string upperAscii(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}
}  // namespace

bool WildcardMatch(const std::string& S, int I, const std::string& M, int J) {
  if (S.empty()) return M.empty();
  if (J == 1 && (M == "*.*" || M == "*")) return true;
  if (M.empty()) return I == static_cast<int>(S.size()) + 1;
  // "*" tries the shortest run first and widens it on a later mismatch; one
  // remembered star is enough, as a later star only ever needs a later start.
  size_t s = static_cast<size_t>(I - 1), m = static_cast<size_t>(J - 1);
  size_t starM = std::string::npos, starS = 0;
  for (;;) {
    if (m < M.size() && M[m] == '*') {
      if (m + 1 == M.size()) return true;
      starM = m++;
      starS = s;
      continue;
    }
    if (s >= S.size() && m >= M.size()) return true;
    if (m < M.size() && s < S.size() && (M[m] == '?' || M[m] == S[s])) {
      ++s;
      ++m;
      continue;
    }
    if (starM == std::string::npos || starS >= S.size()) return false;
    m = starM + 1;
    s = ++starS;
  }
}

bool FileMatchesMask(const std::string& Name, const std::string& Mask) {
  std::string name = upperAscii(Name), mask = upperAscii(Mask);
  std::string maskPath = ExtractFilePath(mask);
  if (!maskPath.empty() && !WildcardMatch(ExtractFilePath(name), 1, maskPath, 1)) return false;
  return WildcardMatch(ExtractFileName(name), 1, ExtractFileName(mask), 1);
}

// ---- writer side --------------------------------------------------------------

void SplitFolders(const std::string& Path, std::vector<std::string>& List) {
  std::string p = Path;
  if (!p.empty() && p.back() == '\\') p.pop_back();
  size_t start = 0;
  for (;;) {
    size_t cut = p.find('\\', start);
    List.push_back(p.substr(start, cut == std::string::npos ? std::string::npos : cut - start));
    if (cut == std::string::npos) break;
    start = cut + 1;
  }
}

std::string ExpandToShortPath(const std::string& Name) {
  std::string drive, path, file;
  SplitPath(Name, drive, path, file);
  std::vector<std::string> folders;
  if (!path.empty()) SplitFolders(path, folders);
  std::string longPath = drive, result = drive + "\\";
  TSearchRec rec;
  for (const std::string& f : folders) {
    longPath += "\\" + f;
    if (FindFirst(longPath, faDirectory | faHidden | faSysFile, rec) != 0) throw EAbException();
    result += rec.Name + "\\";  // the host keeps no short names
    FindClose(rec);
  }
  longPath += "\\" + file;
  if (FindFirst(longPath, faReadOnly | faHidden | faSysFile | faArchive, rec) != 0) throw EAbFileNotFound();
  result += rec.Name;
  FindClose(rec);
  return result;
}

void TruncateStreamAt(TStream& Stream, int64_t Position) {
  Stream.SetPosition(Position);
  Stream.SetSize(Position);
}

void StripParentRefs(std::string& Name) {
  while (Name.rfind("..\\", 0) == 0) Name.erase(0, 3);
}

void DropDrive(std::string& Name) {
  std::string drive, path, file;
  SplitPath(Name, drive, path, file);
  Name = path + file;
}

int32_t SetDiskLabel(const std::string& Label, char DriveLetter) {
  return winhost::SetVolumeLabel(DriveLetter, Label.substr(0, 11));
}
