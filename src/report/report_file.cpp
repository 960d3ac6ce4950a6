#include "report/report_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "base/unique_fd.h"
#include "error/os_error.h"

namespace kavrin {

std::string read_input_file(const std::string& path) {
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.open()) throw OsError(errno, path);
  std::string content;
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n == 0) return content;
    if (n > 0) content.append(buffer, static_cast<std::size_t>(n));
    else if (errno != EINTR) throw OsError(errno, path);
  }
}

ReportFile::ReportFile(std::string path, int flags, unsigned mode) : path_(std::move(path)) {
  fd_ = ::open(path_.c_str(), flags | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd_ < 0) throw OsError(errno, path_);
  if (::fchmod(fd_, static_cast<mode_t>(mode)) != 0) {
    const int err = errno;
    ::close(fd_);
    fd_ = -1;
    throw OsError(err, path_);
  }
}

// A file that was not written whole is no report: it goes, so that nobody
// takes a cut-off page for the scan's result.
ReportFile::~ReportFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!complete_) ::unlink(path_.c_str());
}

void ReportFile::write(std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw OsError(errno, path_);
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

void ReportFile::close() {
  // Delayed allocation and network file systems report a full disk only here.
  // EINVAL: a file that cannot be synchronised (a pipe), nothing to wait for.
  if (fd_ >= 0 && ::fsync(fd_) != 0 && errno != EINVAL) throw OsError(errno, path_);
  const int fd = std::exchange(fd_, -1);
  // The descriptor is gone after close(2) whatever it returns, so no retry.
  // EINTR: closed all the same on Linux, and nothing was lost.
  if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) throw OsError(errno, path_);
  complete_ = true;
}

}  // namespace kavrin
