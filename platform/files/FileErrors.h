// The platform's file and stream failures.
//
//   Exception
//     EInOutError            a failed file-system call; ErrorCode is the system error (errno)
//     EStreamError           base of the stream errors, three siblings:
//       EFCreateError        "Cannot create file %s"
//       EFOpenError          "Cannot open file %s"
//       EFilerError
//         EReadError         "Stream read error"
//         EWriteError        "Stream write error"
//
// Catch by reference; ClassName() names the most derived class.
#pragma once

#include <string>

#include "SysUtils.h"

class EInOutError : public Exception {
public:
  EInOutError(std::string message, int errorCode) : Exception(std::move(message)), ErrorCode(errorCode) {}
  // Builds the message from the system's text for the code.
  explicit EInOutError(int errorCode);
  const char* ClassName() const noexcept override { return "EInOutError"; }
  int ErrorCode;
};

class EStreamError : public Exception {
public:
  using Exception::Exception;
  const char* ClassName() const noexcept override { return "EStreamError"; }
};

class EFCreateError : public EStreamError {
public:
  using EStreamError::EStreamError;
  // "Cannot create file %s" with the file's name as the caller gave it.
  static EFCreateError ForFile(const std::string& name) {
    return EFCreateError(Format("Cannot create file %s", {name}));
  }
  const char* ClassName() const noexcept override { return "EFCreateError"; }
};

class EFOpenError : public EStreamError {
public:
  using EStreamError::EStreamError;
  // "Cannot open file %s" with the file's name as the caller gave it.
  static EFOpenError ForFile(const std::string& name) {
    return EFOpenError(Format("Cannot open file %s", {name}));
  }
  const char* ClassName() const noexcept override { return "EFOpenError"; }
};

class EFilerError : public EStreamError {
public:
  using EStreamError::EStreamError;
  const char* ClassName() const noexcept override { return "EFilerError"; }
};

class EReadError : public EFilerError {
public:
  explicit EReadError(std::string message = "Stream read error") : EFilerError(std::move(message)) {}
  const char* ClassName() const noexcept override { return "EReadError"; }
};

class EWriteError : public EFilerError {
public:
  explicit EWriteError(std::string message = "Stream write error") : EFilerError(std::move(message)) {}
  const char* ClassName() const noexcept override { return "EWriteError"; }
};
