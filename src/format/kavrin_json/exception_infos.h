#pragma once
// Per-file failures of a scan: collectors append, the reports read the list.
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

namespace kavrin {

struct ExceptionInfo {
  std::string name;         // the file, archive or folder whose processing failed
  std::string description;  // the error's text
};

class ExceptionInfos {
 public:
  ExceptionInfos() = delete;
  static std::vector<ExceptionInfo> get_exception_infos();
  // Appends to the list, or to the capture active on this thread.
  static void set_exception_infos(const std::string& name, const std::string& description);
  static void add_exception_infos(std::vector<ExceptionInfo> infos);
  static void reset();

  // A file, folder, link or library that could not be opened, read, hashed,
  // sized or listed costs its own record only: one entry with the system's
  // reason ("[Errno 13] Permission denied: '/x'") and one log warning. Behind
  // a folder that cannot be entered, the entry names that folder instead.
  // Called from a handler, it rethrows instead what must end the run: the
  // report or temporary folder's file system full, over quota or read-only.
  static void record_failed_path(const std::string& path, const std::system_error& error);
  // The same without the warning, for callers that log their own words.
  // A path already recorded with the same reason is not listed twice.
  static void note_failed_path(const std::string& path, const std::system_error& error);
};

// ENOSPC, EDQUOT, EROFS: a write that cannot succeed for any later file either.
bool is_output_failure(int err);
bool is_output_failure(const std::system_error& error);

// Work done on a worker thread keeps its failures apart while a capture
// lives, so that the caller can add them (add_exception_infos) in the order
// a run on one thread would have recorded them. Captures nest per thread.
class ExceptionCapture {
 public:
  ExceptionCapture();
  ~ExceptionCapture();
  ExceptionCapture(const ExceptionCapture&) = delete;
  ExceptionCapture& operator=(const ExceptionCapture&) = delete;

  std::vector<ExceptionInfo> take() { return std::move(infos_); }

 private:
  friend class ExceptionInfos;
  std::vector<ExceptionInfo> infos_;
  ExceptionCapture* previous_;
};

}  // namespace kavrin
