#include "collector/binary/binary_parser.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <exception>
#include <fstream>
#include <stdexcept>
#include <set>
#include <system_error>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>

#include "base/mapped_file.h"
#include "base/regex.h"
#include "base/text_util.h"
#include "base/unique_fd.h"
#include "collector/archive/archive_handles.h"
#include "collector/binary/java_runtime_probe.h"
#include "collector/compatibility/judge_compatibility_util.h"
#include "collector/compatibility/verdict_reason.h"
#include "collector/util/file_util.h"
#include "collector/util/host_util.h"
#include "error/os_error.h"
#include "format/kavrin_json/exception_infos.h"
#include "format/kavrin_json/identifiers.h"
#include "log/logger_generator.h"

namespace kavrin {

namespace fs = std::filesystem;

namespace {

using Compatibility = ComponentMetadataElementCompatibilityEnum;
using Meta = ComponentMetadataTypeEnum;

constexpr std::string_view APUSIC_V10 = "Apusic Application Server V10";
constexpr std::string_view APUSIC = "Apusic Application Server";

// A candidate's bytes. Binaries can be hundreds of megabytes: they are mapped
// read-only rather than copied, and only regular files are ever opened, so a
// pipe or device under a well-known name cannot block or feed the scan. A
// file cut short or failing while mapped reads as zeros past that point and
// says so (damaged).
class FileContent {
 public:
  // Empty for a dangling link, a folder or anything but a regular file; a
  // file that cannot be opened or mapped (no permission, gone since the
  // index) raises OsError.
  void read(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
      const int err = errno;
      struct stat link {};
      if (err == ENOENT && ::lstat(path.c_str(), &link) == 0) return;
      throw OsError(err, path);
    }
    if (!S_ISREG(info.st_mode)) return;
    // O_NONBLOCK: should the name turn into a pipe after the check, opening it
    // must not wait for a writer.
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd.open()) throw OsError(errno, path);
    struct stat opened {};
    if (::fstat(fd.get(), &opened) == 0 && S_ISREG(opened.st_mode) && opened.st_size > 0)
      map_ = MappedFile(fd.get(), static_cast<std::size_t>(opened.st_size), path);
  }

  std::string_view bytes() const { return map_.bytes(); }
  bool damaged() const { return map_.damaged(); }

 private:
  MappedFile map_;
};

// The bytes as UTF-8 text with undecodable bytes dropped; valid text is the
// mapping itself, so only broken input costs a copy.
class DecodedText {
 public:
  explicit DecodedText(std::string_view bytes) {
    if (is_valid_utf8(bytes)) {
      view_ = bytes;
    } else {
      copy_ = decode_utf8_dropping(bytes);
      view_ = copy_;
    }
  }
  std::string_view text() const { return view_; }

 private:
  std::string copy_;
  std::string_view view_;
};

Regex compile(const VersionPattern& pattern) {
  return Regex(pattern.pattern, pattern.ignore_case ? Regex::IGNORECASE : Regex::NONE);
}

std::string version_of(const BinaryClassifier& row, const Regex& pattern, std::string_view text) {
  const auto match = pattern.search(text);
  if (!match) return "";
  if (row.package == APUSIC_V10) return match->group("version") + "." + match->group("v1") + "." + match->group("v2");
  return match->group("version");
}

std::optional<Meta> profile_metadata_type(Meta metadata_type) {
  switch (metadata_type) {
    case Meta::DATABASE_REDIS:
      return Meta::DATABASE_REDIS_PROFILES;
    case Meta::DATABASE_MYSQL:
      return Meta::DATABASE_MYSQL_PROFILES;
    case Meta::MIDDLEWARE_WEB_TOMCAT:
      return Meta::MIDDLEWARE_WEB_TOMCAT_PROFILES;
    default:
      return std::nullopt;
  }
}

// The file a path stands for, links resolved (/usr/bin/java ->
// /etc/alternatives/java -> /usr/lib/jvm/<jdk>/bin/java); the path itself
// when it cannot be resolved.
std::string resolved_path(const std::string& path) {
  std::error_code ec;
  const fs::path real = fs::canonical(path, ec);
  return ec ? path : real.string();
}

