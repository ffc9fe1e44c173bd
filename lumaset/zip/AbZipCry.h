// Traditional PKWARE decryption of one ZIP entry: the three-key stream cipher of the
// ZIP application note, the 12-byte encryption header that proves the password, and
// the in-place decryption of the entry's data blocks.
#pragma once

#include <cstdint>
#include <functional>

#include "SysUtils.h"

class TStream;

// Asked for another password after a failed try; may leave NewPassword unchanged.
using TAbNeedPasswordEvent = std::function<void(void* Sender, AnsiString& NewPassword)>;

class TAbZDecoder {
public:
  // Stream is the archive's stream variable: it is read anew on every use, because
  // a spanned archive puts the next disk's stream there. GPFlags and DosTime are the
  // entry's general-purpose bits and DOS modification time: when bit 3 is set (the
  // sizes and CRC follow the data), the check byte may be the high byte of the time,
  // as Info-ZIP and PKWARE write it, as well as the high byte of the CRC.
  TAbZDecoder(const AnsiString& Password, uint8_t CheckMode, uint32_t CRC, TStream*& Stream,
              uint16_t GPFlags = 0, uint16_t DosTime = 0);
  virtual ~TAbZDecoder() = default;
  TAbZDecoder(const TAbZDecoder&) = delete;
  TAbZDecoder& operator=(const TAbZDecoder&) = delete;

  // Asks OnNeedPassword for another password; raises EAbZipInvalidPassword when unset.
  virtual void AskPassword(AnsiString& NewPassword);

  void InitKeys();
  void UpdateKeys(uint8_t c);
  uint8_t DecryptByte() const;
  void DecryptBuffer(void* Buffer, int Count);

  // Reads the 12-byte header at the stream's position and proves the password: the
  // password held first, then, after each failed try, the answer of a password
  // request, up to PasswordRetries requests (none when PasswordRetries is 0, which
  // tries nothing). Returns true with the stream just after the header and the keys
  // ready for the data; raises EAbZipInvalidPassword otherwise.
  bool CheckEncryptionHeader();
  // The same for the header's 12 bytes as read (still encrypted), which may come
  // from two disks of a set; the stream is not touched.
  bool CheckEncryptionHeader(const uint8_t (&Raw)[12]);

  // Decrypts Header in place with keys fresh from Password and tells whether its
  // check bytes match. The keys are left ready for the entry's data.
  bool TryHeader();

  uint32_t Keys[3] = {0, 0, 0};
  uint8_t Header[12] = {};
  uint32_t CRC;
  uint8_t CheckMode;
  TAbNeedPasswordEvent OnNeedPassword;
  AnsiString Password;
  uint8_t PasswordRetries = 3;
  TStream*& Stream;
  uint16_t GPFlags;
  uint16_t DosTime;

private:
  // The tries, each with the header as LoadHeader puts it into Header.
  bool proveWith(const std::function<void()>& LoadHeader);
};
