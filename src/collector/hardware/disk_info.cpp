#include "log/logger_generator.h"
#include "collector/hardware/hardware_info.h"

namespace kavrin {
namespace {

struct DiskFacts {
  std::string version;
  std::string vendor;
  std::string bus_type;
  unsigned long long total = 0;
  std::int64_t disks = 0;

  // The first node in tree order that tells a value supplies it.
  void describe(const LshwJson& node) {
    if (version.empty()) version = lshw_text(node, "version");
    if (vendor.empty()) vendor = lshw_text(node, "vendor");
    if (bus_type.empty()) bus_type = get_bus_type(lshw_text(node, "id"));
  }
  void add_disk(const LshwJson& disk) {
    const auto size = lshw_has(disk, "size") ? lshw_integer(disk["size"]) : std::optional<unsigned long long>(0);
    if (!size) return;
    total += *size;
    if (*size != 0) ++disks;
  }
};

bool first_child_has_size(const LshwJson& node) {
  const LshwJson* children = lshw_children(node);
  return children && lshw_has(children->front(), "size");
}

template <class Visit>
void for_each_bus_child(const LshwJson& tree, Visit visit) {
  const LshwJson* buses = lshw_children(tree);
  if (!buses) return;
  for (const LshwJson& bus : *buses) {
    const LshwJson* nodes = lshw_text(bus, "class") == "bus" ? lshw_children(bus) : nullptr;
    if (!nodes) continue;
    for (const LshwJson& node : *nodes) visit(node);
  }
}

}  // namespace

std::optional<Component> get_disk_info(const LshwJson& tree) {
  LoggerGenerator::info("Parsing disk info.");
  DiskFacts facts;
  for_each_bus_child(tree, [&](const LshwJson& node) {
    if (first_child_has_size(node)) facts.describe(node);
    if (lshw_text(node, "class") != "storage") return;
    if (const LshwJson* children = lshw_children(node))
      for (const LshwJson& child : *children)
        if (lshw_text(child, "class") == "disk") facts.add_disk(child);
  });

  if (facts.total == 0) {
    for_each_bus_child(tree, [&](const LshwJson& pci) {
      if (lshw_text(pci, "id") != "pci") return;
      const LshwJson* branches = lshw_children(pci);
      if (!branches) return;
      for (const LshwJson& branch : *branches) {
        // Down the last child of each level, counting the disks met on the way.
        const LshwJson* current = &branch;
        while (const LshwJson* children = lshw_children(*current)) {
          if (lshw_text(*current, "class") == "storage" && first_child_has_size(*current)) facts.describe(*current);
          for (const LshwJson& child : *children) {
            if (lshw_has(child, "children") && lshw_text(child, "class") == "disk") facts.add_disk(child);
            current = &child;
          }
        }
      }
    });
  }

  LshwJson size = facts.total;
  if (lshw_size_missing(size)) {
    const LshwJson queried = get_lshw_separate_json("disk");
    if (!queried.is_object() || queried.empty()) return std::nullopt;
    size = queried.contains("size") ? queried["size"] : LshwJson("");
  }
  if (facts.disks == 0 && !lshw_size_missing(size)) facts.disks = 1;

  HardwareEnv env;
  if (facts.bus_type.empty())
    env.architecture = ComponentMetadataElementHardwareArchitectureEnum::UNKNOWN;
  else
    env.architecture = facts.bus_type;
  env.number = facts.disks;
  env.supplier = facts.vendor;
  env.version = facts.version;
  env.size = convert_memory_and_disk_size(lshw_size_text(size));
  return make_hardware_component("DISK", ComponentMetadataTypeEnum::HARDWARE_DISK, std::move(env));
}

}  // namespace kavrin