Compatibility judge_compatibility(const std::string& package, const std::string& version,
                                  ComponentMetadataElementArchitectureEnum architecture) {
  if (version == JDK_UNKNOW_VERSION) return Compatibility::COMPATIBLE_VALIDATE;
  if (!JudgeCompatibilityUtil::judge_compatibility_by_whitelist(JudgeCompatibilityUtil::MIDDLEWARE_WHITELIST_RULES,
                                                                package, version))
    return Compatibility::INCOMPATIBLE;
  return architecture == ComponentMetadataElementArchitectureEnum::AARCH64 ? Compatibility::FULLY_COMPATIBLE
                                                                           : Compatibility::COMPATIBLE_REPLACEMENT;
}

Component build_artifact(const BinaryClassifier& row, const std::string& path, const std::string& version) {
  ArtifactMetadata base;
  base.version = version;
  base.number = 1;
  // Of the file itself: a link (/usr/bin/redis-server -> redis-check-rdb) has no processor.
  base.architecture = get_file_architecture_enum(resolved_path(path));
  base.supplier = row.supplier;
  base.type = row.company_type;
  const auto architecture = base.architecture.member().value_or(ComponentMetadataElementArchitectureEnum::UNKNOWN);
  // Judged by the row's own package name, before the display rename below.
  const std::string judged = display_package(row);
  const Compatibility verdict = judge_compatibility(judged, version, architecture);
  base.compatibility = verdict;
  base.reason = reason_if_any(installation_reason(
      judged, version, version != JDK_UNKNOW_VERSION,
      JudgeCompatibilityUtil::minimum_rule(JudgeCompatibilityUtil::MIDDLEWARE_WHITELIST_RULES, judged),
      enum_value(architecture), verdict));

  Component artifact;
  artifact.category = row.category;
  artifact.name = row.package == APUSIC_V10 ? std::string(APUSIC) : display_package(row);
  artifact.type = row.type;
  artifact.metadata_type = row.metadata_type;
  artifact.found_by = "binary_parser";
  artifact.id = gen_artifact_uuid();
  auto with_base = [&base](auto metadata) {
    static_cast<ArtifactMetadata&>(metadata) = base;
    return metadata;
  };
  switch (row.category) {
    case CategoryEnum::RUNTIME_JAVA:
      artifact.metadata = with_base(JavaRuntimeEnv{});
      break;
    case CategoryEnum::DATABASE:
      artifact.metadata = with_base(Database{});
      break;
    default:
      artifact.metadata = with_base(Middleware{});
      break;
  }
  return artifact;
}

std::string file_sha256(const std::string& path) {
  try {
    return gen_file_sha256(path);
  } catch (const std::system_error& e) {
    ExceptionInfos::record_failed_path(path, e);
    return "";
  }
}

// The registered form of the folder, or "" when its category already holds it
// (only the first artifact of an installation gets profile scanning).
std::string register_install_dir(CategoryEnum category, const std::string& install_dir, const std::string& id,
                                 std::optional<Compatibility> compatibility = std::nullopt) {
  // A system folder holds everything else too: claiming it would file every
  // finding below it under this one installation.
  if (is_system_prefix(install_dir)) return "";
  std::string registered = install_dir;
  if (registered.empty() || registered.back() != '/') registered += '/';
  auto& list = get_middleware_and_java_runtime_dir()[category];
  for (const InstallDir& entry : list)
    if (entry.dir == registered) return "";
  list.push_back({registered, id, compatibility});
  return registered;
}

// Installations under a system prefix already scanned, by category, profile
// type and package configuration paths: the server and client programs of one
// database read the same files and give one scan.
std::set<std::string>& prefix_profile_scans() {
  static std::set<std::string> scans;
  return scans;
}

