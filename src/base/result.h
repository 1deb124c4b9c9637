// The one result type of the program: a value or an Error.
//
// Every fallible operation returns ErrorOr<T>.  An Error carries the errno
// (or 0), the DOS error class where a DOS service would have reported one,
// and a message meant for a human.  TRY() propagates an error to the caller.
#pragma once

#include <cerrno>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace korvash {

// DOS error codes that the program's logic distinguishes.
enum class DosError : int {
  kNone = 0,
  kFileNotFound = 2,
  kPathNotFound = 3,
  kTooManyOpenFiles = 4,
  kAccessDenied = 5,
  kInvalidData = 13,
  kDiskFull = 39,
  kGeneral = 31,
};

class Error {
 public:
  Error() = default;
  Error(int sys_errno, DosError dos, std::string message)
      : errno_(sys_errno), dos_(dos), message_(std::move(message)) {}

  // An error from a failed system call; `what` names the call and its object.
  static Error FromErrno(int sys_errno, std::string_view what);
  static Error Message(std::string message) {
    return Error(0, DosError::kGeneral, std::move(message));
  }
  static Error Dos(DosError dos, std::string message) { return Error(0, dos, std::move(message)); }

  int sys_errno() const { return errno_; }
  DosError dos() const { return dos_; }
  const std::string& message() const { return message_; }
  // The process or the system has no descriptor left (EMFILE, ENFILE),
  // whatever DOS class the error was given: told as such, never as a
  // missing file.
  bool OutOfDescriptors() const;

 private:
  int errno_ = 0;
  DosError dos_ = DosError::kGeneral;
  std::string message_;
};

// The DOS error class that a POSIX errno maps to.
DosError DosErrorFromErrno(int sys_errno);

template <typename T>
class [[nodiscard]] ErrorOr {
 public:
  ErrorOr(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  ErrorOr(Error error) : v_(std::in_place_index<1>, std::move(error)) {}

  bool is_error() const { return v_.index() == 1; }
  explicit operator bool() const { return !is_error(); }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T release_value() { return std::move(std::get<0>(v_)); }
  const Error& error() const { return std::get<1>(v_); }
  Error release_error() { return std::move(std::get<1>(v_)); }
  T value_or(T fallback) const { return is_error() ? fallback : std::get<0>(v_); }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] ErrorOr<void> {
 public:
  ErrorOr() = default;
  ErrorOr(Error error) : error_(std::move(error)), failed_(true) {}

  bool is_error() const { return failed_; }
  explicit operator bool() const { return !failed_; }
  void release_value() {}
  const Error& error() const { return error_; }
  Error release_error() { return std::move(error_); }

 private:
  Error error_;
  bool failed_ = false;
};

}  // namespace korvash

// Evaluates an ErrorOr expression; on error returns the error from the
// enclosing function, otherwise yields the value.
#define TRY(expression)                   \
  ({                                      \
    auto _try_result = (expression);      \
    if (_try_result.is_error()) {         \
      return _try_result.release_error(); \
    }                                     \
    _try_result.release_value();          \
  })
