#include "collector/java/parser/java_shared_object_parser.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <utility>

#include "base/mapped_file.h"
#include "base/process_runner.h"
#include "base/unique_fd.h"
#include "base/text_util.h"
#include "collector/compatibility/judge_compatibility_util.h"
#include "collector/compatibility/verdict_reason.h"
#include "collector/elf/elf_reader.h"
#include "collector/os/package_owners.h"
#include "collector/util/common_util.h"
#include "error/os_error.h"
#include "format/kavrin_json/exception_infos.h"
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


// Runs `read` over the library read in-process; none when the file is not a
// regular file, or the reader refuses it, so the commands decide. A library
// that cannot be opened (no permission, gone) raises OsError: the commands
// could not read it either.
template <class Result, class Read>
std::optional<Result> read_in_process(const std::string& path, Read read) {
  // Non-blocking, so a pipe named like a library never stalls the scan.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.open()) throw OsError(errno, path);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  const std::optional<elf::ElfFile> file =
      elf::ElfFile::open(elf::file_source(fd.get(), static_cast<std::uint64_t>(st.st_size)));
  if (!file) return std::nullopt;
  return read(*file);
}

// The class names a registering library's bytes hold. A file that is not a
// regular file holds none; one that cannot be read whole raises OsError.
std::vector<std::string> read_class_names(const std::string& path) {
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd.open()) throw OsError(errno, path);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) throw OsError(errno, path);
  if (!S_ISREG(st.st_mode) || st.st_size <= 0) return {};
  const MappedFile map(fd.get(), static_cast<std::size_t>(st.st_size), path);
  std::vector<std::string> names = jni_class_names_in(map.bytes());
  // What was read is not the file: the names it gave cannot be trusted.
  if (map.damaged()) throw OsError(EIO, path);
  return names;
}

}  // namespace

ElfMachine JavaSharedObjectParser::get_file_machine(const std::string& file_path) {
  const std::optional<std::string> known = read_in_process<std::string>(
      file_path, [](const elf::ElfFile& file) { return elf::machine_name(file.machine()); });
  if (known) return machine_of(*known);
  return get_file_machine_with_readelf(file_path);
}

ElfMachine JavaSharedObjectParser::get_file_machine_with_readelf(const std::string& file_path) {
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
    // readelf's own first complaint says more than its exit status.
    const std::vector<std::string> complaint = split_universal_lines(result.err);
    const std::string said = complaint.empty() ? std::string() : py_strip(complaint.front());
    ElfMachine unread;
    unread.failure = !result.ok() && result.exited && !said.empty() ? escape_control_characters(said) : error;
    return unread;
  }
  for (const std::string& line : split_universal_lines(*text)) {
    const std::string head = py_strip(line);
    std::size_t value = std::string::npos;
    for (const std::string_view key : {std::string_view("Machine:"), std::string_view("系统架构："),
                                       std::string_view("系统架构:")})
      if (starts_with(head, key)) value = key.size();
    if (value == std::string::npos) continue;
    return machine_of(py_strip(std::string_view(head).substr(value)));
  }
  ElfMachine unread;
  unread.failure = "readelf -h printed no Machine line";
  return unread;
}

std::optional<std::string> unknown_architecture_reason(const ElfMachine& machine, const std::string& path) {
  if (machine.architecture != Architecture::UNKNOWN) return std::nullopt;
  // A package's file takes the package's verdict: its machine hides nothing
  // (a cross toolchain's ARM libraries would only bury the real failures).
  if (PackageOwners::owner_of(path)) return std::nullopt;
  if (!machine.machine.empty())
    return "Architecture not known. The library is built for another machine (" + machine.machine + ").";
  std::string reason = "Architecture not known. " + machine.failure;
  if (reason.back() != '.') reason += '.';
  return reason;
}

ElfMachine JavaSharedObjectParser::machine_of(const std::string& machine) {
  // Only 64-bit ARM runs on the target; 32-bit ARM ("ARM") is another machine.
  Architecture architecture = Architecture::UNKNOWN;
  if (machine.find("AArch64") != std::string::npos) {
    architecture = Architecture::AARCH64;
  } else if (machine.find("X86-64") != std::string::npos) {
    architecture = Architecture::X86_64;
  } else if (machine.find("80386") != std::string::npos) {
    architecture = Architecture::X86;
  }
  return {architecture, machine, ""};
}

Architecture JavaSharedObjectParser::get_file_architecture(const std::string& file_path) {
  return get_file_machine(file_path).architecture;
}

std::optional<std::vector<std::string>> JavaSharedObjectParser::read_jni_symbols(const std::string& so_path) {
  std::optional<std::vector<std::string>> names = read_in_process<std::vector<std::string>>(
      so_path, [](const elf::ElfFile& file) { return elf::jni_symbols(file); });
  if (names) return names;
  return read_jni_symbols_with_nm(so_path);
}

