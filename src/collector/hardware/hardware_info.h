#pragma once
// The machine's processor, memory and disks as HARDWARE artifacts, learnt
// from lscpu, lshw and arch.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "collector/hardware/lshw_json.h"
#include "format/kavrin_json/component.h"

namespace kavrin {

// The one compatibility of all hardware records, computed once from the
// processor's architecture (or from "arch" when that is empty) and kept.
class HardwareCompatibility {
 public:
  HardwareCompatibility() = delete;
  // Empty text when no architecture is known; then nothing is kept and the
  // next call asks "arch" again.
  static EnumText<ComponentMetadataElementCompatibilityEnum> get(std::string_view architecture = "");
  static void reset();  // tests
};

// CPU, memory and disk, in that order; a record that cannot be built is left out.
std::vector<Component> get_hardware_info();

Component get_cpu_info();
// From the full lshw tree, falling back to the per-class queries.
std::optional<Component> get_memory_info(const LshwJson& tree);
std::optional<Component> get_disk_info(const LshwJson& tree);

// "SCSI", "IDE", "STAT", "SAS", "FC" or "SSD" found in a node id, else "".
std::string get_bus_type(std::string_view id);
// "8GiB" -> "8589934592"; a text without both a number and a unit is returned as it is.
std::string convert_memory_and_disk_size(std::string_view size);

// A HARDWARE component with fresh id and the shared compatibility.
Component make_hardware_component(std::string name, ComponentMetadataTypeEnum metadata_type, HardwareEnv env);

}  // namespace kavrin
