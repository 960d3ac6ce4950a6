#pragma once
// An operating-system failure whose text reads "[Errno N] reason: 'path'":
// the scan start prints the bare reason taken from that shape.
#include <string>
#include <system_error>

namespace kavrin {

class OsError : public std::system_error {
 public:
  OsError(int err, const std::string& filename);
  int err() const noexcept { return code().value(); }
  const std::string& filename() const noexcept { return filename_; }
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  std::string filename_;
  std::string text_;
};

// "[Errno 2] No such file or directory: '/x'" (no ": '...'" part without a name).
std::string os_error_text(int err, const std::string& filename = "");

// For any std::system_error (and std::filesystem::filesystem_error): the same shape.
std::string os_error_text(const std::system_error& error);

// The same without its "[Errno N] " head: "No space left on device: '/x'".
std::string os_error_reason(const std::system_error& error);

}  // namespace kavrin
