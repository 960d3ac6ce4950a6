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
#include "log/logger_generator.h"
#include "report/report_file.h"

namespace kavrin {

namespace fs = std::filesystem;

namespace {

// Opens a file below the folder without following any link on the way, so a
// link planted in the report folder can never bring in a file from outside.
// Only a regular file is opened; -1 with errno set otherwise.
UniqueFd open_beneath(int folder_fd, const fs::path& relative) {
  UniqueFd current;
  int at = folder_fd;
  auto part = relative.begin();
  while (part != relative.end()) {
    const fs::path& name = *part;
    const bool last = ++part == relative.end();
    if (name == ".." || name == "." || name.empty()) {
      errno = EINVAL;
      return UniqueFd();
    }
    const int flags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | (last ? O_NONBLOCK : O_DIRECTORY);
    UniqueFd next(::openat(at, name.c_str(), flags));
    if (!next.open()) return UniqueFd();
    current = std::move(next);
    at = current.get();
  }
  struct stat st {};
  if (::fstat(current.get(), &st) != 0) return UniqueFd();
  if (!S_ISREG(st.st_mode)) {
    errno = EINVAL;
    return UniqueFd();
  }
  return current;
}

struct ZipMember {
  fs::path relative;  // to the report folder
  std::string name;   // of the entry
  struct stat st;
};

// Regular files below the folder in top-down walk order, each reached
// without following a link; links are left out with a warning, folders behind
// links are never entered.
std::vector<ZipMember> collect_files(const fs::path& folder, int folder_fd, const std::string& prefix) {
  std::error_code ec;
  fs::directory_iterator probe(folder, ec);
  if (ec) throw OsError(ec.value(), folder.string());
  std::vector<ZipMember> out;
  walk_top_down(folder, [&](const fs::path& root, std::vector<std::string>& dirs, const std::vector<std::string>& files) {
    const fs::path relative = root.lexically_relative(folder);
    auto warn_if_link = [&](const std::string& name) {
      std::error_code link_ec;
      if (!fs::is_symlink(fs::symlink_status(root / name, link_ec))) return false;
      LoggerGenerator::warn("The report folder holds the link " + (root / name).string() +
                                ", which is not put into the report zip.",
                            LoggerGenerator::BOTH);
      return true;
    };
    for (const auto& name : dirs) warn_if_link(name);
    for (const auto& name : files) {
      if (warn_if_link(name)) continue;
      const fs::path member = (relative / name).lexically_normal();
      UniqueFd fd = open_beneath(folder_fd, member);
      struct stat st {};
      if (!fd.open() || ::fstat(fd.get(), &st) != 0) continue;  // FIFOs, sockets, devices
      out.push_back({member, (fs::path(prefix) / member).lexically_normal().string(), st});
    }
    return true;
  }, IgnoreUnlistable{}, nullptr);  // the scanner's own folder: no scan exclusion applies
  return out;
}

// A zip source that reads one member through open_beneath when libzip
// writes the archive, so that nothing swapped in after the walk is followed.
struct BeneathSource {
  int folder_fd;
  fs::path relative;
  struct stat st;
  UniqueFd fd;
  zip_error_t error;
};

zip_int64_t read_beneath(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) {
  auto* source = static_cast<BeneathSource*>(state);
  switch (command) {
    case ZIP_SOURCE_OPEN:
      source->fd = open_beneath(source->folder_fd, source->relative);
      if (!source->fd.open()) {
        zip_error_set(&source->error, ZIP_ER_OPEN, errno);
        return -1;
      }
      return 0;
    case ZIP_SOURCE_READ:
      for (;;) {
        const ssize_t n = ::read(source->fd.get(), data, length);
        if (n >= 0) return n;
        if (errno == EINTR) continue;
        zip_error_set(&source->error, ZIP_ER_READ, errno);
        return -1;
      }
    case ZIP_SOURCE_CLOSE:
      source->fd = UniqueFd();
      return 0;
    case ZIP_SOURCE_STAT: {
      auto* st = static_cast<zip_stat_t*>(data);
      zip_stat_init(st);
      st->size = static_cast<zip_uint64_t>(source->st.st_size);
      st->mtime = source->st.st_mtime;
      st->valid = ZIP_STAT_SIZE | ZIP_STAT_MTIME;
      return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&source->error, data, length);
    case ZIP_SOURCE_FREE:
      zip_error_fini(&source->error);
      delete source;
      return 0;
    case ZIP_SOURCE_SUPPORTS:
      return ZIP_SOURCE_SUPPORTS_READABLE;
    default:
      zip_error_set(&source->error, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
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
  // Outlives the archive handle, whose sources read through it.
  UniqueFd folder_fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder_fd.open()) throw OsError(errno, folder.string());
  const auto files = collect_files(folder, folder_fd.get(), prefix);

  int error = 0;
  ZipHandle zip(zip_open(archive.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error));
  if (!zip) throw OsError(error == ZIP_ER_OPEN ? errno : EIO, archive.string());
  for (const auto& file : files) {
    auto* state = new BeneathSource{folder_fd.get(), file.relative, file.st, UniqueFd(), {}};
    zip_error_init(&state->error);
    zip_source_t* source = zip_source_function(zip.get(), read_beneath, state);
    if (!source) {
      zip_error_fini(&state->error);
      delete state;
      fail(zip.get(), folder / file.relative);
    }
    zip_int64_t index = zip_file_add(zip.get(), file.name.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    if (index < 0) {
      zip_source_free(source);
      fail(zip.get(), folder / file.relative);
    }
    zip_set_file_compression(zip.get(), static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
    zip_file_set_external_attributes(zip.get(), static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                     static_cast<zip_uint32_t>(file.st.st_mode & 0xffff) << 16);
  }
  if (files.empty()) {
    // libzip writes no file for an archive without entries; an empty zip is
    // just its end record.
    static const unsigned char empty_zip[22] = {0x50, 0x4b, 0x05, 0x06};
    ReportFile file(archive.string(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600);
    file.write(std::string_view(reinterpret_cast<const char*>(empty_zip), sizeof empty_zip));
    file.close();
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
