#include "format/kavrin_json/exception_infos.h"

#include <iterator>

namespace kavrin {

namespace {
// Remote-node threads may record failures while the main thread scans.
std::mutex infos_mutex;
std::vector<ExceptionInfo> infos;
thread_local ExceptionCapture* active_capture = nullptr;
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
}

ExceptionCapture::ExceptionCapture() : previous_(active_capture) { active_capture = this; }

ExceptionCapture::~ExceptionCapture() { active_capture = previous_; }

}  // namespace kavrin
