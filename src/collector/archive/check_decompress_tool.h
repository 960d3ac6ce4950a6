#pragma once
// The pre-check every archive passes before it is unpacked: the content must
// really be of the expected kind, no member name may lead outside the
// extraction folder, and the declared sizes must stay under a budget.
// Checks answer true or false and log why; they never throw.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "collector/archive/archive_handles.h"

namespace kavrin {

class CheckDecompressTool {
 public:
  // 20 GiB of declared uncompressed sizes per archive.
  static constexpr std::uint64_t MAX_FILE_SIZE = 21474836480ULL;

  explicit CheckDecompressTool(std::filesystem::path file_path);
  // An archive held in memory (a member of another archive), named by
  // file_path in logs and failures as if it had been written there.
  CheckDecompressTool(std::filesystem::path file_path, std::shared_ptr<const std::string> bytes);

  // For .jar, .war, .ear and .zip archives.
  bool check_file_unzip();
  // For .tar, .tar.gz, .tgz, .tar.bz and .tar.bz2 archives.
  bool check_file_untar();

  // After check_file_unzip passed: the archive it opened, so that its
  // central directory is not read a second time; empty otherwise.
  ZipHandle take_zip() { return std::move(zip_); }

  // The content holds a locatable zip end-of-central-directory record.
  static bool is_zip_file(const std::filesystem::path& path);
  static bool is_zip_bytes(std::string_view bytes);
  // The content opens as tar (plain, gzip, bzip2 or xz, judged from content)
  // and its first member header reads. Sets *permission_error to the errno
  // when reading was refused for lack of permission.
  static bool is_tar_file(const std::filesystem::path& path, int* permission_error = nullptr);
  // False for an absolute name or one with a ".." part (split at / and \);
  // logs the warning.
  static bool is_normal_file(std::string_view member_name);
  // Adds the size to current_size (saturating); true once the budget is reached.
  bool is_large_file(std::uint64_t size);

  std::uint64_t current_size() const { return current_size_; }
  const std::filesystem::path& file_path() const { return file_path_; }
  // Why the last check refused the archive, for the failure list; empty when it passed.
  const std::string& failure() const { return failure_; }

 private:
  std::filesystem::path file_path_;
  std::shared_ptr<const std::string> bytes_;
  ZipHandle zip_;
  std::uint64_t current_size_ = 0;
  std::string failure_;

  bool refuse_path(std::string_view member_name);
  bool refuse_size();
};

}  // namespace kavrin
