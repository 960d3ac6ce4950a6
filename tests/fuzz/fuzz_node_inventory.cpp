// The node inventory reader on arbitrary text: it either fills the holder or
// raises KavrinError, never anything else.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "error/kavrin_error.h"
#include "multi_node/node_inventory.h"

namespace {
// An install root without a key library: every password fails to decrypt,
// which is one of the errors the reader must report cleanly.
const std::filesystem::path& scratch() {
  static const std::filesystem::path folder = [] {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/kavrin_fuzz_nodes_XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    std::filesystem::path file = std::filesystem::path(pattern) / "nodes.conf";
    if (FILE* f = std::fopen(file.c_str(), "w")) std::fclose(f);
    return std::filesystem::path(pattern);
  }();
  return folder;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    kavrin::ConfigFile config(scratch() / "nodes.conf", scratch());
    config.parse_text(text);
    const auto& holder = config.get_node_holder();
    for (const auto& [name, group] : holder.groups) (void)holder.get_hosts(name, holder.get_vars_with_parent(name));
  } catch (const kavrin::KavrinError&) {
  }
  return 0;
}
