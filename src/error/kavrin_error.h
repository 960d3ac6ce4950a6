#pragma once
// The one error type whose message is meant for the user.
#include <exception>
#include <stdexcept>
#include <string>

namespace kavrin {

class KavrinError : public std::runtime_error {
 public:
  explicit KavrinError(std::string msg = "", int code = 0, std::exception_ptr orig_exc = nullptr);

  const std::string& msg() const noexcept { return msg_; }
  int code() const noexcept { return code_; }
  std::exception_ptr orig_exc() const noexcept { return orig_exc_; }

 private:
  std::string msg_;
  int code_;
  std::exception_ptr orig_exc_;
};

// Marks the failure of one remote node.
class KavrinMultiError : public KavrinError {
 public:
  using KavrinError::KavrinError;
};

}  // namespace kavrin
