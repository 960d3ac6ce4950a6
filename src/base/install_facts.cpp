#include "base/install_facts.h"

#include <system_error>

namespace kavrin {

std::filesystem::path get_current_path() {
  // Never the working directory: the scanner is started from anywhere.
  static const std::filesystem::path root = [] {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) throw std::system_error(ec, "cannot read /proc/self/exe");
    return exe.parent_path();
  }();
  return root;
}

}  // namespace kavrin