// profile_dir: the registered install folder, "" when the installation has
// none of its own (a second artifact of it, or a system prefix); found_path:
// the file that recognised it, which tells the owning package.
void get_profiles_entities(const BinaryClassifier& row, const Component& software, const std::string& profile_dir,
                           const std::string& install_dir, const std::string& found_path,
                           const BinaryParserContext& context) {
  if (context.stmt) return;
  const auto profile_type = profile_metadata_type(row.metadata_type);
  if (!profile_type) return;
  const bool under_prefix = profile_dir.empty() && is_system_prefix(install_dir);
  if (profile_dir.empty() && !under_prefix) return;
  try {
    // Tomcat's instances, wherever its program files lie (RHEL's catalina.jar
    // is in /usr/share/java/tomcat).
    const std::vector<std::string> instances =
        *profile_type == Meta::MIDDLEWARE_WEB_TOMCAT_PROFILES && context.tomcat_instances_loader
            ? context.tomcat_instances_loader(install_dir, found_path)
            : std::vector<std::string>{};
    const std::optional<std::vector<std::string>> package_paths =
        instances.empty() && context.package_paths_loader
            ? context.package_paths_loader(*profile_type, found_path, install_dir)
            : std::nullopt;
    if (under_prefix) {
      // A system folder is never walked: without a package or an instance
      // there is nothing to read.
      if (!package_paths && instances.empty()) return;
      std::string key = std::string(enum_value(row.category)) + "\n" + std::string(enum_value(*profile_type));
      for (const std::string& one : package_paths.value_or(instances)) key += "\n" + one;
      if (!prefix_profile_scans().insert(key).second) return;
    }
    Findings found;
    if (instances.empty()) {
      RuleEngineContext engine(context.strategy_loader(*profile_type));
      found = engine.execute_rule(row.category, *profile_type, profile_dir, context.report_path,
                                  package_paths.value_or(std::vector<std::string>{}));
    }
    // Tomcat reads <base>/conf of each instance it runs, not the templates a
    // package keeps among its program files: each instance is scanned on its
    // own, its conf folder followed where it links elsewhere (/etc/tomcat10)
    // and shown under the base, as Tomcat reads it.
    for (const std::string& base : instances) {
      std::vector<std::string> conf;
      std::error_code ec;
      const fs::path real_conf = fs::canonical(fs::path(base) / "conf", ec);
      if (!ec && !starts_with(real_conf.string() + "/", base + "/"))
        conf.push_back((fs::path(base) / "conf").string());
      LoggerGenerator::info("Tomcat " + install_dir + " runs the instance " + base + "; its configuration is scanned.");
      RuleEngineContext engine(context.strategy_loader(*profile_type));
      found.append(engine.execute_rule(row.category, *profile_type, base + "/", context.report_path, conf));
    }
    if (found.artifacts.empty()) return;
    std::vector<Relationship> contained =
        get_relationship_between_software_and_profile(software, found.artifacts, row.category);
    Findings& dict = get_profiles_entities_dict();
    for (auto& artifact : found.artifacts) dict.artifacts.push_back(std::move(artifact));
    for (auto& file : found.files) dict.files.push_back(std::move(file));
    for (auto& relationship : found.relationships) dict.relationships.push_back(std::move(relationship));
    for (auto& relationship : contained) dict.relationships.push_back(std::move(relationship));
  } catch (const std::exception& e) {
    LoggerGenerator::warn(std::string("binary_parsers get_profiles_entities error: ") + e.what() + ".");
  }
}

