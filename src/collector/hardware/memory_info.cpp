#include "log/logger_generator.h"
#include "collector/hardware/hardware_info.h"
#include "collector/os/run_cmd.h"
#include "base/text_util.h"

namespace kavrin {

std::optional<Component> get_memory_info(const LshwJson& tree) {
  LoggerGenerator::info("Parsing memory info.");
  std::string version;
  std::string vendor;
  unsigned long long total = 0;
  std::int64_t banks = 0;
  if (const LshwJson* buses = lshw_children(tree)) {
    for (const LshwJson& bus : *buses) {
      const LshwJson* nodes = lshw_text(bus, "class") == "bus" ? lshw_children(bus) : nullptr;
      if (!nodes) continue;
      for (const LshwJson& node : *nodes) {
        if (lshw_text(node, "class") != "memory") continue;
        const std::string id = lshw_text(node, "id");
        if (id == "firmware") {
          if (version.empty()) version = lshw_text(node, "version");
          if (vendor.empty()) vendor = lshw_text(node, "vendor");
        } else if (id == "memory") {
          const LshwJson* bank_nodes = lshw_children(node);
          if (!bank_nodes) continue;
          for (const LshwJson& bank : *bank_nodes) {
            if (!lshw_has(bank, "size")) continue;
            // A size that is no number is not a bank we can count.
            const auto size = lshw_integer(bank["size"]);
            if (!size) continue;
            total += *size;
            ++banks;
          }
        }
      }
    }
  }

  LshwJson size = total;
  if (lshw_size_missing(size)) {
    const LshwJson queried = get_lshw_separate_json("memory");
    if (!queried.is_object() || queried.empty()) return std::nullopt;
    size = queried.contains("size") ? queried["size"] : LshwJson();
  }
  if (lshw_size_missing(size)) {
    const std::string text = run_cmd({"lshw", "-c", "memory"});
    const std::size_t at = text.find("size:");
    size = py_strip(at == std::string::npos ? std::string_view(text) : std::string_view(text).substr(at + 5));
  }
  if (banks == 0 && !lshw_size_missing(size)) banks = 1;

  HardwareEnv env;
  env.architecture = ComponentMetadataElementHardwareArchitectureEnum::UNKNOWN;
  env.number = banks;
  env.supplier = vendor;
  env.version = version;
  env.size = convert_memory_and_disk_size(lshw_size_text(size));
  return make_hardware_component("MEMORY", ComponentMetadataTypeEnum::HARDWARE_MEMORY, std::move(env));
}

}  // namespace kavrin
