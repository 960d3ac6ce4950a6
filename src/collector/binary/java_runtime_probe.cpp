#include "collector/binary/java_runtime_probe.h"

#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "base/install_facts.h"
#include "base/process_runner.h"
#include "base/regex.h"
#include "base/text_util.h"
#include "error/os_error.h"
#include "format/kavrin_json/exception_infos.h"
#include "log/logger_generator.h"

namespace kavrin {

namespace {

constexpr std::chrono::seconds PROBE_TIME_LIMIT{5};

// Line ends differ between the platforms' launchers; the dots stand for any
// character, as the property names are written in the patterns.
constexpr const char* LINE_END = is_windows() ? R"(\r\n)" : R"(\n)";

std::optional<std::string> first_group(std::string_view property, const char* group, const std::string& text) {
  const Regex pattern("(?m)" + std::string(property) + " = (?P<" + group + ">.+)" + LINE_END);
  const std::optional<RegexMatch> found = pattern.search(text);
  if (!found) return std::nullopt;
  return found->group(std::string_view(group));
}

}  // namespace

JavaRuntimeProbe java_runtime_version_matcher(const std::string& path) {
  JavaRuntimeProbe probe;
  const bool found = ::access(path.c_str(), F_OK) == 0;
  if (!found || ::access(path.c_str(), X_OK) != 0) {
    const int err = errno;
    LoggerGenerator::warn("The file " + path + " cannot be executed or no permission to execute the filepath file.",
                          LoggerGenerator::BOTH);
    // A readable file that is no program (a shell completion named java) is
    // simply no launcher; one gone since the index, or that cannot even be
    // read, is a runtime the report cannot tell.
    if (!found || ::access(path.c_str(), R_OK) != 0) ExceptionInfos::note_failed_path(path, OsError(err, path));
    return probe;
  }
  probe.version = JDK_UNKNOW_VERSION;

  const std::vector<std::string> argv = {path, "-XshowSettings:properties", "-showversion"};
  ProcessOptions options;
  options.timeout = PROBE_TIME_LIMIT;
  const ProcessResult result = run_process(argv, options);

  if (!result.started) {
    const std::string error = os_error_text(result.spawn_errno, path);
    LoggerGenerator::warn(error, LoggerGenerator::BOTH);
    ExceptionInfos::set_exception_infos(path, error);
    return probe;
  }
  if (result.timed_out) {
    LoggerGenerator::warn("Get java properties timeout, Java file is " + path, LoggerGenerator::BOTH);
    ExceptionInfos::set_exception_infos(path, "Command '" + py_list_repr(argv) + "' timed out after " +
                                                  std::to_string(PROBE_TIME_LIMIT.count()) + " seconds");
    return probe;
  }
  // Without a main class a launcher prints the settings and its usage and ends with 1.
  if (!result.exited || result.exit_status != 1) {
    LoggerGenerator::warn("Failed to get java properties, Java file is " + path, LoggerGenerator::BOTH);
    return probe;
  }

  const std::string output = decode_utf8_dropping(result.err);
  if (auto version = first_group("java.version", "version", output))
    probe.version = *version;
  else
    LoggerGenerator::warn("Failed to get jdk version, Java file is " + path, LoggerGenerator::BOTH);
  if (auto vendor = first_group("java.vendor", "vendor", output))
    probe.vendor = *vendor;
  else
    LoggerGenerator::warn("Failed to get jdk vendor, Java file is " + path, LoggerGenerator::BOTH);
  if (auto vm_name = first_group("java.vm.name", "vmname", output))
    probe.vm_name = *vm_name;
  else
    LoggerGenerator::warn("Failed to get jdk vendor. Java file is " + path, LoggerGenerator::BOTH);
  return probe;
}

void set_jdk_detail_info(BinaryClassifier& row, const std::string& vendor, const std::string& vm_name) {
  row.supplier = vendor;
  if (vm_name.empty()) {
    row.package = "JDK";
    row.metadata_type = ComponentMetadataTypeEnum::JAVA_RUNTIME_BINARY;
    row.company_type = ComponentMetadataElementTypeEnum::UNKNOWN;
  } else if (vm_name.find("OpenJDK") != std::string::npos) {
    row.package = "OpenJDK";
    row.metadata_type = ComponentMetadataTypeEnum::JAVA_RUNTIME_BINARY_OPENJDK;
    row.company_type = ComponentMetadataElementTypeEnum::COMMUNITY;
  } else if (vm_name.find("Java HotSpot") != std::string::npos) {
    row.package = "Oracle JDK";
    row.metadata_type = ComponentMetadataTypeEnum::JAVA_RUNTIME_BINARY_ORACLE;
    row.company_type = ComponentMetadataElementTypeEnum::COMMERCIAL_CORPORATION;
  } else {
    row.package = "IBM JDK";
    row.metadata_type = ComponentMetadataTypeEnum::JAVA_RUNTIME_BINARY_IBM;
    row.company_type = ComponentMetadataElementTypeEnum::COMMERCIAL_CORPORATION;
  }
}

}  // namespace kavrin
