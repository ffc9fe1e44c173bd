// Test-only encryptor for the traditional PKWARE cipher, written from the ZIP
// application note's description of encryption (not from any decoder): the same
// three keys, updated with each plain byte after it is enciphered.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testcrypto {

inline uint32_t Crc32Step(uint32_t crc, uint8_t b) {
  // Bitwise form of the reflected CRC-32 step, so the encoder shares no table with the code under test.
  crc ^= b;
  for (int k = 0; k < 8; ++k) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
  return crc;
}

inline uint32_t Crc32(const std::vector<uint8_t>& data) {
  uint32_t c = 0xFFFFFFFFu;
  for (uint8_t b : data) c = Crc32Step(c, b);
  return c ^ 0xFFFFFFFFu;
}

class Encryptor {
public:
  explicit Encryptor(const std::string& password) {
    for (unsigned char c : password) Update(c);
  }
  uint8_t Encrypt(uint8_t plain) {
    uint32_t temp = (k2_ | 2) & 0xFFFF;
    uint8_t cipher = plain ^ static_cast<uint8_t>((temp * (temp ^ 1)) >> 8);
    Update(plain);
    return cipher;
  }
  std::vector<uint8_t> Encrypt(const std::vector<uint8_t>& plain) {
    std::vector<uint8_t> out;
    out.reserve(plain.size());
    for (uint8_t b : plain) out.push_back(Encrypt(b));
    return out;
  }
  uint32_t Key(int i) const { return i == 0 ? k0_ : i == 1 ? k1_ : k2_; }

private:
  void Update(uint8_t c) {
    k0_ = Crc32Step(k0_, c);
    k1_ = k1_ + (k0_ & 0xFF);
    k1_ = k1_ * 134775813u + 1;
    k2_ = Crc32Step(k2_, static_cast<uint8_t>(k1_ >> 24));
  }
  uint32_t k0_ = 305419896u, k1_ = 591751049u, k2_ = 878082192u;
};

// An encrypted entry's data: the 12-byte header (ten filler bytes and the two check
// bytes last) followed by the data, all enciphered in one key stream.
inline std::vector<uint8_t> EncryptEntry(const std::string& password, uint16_t check,
                                         const std::vector<uint8_t>& data, uint8_t fill = 0x5A) {
  std::vector<uint8_t> plain;
  for (int i = 0; i < 10; ++i) plain.push_back(static_cast<uint8_t>(fill + 31 * i));
  plain.push_back(static_cast<uint8_t>(check & 0xFF));
  plain.push_back(static_cast<uint8_t>(check >> 8));
  plain.insert(plain.end(), data.begin(), data.end());
  return Encryptor(password).Encrypt(plain);
}

}  // namespace testcrypto