// Records one hit; `profile_row` is the table's own row, which decides
// profile scanning even when `row` is an adjusted copy. The install folder
// comes from `install_from` (a launcher's resolved path), the evidence is
// `path` as found.
// False, recording nothing, when the install folder lacks the row's marker:
// the file belongs to something else.
bool add_hit(Findings& result, const BinaryClassifier& row, const BinaryClassifier& profile_row,
             const std::string& path, const std::string& version, const std::string& sha256,
             const BinaryParserContext& context, const std::string& install_from) {
  const std::string install_dir = get_install_dir(install_from, row.relative_directory_hierarchy);
  if (!row.install_marker.empty()) {
    std::error_code ec;
    if (!fs::is_regular_file(fs::path(install_dir) / row.install_marker, ec)) return false;
  }
  Component artifact = build_artifact(row, path, version);
  File file = build_evidence(path, installation_size(path, install_dir, context), sha256);
  const std::string profile_dir = register_install_dir(
      row.category, install_dir, artifact.id,
      std::visit(
          [](const auto& metadata) -> std::optional<Compatibility> {
            if constexpr (std::is_base_of_v<ArtifactMetadata, std::decay_t<decltype(metadata)>>)
              return metadata.compatibility.member();
            return std::nullopt;
          },
          artifact.metadata));
  Relationship evident;
  evident.parent_id = artifact.id;
  evident.child_id = file.location.id;
  evident.type = RelationshipTypeEnum::EVIDENT_BY;
  evident.category = row.category;
  result.artifacts.push_back(artifact);
  result.files.push_back(std::move(file));
  result.relationships.push_back(std::move(evident));
  get_profiles_entities(profile_row, artifact, profile_dir, install_dir, path, context);
  return true;
}

const std::vector<std::string>* index_list(const FileIndex& index, const std::string& package) {
  const auto found = index.find(package);
  if (found == index.end() || found->second.empty()) return nullptr;
  return &found->second;
}

