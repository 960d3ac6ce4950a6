#include "report/zip_util.h"

#include "collector/archive/archive_handles.h"
#include "collector/util/file_util.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <memory>
#include <mutex>
#include <vector>

#include "base/unique_fd.h"
#include "error/os_error.h"

namespace kavrin {

namespace fs = std::filesystem;

namespace {

// Regular files (after following links) below the folder, in top-down walk
// order; links to folders are not entered.
std::vector<std::pair<fs::path, std::string>> collect_files(const fs::path& folder, const std::string& prefix) {
  std::error_code ec;
  fs::directory_iterator probe(folder, ec);
  if (ec) throw OsError(ec.value(), folder.string());
  std::vector<std::pair<fs::path, std::string>> out;
  walk_top_down(folder, [&](const fs::path& root, std::vector<std::string>&, const std::vector<std::string>& files) {
    const fs::path relative = fs::path(prefix) / root.lexically_relative(folder);
    for (const auto& name : files) {
      std::error_code stat_ec;
      if (fs::is_regular_file(root / name, stat_ec)) out.emplace_back(root / name, (relative / name).lexically_normal().string());
    }
    return true;
  });
  return out;
}

[[noreturn]] void fail(zip_t* archive, const fs::path& path) {
  zip_error_t* error = zip_get_error(archive);
  int sys = zip_error_code_system(error);
  throw OsError(sys != 0 ? sys : EIO, path.string());
}

// libzip gives the archive the default mode when it commits; a private
// umask meanwhile keeps the report from being readable by others at any
// moment. Only this writer changes the mask, one at a time.
std::mutex umask_mutex;

}  // namespace

void zip_dir(const fs::path& archive, const fs::path& folder, const std::string& prefix) {
  const auto files = collect_files(folder, prefix);

  int error = 0;
  ZipHandle zip(zip_open(archive.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error));
  if (!zip) throw OsError(error == ZIP_ER_OPEN ? errno : EIO, archive.string());
  for (const auto& [path, name] : files) {
    zip_source_t* source = zip_source_file(zip.get(), path.c_str(), 0, -1);
    if (!source) fail(zip.get(), path);
    zip_int64_t index = zip_file_add(zip.get(), name.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    if (index < 0) {
      zip_source_free(source);
      fail(zip.get(), path);
    }
    zip_set_file_compression(zip.get(), static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0)
      zip_file_set_external_attributes(zip.get(), static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                       static_cast<zip_uint32_t>(st.st_mode & 0xffff) << 16);
  }
  if (files.empty()) {
    // libzip writes no file for an archive without entries; an empty zip is
    // just its end record.
    static const unsigned char empty_zip[22] = {0x50, 0x4b, 0x05, 0x06};
    UniqueFd fd(::open(archive.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd.open()) throw OsError(errno, archive.string());
    if (::write(fd.get(), empty_zip, sizeof empty_zip) != static_cast<ssize_t>(sizeof empty_zip))
      throw OsError(errno ? errno : EIO, archive.string());
    ::fchmod(fd.get(), 0600);
    return;
  }
  {
    std::lock_guard lock(umask_mutex);
    mode_t old = ::umask(077);
    int closed = zip_close(zip.get());
    ::umask(old);
    if (closed != 0) fail(zip.get(), archive);
    zip.release();
  }
  if (::chmod(archive.c_str(), 0600) != 0) throw OsError(errno, archive.string());
}

}  // namespace kavrin
