#include "collector/util/host_util.h"

#include <sched.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <thread>

#include "base/install_facts.h"
#include "base/process_runner.h"
#include "base/text_util.h"
#include "log/logger_generator.h"

namespace kavrin {

namespace {

// A hung host command must not hold up the scan.
ProcessResult run_host_command(const std::vector<std::string>& argv) {
  ProcessResult result = run_limited_process(argv);
  if (result.timed_out) LoggerGenerator::warn(time_limit_text(argv, command_time_limit()), LoggerGenerator::BOTH);
  return result;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

}  // namespace

std::string get_host_ip() {
  static constexpr const char* DEFAULT_IP = "127.0.0.1";
  ProcessOptions options;
  options.timeout = std::chrono::seconds(10);
  const ProcessResult result = run_process({"hostname", "-I"}, options);
  if (!result.ok()) {
    LoggerGenerator::warn("Failed to get host ip.", LoggerGenerator::BOTH);
    return DEFAULT_IP;
  }
  for (const std::string& word : py_split(decode_utf8_dropping(result.out))) {
    if (word != DEFAULT_IP) return word;
  }
  return DEFAULT_IP;
}

std::string get_hostname() {
  const ProcessResult result = run_host_command({"hostname"});
  if (!result.ok()) {
    LoggerGenerator::warn("Failed to get hostname.", LoggerGenerator::BOTH);
    return "";
  }
  const std::string_view line_end = is_windows() ? "\r\n" : "\n";
  std::string name;
  std::string_view rest = result.out;
  for (std::size_t at; (at = rest.find(line_end)) != std::string_view::npos; rest.remove_prefix(at + line_end.size()))
    name.append(rest.substr(0, at));
  name.append(rest);
  return decode_utf8_dropping(name);
}

EnumText<ArchEnum> get_architecture_enum(std::string_view machine) {
  static constexpr std::array<std::string_view, 5> X86_64_NAMES = {"x86_64", "amd64", "em64t", "intel 64", "x64"};
  static constexpr std::array<std::string_view, 6> X86_NAMES = {"x86", "i386", "i486", "i586", "i686", "x86_32"};
  static constexpr std::array<std::string_view, 2> AARCH64_NAMES = {"aarch64", "arm64"};
  const std::string name = ascii_lower(machine);
  const auto among = [&name](const auto& names) { return std::find(names.begin(), names.end(), name) != names.end(); };
  if (among(X86_64_NAMES)) return ArchEnum::X86_64;
  if (among(X86_NAMES)) return ArchEnum::X86;
  if (among(AARCH64_NAMES)) return ArchEnum::AARCH64;
  return std::string(enum_value(ComponentMetadataElementArchitectureEnum::UNKNOWN));
}

ComponentMetadataElementArchitectureEnum get_file_architecture_enum(const std::filesystem::path& path) {
  using Arch = ComponentMetadataElementArchitectureEnum;
  const ProcessResult result = run_host_command({"file", "-b", path.string()});
  if (!result.started) {
    LoggerGenerator::warn("'file' command not found. Please install the 'file' command.", LoggerGenerator::BOTH);
    return Arch::UNKNOWN;
  }
  if (!result.ok()) {
    LoggerGenerator::warn("Failed to get file architecture info. file is " + path.string(), LoggerGenerator::BOTH);
    return Arch::UNKNOWN;
  }
  const std::string info = decode_utf8_dropping(result.out);
  // A fat or multi-part description may name both; aarch64 decides.
  if (info.find("aarch64,") != std::string::npos) return Arch::AARCH64;
  if (info.find("x86-64,") != std::string::npos) return Arch::X86_64;
  return Arch::UNKNOWN;
}

OsNameEnum get_os_name_enum() { return is_windows() ? OsNameEnum::WINDOWS : OsNameEnum::LINUX; }

std::size_t usable_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
  const unsigned count = std::thread::hardware_concurrency();
  return count > 0 ? count : 1;
}

std::filesystem::path get_compatibility_builtin_path() {
  return get_current_path() / "resources" / "kavrin" / "compatibility_builtin";
}

std::filesystem::path get_compatibility_extend_path() {
  return get_current_path() / "resources" / "kavrin" / "compatibility_extend";
}

}  // namespace kavrin
