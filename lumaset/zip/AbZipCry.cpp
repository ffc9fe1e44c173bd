#include "AbZipCry.h"

#include <cstring>

#include "AbExcept.h"
#include "AbUtils.h"
#include "Streams.h"

namespace {

// The three keys before the first password byte.
constexpr uint32_t kKey0 = 0x12345678;
constexpr uint32_t kKey1 = 0x23456789;
constexpr uint32_t kKey2 = 0x34567890;
constexpr uint32_t kKeyMultiplier = 134775813;  // 0x08088405

// The key-stream byte of key 2: the low byte of (t * (t xor 1)) >> 8, t = (key 2 | 2) & 0xFFFF.
inline uint8_t StreamByte(uint32_t key2) {
  uint32_t t = (key2 & 0xFFFF) | 2;
  return static_cast<uint8_t>((t * (t ^ 1)) >> 8);
}

}  // namespace

TAbZDecoder::TAbZDecoder(const AnsiString& Password, uint8_t CheckMode, uint32_t CRC, TStream*& Stream,
                         uint16_t GPFlags, uint16_t DosTime)
    : CRC(CRC), CheckMode(CheckMode), Password(Password), Stream(Stream), GPFlags(GPFlags), DosTime(DosTime) {}

void TAbZDecoder::AskPassword(AnsiString& NewPassword) {
  if (!OnNeedPassword) throw EAbZipInvalidPassword();
  OnNeedPassword(this, NewPassword);
}

void TAbZDecoder::InitKeys() {
  Keys[0] = kKey0;
  Keys[1] = kKey1;
  Keys[2] = kKey2;
  for (char c : Password) UpdateKeys(static_cast<uint8_t>(c));
}

void TAbZDecoder::UpdateKeys(uint8_t c) {
  Keys[0] = Crc32Byte(c, Keys[0]);
  Keys[1] = (Keys[1] + (Keys[0] & 0xFF)) * kKeyMultiplier + 1;
  Keys[2] = Crc32Byte(static_cast<uint8_t>(Keys[1] >> 24), Keys[2]);
}

uint8_t TAbZDecoder::DecryptByte() const { return StreamByte(Keys[2]); }

void TAbZDecoder::DecryptBuffer(void* Buffer, int Count) {
  if (Count <= 0) return;
  // Every byte depends on the keys that the byte before left, so the loop is one
  // chain of two table lookups and two multiplies; the keys stay in registers, and
  // what does not depend on the previous byte is computed beside the chain:
  // k0 xor the cipher byte, and key 1 x M + 1 (the update is (k1 + b) x M + 1).
  // Bits 8 to 15 of t x (t xor 1) depend only on the low 16 bits of t, so key 2
  // needs no mask.
  const uint32_t* table = AbCrc32Table;
  uint32_t k0 = Keys[0], k1 = Keys[1], k2 = Keys[2];
  auto* p = static_cast<uint8_t*>(Buffer);
  for (uint8_t* end = p + Count; p != end; ++p) {
    const uint32_t cipher = *p;
    const uint32_t k0c = k0 ^ cipher;
    const uint32_t k1m = k1 * kKeyMultiplier + 1;
    const uint32_t t = k2 | 2;
    const uint32_t stream = (t * (t ^ 1)) >> 8;
    *p = static_cast<uint8_t>(cipher ^ stream);
    k0 = table[(k0c ^ stream) & 0xFF] ^ (k0 >> 8);
    k1 = k1m + (k0 & 0xFF) * kKeyMultiplier;
    k2 = table[(k2 ^ (k1 >> 24)) & 0xFF] ^ (k2 >> 8);
  }
  Keys[0] = k0;
  Keys[1] = k1;
  Keys[2] = k2;
}

bool TAbZDecoder::TryHeader() {
  InitKeys();
  DecryptBuffer(Header, 12);
  // The check bytes are the high bytes of the CRC-32; an entry whose CRC follows
  // its data (flag bit 3) may carry the high bytes of its DOS time instead.
  auto matches = [this](uint32_t value) {
    bool ok = Header[11] == static_cast<uint8_t>(value >> 24);
    if (CheckMode == 0) ok = ok && Header[10] == static_cast<uint8_t>(value >> 16);
    return ok;
  };
  if (matches(CRC)) return true;
  return (GPFlags & 0x0008) != 0 && matches(static_cast<uint32_t>(DosTime) << 16);
}

bool TAbZDecoder::CheckEncryptionHeader() {
  const int64_t start = Stream->Position();
  return proveWith([this, start] {
    Stream->SetPosition(start);
    // Bytes that a short read does not deliver keep what the previous try left.
    Stream->Read(Header, 12);
  });
}

bool TAbZDecoder::CheckEncryptionHeader(const uint8_t (&Raw)[12]) {
  return proveWith([this, &Raw] { std::memcpy(Header, Raw, sizeof Header); });
}

bool TAbZDecoder::proveWith(const std::function<void()>& LoadHeader) {
  // Every password asked for is tried: after the try of the password given at
  // first, each of up to PasswordRetries requests is followed by a try of its
  // answer, and no request comes after the last try.
  if (PasswordRetries == 0) throw EAbZipInvalidPassword();
  LoadHeader();
  bool ok = TryHeader();
  for (uint8_t asked = 0; !ok && asked < PasswordRetries; ++asked) {
    AskPassword(Password);
    LoadHeader();
    ok = TryHeader();
  }
  if (!ok) throw EAbZipInvalidPassword();
  return true;
}
