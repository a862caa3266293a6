// Folivo — multi-page TIFF editor.
// Exceptions for failures that are not bad input: allocation, files, platform.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace folivo {

// Base of every error the program reports to the user in a message box.
class FolivoError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What was being done to the file when it failed.
enum class TFileOp : uint8_t { Access, Open, Create, Write, Seek };

// A file could not be opened, created, written or renamed. The message is
// English for the command line; a window words it from the operation, the
// path and the error number.
class TFileError : public FolivoError {
 public:
  TFileError(const std::string& message, std::string path, TFileOp op = TFileOp::Access,
             int errorNumber = 0)
      : FolivoError(message), path_(std::move(path)), op_(op), errorNumber_(errorNumber) {}
  const std::string& Path() const { return path_; }
  TFileOp Operation() const { return op_; }
  // errno of the failing call, 0 when none.
  int ErrorNumber() const { return errorNumber_; }

 private:
  std::string path_;
  TFileOp op_;
  int errorNumber_;
};

// A request the bitmap cannot satisfy (a pixel format its storage does not allow).
class TBitmapError : public FolivoError {
 public:
  using FolivoError::FolivoError;
};

}  // namespace folivo
