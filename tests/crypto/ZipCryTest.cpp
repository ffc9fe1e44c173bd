// The traditional decryption: keys, header check with retries and the password
// request, block decryption, and the headers of archives that real archivers wrote.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "AbExcept.h"
#include "AbZipCry.h"
#include "Streams.h"
#include "PeerTools.h"
#include "ZipCryptoEncoder.h"

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

namespace {

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Deterministic pseudo-random bytes: one linear congruential step per byte, keeping bits 23 to 30
// of the state, so equal seeds give equal data on every run.
Bytes Sample(size_t n, uint32_t seed = 1) {
  Bytes b(n);
  for (auto& x : b) {
    seed = seed * 1103515245u + 12345u;
    x = static_cast<uint8_t>(seed >> 23);
  }
  return b;
}

// A memory stream holding bytes, standing where the entry's data start.
struct StreamHolder {
  // Writes the bytes, skipping the write when there are none, then seeks to at, so the decoder's
  // first read starts there.
  explicit StreamHolder(const Bytes& data, int64_t at = 0) {
    mem = new TMemoryStream();
    if (!data.empty()) mem->Write(data.data(), static_cast<int>(data.size()));
    mem->SetPosition(at);
    stream = mem;
  }
  ~StreamHolder() { delete mem; }
  TMemoryStream* mem;
  TStream* stream;
};

// Its high half is the check value written into the test headers: EncryptEntry puts its low byte
// 0xB2 at byte 10 and 0xA1 at byte 11.
constexpr uint32_t kCrc = 0xA1B2C3D4;

TEST(ZipCryKeys, EmptyPasswordLeavesTheInitialKeys) {
  TStream* none = nullptr;
  TAbZDecoder d("", 1, 0, none);
  d.InitKeys();
  // With no password bytes no key update runs, so the keys keep the starting values the encryptor
  // also starts from.
  EXPECT_EQ(d.Keys[0], 0x12345678u);
  EXPECT_EQ(d.Keys[1], 0x23456789u);
  EXPECT_EQ(d.Keys[2], 0x34567890u);
}

TEST(ZipCryKeys, PasswordBytesGiveTheKeysOfAnIndependentEncryptor) {
  TStream* none = nullptr;
  // The set covers a backslash, bytes above 0x7F that must be taken as unsigned, and a 300-byte
  // password.
  for (const std::string& pw : std::vector<std::string>{"a", "secret", "quetzal\\", "\xE9t\xE9\xFF", std::string(300, 'x')}) {
    TAbZDecoder d(pw, 1, 0, none);
    d.InitKeys();
    testcrypto::Encryptor e(pw);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(d.Keys[i], e.Key(i)) << pw << " key " << i;
  }
}

TEST(ZipCryDecrypt, GivesBackWhatTheEncryptorEnciphered) {
  TStream* none = nullptr;
  // Lengths of one byte, exactly a header's 12, a 4096 buffer and one far larger.
  for (size_t n : {size_t(1), size_t(12), size_t(4096), size_t(100000)}) {
    Bytes plain = Sample(n, static_cast<uint32_t>(n));
    Bytes cipher = testcrypto::Encryptor("pw").Encrypt(plain);
    TAbZDecoder d("pw", 1, 0, none);
    d.InitKeys();
    d.DecryptBuffer(cipher.data(), static_cast<int>(cipher.size()));
    EXPECT_EQ(cipher, plain) << n;
  }
}

TEST(ZipCryDecrypt, TwoCallsGiveTheSameBytesAsOne) {
  TStream* none = nullptr;
  Bytes plain = Sample(5000);
  Bytes cipher = testcrypto::Encryptor("pw").Encrypt(plain);
  // Splits 0 and 5000 make one call empty; the rest check that the keys carry over between calls,
  // even mid-buffer at 1 or 11.
  for (int split : {0, 1, 11, 2500, 4999, 5000}) {
    Bytes b = cipher;
    TAbZDecoder d("pw", 1, 0, none);
    d.InitKeys();
    d.DecryptBuffer(b.data(), split);
    d.DecryptBuffer(b.data() + split, static_cast<int>(b.size()) - split);
    EXPECT_EQ(b, plain) << split;
  }
}

TEST(ZipCryDecrypt, CountOfZeroOrLessChangesNothing) {
  TStream* none = nullptr;
  TAbZDecoder d("pw", 1, 0, none);
  d.InitKeys();
  uint32_t k[3] = {d.Keys[0], d.Keys[1], d.Keys[2]};
  uint8_t buf[4] = {1, 2, 3, 4};
  d.DecryptBuffer(buf, 0);
  d.DecryptBuffer(buf, -5);
  EXPECT_EQ(Bytes(buf, buf + 4), (Bytes{1, 2, 3, 4}));
  // Neither count may touch the buffer or advance the keys.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(d.Keys[i], k[i]);
}

// Which check bytes pass: a table over check mode, flag bit 3 and the two header bytes.
TEST(ZipCryHeader, CheckBytesTable) {
  const uint16_t crcHigh = kCrc >> 16;   // bytes 10 and 11 as the encryptor writes them
  const uint16_t dosTime = 0x7C21;
  struct Case {
    const char* what;
    uint8_t mode;
    uint16_t flags;
    uint16_t check;
    bool ok;
  } cases[] = {
      {"mode 1, CRC byte", 1, 0, crcHigh, true},
      {"mode 1, byte 10 wrong does not matter", 1, 0, static_cast<uint16_t>((crcHigh & 0xFF00) | 0x00), true},
      {"mode 1, byte 11 wrong", 1, 0, static_cast<uint16_t>(crcHigh ^ 0x0100), false},
      {"mode 0, both CRC bytes", 0, 0, crcHigh, true},
      {"mode 0, byte 10 wrong", 0, 0, static_cast<uint16_t>(crcHigh ^ 0x0001), false},
      {"bit 3 set, time byte", 1, 0x0008, dosTime, true},
      {"bit 3 set, CRC byte still", 1, 0x0008, crcHigh, true},
      {"bit 3 clear, time byte refused", 1, 0, dosTime, false},
      {"bit 3 set, mode 0, whole time", 0, 0x0008, dosTime, true},
      {"bit 3 set, mode 0, time low byte wrong", 0, 0x0008, static_cast<uint16_t>(dosTime ^ 1), false},
      {"bit 3 set, neither", 1, 0x0008, 0x0000, false},
  };
  TStream* none = nullptr;
  for (const auto& c : cases) {
    // Each case enciphers a header whose bytes 10 and 11 are the low and high bytes of check, laid
    // out the same way for both modes.
    Bytes enc = testcrypto::EncryptEntry("pw", c.check, Text("data"));
    // The last two arguments are the entry flags and its DOS time; with bit 3 set, the time's
    // bytes may stand in the CRC's place as the check.
    TAbZDecoder d("pw", c.mode, kCrc, none, c.flags, dosTime);
    // Only the 12 header bytes are loaded, and no stream is given, so TryHeader is judged on
    // Header alone.
    std::copy(enc.begin(), enc.begin() + 12, d.Header);
    EXPECT_EQ(d.TryHeader(), c.ok) << c.what;
  }
}

TEST(ZipCryHeader, RightPasswordPassesFirstTryWithoutTheHook) {
  Bytes data = Sample(300);
  Bytes prefix = Text("LOCALHDR");
  Bytes file = prefix;
  Bytes enc = testcrypto::EncryptEntry("right", kCrc >> 16, data);
  file.insert(file.end(), enc.begin(), enc.end());
  // The stream starts after an 8-byte prefix, so the check must read from the current position,
  // not from the start.
  StreamHolder s(file, static_cast<int64_t>(prefix.size()));
  TAbZDecoder d("right", 1, kCrc, s.stream);
  int calls = 0;
  d.OnNeedPassword = [&](void*, AnsiString&) { ++calls; };
  EXPECT_TRUE(d.CheckEncryptionHeader());
  EXPECT_EQ(calls, 0);
  // The check consumes exactly the 12 header bytes, 8 + 12 = 20, leaving the stream at the data,
  // which the keys, already advanced past the header, then decrypt.
  EXPECT_EQ(s.stream->Position(), static_cast<int64_t>(prefix.size() + 12));
  Bytes rest(data.size());
  s.stream->Read(rest.data(), static_cast<int>(rest.size()));
  d.DecryptBuffer(rest.data(), static_cast<int>(rest.size()));
  EXPECT_EQ(rest, data);
}

TEST(ZipCryHeader, WrongPasswordWithoutHookFailsOnTheFirstTry) {
  Bytes enc = testcrypto::EncryptEntry("right", kCrc >> 16, Sample(10));
  StreamHolder s(enc);
  TAbZDecoder d("wrong", 1, kCrc, s.stream);
  try {
    // With no hook installed, the first failed try raises at once.
    d.CheckEncryptionHeader();
    FAIL() << "no exception";
  } catch (const EAbZipInvalidPassword& e) {
    EXPECT_EQ(e.ErrorCode, 4);
    EXPECT_EQ(e.Message(), "Cannot extract file - invalid password");
  }
}

TEST(ZipCryHeader, HookThatKeepsTheWrongPasswordIsAskedAfterEveryTry) {
  Bytes enc = testcrypto::EncryptEntry("right", kCrc >> 16, Sample(10));
  // The hook runs after every failed try, so retries tries mean retries calls before the
  // exception.
  for (int retries : {1, 3, 5}) {
    StreamHolder s(enc);
    TAbZDecoder d("wrong", 1, kCrc, s.stream);
    d.PasswordRetries = static_cast<uint8_t>(retries);
    int calls = 0;
    d.OnNeedPassword = [&](void* sender, AnsiString& pw) {
      // The hook gets the decoder as sender and the password that just failed, which it may
      // replace.
      EXPECT_EQ(sender, &d);
      EXPECT_EQ(pw, "wrong");
      ++calls;
    };
    EXPECT_THROW(d.CheckEncryptionHeader(), EAbZipInvalidPassword);
    EXPECT_EQ(calls, retries);
  }
}

TEST(ZipCryHeader, HookAnsweringTheRightPasswordPassesOnTheSecondTry) {
  Bytes data = Sample(50);
  Bytes enc = testcrypto::EncryptEntry("right", kCrc >> 16, data);
  StreamHolder s(enc);
  TAbZDecoder d("wrong", 1, kCrc, s.stream);
  int calls = 0;
  d.OnNeedPassword = [&](void*, AnsiString& pw) {
    ++calls;
    pw = "right";
  };
  EXPECT_TRUE(d.CheckEncryptionHeader());
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(d.Password, "right");
  // Only 12 bytes are consumed in all: the retry does not take a second 12 bytes from the stream.
  EXPECT_EQ(s.stream->Position(), 12);
  Bytes rest(enc.begin() + 12, enc.end());
  d.DecryptBuffer(rest.data(), static_cast<int>(rest.size()));
  EXPECT_EQ(rest, data);
}

TEST(ZipCryHeader, ZeroRetriesFailWithoutReading) {
  Bytes enc = testcrypto::EncryptEntry("right", kCrc >> 16, Sample(10));
  StreamHolder s(enc, 3);
  TAbZDecoder d("right", 1, kCrc, s.stream);
  d.PasswordRetries = 0;
  EXPECT_THROW(d.CheckEncryptionHeader(), EAbZipInvalidPassword);
  // With zero retries nothing is read: the position stays at 3 and Header stays zeroed.
  EXPECT_EQ(s.stream->Position(), 3);
  for (uint8_t b : d.Header) EXPECT_EQ(b, 0);
}

TEST(ZipCryHeader, ShortHeaderAtTheEndOfTheArchiveFailsCleanly) {
  Bytes enc = testcrypto::EncryptEntry("right", kCrc >> 16, {});
  // Only 7 of the 12 header bytes remain, so the read comes up short and must end in the password
  // error.
  enc.resize(7);
  StreamHolder s(enc);
  TAbZDecoder d("right", 1, kCrc, s.stream);
  EXPECT_THROW(d.CheckEncryptionHeader(), EAbZipInvalidPassword);
}

// The stream variable is read anew: a decoder made before a disk switch reads the new stream.
TEST(ZipCryHeader, ReadsWhateverStreamTheVariableHoldsNow) {
  Bytes enc = testcrypto::EncryptEntry("right", kCrc >> 16, Sample(10));
  StreamHolder first(Text("nothing here at all"));
  StreamHolder second(enc);
  TStream* var = first.stream;
  TAbZDecoder d("right", 1, kCrc, var);
  // Reassigned after construction; the check must read second, whose header is valid.
  var = second.stream;
  EXPECT_TRUE(d.CheckEncryptionHeader());
}

// --- Archives written by real archivers -------------------------------------------------

// Made once by Info-ZIP zip and 7-Zip (data/make.sh) and kept: each run sees the
// same random encryption headers.
class PeerArchives : public ::testing::Test {
protected:
  // Checks the header against the right and wrong passwords, and decrypts the stored data.
  void CheckArchive(const std::string& name, bool expectBit3) {
    // The archives hold these 500 bytes, made with seed 7.
    const Bytes payload = Sample(500, 7);
    Bytes z = peers::ReadFile(std::string(TEST_SOURCE_DIR) + "/tests/crypto/data/" + name);
    ASSERT_GT(z.size(), 100u);
    peers::FirstEntry e(z);
    // Bit 0 marks encryption; method 0 means stored, so the decrypted data equal the payload
    // directly, and the compressed size adds only the 12-byte header.
    ASSERT_EQ(e.flags & 1, 1) << "not encrypted";
    ASSERT_EQ(e.method, 0);
    EXPECT_EQ((e.flags & 8) != 0, expectBit3);
    ASSERT_EQ(e.csize, payload.size() + 12);
    {
      // Positioned at the entry's data, past the local header and its variable-length fields.
      StreamHolder s(z, static_cast<int64_t>(e.dataOffset));
      // The entry's CRC, flags and time give the decoder both possible check bytes.
      TAbZDecoder d("Open Sesame!", 1, e.crc, s.stream, e.flags, e.time);
      ASSERT_TRUE(d.CheckEncryptionHeader());
      Bytes data(payload.size());
      s.stream->Read(data.data(), static_cast<int>(data.size()));
      d.DecryptBuffer(data.data(), static_cast<int>(data.size()));
      EXPECT_EQ(data, payload);
    }
    // None of these shares the check byte of these headers (Info-ZIP's unzip
    // refuses them too).
    for (const char* pw : {"open sesame!", "Open Sesame", "x", ""}) {
      StreamHolder s(z, static_cast<int64_t>(e.dataOffset));
      TAbZDecoder d(pw, 1, e.crc, s.stream, e.flags, e.time);
      // Each wrong password, including case changes and the empty one, must fail.
      EXPECT_THROW(d.CheckEncryptionHeader(), EAbZipInvalidPassword) << "password \"" << pw << "\"";
    }
  }
};

// Info-ZIP sets bit 3 in both of its archives; the 7-Zip archive leaves it clear, so there only
// the CRC byte can match.
TEST_F(PeerArchives, InfoZipPasswordArchiveWithTimeCheckByte) { CheckArchive("iz.zip", true); }

TEST_F(PeerArchives, InfoZipPasswordArchiveFromAPipe) { CheckArchive("pipe.zip", true); }

TEST_F(PeerArchives, SevenZipZipCryptoArchive) { CheckArchive("sz.zip", false); }

}  // namespace
