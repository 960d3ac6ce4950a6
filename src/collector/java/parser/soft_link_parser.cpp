#include "collector/java/parser/soft_link_parser.h"

#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>

#include <cerrno>
#include <filesystem>
#include <set>
#include <system_error>

#include "collector/compatibility/judge_compatibility_util.h"
#include "collector/java/parser/java_shared_object_parser.h"
#include "collector/util/common_util.h"
#include "error/os_error.h"
#include "format/kavrin_json/exception_infos.h"
#include "format/kavrin_json/identifiers.h"

namespace kavrin {

namespace fs = std::filesystem;

namespace {

// os.path.normpath: lexical, no trailing separator.
std::string normpath(const std::string& path) {
  if (path.empty()) return ".";
  std::string normal = fs::path(path).lexically_normal().string();
  while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
  return normal;
}

std::string abspath(const std::string& path) {
  return normpath(!path.empty() && path.front() == '/' ? path : (fs::current_path() / path).string());
}

std::string dirname_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return "";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string join(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  return folder.back() == '/' ? folder + name : folder + "/" + name;
}

bool is_link(const std::string& path) {
  std::error_code ec;
  return fs::is_symlink(fs::symlink_status(path, ec));
}

}  // namespace

std::pair<std::string, std::string> get_soft_link_path(const std::string& archive_path,
                                                       const std::string& content_path) {
  std::string chain = content_path;
  std::string archive = archive_path;
  std::string content = content_path;
  std::set<std::string> met;
  while (is_link(archive) && met.insert(normpath(archive)).second) {
    std::error_code ec;
    const std::string target = fs::read_symlink(archive, ec).string();
    if (ec) break;  // replaced while we looked: the chain ends here
    if (!target.empty() && target.front() == '/') {
      archive = target;
      content = target;
    } else {
      // The same step taken from the content path's folder, which for an
      // extracted member is its folder inside the archive.
      const std::string next_archive = join(dirname_of(archive), target);
      content = abspath(join(dirname_of(content), target));
      archive = next_archive;
    }
    chain += " > " + content;
  }
  return {chain, archive};
}

std::optional<std::string> refused_link_end(const std::string& final_path) {
  struct stat st {};
  if (::stat(final_path.c_str(), &st) != 0) return std::nullopt;
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))
    return "Not analysed. The link leads to a device, a FIFO or a socket: '" + final_path + "'";
  struct statfs fs_info {};
  if (::statfs(final_path.c_str(), &fs_info) != 0) return std::nullopt;
  switch (static_cast<unsigned long>(fs_info.f_type)) {
    case PROC_SUPER_MAGIC:
    case SYSFS_MAGIC:
    case DEBUGFS_MAGIC:
    case TRACEFS_MAGIC:
    case SECURITYFS_MAGIC:
    case CGROUP_SUPER_MAGIC:
    case CGROUP2_SUPER_MAGIC:
    case DEVPTS_SUPER_MAGIC:
    case BPF_FS_MAGIC:
    case PSTOREFS_MAGIC:
    case BINFMTFS_MAGIC:
      return "Not analysed. The link leads into a kernel pseudo file system: '" + final_path + "'";
    default:
      return std::nullopt;
  }
}

void take_target_attributes(SoftwareComponent& link, const SoftwareComponent& target) {
  link.name = target.name;
  link.version = target.version;
  link.supplier = target.supplier;
  link.purl = target.purl;
  link.architecture = target.architecture;
  link.compatibility = target.compatibility;
  link.reason = target.reason;
}

SoftwareComponentPtr SoftLinkParser::parse_soft_link(const std::string& archive_path, const std::string& content_path,
                                                     std::optional<std::int64_t> check_sum) {
  auto [chain, final_path] = get_soft_link_path(archive_path, content_path);
  // Stat before anything opens the reached file: a chain may end at a pipe or
  // a device of the host, and opening a pipe for reading blocks the scan.
  struct stat st {};
  if (::stat(final_path.c_str(), &st) != 0) {
    const int err = errno;
    if (err == ENOENT || err == ELOOP || err == ENOTDIR) return nullptr;
    throw OsError(err, final_path);
  }
  if (!S_ISREG(st.st_mode) || refused_link_end(final_path) || !CommonUtil::is_binary_file(final_path)) return nullptr;
  CheckSum digest;
  try {
    digest.value = gen_file_sha256(final_path);
    digest.alg = CheckSumAlgorithmEnum::SHA256;
  } catch (const OsError&) {
    digest.value = gen_path_sha1(content_path);
    digest.alg = CheckSumAlgorithmEnum::SHA1;
  }
  File file = make_finding_file(content_path, check_sum, std::move(digest), static_cast<std::int64_t>(st.st_size),
                                FileMetadataEntryTypeEnum::SYMBOLIC_LINK);
  SoftwareComponentPtr record =
      make_file_finding(fs::path(archive_path).filename().string(), std::move(file),
                        ComponentMetadataElementArchitectureEnum::UNKNOWN,
                        ComponentMetadataElementCompatibilityEnum::COMPATIBLE_VALIDATE, "java-soft-link");
  record->file.file_metadata->link_destination = std::move(chain);
  return record;
}

void take_target_machine(SoftwareComponent& link, const std::string& final_path) {
  if (link.metadata_type != ComponentMetadataTypeEnum::JAVA_SO_FILE) return;
  const ElfMachine machine = JavaSharedObjectParser::get_file_machine(final_path);
  link.architecture = machine.architecture;
  link.compatibility = JudgeCompatibilityUtil::judge_native_library(link.name, machine.architecture);
  link.reason = machine_reason(link, machine);
  if (const auto reason = unknown_architecture_reason(machine, link.file.location.path))
    ExceptionInfos::set_exception_infos(link.file.location.path, *reason);
}

}  // namespace kavrin
