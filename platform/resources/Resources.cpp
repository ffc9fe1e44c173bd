/*
 * Keeps a process-wide registry of named byte images, keyed by type and upper-cased name, and
 * serves the Windows-style find, load and lock calls over it. The built-in STR0 message tables are
 * packed and added the first time the registry is used. A handle is just a pointer to an image:
 * FindResource returns it, and LoadResource and LockResource pass it on. Replacing or removing an
 * image moves the old one to a retired list, so earlier handles still point at live memory. UTF-16
 * to Windows-1252 conversion shares one loop between the byte-buffer and char16_t entry points.
 */
#include "Resources.h"

#include <map>
#include <memory>
#include <mutex>

#include "StringTables.h"

// Handles point at this. An image's bytes are never changed after it is made; a new registration
// replaces the whole image.
struct ResourceImage {
  std::vector<uint8_t> bytes;
};

namespace {

// Only its address is used, as the program's module handle; the value is never read.
const char kProgramModule = 0;

// The key is the type, a colon, then the name with a-z upper-cased. So "ab_x" and "AB_X" of type
// 10 both give "10:AB_X". Only ASCII letters fold.
std::string keyOf(std::string_view name, int type) {
  std::string k = std::to_string(type) + ":";
  for (char c : name) k += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  return k;
}

struct Registry {
  std::mutex mutex;
  // Images are never freed while the program runs, so handles stay valid.
  std::map<std::string, std::shared_ptr<ResourceImage>> images;
  // Replaced and removed images stay here, so the pointers FindResource handed out remain valid.
  // This list only grows.
  std::vector<std::shared_ptr<ResourceImage>> retired;
};

// Built once on first call by a function-local static and never deleted. The built-ins are added
// before any other thread can reach the registry, so no lock is taken.
Registry& registry() {
  static Registry* r = [] {
    auto* reg = new Registry;
    auto add = [&](std::string_view name, std::vector<uint8_t> bytes) {
      reg->images[keyOf(name, RT_RCDATA)] = std::make_shared<ResourceImage>(ResourceImage{std::move(bytes)});
    };
    for (const BuiltinStringTable& table : BuiltinStringTables()) add(table.name, PackStringTable(table.entries));
    return reg;
  }();
  return *r;
}

// Recomputes the built-in keys, which lets UnregisterResource refuse to remove those tables.
bool isBuiltin(const std::string& key) {
  for (const BuiltinStringTable& table : BuiltinStringTables())
    if (key == keyOf(table.name, RT_RCDATA)) return true;
  return false;
}

// Windows-1252 bytes 0x80 to 0x9F, by the code point they stand for (0: unused).
constexpr char16_t kHigh1252[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// Units below 0x80 and 0xA0 to 0xFF map to the same byte. Any other unit is looked up in the
// table, where index i gives byte 0x80 + i. The zero check keeps unused slots from matching. No
// match gives '?'.
char ansiOf(char16_t c) {
  if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return static_cast<char>(c);
  for (int i = 0; i < 32; ++i)
    if (kHigh1252[i] == c && c != 0) return static_cast<char>(0x80 + i);
  return '?';
}

// Emits one byte per character. A high surrogate followed by a low one counts once, converted
// through the high unit, so a pair yields a single byte. With dst null it only counts, so one
// routine both sizes and fills.
template <class Unit>
int convert(Unit unitAt, int units, char* dst, int dstSize) {
  int written = 0;
  for (int i = 0; i < units; ++i) {
    char16_t c = unitAt(i);
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units) {
      char16_t d = unitAt(i + 1);
      if (d >= 0xDC00 && d <= 0xDFFF) ++i;  // the pair is one character
    }
    if (dst) {
      // Once the buffer is full the loop stops, so the return value is then dstSize rather than
      // the full length.
      if (written >= dstSize) break;
      dst[written] = ansiOf(c);
    }
    ++written;
  }
  return written;
}

}  // namespace

// Every module check below compares against this single address.
const HINSTANCE HInstance = &kProgramModule;

HINSTANCE FindResourceHInstance(HINSTANCE) { return HInstance; }

// The bytes are copied. An image already under the key is retired, not freed. This works for any
// type and name, including a built-in table's.
void RegisterResource(std::string_view name, std::span<const uint8_t> bytes, int type) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  auto& slot = r.images[keyOf(name, type)];
  if (slot) r.retired.push_back(slot);
  slot = std::make_shared<ResourceImage>(ResourceImage{{bytes.begin(), bytes.end()}});
}

// An unknown key or a built-in table is ignored silently. A removed image is retired so its
// handles stay valid.
void UnregisterResource(std::string_view name, int type) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  std::string key = keyOf(name, type);
  if (isBuiltin(key)) return;
  auto it = r.images.find(key);
  if (it == r.images.end()) return;
  r.retired.push_back(it->second);
  r.images.erase(it);
}

// Returns nullptr for another module, a null name or an unknown key. Holding the lock for the
// lookup alone is enough, because images are never freed.
HRSRC FindResource(HINSTANCE instance, const char* name, int type) {
  if (instance != HInstance || name == nullptr) return nullptr;
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  auto it = r.images.find(keyOf(name, type));
  return it == r.images.end() ? nullptr : it->second.get();
}

// The resource handle already is the data handle, so loading only checks the module.
HGLOBAL LoadResource(HINSTANCE instance, HRSRC res) { return instance == HInstance ? res : nullptr; }

// An empty image still yields a non-null pointer, to a static zero byte, so an empty resource
// differs from a missing one.
const uint8_t* LockResource(HGLOBAL data) {
  if (!data) return nullptr;
  static const uint8_t kEmpty = 0;
  return data->bytes.empty() ? &kEmpty : data->bytes.data();
}

bool UnlockResource(HGLOBAL) { return false; }
bool FreeResource(HGLOBAL) { return false; }
// Gives 0 for a null handle or another module, the same as for an empty image.
size_t SizeofResource(HINSTANCE instance, HRSRC res) {
  return (instance == HInstance && res) ? res->bytes.size() : 0;
}

// Each unit is built from two bytes, low byte first. Zero or negative units, or a null src, give
// 0.
int Utf16LeToAnsi(const uint8_t* src, int units, char* dst, int dstSize) {
  if (units <= 0 || !src) return 0;
  return convert([src](int i) { return static_cast<char16_t>(src[2 * i] | (src[2 * i + 1] << 8)); }, units, dst,
                 dstSize);
}

std::string Utf16ToAnsi(std::u16string_view text) {
  int units = static_cast<int>(text.size());
  auto at = [text](int i) { return text[static_cast<size_t>(i)]; };
  // The first pass counts the bytes, and the second fills a string of exactly that size.
  std::string out(static_cast<size_t>(convert(at, units, nullptr, 0)), '\0');
  convert(at, units, out.data(), static_cast<int>(out.size()));
  return out;
}
