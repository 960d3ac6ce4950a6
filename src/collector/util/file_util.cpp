#include "collector/util/file_util.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <array>
#include <charconv>
#include <system_error>
#include <vector>

#include "base/text_util.h"
#include "error/os_error.h"
#include "format/kavrin_json/exception_infos.h"

namespace kavrin {

namespace fs = std::filesystem;

namespace {

std::string format_size(double value, bool with_unit) {
  static constexpr std::array<std::string_view, 4> UNITS = {"B", "KiB", "MiB", "GiB"};
  std::size_t unit = 0;
  while (value >= 1024 && unit + 1 < UNITS.size()) {
    value /= 1024;
    ++unit;
  }
  // to_chars: the decimal point must not follow the process locale.
  std::array<char, 512> buffer{};
  const auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value + 0.0,  // no "-0.00"
                                       std::chars_format::fixed, 2);
  if (ec != std::errc()) return "";
  std::string text(buffer.data(), end);
  if (with_unit) {
    text += ' ';
    text += UNITS[unit];
  }
  return text;
}

// Python's int() syntax: blanks around, an optional sign, decimal digits with
// single underscores between them. The value as the nearest double, which is
// all the size arithmetic needs; nullopt when the text is no integer.
std::optional<double> parse_integer_text(std::string_view text) {
  if (!is_valid_utf8(text)) return std::nullopt;
  const std::optional<std::string> digits = py_int_literal_digits(text);
  if (!digits) return std::nullopt;
  double value = 0;
  const auto [end, ec] = std::from_chars(digits->data(), digits->data() + digits->size(), value);
  if (ec != std::errc() || end != digits->data() + digits->size()) return std::nullopt;  // too large for a size
  return value;
}

}  // namespace

std::string convert_size(std::int64_t size_bytes, bool with_unit) {
  if (size_bytes == 0) return "0B";
  return format_size(static_cast<double>(size_bytes), with_unit);
}

std::string convert_size(std::string_view size_bytes, bool with_unit) {
  if (size_bytes.empty()) return "";
  const std::optional<double> value = parse_integer_text(size_bytes);
  return value ? format_size(*value, with_unit) : "";
}

std::string convert_size(const std::optional<std::int64_t>& size_bytes, bool with_unit) {
  return size_bytes ? convert_size(*size_bytes, with_unit) : "";
}

void RecordUnlistable::operator()(const fs::path& folder, const std::error_code& ec) const {
  if (ec.value() != ENOENT) ExceptionInfos::record_failed_path(folder.string(), OsError(ec.value(), folder.string()));
}

bool FileIdentities::first_time(const struct stat& info) {
  if (info.st_nlink <= 1) return true;
  return seen_.insert({info.st_dev, info.st_ino}).second;
}

DirInfo get_info_by_dir_path(const fs::path& dir_path) {
  DirInfo info;
  FileIdentities seen;
  walk_top_down(
      dir_path,
      [&info, &seen](const fs::path& root, std::vector<std::string>&, const std::vector<std::string>& files) {
        for (const std::string& name : files) {
          const fs::path file = root / name;
          struct stat st {};
          // A link counts as a file when its target exists, never with the target's size.
          const bool own = ::lstat(file.c_str(), &st) == 0;
          const bool link = own && S_ISLNK(st.st_mode);
          struct stat target {};
          if (!own || (link && ::stat(file.c_str(), &target) != 0)) {
            // A broken link or a loop of links, or a file gone since the
            // listing, has no size to count.
            const int err = errno;
            // No permission to stat a listed name means no search permission
            // on its folder: the folder is the one failure, not each name in it.
            if (err == EACCES)
              ExceptionInfos::record_failed_path(root.string(), OsError(err, root.string()));
            else if (err != ENOENT && err != ELOOP)
              ExceptionInfos::record_failed_path(file.string(), OsError(err, file.string()));
            continue;
          }
          ++info.file_count;
          if (!link && seen.first_time(st)) info.total_size += st.st_size;
        }
        return true;
      },
      RecordUnlistable{});
  return info;
}

std::string find_file_by_dir_path(std::string_view file_name, const fs::path& dir_path, int depth) {
  if (file_name.empty() || dir_path.empty()) return "";
  std::error_code ec;
  const fs::path real = fs::canonical(dir_path, ec);
  if (ec || !fs::is_directory(real, ec)) return "";
  const auto separators = [](const fs::path& path) {
    const std::string& text = path.native();
    return static_cast<long>(std::count(text.begin(), text.end(), '/'));
  };
  const long start_level = separators(real);
  std::string found;
  walk_top_down(real, [&](const fs::path& root, std::vector<std::string>& dirs, const std::vector<std::string>& files) {
    if (depth != -1 && separators(root) >= start_level + depth) dirs.clear();
    if (std::find(files.begin(), files.end(), file_name) == files.end()) return true;
    found = (root / file_name).string();
    return false;
  });
  return found;
}

}  // namespace kavrin