std::optional<std::vector<std::string>> JavaSharedObjectParser::read_jni_symbols_with_nm(const std::string& so_path) {
  // The dynamic table is what the JVM's lookup sees, and it survives
  // stripping; the static table only serves a file without one.
  for (const bool dynamic : {true, false}) {
    std::vector<std::string> argv{"/usr/bin/nm"};
    if (dynamic) argv.emplace_back("-D");
    argv.insert(argv.end(), {"--defined-only", so_path});
    const ProcessResult result = run_limited_process(argv);
    if (!result.started) {
      LoggerGenerator::warn("Failed to get native_function, Except: " + command_failure_text(argv, result) + ".",
                            LoggerGenerator::LOG_FILE);
      return std::nullopt;
    }
    if (result.timed_out) {
      LoggerGenerator::warn("Failed to get native_function, Except: " + command_failure_text(argv, result) + ".",
                            LoggerGenerator::BOTH);
      return std::nullopt;
    }
    std::string error;
    const std::optional<std::string> text = CommonUtil::decode_default_encoding(result.out, true, error);
    if (!text) {
      LoggerGenerator::warn("Failed to get native_function, Except: " + error + ".", LoggerGenerator::LOG_FILE);
      return std::nullopt;
    }
    if (!result.ok()) {
      if (dynamic) continue;
      LoggerGenerator::warn("Failed to get native_function, file is " + so_path + ".", LoggerGenerator::LOG_FILE);
      return std::nullopt;
    }
    std::vector<std::string> names;
    bool any_symbol = false;
    for (const std::string& line : split_universal_lines(*text)) {
      const std::vector<std::string> fields = py_split(line);
      if (fields.size() < 3) continue;
      any_symbol = true;
      // Exported functions only: global text, weak and indirect functions.
      const std::string& type = fields[1];
      if (type != "T" && type != "W" && type != "i") continue;
      std::string name = fields[2];
      // A versioned symbol reads "name@VERSION" or "name@@VERSION".
      name = name.substr(0, name.find('@'));
      if (starts_with(name, "Java_") || name == JNI_ON_LOAD) names.push_back(std::move(name));
    }
    if (any_symbol || !dynamic) return names;
  }
  return std::vector<std::string>{};
}

SoNativeDic JavaSharedObjectParser::parse_native_function(const std::string& so_path, const std::string& shown_as) {
  const std::optional<std::vector<std::string>> names = read_jni_symbols(so_path);
  if (!names || names->empty()) return {};
  const ElfMachine machine = get_file_machine(so_path);
  const std::string& shown = shown_as.empty() ? so_path : shown_as;
  const bool registers = std::find(names->begin(), names->end(), JNI_ON_LOAD) != names->end();
  const auto entry = std::make_shared<const NativeFunctionEntry>(
      NativeFunctionEntry{shown, machine.architecture, machine.machine, real_location(shown).string(),
                          registers ? read_class_names(so_path) : std::vector<std::string>{}});
  SoNativeDic natives;
  const std::string file_name = base_name(so_path);
  for (const std::string& name : *names) {
    NativeFunctionEntries& entries = natives[name == JNI_ON_LOAD ? on_load_key(file_name) : name];
    // A name exported twice (an alias) is still one library.
    if (entries.empty()) entries.push_back(entry);
  }
  return natives;
}

void add_natives(SoNativeDic& into, SoNativeDic&& from) {
  for (auto& [name, entries] : from) {
    NativeFunctionEntries& all = into[name];
    all.insert(all.end(), std::make_move_iterator(entries.begin()), std::make_move_iterator(entries.end()));
  }
}

SoNativeDic JavaSharedObjectParser::get_so_natives(const std::vector<std::string>& so_paths) {
  SoNativeDic natives;
  for (const std::string& path : so_paths) {
    try {
      add_natives(natives, parse_native_function(path));
    } catch (const std::system_error& e) {
      ExceptionInfos::record_failed_path(path, e);
    }
  }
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
  const ElfMachine machine = get_file_machine(archive_path);
  const Architecture architecture = machine.architecture;
  if (architecture == Architecture::UNKNOWN && !machine.machine.empty())
    LoggerGenerator::info("The library is built for another machine (" + machine.machine + "): " + content_path + ".",
                          LoggerGenerator::LOG_FILE);
  const auto compatibility = JudgeCompatibilityUtil::judge_native_library(name, architecture);
  // Linker scripts named like libraries are text.
  if (!CommonUtil::is_binary_file(archive_path)) return nullptr;
  // A library shown as "--" says why in the failure list.
  if (const auto reason = unknown_architecture_reason(machine, archive_path))
    ExceptionInfos::set_exception_infos(content_path, *reason);
  CheckSum digest;
  digest.alg = CheckSumAlgorithmEnum::SHA256;
  digest.value = gen_file_sha256(archive_path);
  File file = make_finding_file(content_path, check_sum, std::move(digest), static_cast<std::int64_t>(st.st_size),
                                FileMetadataEntryTypeEnum::REGULAR_FILE);
  SoftwareComponentPtr record =
      make_file_finding(std::move(name), std::move(file), architecture, compatibility, "java-so");
  record->reason = machine_reason(*record, machine);
  return record;
}

std::string machine_reason(const SoftwareComponent& record, const ElfMachine& machine) {
  if (record.compatibility == ComponentMetadataElementCompatibilityEnum::FULLY_COMPATIBLE) return "";
  const std::string architecture =
      machine.architecture == Architecture::UNKNOWN && !machine.machine.empty()
          ? machine.machine
          : std::string(enum_value(machine.architecture));
  return library_reason(record.name, architecture,
                        record.compatibility == ComponentMetadataElementCompatibilityEnum::COMPATIBLE_REPLACEMENT);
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
