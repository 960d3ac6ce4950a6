#include "format/kavrin_json/exception_infos.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <filesystem>
#include <iterator>
#include <optional>
#include <set>
#include <utility>

#include "error/os_error.h"
#include "log/logger_generator.h"

namespace kavrin {

namespace {
// Remote-node threads may record failures while the main thread scans.
std::mutex infos_mutex;
std::vector<ExceptionInfo> infos;
thread_local ExceptionCapture* active_capture = nullptr;
// Paths recorded through record_failed_path, with their reasons.
std::set<std::pair<std::string, std::string>> recorded;
}  // namespace

std::vector<ExceptionInfo> ExceptionInfos::get_exception_infos() {
  std::lock_guard lock(infos_mutex);
  return infos;
}

void ExceptionInfos::set_exception_infos(const std::string& name, const std::string& description) {
  if (active_capture != nullptr) {
    active_capture->infos_.push_back({name, description});
    return;
  }
  std::lock_guard lock(infos_mutex);
  infos.push_back({name, description});
}

void ExceptionInfos::add_exception_infos(std::vector<ExceptionInfo> more) {
  if (active_capture != nullptr) {
    active_capture->infos_.insert(active_capture->infos_.end(), std::make_move_iterator(more.begin()),
                                  std::make_move_iterator(more.end()));
    return;
  }
  std::lock_guard lock(infos_mutex);
  infos.insert(infos.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

void ExceptionInfos::reset() {
  std::lock_guard lock(infos_mutex);
  infos.clear();
  recorded.clear();
}

bool is_output_failure(int err) { return err == ENOSPC || err == EDQUOT || err == EROFS; }

bool is_output_failure(const std::system_error& error) { return is_output_failure(error.code().value()); }

namespace {

// Rethrows the output failures; otherwise the entry a failed read makes, or
// none when it is made already.
std::optional<ExceptionInfo> new_failure(const std::string& path, const std::system_error& error) {
  if (is_output_failure(error)) {
    // The very error being handled goes on as it is, its type and path kept.
    if (std::current_exception()) {
      try {
        throw;
      } catch (const std::system_error& handled) {
        if (&handled == &error) throw;
      } catch (...) {
      }
    }
    throw std::system_error(error);
  }
  ExceptionInfo entry{path, os_error_text(error)};
  if (error.code().value() == EACCES) {
    // A folder that cannot be entered is one failure, not one per name below
    // it: the outermost folder on the way that refuses the search is named.
    std::string folder = std::filesystem::path(path).parent_path().string();
    std::string refusing;
    while (!folder.empty() && folder != "/" && ::faccessat(AT_FDCWD, folder.c_str(), X_OK, AT_EACCESS) != 0 && errno == EACCES) {
      refusing = folder;
      folder = std::filesystem::path(folder).parent_path().string();
    }
    if (!refusing.empty()) entry = {refusing, os_error_text(EACCES, refusing)};
  }
  // The same folder met by the size count and a checksum is one failure.
  std::lock_guard lock(infos_mutex);
  if (!recorded.insert({entry.name, entry.description}).second) return std::nullopt;
  return entry;
}

}  // namespace

void ExceptionInfos::record_failed_path(const std::string& path, const std::system_error& error) {
  if (std::optional<ExceptionInfo> entry = new_failure(path, error)) {
    LoggerGenerator::warn("Skipped, could not be read: " + entry->name + ". " + entry->description,
                          LoggerGenerator::LOG_FILE);
    set_exception_infos(entry->name, entry->description);
  }
}

void ExceptionInfos::note_failed_path(const std::string& path, const std::system_error& error) {
  if (std::optional<ExceptionInfo> entry = new_failure(path, error)) set_exception_infos(entry->name, entry->description);
}

ExceptionCapture::ExceptionCapture() : previous_(active_capture) { active_capture = this; }

ExceptionCapture::~ExceptionCapture() { active_capture = previous_; }

}  // namespace kavrin
