#include "collector/java/parser/java_shared_object_parser.h"

#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

#include "base/process_runner.h"
#include "base/regex.h"
#include "base/text_util.h"
#include "collector/compatibility/judge_compatibility_util.h"
#include "collector/util/common_util.h"
#include "error/os_error.h"
#include "format/kavrin_json/identifiers.h"
#include "log/logger_generator.h"

namespace kavrin {

namespace {

using Architecture = ComponentMetadataElementArchitectureEnum;


// The words of a failed command the way a Python traceback would show them,
// so the log lines read the same whatever ran the command.
std::string command_failure_text(const std::vector<std::string>& argv, const ProcessResult& result) {
  if (!result.started) return os_error_text(result.spawn_errno, argv.front());
  if (result.timed_out) return time_limit_text(argv, command_time_limit());
  const std::string command = "Command '" + py_list_repr(argv) + "'";
  if (result.exited) return command + " returned non-zero exit status " + std::to_string(result.exit_status) + ".";
  return command + " died with signal " + std::to_string(result.term_signal) + ".";
}

std::string base_name(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}


}  // namespace

Architecture JavaSharedObjectParser::get_file_architecture(const std::string& file_path) {
  static const Regex aarch64_line("(Machine|系统架构).*(ARM|AArch64)");
  static const Regex x86_64_line("(Machine|系统架构).*X86-64");
  const std::vector<std::string> argv{"readelf", "-h", file_path};
  const ProcessResult result = run_limited_process(argv);
  std::string error;
  std::optional<std::string> text;
  if (result.ok()) {
    // Error output joined to standard output: warnings carry no Machine line.
    text = CommonUtil::decode_default_encoding(result.out + result.err, false, error);
  } else {
    error = command_failure_text(argv, result);
  }
  if (!text) {
    LoggerGenerator::warn("Failed to check file architecture, Except: " + error + ".", LoggerGenerator::LOG_FILE);
    return Architecture::UNKNOWN;
  }
  for (const std::string& line : split_universal_lines(*text)) {
    if (aarch64_line.search(line)) return Architecture::AARCH64;
    if (x86_64_line.search(line)) return Architecture::X86_64;
  }
  return Architecture::UNKNOWN;
}

SoNativeDic JavaSharedObjectParser::parse_native_function(const std::string& so_path) {
  const auto entry = std::make_shared<const NativeFunctionEntry>(NativeFunctionEntry{so_path, get_file_architecture(so_path)});
  const std::vector<std::string> argv{"/usr/bin/nm", so_path};
  const ProcessResult result = run_limited_process(argv);
  if (!result.started) {
    LoggerGenerator::warn("Failed to get native_function, Except: " + command_failure_text(argv, result) + ".",
                          LoggerGenerator::LOG_FILE);
    return {};
  }
  if (result.timed_out) {
    LoggerGenerator::warn("Failed to get native_function, Except: " + command_failure_text(argv, result) + ".",
                          LoggerGenerator::BOTH);
    return {};
  }
  std::string error;
  const std::optional<std::string> text = CommonUtil::decode_default_encoding(result.out, true, error);
  if (!text) {
    LoggerGenerator::warn("Failed to get native_function, Except: " + error + ".", LoggerGenerator::LOG_FILE);
    return {};
  }
  if (!result.ok()) {
    LoggerGenerator::warn("Failed to get native_function, file is " + so_path + ".", LoggerGenerator::LOG_FILE);
    return {};
  }
  SoNativeDic natives;
  for (const std::string& line : split_universal_lines(*text)) {
    if (line.find("native") == std::string::npos && line.find("Native") == std::string::npos &&
        line.find("JNI") == std::string::npos && line.find("Java") == std::string::npos)
      continue;
    // Split at single blanks: an undefined symbol's line starts with blanks,
    // so its second field is empty and it is skipped.
    std::vector<std::string> fields;
    std::size_t start = 0;
    while (true) {
      const std::size_t blank = line.find(' ', start);
      fields.push_back(line.substr(start, blank - start));
      if (blank == std::string::npos) break;
      start = blank + 1;
    }
    if (fields.size() < 3 || (fields[1] != "t" && fields[1] != "T")) continue;
    // The argument suffix of an overloaded JNI name starts at "__".
    const std::string function_name = fields.back().substr(0, fields.back().find("__"));
    const std::size_t underscore = function_name.rfind('_');
    const std::string short_name = underscore == std::string::npos ? function_name : function_name.substr(underscore + 1);
    natives[function_name] = entry;
    natives[short_name] = entry;
  }
  return natives;
}

SoNativeDic JavaSharedObjectParser::get_so_natives(const std::vector<std::string>& so_paths) {
  SoNativeDic natives;
  for (const std::string& path : so_paths)
    for (auto& [name, entry] : parse_native_function(path)) natives.insert_or_assign(name, std::move(entry));
  return natives;
}

SoftwareComponentPtr JavaSharedObjectParser::parse_java_shared_object(const std::string& archive_path,
                                                                      const std::string& content_path,
                                                                      std::optional<std::int64_t> check_sum) {
  struct stat st {};
  if (::stat(archive_path.c_str(), &st) != 0) throw OsError(errno, archive_path);
  // Only regular files hold a library; a pipe or device is never opened.
  if (!S_ISREG(st.st_mode)) return nullptr;
  std::string name = base_name(archive_path);
  const Architecture architecture = get_file_architecture(archive_path);
  const auto compatibility = JudgeCompatibilityUtil::judge_native_library(name, architecture);
  // Linker scripts named like libraries are text.
  if (!CommonUtil::is_binary_file(archive_path)) return nullptr;
  CheckSum digest;
  digest.alg = CheckSumAlgorithmEnum::SHA256;
  digest.value = gen_file_sha256(archive_path);
  File file = make_finding_file(content_path, check_sum, std::move(digest), static_cast<std::int64_t>(st.st_size),
                                FileMetadataEntryTypeEnum::REGULAR_FILE);
  return make_file_finding(std::move(name), std::move(file), architecture, compatibility, "java-so");
}

File make_finding_file(const std::string& content_path, std::optional<std::int64_t> check_sum, CheckSum digest,
                       std::int64_t size, FileMetadataEntryTypeEnum entry_type) {
  File file;
  file.location.path = content_path;
  file.location.id = gen_path_sha1(check_sum ? content_path + "/" + std::to_string(*check_sum) : content_path);
  file.type = FileTypeEnum::ARCHIVE;
  FileMetadataEntry metadata;
  metadata.check_sum = std::move(digest);
  metadata.size = size;
  metadata.type = entry_type;
  file.file_metadata = std::move(metadata);
  return file;
}

SoftwareComponentPtr make_file_finding(std::string name, File file, ComponentMetadataElementArchitectureEnum architecture,
                                       ComponentMetadataElementCompatibilityEnum compatibility, std::string found_by) {
  auto record = std::make_shared<SoftwareComponent>();
  record->metadata_type = CommonUtil::get_metadata_type(name);
  record->name = std::move(name);
  record->number = 1;
  record->architecture = architecture;
  record->artifact_metadata_type = ComponentMetadataElementTypeEnum::UNKNOWN;
  record->file = std::move(file);
  record->compatibility = compatibility;
  record->category = CategoryEnum::APP_JAVA;
  record->component_type = ComponentTypeEnum::JAVA_ARCHIVE;
  record->found_by = std::move(found_by);
  record->set_id();
  return record;
}

}  // namespace kavrin