bool is_dir(const std::string& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

void binary_pass(Findings& result, const FileIndex& index, const BinaryParserContext& context) {
  const auto& table = context.windows ? win_binary_classifiers() : linux_binary_classifiers();
  // Files already recognised, links resolved: one file reached through
  // several links (/usr/bin/mysql -> mariadb, /usr/lib/jvm/default-java) is
  // one installation, and a later row never reports what an earlier one did.
  std::set<std::string> recognised;
  std::set<std::string> probed_launchers;
  for (const BinaryClassifier& table_row : table) {
    const auto* paths = index_list(index, table_row.package);
    if (!paths) continue;
    const Regex pattern = compile(table_row.version_pattern);
    for (const std::string& found_path : *paths) {
      if (is_dir(found_path)) continue;
      if (recognised.contains(resolved_path(found_path))) continue;
      if (table_row.category == CategoryEnum::RUNTIME_JAVA) {
        // /usr/bin/java belongs to the JDK its links lead to, not to /usr.
        const std::string path = resolved_path(found_path);
        if (!probed_launchers.insert(path).second) continue;
        const JavaRuntimeProbe probe = java_runtime_version_matcher(path);
        if (probe.version.empty()) continue;
        // Each launcher carries its own runtime kind.
        BinaryClassifier row = table_row;
        set_jdk_detail_info(row, probe.vendor, probe.vm_name);
        add_hit(result, row, row, found_path, probe.version, file_sha256(path), context, path);
        recognised.insert(path);
        continue;
      }
      const std::string& path = found_path;
      FileContent content;
      try {
        content.read(path);
      } catch (const std::system_error& e) {
        const int err = e.code().value();
        if (err == EACCES || err == EPERM) {
          LoggerGenerator::warn("Permission denied. Except:" + os_error_text(e) + ".", LoggerGenerator::BOTH);
          ExceptionInfos::note_failed_path(path, e);
        } else {
          ExceptionInfos::record_failed_path(path, e);
        }
        continue;
      }
      if (context.candidate_mapped) context.candidate_mapped(path);
      std::string version;
      std::string sha256;
      {
        const DecodedText decoded(content.bytes());
        version = version_of(table_row, pattern, decoded.text());
      }
      if (!version.empty()) sha256 = gen_text_sha256(content.bytes());
      if (content.damaged()) {
        // What was read is not the file: no version from it, whatever it said.
        ExceptionInfos::record_failed_path(path, OsError(EIO, path));
        continue;
      }
      if (version.empty()) continue;
      if (add_hit(result, table_row, table_row, path, version, sha256, context, path))
        recognised.insert(resolved_path(path));
    }
  }
}

std::string zip_error_text(zip_error_t* error) { return zip_error_strerror(error); }

// A version member is a few lines of text; a larger one is read only this
// far, so an archive cannot make the scan write or hold what it claims.
constexpr zip_uint64_t VERSION_MEMBER_LIMIT = 1024 * 1024;

// The start of one member (at most VERSION_MEMBER_LIMIT bytes), read in
// memory: nothing of the archive reaches the disk. Throws runtime_error.
std::string read_version_member(zip_t* archive, zip_uint64_t member) {
  zip_stat_t info;
  zip_stat_init(&info);
  if (zip_stat_index(archive, member, 0, &info) != 0) throw std::runtime_error(zip_error_text(zip_get_error(archive)));
  ZipFileHandle in(zip_fopen_index(archive, member, 0));
  if (!in) throw std::runtime_error(zip_error_text(zip_get_error(archive)));
  std::string data;
  char buffer[64 * 1024];
  while (data.size() < VERSION_MEMBER_LIMIT) {
    const zip_uint64_t wanted = std::min<zip_uint64_t>(sizeof buffer, VERSION_MEMBER_LIMIT - data.size());
    const zip_int64_t got = zip_fread(in.get(), buffer, wanted);
    if (got < 0) throw std::runtime_error(zip_error_text(zip_file_get_error(in.get())));
    if (got == 0) break;
    data.append(buffer, static_cast<std::size_t>(got));
    if ((info.valid & ZIP_STAT_SIZE) && data.size() > info.size)
      throw std::runtime_error("member data runs past its declared size");
  }
  return data;
}

// "Is a directory" and similar, worded as the operating system words them.
std::optional<std::string> not_a_regular_file(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return os_error_text(errno, path);
  if (S_ISDIR(info.st_mode)) return os_error_text(EISDIR, path);
  if (!S_ISREG(info.st_mode)) return "Not a regular file: '" + path + "'";
  return std::nullopt;
}

std::vector<std::string> archive_candidates(const BinaryClassifier& row, const std::vector<std::string>& paths) {
  if (row.package != "tongweb") return paths;
  std::vector<std::string> candidates;
  for (const std::string& path : paths) {
    std::error_code ec;
    const fs::path folder = fs::weakly_canonical(fs::path(path).parent_path(), ec);
    std::string sibling = find_file_by_dir_path("common.jar", folder, 0);
    if (sibling.empty()) sibling = find_file_by_dir_path("tongweb.jar", folder, 0);
    if (!sibling.empty()) candidates.push_back(std::move(sibling));
  }
  return candidates;
}

void remove_tmp(const fs::path& tmp_dir) {
  std::error_code ignored;
  fs::remove_all(tmp_dir, ignored);
}

void archive_pass(Findings& result, const FileIndex& index, const BinaryParserContext& context) {
  for (const BinaryClassifier& row : middleware_jar_classifiers()) {
    const auto* paths = index_list(index, row.package);
    if (!paths) continue;
    const Regex pattern = compile(row.version_pattern);
    std::vector<std::string> version_files;
    for (std::string_view rest = row.version_file; !rest.empty();) {
      const auto bar = rest.find('|');
      version_files.emplace_back(rest.substr(0, bar));
      rest = bar == std::string_view::npos ? std::string_view{} : rest.substr(bar + 1);
    }
    for (const std::string& path : archive_candidates(row, *paths)) {
      std::string version;
      try {
        if (auto reason = not_a_regular_file(path)) throw std::runtime_error(*reason);
        int code = 0;
        ZipHandle archive = open_zip_archive(path, &code);
        if (!archive) {
          zip_error_t error;
          zip_error_init_with_code(&error, code);
          std::string text = zip_error_text(&error);
          zip_error_fini(&error);
          throw std::runtime_error(text);
        }
        const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
        std::optional<zip_uint64_t> member;
        for (const std::string& wanted : version_files) {
          for (zip_int64_t i = 0; i < count && !member; ++i) {
            const char* name = zip_get_name(archive.get(), static_cast<zip_uint64_t>(i), 0);
            if (name && ends_with(name, wanted)) member = static_cast<zip_uint64_t>(i);
          }
          if (member) break;
        }
        if (!member) continue;
        const std::string member_text = read_version_member(archive.get(), *member);
        const DecodedText decoded(member_text);
        version = version_of(row, pattern, decoded.text());
      } catch (const std::exception& e) {
        ExceptionInfos::set_exception_infos(path, e.what());
        LoggerGenerator::error("Failed to decompress the " + path + " file.");
        remove_tmp(context.tmp_dir);
        continue;
      }
      // The scratch copy has served its purpose whether or not it held a version.
      remove_tmp(context.tmp_dir);
      if (version.empty()) continue;
      BinaryClassifier hit_row = row;
      // Before 6.0 catalina.jar lay one folder deeper (server/lib).
      if (row.package == "tomcat" && !JudgeCompatibilityUtil::compare_version(version, "6.0"))
        hit_row.relative_directory_hierarchy = "../../";
      add_hit(result, hit_row, row, path, version, file_sha256(path), context, path);
    }
  }
}

std::unordered_map<std::string, std::string> load_mime_table() {
  // Types of the common extensions, for hosts without a MIME table; the host's
  // entries win.
  std::unordered_map<std::string, std::string> table = {
      {".jar", "application/java-archive"}, {".zip", "application/zip"},   {".xml", "text/xml"},
      {".txt", "text/plain"},               {".json", "application/json"}, {".html", "text/html"},
      {".sh", "application/x-sh"},          {".tar", "application/x-tar"}, {".so", "application/octet-stream"},
      {".exe", "application/octet-stream"}, {".bin", "application/octet-stream"},
  };
  std::ifstream host("/etc/mime.types");
  std::string line;
  while (std::getline(host, line)) {
    if (const auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
    const std::vector<std::string> words = py_split(line);
    for (std::size_t i = 1; i < words.size(); ++i) table["." + words[i]] = words[0];
  }
  return table;
}

}  // namespace

std::map<CategoryEnum, std::vector<InstallDir>>& get_middleware_and_java_runtime_dir() {
  static std::map<CategoryEnum, std::vector<InstallDir>> registry = {
      {CategoryEnum::RUNTIME_JAVA, {}}, {CategoryEnum::MIDDLEWARE, {}}, {CategoryEnum::DATABASE, {}}};
  return registry;
}

Findings& get_profiles_entities_dict() {
  static Findings profiles;
  return profiles;
}

void reset_binary_parser_state() {
  for (auto& [category, list] : get_middleware_and_java_runtime_dir()) list.clear();
  get_profiles_entities_dict() = {};
  prefix_profile_scans().clear();
}

std::string match_version(const BinaryClassifier& row, std::string_view text) {
  return version_of(row, compile(row.version_pattern), text);
}

std::optional<std::string> guess_mime_type(const std::string& path) {
  static const std::unordered_map<std::string, std::string> table = load_mime_table();
  std::string name = fs::path(path).filename().string();
  auto extension = [&name]() -> std::string {
    const auto dot = name.rfind('.');
    // A leading dot starts a hidden name, not an extension.
    if (dot == std::string::npos || dot == 0 || name.find_first_not_of('.') > dot) return "";
    return name.substr(dot);
  };
  std::string ext = extension();
  // A compression suffix names the encoding; the type is the one before it.
  if (ext == ".gz" || ext == ".bz2" || ext == ".xz" || ext == ".Z" || ext == ".br") {
    name.resize(name.size() - ext.size());
    ext = extension();
  }
  if (ext.empty()) return std::nullopt;
  if (const auto found = table.find(ext); found != table.end()) return found->second;
  std::string lower = ext;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (const auto found = table.find(lower); found != table.end()) return found->second;
  return std::nullopt;
}

File build_evidence(const std::string& path, std::int64_t size, const std::string& sha256) {
  struct stat info {};
  return build_evidence(path, size, sha256, ::stat(path.c_str(), &info) == 0 ? &info : nullptr);
}

File build_evidence(const std::string& path, std::int64_t size, const std::string& sha256, const struct stat* info) {
  File file;
  file.type = FileTypeEnum::BINARY;
  file.location.id = gen_path_sha1(path);
  file.location.path = path;
  FileMetadataEntry entry;
  entry.type = FileMetadataEntryTypeEnum::REGULAR_FILE;
  entry.size = size;
  entry.check_sum.alg = CheckSumAlgorithmEnum::SHA256;
  entry.check_sum.value = sha256;
  if (info) {
    entry.mode = static_cast<std::int64_t>(info->st_mode);
    entry.user_id = static_cast<std::int64_t>(info->st_uid);
    entry.group_id = static_cast<std::int64_t>(info->st_gid);
  }
  entry.link_destination = "";
  entry.mime_type = guess_mime_type(path);
  file.file_metadata = std::move(entry);
  return file;
}

bool is_system_prefix(const std::string& folder) {
  std::string bare = folder;
  while (bare.size() > 1 && bare.back() == '/') bare.pop_back();
  return std::find(SYSTEM_PREFIX_LIST.begin(), SYSTEM_PREFIX_LIST.end(), bare) != SYSTEM_PREFIX_LIST.end();
}

namespace {

bool shared_folder(const std::string& install_dir) {
  std::string bare = install_dir;
  while (bare.size() > 1 && bare.back() == '/') bare.pop_back();
  return std::find(DIRECTORY_BLOCK_LIST.begin(), DIRECTORY_BLOCK_LIST.end(), bare) != DIRECTORY_BLOCK_LIST.end() ||
         is_system_prefix(bare);
}

}  // namespace

std::int64_t install_dir_size(const std::string& install_dir) {
  if (shared_folder(install_dir)) return 0;
  std::string bare = install_dir;
  while (bare.size() > 1 && bare.back() == '/') bare.pop_back();
  std::int64_t total = 0;
  FileIdentities seen;
  walk_top_down(bare, [&](const fs::path& root, const std::vector<std::string>&, const std::vector<std::string>& files) {
    for (const std::string& name : files) {
      struct stat info {};
      if (::lstat((root / name).c_str(), &info) == 0 && !S_ISLNK(info.st_mode) && seen.first_time(info))
        total += info.st_size;
    }
    return true;
  }, RecordUnlistable{});
  return total;
}

std::int64_t installation_size(const std::string& found_path, const std::string& install_dir,
                               const BinaryParserContext& context) {
  if (!shared_folder(install_dir)) return install_dir_size(install_dir);
  if (context.package_size_loader)
    if (const std::optional<std::int64_t> size = context.package_size_loader(found_path)) return *size;
  struct stat info {};
  return ::stat(found_path.c_str(), &info) == 0 && S_ISREG(info.st_mode) ? static_cast<std::int64_t>(info.st_size) : 0;
}

std::string get_install_dir(const std::string& found_path, const std::string& hierarchy) {
  std::string folder = fs::path(found_path).parent_path().string();
  if (folder.empty()) folder = ".";
  std::error_code ec;
  std::string normal = fs::absolute(fs::path(folder + "/" + hierarchy), ec).lexically_normal().string();
  while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
  return normal;
}

Findings binary_parser(const FileIndex& location_path_dict, const BinaryParserContext& context) {
  JudgeCompatibilityUtil::init_middleware_rules();
  Findings result;
  LoggerGenerator::info("Middleware binary start analysis.", LoggerGenerator::BOTH);
  binary_pass(result, location_path_dict, context);
  LoggerGenerator::info("Middleware binary end of analysis.", LoggerGenerator::BOTH);
  if (context.windows) return result;
  LoggerGenerator::info("Middleware package start analysis.", LoggerGenerator::BOTH);
  archive_pass(result, location_path_dict, context);
  LoggerGenerator::info("Middleware package end of analysis.", LoggerGenerator::BOTH);
  return result;
}

}  // namespace kavrin
