#include "collector/hardware/hardware_info.h"

#include <algorithm>
#include <optional>

#include "base/regex.h"
#include "base/text_util.h"
#include "collector/compatibility/verdict_reason.h"
#include "collector/os/run_cmd.h"
#include "format/kavrin_json/identifiers.h"
#include "log/logger_generator.h"

namespace kavrin {
namespace {

std::optional<ComponentMetadataElementCompatibilityEnum>& stored_compatibility() {
  static std::optional<ComponentMetadataElementCompatibilityEnum> value;
  return value;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A processor count as lscpu prints it; anything else (the percentage of a
// "CPU(s) scaling MHz" line, say) is not a count.
std::optional<std::int64_t> parse_count(std::string_view value) {
  if (value.empty() || value.size() > 18) return std::nullopt;
  std::int64_t count = 0;
  for (const char c : value) {
    if (!is_digit(c)) return std::nullopt;
    count = count * 10 + (c - '0');
  }
  return count;
}

// Decimal text times a small factor, exact for any length of digits.
std::string multiply_decimal(std::string digits, unsigned long long factor) {
  unsigned long long carry = 0;
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
    const unsigned long long product = static_cast<unsigned long long>(*it - '0') * factor + carry;
    *it = static_cast<char>('0' + product % 10);
    carry = product / 10;
  }
  while (carry > 0) {
    digits.insert(digits.begin(), static_cast<char>('0' + carry % 10));
    carry /= 10;
  }
  const std::size_t first = digits.find_first_not_of('0');
  return first == std::string::npos ? "0" : digits.substr(first);
}

}  // namespace

EnumText<ComponentMetadataElementCompatibilityEnum> HardwareCompatibility::get(std::string_view architecture) {
  auto& stored = stored_compatibility();
  if (stored) return *stored;
  std::string text = py_strip(architecture);
  if (text.empty()) text = py_strip(run_cmd({"arch"}));
  if (text.empty()) return std::string();
  const std::string lower = ascii_lower(text);
  stored = lower.find("x86") != std::string::npos || lower.find("amd") != std::string::npos
               ? ComponentMetadataElementCompatibilityEnum::COMPATIBLE_REPLACEMENT
               : ComponentMetadataElementCompatibilityEnum::FULLY_COMPATIBLE;
  return *stored;
}

void HardwareCompatibility::reset() { stored_compatibility().reset(); }

Component make_hardware_component(std::string name, ComponentMetadataTypeEnum metadata_type, HardwareEnv env) {
  env.type = ComponentMetadataElementTypeEnum::COMMERCIAL_CORPORATION;
  env.compatibility = HardwareCompatibility::get();
  if (const auto verdict = env.compatibility.member()) env.reason = reason_if_any(hardware_reason(*verdict));
  Component component;
  component.category = CategoryEnum::HARDWARE;
  component.found_by = "get_hardware_info";
  component.metadata = std::move(env);
  component.metadata_type = metadata_type;
  component.name = std::move(name);
  component.type = ComponentTypeEnum::HARDWARE;
  component.id = gen_artifact_uuid();
  return component;
}

Component get_cpu_info() {
  LoggerGenerator::info("Parsing CPU info.");
  std::string architecture;
  std::int64_t count = 1;
  std::string vendor;
  std::string model;
  std::string size;
  for (const std::string& line : split_universal_lines(run_cmd({"lscpu"}))) {
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    const std::string value = py_strip(std::string_view(line).substr(colon + 1));
    if (line.starts_with("Architecture")) {
      architecture = value;
    } else if (line.starts_with("CPU(s)")) {
      if (const auto parsed = parse_count(value)) count = *parsed;
    } else if (line.starts_with("Vendor ID")) {
      vendor = value;
    } else if (line.starts_with("Model name")) {
      model = value;
    } else if (ascii_lower(line.substr(0, 2)) == "hz") {
      // lscpu's clock lines begin otherwise ("CPU max MHz"), so this
      // normally stays empty; the size is what the machine itself calls one.
      size = value;
    }
  }
  // Fixes the shared compatibility before memory and disk ask for it.
  HardwareCompatibility::get(architecture);
  HardwareEnv env;
  env.architecture = architecture;
  env.number = count;
  env.supplier = vendor;
  env.version = model;
  env.size = size;
  return make_hardware_component("CPU", ComponentMetadataTypeEnum::HARDWARE_CPU, std::move(env));
}

std::string get_bus_type(std::string_view id) {
  static const Regex kBus("SCSI|IDE|STAT|SCSI|SAS|FC|SSD", Regex::IGNORECASE);
  const auto found = kBus.search(id);
  return found ? ascii_upper(found->group()) : std::string();
}

std::string convert_memory_and_disk_size(std::string_view size) {
  const auto letters_at = std::find_if(size.begin(), size.end(), is_letter);
  const auto digits_at = std::find_if(size.begin(), size.end(), is_digit);
  if (letters_at == size.end() || digits_at == size.end()) return std::string(size);
  const std::string unit(letters_at, std::find_if_not(letters_at, size.end(), is_letter));
  const std::string number(digits_at, std::find_if_not(digits_at, size.end(), is_digit));
  const unsigned long long base = unit.find('i') != std::string::npos ? 1024 : 1000;
  int power = 0;
  if (unit.find('G') != std::string::npos)
    power = 3;
  else if (unit.find('M') != std::string::npos)
    power = 2;
  else if (unit.find('K') != std::string::npos)
    power = 1;
  std::string bytes = multiply_decimal(number, 1);
  for (int i = 0; i < power; ++i) bytes = multiply_decimal(bytes, base);
  return bytes;
}

std::vector<Component> get_hardware_info() {
  LoggerGenerator::info("Start parsing hardware info ...", LoggerGenerator::BOTH);
  std::vector<Component> hardware;
  hardware.push_back(get_cpu_info());
  // The whole tree is read as printed; only the per-class queries are repaired.
  const LshwJson tree = redirect_lshw_json(run_cmd({"lshw", "-json"}), false);
  if (auto memory = get_memory_info(tree)) hardware.push_back(std::move(*memory));
  if (auto disk = get_disk_info(tree)) hardware.push_back(std::move(*disk));
  LoggerGenerator::info("Parsing hardware info succeed.", LoggerGenerator::BOTH);
  return hardware;
}

}  // namespace kavrin
