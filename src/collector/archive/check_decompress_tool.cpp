/*
 * Tells by content whether a file or a memory buffer is a zip or tar archive, then walks its
 * member headers without unpacking any data. Both walks pass each name to is_normal_file and each
 * declared size to is_large_file, and stop at the first refusal, which leaves its reason in
 * failure_. The sizes add up in current_size_, which is not reset between checks, so each archive
 * needs an object of its own. A zip that passes stays open in zip_ for the caller to take.
 */
#include "collector/archive/check_decompress_tool.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "base/unique_fd.h"
#include "collector/archive/archive_handles.h"
#include "error/os_error.h"
#include "log/logger_generator.h"

namespace kavrin {

namespace fs = std::filesystem;

namespace {

// The fixed part of the end record; its last two bytes, at offsets 20 and 21, hold the length of
// the comment that follows.
constexpr std::size_t EOCD_SIZE = 22;
// The comment length is a 16-bit field, so no comment is longer than this.
constexpr std::size_t MAX_COMMENT = 0xFFFF;
constexpr std::string_view EOCD_SIGNATURE("PK\x05\x06", 4);

// Fills the whole of out, whose size is the request, or returns false. pread may deliver less than
// asked, so each turn requests the rest. End of file counts as failure, which also ends the loop
// when the file has shrunk since its size was taken.
bool read_at(int fd, off_t offset, std::vector<char>& out) {
  std::size_t done = 0;
  while (done < out.size()) {
    ssize_t got = ::pread(fd, out.data() + done, out.size() - done, offset + static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

void log_invalid(const fs::path& path) {
  LoggerGenerator::warn("This file is invalid. Invalid file:" + path.string());
}

bool is_permission_errno(int err) { return err == EACCES || err == EPERM; }

}  // namespace

CheckDecompressTool::CheckDecompressTool(fs::path file_path) : file_path_(std::move(file_path)) {}

namespace {

// Whether a content of file_size bytes holds the end record; read(offset,
// out) fills out from that offset.
template <typename Read>
bool has_end_record(std::uint64_t file_size, Read read) {
  // Both subtractions below are unsigned and would wrap around for shorter content.
  if (file_size < EOCD_SIZE) return false;
  // The usual case: a record without comment closes the file.
  std::vector<char> tail(EOCD_SIZE);
  if (!read(file_size - EOCD_SIZE, tail)) return false;
  if (std::string_view(tail.data(), 4) == EOCD_SIGNATURE && tail[20] == 0 && tail[21] == 0) return true;

  // Otherwise the record may sit before a comment of up to 64 KiB; the last
  // signature found is the record, and it must be complete.
  const std::uint64_t window = std::min<std::uint64_t>(file_size, MAX_COMMENT + 1 + EOCD_SIZE);
  // At most 65535 + 1 + 22 = 65558 bytes; a file of 1000 bytes is read whole, from offset 0.
  std::vector<char> data(window);
  if (!read(file_size - window, data)) return false;
  const std::string_view text(data.data(), data.size());
  const std::size_t start = text.rfind(EOCD_SIGNATURE);
  // In a window of 100 bytes a signature at 78 leaves 22 bytes and passes; at 79 only 21 remain
  // and the record is cut off.
  return start != std::string_view::npos && text.size() - start >= EOCD_SIZE;
}

// Whether an opened tar reader's first member header reads.
bool first_header_reads(archive* reader, int status, int* permission_error) {
  if (status != ARCHIVE_OK) {
    if (permission_error && is_permission_errno(archive_errno(reader))) *permission_error = archive_errno(reader);
    return false;
  }
  archive_entry* entry = nullptr;
  const int result = archive_read_next_header(reader, &entry);
  // ARCHIVE_WARN means the header was read despite a minor problem, so it counts as readable here
  // and in the walk of check_file_untar.
  if (result == ARCHIVE_OK || result == ARCHIVE_WARN) return true;
  if (permission_error && is_permission_errno(archive_errno(reader))) *permission_error = archive_errno(reader);
  // A tar of no members (only end-of-archive blocks) is still a tar.
  return result == ARCHIVE_EOF && archive_format(reader) != 0;
}

}  // namespace

// Here file_path_ is only a name and is not opened. The checks choose their source by whether
// bytes_ is set, so a null pointer makes them read the path instead.
CheckDecompressTool::CheckDecompressTool(fs::path file_path, std::shared_ptr<const std::string> bytes)
    : file_path_(std::move(file_path)), bytes_(std::move(bytes)) {}

bool CheckDecompressTool::is_zip_file(const fs::path& path) {
  // O_NONBLOCK: a pipe or device under an archive's name must not hang us.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.open()) return false;
  struct stat st {};
  // Asks the open descriptor, not the path, so the type and size belong to the very file that is
  // read next.
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return has_end_record(static_cast<std::uint64_t>(st.st_size), [&](std::uint64_t offset, std::vector<char>& out) {
    return read_at(fd.get(), static_cast<off_t>(offset), out);
  });
}

bool CheckDecompressTool::is_zip_bytes(std::string_view bytes) {
  return has_end_record(bytes.size(), [&](std::uint64_t offset, std::vector<char>& out) {
    // Needs no bounds check: has_end_record only asks for ranges inside the size it was given.
    std::copy_n(bytes.data() + offset, out.size(), out.data());
    return true;
  });
}

bool CheckDecompressTool::is_tar_file(const fs::path& path, int* permission_error) {
  if (permission_error) *permission_error = 0;
  // A pipe or device named like an archive would block the reader.
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return false;
  int status = ARCHIVE_OK;
  ArchiveHandle reader = open_tar_archive(path, &status);
  return first_header_reads(reader.get(), status, permission_error);
}

bool CheckDecompressTool::is_normal_file(std::string_view member_name) {
  bool normal = !(member_name.starts_with('/') || member_name.starts_with('\\'));
  std::size_t begin = 0;
  // Compares whole parts: "a/../b" is refused, "a..b/c" passes. The <= lets begin equal the size,
  // as after the slash of "a/", where substr gives an empty part and the loop then ends. An empty
  // name passes.
  while (normal && begin <= member_name.size()) {
    std::size_t end = member_name.find_first_of("/\\", begin);
    if (end == std::string_view::npos) end = member_name.size();
    if (member_name.substr(begin, end - begin) == "..") normal = false;
    begin = end + 1;
  }
  if (!normal) LoggerGenerator::warn("The package contains abnormal paths. Exception file: " + std::string(member_name));
  return normal;
}

bool CheckDecompressTool::is_large_file(std::uint64_t size) {
  // Without this limit a huge declared size could wrap the total round to a small number and pass.
  // Reaching the budget exactly already counts as too large.
  const std::uint64_t room = std::numeric_limits<std::uint64_t>::max() - current_size_;
  current_size_ = size > room ? std::numeric_limits<std::uint64_t>::max() : current_size_ + size;
  return current_size_ >= MAX_FILE_SIZE;
}

bool CheckDecompressTool::refuse_path(std::string_view member_name) {
  failure_ = "A member's path leads outside the archive (absolute, \"..\" or backslash): " + std::string(member_name);
  return false;
}

bool CheckDecompressTool::refuse_size() {
  failure_ = "The members' declared sizes exceed the budget of " + std::to_string(MAX_FILE_SIZE) + " bytes.";
  return false;
}

bool CheckDecompressTool::check_file_unzip() {
  if (!bytes_) {
    // One that cannot be opened (no permission, gone since the index) is
    // named with the system's reason, not called an invalid archive.
    const UniqueFd probe(::open(file_path_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!probe.open()) {
      failure_ = os_error_text(errno, file_path_.string());
      LoggerGenerator::warn("The archive cannot be opened. Except:" + failure_ + ".", LoggerGenerator::LOG_FILE);
      return false;
    }
  }
  // Looking for the end record first separates content that is no zip at all from a zip that
  // libzip cannot read, which gets the "damaged" text further down.
  if (!(bytes_ ? is_zip_bytes(*bytes_) : is_zip_file(file_path_))) {
    log_invalid(file_path_);
    failure_ = "The file is not a valid zip archive.";
    return false;
  }
  int error = 0;
  ZipHandle zip = bytes_ ? open_zip_bytes(*bytes_, &error) : open_zip_archive(file_path_, &error);
  bool walked = false;
  if (zip) {
    const zip_int64_t count = zip_get_num_entries(zip.get(), 0);
    walked = count >= 0;
    for (zip_int64_t index = 0; walked && index < count; ++index) {
      zip_stat_t st;
      zip_stat_init(&st);
      // An entry without a known size cannot be counted against the budget, so it is treated as
      // damage.
      if (zip_stat_index(zip.get(), static_cast<zip_uint64_t>(index), 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME) ||
          !(st.valid & ZIP_STAT_SIZE)) {
        walked = false;
        break;
      }
      // Leaving here closes the local handle, and zip_ stays unset. The name lives in libzip's
      // memory, but refuse_path has copied it by then.
      if (!is_normal_file(st.name)) return refuse_path(st.name);
      if (is_large_file(st.size)) return refuse_size();
    }
  }
  if (!walked) {
    LoggerGenerator::error("check zip file failed. Exception file:" + file_path_.string());
    failure_ = "The zip archive is damaged or truncated and cannot be read.";
    return false;
  }
  zip_ = std::move(zip);
  return true;
}

bool CheckDecompressTool::check_file_untar() {
  int permission_error = 0;
  bool is_tar = false;
  if (bytes_) {
    int opened = ARCHIVE_OK;
    ArchiveHandle probe = open_tar_bytes(*bytes_, &opened);
    is_tar = first_header_reads(probe.get(), opened, &permission_error);
  } else {
    is_tar = is_tar_file(file_path_, &permission_error);
  }
  if (!is_tar) {
    if (permission_error != 0) {
      failure_ = os_error_text(permission_error, file_path_.string());
      LoggerGenerator::warn("Permission denied. Except:" + failure_ + ".", LoggerGenerator::BOTH);
    } else {
      log_invalid(file_path_);
      failure_ = "The file is not a valid tar archive.";
    }
    return false;
  }
  int status = ARCHIVE_OK;
  // Opened afresh because the probe has already consumed the first header and the reader only
  // moves forward; otherwise the first member's name and size would go unchecked.
  ArchiveHandle reader = bytes_ ? open_tar_bytes(*bytes_, &status) : open_tar_archive(file_path_, &status);
  bool walked = status == ARCHIVE_OK;
  while (walked) {
    archive_entry* entry = nullptr;
    const int result = archive_read_next_header(reader.get(), &entry);
    // A tar without members ends here on the first turn, with walked still true, and passes.
    if (result == ARCHIVE_EOF) break;
    if (result != ARCHIVE_OK && result != ARCHIVE_WARN) {
      walked = false;
      break;
    }
    // libarchive gives null for a name it cannot convert; it is handled as an empty name.
    const char* name = archive_entry_pathname(entry);
    if (!is_normal_file(name ? name : "")) return refuse_path(name ? name : "");
    // The size is signed; casting -1 would give nearly 2^64 and use up the budget at once, so
    // negative sizes count as 0.
    const la_int64_t size = archive_entry_size(entry);
    if (is_large_file(size > 0 ? static_cast<std::uint64_t>(size) : 0)) return refuse_size();
  }
  if (!walked) {
    LoggerGenerator::error("check tar file failed. Exception file:" + file_path_.string());
    failure_ = "The tar archive is damaged or truncated and cannot be read.";
    return false;
  }
  return true;
}

}  // namespace kavrin
