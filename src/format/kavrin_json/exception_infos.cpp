#include "format/kavrin_json/exception_infos.h"

namespace kavrin {

namespace {
// Remote-node threads may record failures while the main thread scans.
std::mutex infos_mutex;
std::vector<ExceptionInfo> infos;
}  // namespace

std::vector<ExceptionInfo> ExceptionInfos::get_exception_infos() {
  std::lock_guard lock(infos_mutex);
  return infos;
}

void ExceptionInfos::set_exception_infos(const std::string& name, const std::string& description) {
  std::lock_guard lock(infos_mutex);
  infos.push_back({name, description});
}

void ExceptionInfos::reset() {
  std::lock_guard lock(infos_mutex);
  infos.clear();
}

}  // namespace kavrin
