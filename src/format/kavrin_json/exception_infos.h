#pragma once
// Per-file failures of a scan: collectors append, the reports read the list.
#include <mutex>
#include <string>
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
  static void set_exception_infos(const std::string& name, const std::string& description);
  static void reset();
};

}  // namespace kavrin
