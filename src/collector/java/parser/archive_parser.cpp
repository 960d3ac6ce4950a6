#include "collector/java/parser/archive_parser.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <functional>
#include <map>
#include <set>
#include <system_error>
#include <utility>

#include "base/install_facts.h"
#include "base/run_folders.h"
#include "collector/archive/check_decompress_tool.h"
#include "collector/compatibility/judge_compatibility_util.h"
#include "collector/compatibility/verdict_reason.h"
#include "collector/java/parser/java_archive_judge.h"
#include "collector/java/parser/off_linux_natives.h"
#include "collector/os/package_owners.h"
#include "collector/java/parser/java_package_info.h"
#include "collector/java/parser/maven_repo_index.h"
#include "collector/java/parser/java_pom_properties_parser.h"
#include "collector/java/parser/java_shared_object_parser.h"
#include "collector/java/parser/soft_link_parser.h"
#include "collector/profile/profile_files.h"
#include "collector/profile/rule_engine_context.h"
#include "collector/util/category_util.h"
#include "collector/util/common_util.h"
#include "error/os_error.h"
#include "format/kavrin_json/exception_infos.h"
#include "format/kavrin_json/identifiers.h"
#include "log/logger_generator.h"

namespace kavrin {

namespace fs = std::filesystem;
using Compatibility = ComponentMetadataElementCompatibilityEnum;
using Architecture = ComponentMetadataElementArchitectureEnum;

namespace {

// A member whose name in the archive has this many characters or more is not
// extracted. Only the stored name counts: the folders the scanner extracts
// into are its own affair, and no member of a real archive is lost to them.
constexpr std::size_t MAX_NAME_CHARS = 255;
constexpr int MAX_LEVEL = 5;

constexpr std::uint64_t MAX_NESTED_IN_MEMORY = ArchiveParser::MAX_NESTED_IN_MEMORY;
std::atomic<std::uint64_t> nested_in_memory{0};

bool reserve_nested_memory(std::uint64_t size) {
  std::uint64_t used = nested_in_memory.load();
  do {
    if (size > MAX_NESTED_IN_MEMORY || used > MAX_NESTED_IN_MEMORY - size) return false;
  } while (!nested_in_memory.compare_exchange_weak(used, used + size));
  return true;
}

// The held bytes give their share back when the last holder lets go.
std::shared_ptr<const std::string> held_content(std::string&& bytes, std::uint64_t reserved) {
  auto* held = new std::string(std::move(bytes));
  return std::shared_ptr<const std::string>(held, [reserved](const std::string* gone) {
    delete gone;
    nested_in_memory -= reserved;
  });
}

// Extraction folders of this process: the run's temporary folder is its own,
// so a counter names them without a try per name.
std::atomic<std::uint64_t> extraction_folders{0};

bool ends_with(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

bool is_java_archive_suffix(const std::string& suffix) {
  return suffix == ".jar" || suffix == ".war" || suffix == ".ear";
}

bool is_tar_name(std::string_view name) {
  for (std::string_view tail : {".tar", ".tar.gz", ".tgz", ".tar.bz", ".tar.bz2"})
    if (ends_with(name, tail)) return true;
  return false;
}

bool is_profile_suffix(const std::string& suffix) {
  return suffix == ".xml" || suffix == ".properties" || suffix == ".yml" || suffix == ".yaml";
}

std::string join(const std::string& folder, const std::string& name) { return folder + "/" + name; }

// Characters, not bytes, of UTF-8 text: a name in Chinese takes three bytes a character.
std::size_t count_characters(std::string_view text) {
  std::size_t count = 0;
  for (const char c : text)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  return count;
}

// Members of "tar czf x.tgz ." are named "./lib/x.so" while a link's chain
// names "lib/x.so": paths are compared in normal form.
std::string normal_path(const std::string& path) { return fs::path(path).lexically_normal().string(); }

std::string base_name(const std::string& path) { return fs::path(path).filename().string(); }

bool path_exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// A member whose place is reached through a link planted by an earlier member
// was not written (the writer refuses that), and its path now names whatever
// the link leads to, possibly a file of the host: it must not be read.
bool reached_through_link(const fs::path& root, const std::string& archive_path) {
  std::vector<fs::path> parts;
  for (const fs::path& part : fs::path(archive_path).lexically_relative(root))
    if (!part.empty() && part != ".") parts.push_back(part);
  fs::path at = root;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    at /= parts[i];
    struct stat st {};
    if (::lstat(at.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return true;
  }
  return false;
}

// Whether path names something below folder, after normalisation.
bool inside(const fs::path& folder, const std::string& path) {
  const std::string root = folder.lexically_normal().string() + "/";
  return fs::path(path).lexically_normal().string().starts_with(root);
}

bool is_link(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

void append(ArchiveParseResult& into, ArchiveParseResult&& from) {
  into.packages.insert(into.packages.end(), std::make_move_iterator(from.packages.begin()),
                       std::make_move_iterator(from.packages.end()));
  into.relationships.insert(into.relationships.end(), std::make_move_iterator(from.relationships.begin()),
                            std::make_move_iterator(from.relationships.end()));
}

std::string trim_blanks(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string_view::npos) return "";
  const std::size_t last = text.find_last_not_of(" \t\r\n\f\v");
  return std::string(text.substr(first, last - first + 1));
}

void write_all(int fd, const std::string& text, const std::string& path) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw OsError(errno, path);
    }
    done += static_cast<std::size_t>(n);
  }
}

class FdCloser {
 public:
  explicit FdCloser(int fd) : fd_(fd) {}
  ~FdCloser() {
    if (fd_ >= 0) ::close(fd_);
  }
  FdCloser(const FdCloser&) = delete;
  FdCloser& operator=(const FdCloser&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// Removes the archive's extraction folder on every way out of parse.
class TempFolderGuard {
 public:
  explicit TempFolderGuard(std::function<void()> remove) : remove_(std::move(remove)) {}
  ~TempFolderGuard() { remove_(); }
  TempFolderGuard(const TempFolderGuard&) = delete;
  TempFolderGuard& operator=(const TempFolderGuard&) = delete;

 private:
  std::function<void()> remove_;
};

}  // namespace

void ArchiveProfiles::update_profiles_dict(ArchiveProfiles&& other) {
  archive_profiles_entities_dict.append(std::move(other.archive_profiles_entities_dict));
  package_profiles_relationship.insert(package_profiles_relationship.end(),
                                       std::make_move_iterator(other.package_profiles_relationship.begin()),
                                       std::make_move_iterator(other.package_profiles_relationship.end()));
}

// ---------------------------------------------------------------- base

ArchiveParser::ArchiveParser(std::string file_path_, std::string content_path_, int level_,
                             SoftwareComponentPtr parent_pkg_, fs::path tmp_dir_, fs::path output_dir_,
                             const SoNativeDic& so_native_dic_)
    : file_path(std::move(file_path_)),
      content_path(std::move(content_path_)),
      level(level_),
      parent_pkg(std::move(parent_pkg_)),
      tmp_dir(std::move(tmp_dir_)),
      output_dir(std::move(output_dir_)),
      filename(fs::path(file_path).filename().string()),
      so_native_dic(so_native_dic_) {}

ArchiveParser::~ArchiveParser() = default;

void ArchiveParser::make_temp_folder() {
  if (!content_) CommonUtil::create_dir(tmp_dir);
  // Archives open at the same time (a zip in a zip of the same name, two
  // same-named jars) each get a folder of their own. The name is short and
  // never the archive's: the members' paths below it stay short.
  unique_dir_ = tmp_dir / std::to_string(++extraction_folders);
  temp_folder_ = unique_dir_;
}

void ArchiveParser::remove_temp_folder() {
  if (unique_dir_.empty()) return;
  std::error_code ec;
  fs::remove_all(unique_dir_, ec);
  unique_dir_.clear();
}

void ArchiveParser::extract_members(ArchiveKind kind, const std::string& disk_full_text,
                                    const std::string& not_found_head, bool permission_is_warning) {
  // The pre-check's zip is read on; an archive in memory is read from there.
  std::unique_ptr<ArchiveWriter> opened;
  if (kind == ArchiveKind::ZIP && checked_zip_)
    opened = std::make_unique<ArchiveWriter>(std::move(checked_zip_), temp_folder_, RootFolder::ON_FIRST_WRITE);
  else if (content_)
    opened = std::make_unique<ArchiveWriter>(kind, content_, temp_folder_, RootFolder::ON_FIRST_WRITE);
  else
    opened = std::make_unique<ArchiveWriter>(kind, file_path, temp_folder_, RootFolder::ON_FIRST_WRITE);
  ArchiveWriter& writer = *opened;
  std::set<std::string> met;
  std::string bytes;  // a class read into memory, parsed before the next one
  while (writer.next()) {
    const ArchiveMember& member = writer.member();
    const bool again = !met.insert(member.name).second;
    const fs::path destination = again ? temp_folder_ / std::to_string(member.check_sum) : temp_folder_;
    JavaMemberInfo info{join(destination.string(), member.name), join(content_path, member.name),
                        static_cast<std::int64_t>(member.check_sum)};
    if (count_characters(member.name) >= MAX_NAME_CHARS) {
      LoggerGenerator::warn(
          "The decompression path of the file exceeds the maximum number of characters.Exception file:" +
              info.content_path + ".",
          LoggerGenerator::LOG_FILE);
      ExceptionInfos::set_exception_infos(info.content_path,
                                          "Not analysed. The name in the archive has 255 characters or more.");
      continue;
    }
    // A zip folder's name ends in "/": it has no suffix, and is only checked.
    MemberUse use = kind == ArchiveKind::ZIP ? member_use(info.content_path, member.size) : MemberUse::WRITE;
    if (use == MemberUse::HOLD && !reserve_nested_memory(member.size)) use = MemberUse::WRITE;
    std::string held;
    std::optional<MemberFailure> failure =
        use == MemberUse::WRITE
            ? writer.write(destination)
            : writer.read(destination, use == MemberUse::READ ? &bytes : use == MemberUse::HOLD ? &held : nullptr);
    if (use == MemberUse::HOLD) {
      // What a written file would hold, also after a failure of the data; a
      // member whose place failed has nothing.
      if (!failure || failure->error_number == 0)
        info.content = held_content(std::move(held), member.size);
      else
        nested_in_memory -= member.size;
    }
    if (failure) {
      // A full disk, a quota or a read-only file system stops every later
      // member as well. The entry point says the reason once, on the
      // terminal and in the log; the log also keeps which archive it was.
      if (is_output_failure(failure->error_number)) {
        LoggerGenerator::error(disk_full_text + failure->error, LoggerGenerator::LOG_FILE);
        throw OsError(failure->error_number, info.archive_path);
      }
      if (permission_is_warning && (failure->error_number == EACCES || failure->error_number == EPERM)) {
        LoggerGenerator::warn(failure->error, LoggerGenerator::BOTH);
      } else {
        LoggerGenerator::error(not_found_head + info.content_path + ".", LoggerGenerator::LOG_FILE);
      }
      ExceptionInfos::set_exception_infos(info.content_path, failure->error);
    }
    // A member the writer placed was reached folder by folder without
    // following a link, so only the others need the walk; a zip never
    // holds a link.
    const bool placed = !failure && member.type != MemberType::OTHER;
    if (kind == ArchiveKind::TAR && !placed && reached_through_link(temp_folder_, info.archive_path)) {
      LoggerGenerator::warn("The file lies below a soft link of the package and is skipped.Exception file:" +
                                info.content_path + ".",
                            LoggerGenerator::LOG_FILE);
      continue;
    }
    if (use == MemberUse::OVERSIZED) {
      if (!failure) record_unreadable_profile(info.content_path, profile_too_large_text(member.size));
      continue;
    }
    if (use != MemberUse::WRITE) {
      // A member whose place failed has nothing at its path, read or written
      // alike; one whose data failed holds what a written file would.
      const bool placed_in_memory = !failure || failure->error_number == 0;
      assign_file_list(info, use == MemberUse::READ && placed_in_memory ? &bytes : nullptr);
    } else if (kind == ArchiveKind::TAR && is_link(info.archive_path)) {
      soft_link_list.push_back(std::move(info));
    } else {
      assign_file_list(info, nullptr);
    }
  }
  if (!writer.stream_error().empty()) {
    // The members before the damage are kept; the rest cannot be reached.
    LoggerGenerator::error("Failed to decompress files. Except:" + writer.stream_error(), LoggerGenerator::LOG_FILE);
    ExceptionInfos::set_exception_infos(content_path, writer.stream_error());
  }
}

bool ArchiveParser::extract_or_fail() {
  try {
    extract_file_to_temp();
    return true;
  } catch (const std::system_error& e) {
    const std::string text = os_error_text(e);
    if (is_output_failure(e)) {
      LoggerGenerator::error("Failed to decompress files. Except:" + text, LoggerGenerator::LOG_FILE);
      throw;
    }
    // An archive that cannot be read costs its own record, not the scan.
    LoggerGenerator::error("Failed to decompress files. Except:" + text, LoggerGenerator::BOTH);
    ExceptionInfos::set_exception_infos(temp_folder_.string(), text);
    std::error_code ec;
    fs::remove_all(run_scratch_folder(), ec);
    return false;
  }
}

void ArchiveParser::assign_file_list(const JavaMemberInfo& member, const std::string*) {
  const std::string suffix = CommonUtil::get_file_suffix(member.content_path);
  if (suffix == ".class") {
    LoggerGenerator::info("The class file in the package is not parsed. " + member.content_path,
                          LoggerGenerator::LOG_FILE);
  }
  if (is_java_archive_suffix(suffix) || suffix == ".zip" || suffix == ".so") member_infos.push_back(member);
  if (is_tar_name(member.content_path)) tar_member_info.push_back(member);
}

ArchiveParser::MemberUse ArchiveParser::member_use(const std::string& member_content_path, std::uint64_t) const {
  const std::string suffix = CommonUtil::get_file_suffix(member_content_path);
  // A library is opened by path (readelf and nm are its fallback readers).
  if (suffix == ".so") return MemberUse::WRITE;
  if (is_java_archive_suffix(suffix) || suffix == ".zip" || is_tar_name(member_content_path)) return MemberUse::HOLD;
  return MemberUse::CHECK;
}

std::int64_t ArchiveParser::archive_size() const {
  return content_ ? static_cast<std::int64_t>(content_->size()) : static_cast<std::int64_t>(fs::file_size(file_path));
}

std::string ArchiveParser::archive_sha256() const {
  return content_ ? gen_text_sha256(*content_) : gen_file_sha256(file_path);
}

SoftwareRelationship ArchiveParser::establish_relationship_with_parent(SoftwareComponent& record,
                                                                       const SoftwareComponent& parent) const {
  if (parent.file.type != FileTypeEnum::DIRECTORY) {
    record.category = parent.category;
    return {parent.id, record.id, RelationshipTypeEnum::CONTAINS, parent.category};
  }
  auto [category, installation_id] = CategoryUtil::allocate_category(record.file.location.path);
  record.category = category;
  return {installation_id.value_or(parent.id), record.id, RelationshipTypeEnum::CONTAINS, category};
}

ArchiveParseResult ArchiveParser::discover_so_package(const JavaMemberInfo& member,
                                                      const SoftwareComponentPtr& parent) {
  if (!path_exists(member.archive_path)) {
    LoggerGenerator::warn("The so file does not exist. It may be a dynamic link library.FilePath:" +
                              member.content_path,
                          LoggerGenerator::LOG_FILE);
    return {};
  }
  SoftwareComponentPtr record =
      JavaSharedObjectParser::parse_java_shared_object(member.archive_path, member.content_path, member.check_sum);
  if (!record) return {};
  SoftwareRelationship relationship = establish_relationship_with_parent(*record, *parent);
  return {{std::move(record)}, {std::move(relationship)}};
}

void ArchiveParser::parse_nested(ArchiveParser& nested, ArchiveParseResult& into, JavaMemberInfo* member) {
  nested.wrapper_depth_ = wrapper_depth_ + (is_wrapper() ? 1 : 0);
  // Its bytes go with it, and are let go of when it is done.
  if (member != nullptr) nested.content_ = std::move(member->content);
  append(into, nested.parse());
  nested.content_.reset();
  profiles_.update_profiles_dict(std::move(nested.profiles_));
}

ArchiveParseResult ArchiveParser::discover_sub_package(const SoftwareComponentPtr& parent) {
  ArchiveParseResult found;
  if (level >= MAX_LEVEL) {
    // The archives below the cut are named in the failure list, one by one.
    for (const JavaMemberInfo& member : member_infos)
      if (CommonUtil::get_file_suffix(member.content_path) != ".so")
        ExceptionInfos::set_exception_infos(member.content_path, "Not analysed. Archives are nested too deep.");
    for (const JavaMemberInfo& member : tar_member_info)
      ExceptionInfos::set_exception_infos(member.content_path, "Not analysed. Archives are nested too deep.");
    return found;
  }
  // A member that cannot be read costs its own record; its siblings are still reported.
  for (JavaMemberInfo& member : member_infos) {
    try {
      const std::string suffix = CommonUtil::get_file_suffix(member.content_path);
      if (is_java_archive_suffix(suffix)) {
        JavaArchiveParser nested(member.archive_path, member.content_path, nested_java_level(), parent, tmp_dir,
                                 output_dir, so_native_dic, member.check_sum);
        parse_nested(nested, found, &member);
      } else if (suffix == ".so") {
        append(found, discover_so_package(member, parent));
      } else if (suffix == ".zip") {
        ZipWrappedJavaArchiveParser nested(member.archive_path, member.content_path, level, parent, tmp_dir,
                                           output_dir, so_native_dic);
        parse_nested(nested, found, &member);
      }
    } catch (const std::system_error& e) {
      ExceptionInfos::record_failed_path(member.content_path, e);
    }
  }
  for (JavaMemberInfo& member : tar_member_info) {
    try {
      TarWrappedJavaArchiveParser nested(member.archive_path, member.content_path, level, parent, tmp_dir,
                                         output_dir, so_native_dic);
      parse_nested(nested, found, &member);
    } catch (const std::system_error& e) {
      ExceptionInfos::record_failed_path(member.content_path, e);
    }
  }
  return found;
}

ArchiveParseResult ArchiveParser::discover_soft_links(const ArchiveParseResult& found) {
  ArchiveParseResult links;
  if (level >= MAX_LEVEL) return links;
  std::map<std::string, SoftwareComponentPtr> noted;
  for (const SoftwareComponentPtr& record : found.packages)
    if (record) noted.insert_or_assign(normal_path(record->file.location.path), record);
  for (const JavaMemberInfo& member : soft_link_list) {
    LoggerGenerator::info("Start scanning soft link: " + base_name(member.content_path) + ".", LoggerGenerator::BOTH);
    std::error_code ec;
    const fs::path target = fs::read_symlink(member.archive_path, ec);
    if (ec) {
      LoggerGenerator::warn("The soft link does not exist.FilePath:" + member.content_path, LoggerGenerator::LOG_FILE);
      continue;
    }
    if (!path_exists((fs::path(member.archive_path).parent_path() / target).string())) {
      LoggerGenerator::warn("The file specified by the soft link does not exist.FilePath:" + member.content_path,
                            LoggerGenerator::LOG_FILE);
      continue;
    }
    // A member linking to /proc/self/mem, a device or a FIFO is never opened.
    const std::string final_path = get_soft_link_path(member.archive_path, member.content_path).second;
    if (const auto refused = refused_link_end(final_path)) {
      LoggerGenerator::warn(*refused + ". Exception file:" + member.content_path + ".", LoggerGenerator::LOG_FILE);
      ExceptionInfos::set_exception_infos(member.content_path, *refused);
      continue;
    }
    SoftwareComponentPtr record;
    try {
      record = SoftLinkParser::parse_soft_link(member.archive_path, member.content_path, member.check_sum);
    } catch (const std::system_error& e) {
      ExceptionInfos::record_failed_path(member.content_path, e);
      continue;
    }
    if (!record) continue;
    std::string destination;
    if (record->file.file_metadata && record->file.file_metadata->link_destination)
      destination = *record->file.file_metadata->link_destination;
    const std::size_t arrow = destination.rfind('>');
    const std::string final_target = trim_blanks(arrow == std::string::npos ? destination : destination.substr(arrow + 1));
    const auto at = noted.find(normal_path(final_target));
    if (at != noted.end()) {
      take_target_attributes(*record, *at->second);
    } else if (inside(temp_folder_, final_path)) {
      // A file of the archive without a record; one of the host it leads to
      // is not what the archive ships, and stays unknown.
      try {
        take_target_machine(*record, final_path);
      } catch (const std::system_error& e) {
        ExceptionInfos::record_failed_path(member.content_path, e);
        continue;
      }
    }
    SoftwareRelationship relationship = establish_relationship_with_parent(*record, *parent_pkg);
    links.packages.push_back(std::move(record));
    links.relationships.push_back(std::move(relationship));
  }
  return links;
}

ArchiveParseResult ArchiveParser::parse() {
  if (wrapper_depth_ + 1 > MAX_WRAPPER_DEPTH) {
    LoggerGenerator::warn("Too many archives nested in one another, not opened: " + content_path + ".",
                          LoggerGenerator::LOG_FILE);
    ExceptionInfos::set_exception_infos(content_path, "Not analysed. Too many archives nested in one another.");
    return {};
  }
  const bool regular = content_ || fs::is_regular_file(file_path);
  LoggerGenerator::info((regular ? "Start scanning file: " : "Start scanning directory: ") + filename + ".",
                        LoggerGenerator::BOTH);
  make_temp_folder();
  TempFolderGuard guard([this] { remove_temp_folder(); });
  if (!check_file_decompress()) return {};
  if (!extract_or_fail()) return {};
  ArchiveParseResult result = discover_sub_package(parent_pkg);
  append(result, discover_soft_links(result));
  return result;
}

// ---------------------------------------------------------------- wrappers

bool ArchiveParser::passes_pre_check(bool tar) {
  CheckDecompressTool tool = content_ ? CheckDecompressTool(file_path, content_) : CheckDecompressTool(file_path);
  if (tar ? tool.check_file_untar() : tool.check_file_unzip()) {
    checked_zip_ = tool.take_zip();
    return true;
  }
  ExceptionInfos::set_exception_infos(content_path, "Not analysed. " + tool.failure());
  return false;
}

bool ZipWrappedJavaArchiveParser::check_file_decompress() { return passes_pre_check(false); }

void ZipWrappedJavaArchiveParser::extract_file_to_temp() {
  extract_members(ArchiveKind::ZIP, "Failed to extract zip file to temp. Except:",
                  "The decompression path of the file not found. Exception file:", false);
}

bool TarWrappedJavaArchiveParser::check_file_decompress() { return passes_pre_check(true); }

void TarWrappedJavaArchiveParser::extract_file_to_temp() {
  extract_members(ArchiveKind::TAR, "Failed to extract tar file to temp. Except:",
                  "The decompression path of the file not found. Exception file:", true);
}

// ---------------------------------------------------------------- Java archives

JavaArchiveParser::JavaArchiveParser(std::string file_path_, std::string content_path_, int level_,
                                     SoftwareComponentPtr parent_pkg_, fs::path tmp_dir_, fs::path output_dir_,
                                     const SoNativeDic& so_native_dic_, std::optional<std::int64_t> check_sum_)
    : ArchiveParser(std::move(file_path_), std::move(content_path_), level_, std::move(parent_pkg_),
                    std::move(tmp_dir_), std::move(output_dir_), so_native_dic_),
      check_sum(check_sum_) {}

bool JavaArchiveParser::check_file_decompress() { return passes_pre_check(false); }

void JavaArchiveParser::extract_file_to_temp() {
  extract_members(ArchiveKind::ZIP, "Failed to extract file to temp. Except:",
                  "The decompression path of the file not found.  Exception file: ", false);
}

ArchiveParser::MemberUse JavaArchiveParser::member_use(const std::string& member_content_path,
                                                       std::uint64_t size) const {
  // Past this a class file is parsed from disk, so a lying size cannot claim memory.
  constexpr std::uint64_t MAX_CLASS_IN_MEMORY = 16u << 20;
  // Libraries and nested archives go as the wrappers' do.
  if (const MemberUse as_wrapper = ArchiveParser::member_use(member_content_path, size); as_wrapper != MemberUse::CHECK)
    return as_wrapper;
  const std::string suffix = CommonUtil::get_file_suffix(member_content_path);
  if (suffix == ".class") return size <= MAX_CLASS_IN_MEMORY ? MemberUse::READ : MemberUse::WRITE;
  // pom.xml and pom.properties are among the profile suffixes. A declared
  // size is checked against the data when the member is read, so a member
  // that claims more than the bound holds more.
  if (is_profile_suffix(suffix) && size > MAX_PROFILE_FILE_SIZE) return MemberUse::OVERSIZED;
  // The manifest is read from memory; configuration files are opened by
  // path by the profile scanners.
  if (member_content_path == content_path + "/META-INF/MANIFEST.MF") return MemberUse::HOLD;
  if (is_profile_suffix(suffix)) return MemberUse::WRITE;
  return MemberUse::CHECK;
}

void JavaArchiveParser::assign_file_list(const JavaMemberInfo& member, const std::string* bytes) {
  const std::string suffix = CommonUtil::get_file_suffix(member.content_path);
  if (suffix == ".class") {
    class_member_info.push_back(member);
    ClassRead& read = class_reads_.emplace_back();
    if (bytes != nullptr) {
      try {
        JavaClassFile parsed = JavaClassParser::parse_java_class_bytes(*bytes, member.archive_path);
        if (parsed.native_methods.empty() && parsed.loaded_libraries.empty()) {
          read.state = ClassRead::State::NOTHING_FOUND;
        } else {
          read.state = ClassRead::State::FOUND;
          read.found = std::make_unique<JavaClassFile>(std::move(parsed));
        }
      } catch (const std::exception&) {
        read.state = ClassRead::State::UNREADABLE;
      }
    }
  }
  if (is_java_archive_suffix(suffix) || suffix == ".zip" || suffix == ".so") member_infos.push_back(member);
  if (is_linux_library(member.content_path) || is_off_linux_library(member.content_path))
    bundled_libraries_.push_back(member.content_path);
  if (is_tar_name(member.content_path)) tar_member_info.push_back(member);
  if (member.content_path == content_path + "/META-INF/MANIFEST.MF") manifest.push_back(member);
  if (ends_with(member.content_path, "pom.xml")) pom_xml.push_back(member);
  if (ends_with(member.content_path, "pom.properties")) pom_properties.push_back(member);
  if (suffix == ".properties") properties_files.push_back(member);
  if (is_profile_suffix(suffix)) profile_files.push_back(member);
}

std::shared_ptr<JavaPackage> JavaArchiveParser::discover_current_package() {
  const std::function<PropertiesMap()> plugin_properties = [this] { return build_plugin_properties(properties_files); };
  JavaPackageInfoParser info_parser(file_path, filename, pom_properties, pom_xml, manifest, plugin_properties);
  // Only a file on disk can be one the distribution links to.
  if (!check_sum) info_parser.set_distribution_identity(MavenRepoIndex::system().find(file_path));
  const JavaPackageInfo info = info_parser.parse_package_info();
  pom_xml_info = info_parser.pom_xml_info();
  pom_properties_info = info_parser.pom_properties_info();

  auto record = std::make_shared<JavaPackage>(info.purl, "");
  record->name = info.name;
  record->version = info.version;
  record->supplier = info.supplier;
  record->number = 1;
  record->architecture = Architecture::UNKNOWN;
  record->metadata_type = CommonUtil::get_metadata_type(filename);
  record->artifact_metadata_type = ComponentMetadataElementTypeEnum::UNKNOWN;
  CheckSum digest;
  digest.alg = CheckSumAlgorithmEnum::SHA256;
  digest.value = archive_sha256();
  record->file = make_finding_file(content_path, check_sum, std::move(digest), archive_size(),
                                   FileMetadataEntryTypeEnum::REGULAR_FILE);
  record->component_type = ComponentTypeEnum::JAVA_ARCHIVE;
  record->found_by = "java-archive";
  if (pom_xml_info) record->pom_project = std::make_shared<const JavaPomProject>(*pom_xml_info);
  if (pom_properties_info) record->pom_properties = std::make_shared<const JavaPomProperties>(*pom_properties_info);
  record->set_id();
  return record;
}

void JavaArchiveParser::get_profiles_entities(const SoftwareComponent& record) {
  if (profile_files.empty()) return;
  try {
    // Checked once here, so that a member that cannot be read (or is too
    // large to) is one failure, not one per scanner.
    const std::vector<JavaMemberInfo> readable = readable_profile_members(profile_files);
    if (readable.empty()) return;
    for (std::unique_ptr<ScanRuleStrategy>& strategy : load_java_app_strategy()) {
      RuleEngineContext context(std::move(strategy));
      Findings found = context.execute_java_app_rule(CategoryEnum::APP_JAVA, ComponentMetadataTypeEnum::APP_JAVA_PROFILES,
                                                     readable, output_dir.string());
      if (found.artifacts.empty()) continue;
      for (const Component& profile : found.artifacts)
        profiles_.package_profiles_relationship.emplace_back(profile.id, record.id);
      profiles_.archive_profiles_entities_dict.append(std::move(found));
    }
  } catch (const std::exception& e) {
    LoggerGenerator::error(std::string("JavaArchiveParser get_profiles_entities error: ") + e.what() + ".",
                           LoggerGenerator::LOG_FILE);
  }
}

SoNativeDic JavaArchiveParser::read_own_natives() const {
  SoNativeDic natives;
  for (const JavaMemberInfo& member : member_infos) {
    if (CommonUtil::get_file_suffix(member.content_path) != ".so") continue;
    // Links were set apart when extracting; only regular files are read.
    struct stat st {};
    if (::lstat(member.archive_path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    try {
      add_natives(natives, JavaSharedObjectParser::parse_native_function(member.archive_path, member.content_path));
    } catch (const std::system_error& e) {
      ExceptionInfos::record_failed_path(member.content_path, e);
    }
  }
  return natives;
}

std::vector<JavaClassFile> JavaArchiveParser::parse_classes() {
  std::vector<JavaClassFile> classes;
  for (std::size_t i = 0; i < class_member_info.size(); ++i) {
    const JavaMemberInfo& member = class_member_info[i];
    ClassRead& read = class_reads_[i];
    if (read.state == ClassRead::State::NOTHING_FOUND) continue;
    std::optional<JavaClassFile> parsed;
    if (read.state == ClassRead::State::FOUND) {
      parsed = std::move(*read.found);
    } else if (read.state == ClassRead::State::ON_DISK) {
      try {
        parsed = JavaClassParser::parse_java_class_file(member.archive_path);
      } catch (const std::exception&) {
      }
    }
    if (!parsed) {
      LoggerGenerator::error("Failed to parse the bytecode of this file. Exception file:" + member.content_path + ".",
                             LoggerGenerator::LOG_FILE);
      continue;
    }
    for (std::string& library : parsed->loaded_libraries) loaded_libraries_.insert(std::move(library));
    parsed->loaded_libraries.clear();
    if (parsed->native_methods.empty()) continue;
    parsed->path = member.content_path;
    classes.push_back(std::move(*parsed));
  }
  return classes;
}

std::string JavaArchiveParser::write_native_function_info(const std::vector<JavaClassFile>& classes,
                                                          const std::string& file_id) const {
  const fs::path native_folder = output_dir / "native_function";
  // Same-named archives (one jrt-fs.jar per JDK, a jar beside a nested copy)
  // each keep their own file: the folder name carries the archive's id.
  // The name is cut so that the folder stays within a file name's 255 bytes.
  const fs::path folder = native_folder / (base_name(content_path).substr(0, 200) + "_" + file_id);
  CommonUtil::create_dir(folder);
  if (::chmod(native_folder.c_str(), 0700) != 0) throw OsError(errno, native_folder.string());
  const fs::path file = folder / "native_function_info_in_class";
  std::string text;
  for (const JavaClassFile& java_class : classes) {
    text += java_class.path + "\n";
    for (const std::string& method : java_class.native_methods) text += method + "\n";
    text += "\n";
  }
  // A fresh file each time, so an earlier one's mode or a planted link never carries over.
  if (::unlink(file.c_str()) != 0 && errno != ENOENT) throw OsError(errno, file.string());
  FdCloser fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.get() < 0) throw OsError(errno, file.string());
  write_all(fd.get(), text, file.string());
  if (::close(fd.release()) != 0) throw OsError(errno, file.string());
  return file.string();
}

ArchiveParseResult JavaArchiveParser::parse() {
  LoggerGenerator::info((content_ || fs::is_regular_file(file_path) ? "Start scanning file: " : "Start scanning directory: ") +
                            filename + ".",
                        LoggerGenerator::BOTH);
  make_temp_folder();
  TempFolderGuard guard([this] { remove_temp_folder(); });
  if (!check_file_decompress()) return {};
  if (!extract_or_fail()) return {};

  std::shared_ptr<JavaPackage> record = discover_current_package();
  if (manifest.size() > 1) {
    LoggerGenerator::warn("More than one manifest file found in this package: " + file_path + ".",
                          LoggerGenerator::LOG_FILE);
    ExceptionInfos::set_exception_infos(content_path, "Not analysed. More than one manifest file in the package.");
    return {};
  }
  ArchiveParseResult result;
  result.relationships.push_back(establish_relationship_with_parent(*record, *parent_pkg));
  get_profiles_entities(*record);

  std::vector<JavaClassFile> classes = parse_classes();
  // Natives that only load on macOS or Windows never run on the target.
  OffLinuxNatives off_linux = set_aside_off_linux(classes, bundled_libraries_);
  const ListJudgement by_lists = JavaArchiveJudge::judge_compatibility(*record, !classes.empty());
  // A listed release is compatible because its upstream jar bundles aarch64
  // libraries; a copy that bundles none (a distribution's rebuild) runs on
  // whatever libraries implement its natives, so those are looked at.
  const bool rebuilt_listed = by_lists.white_listed && !classes.empty() && bundled_libraries_.empty();
  const Compatibility native_start = rebuilt_listed ? Compatibility::COMPATIBLE_VALIDATE : by_lists.compatibility;
  SoNativeDic own_natives;
  if (native_start == Compatibility::COMPATIBLE_VALIDATE) own_natives = read_own_natives();
  NativeJudgement by_native = JavaArchiveJudge::judge_compatibility_by_native(
      native_start, std::move(classes), so_native_dic, own_natives,
      std::vector<std::string>(loaded_libraries_.begin(), loaded_libraries_.end()), content_path);
  record->compatibility = by_native.compatibility;
  record->reason = by_native.reason;
  if (rebuilt_listed) {
    if (by_native.resolved == 0) {
      // Nothing on disk implements them: the list's word is all there is.
      record->compatibility = by_lists.compatibility;
      record->reason.clear();
    } else {
      record->compatibility = by_native.resolved_compatibility;
      std::string by_whom = by_native.reason;
      if (by_whom.empty())
        by_whom = record->compatibility == Compatibility::FULLY_COMPATIBLE
                      ? "aarch64 libraries"
                      : "libraries that are no aarch64 builds and that no package installed";
      record->reason = "listed as compatible for its upstream release, which bundles aarch64 libraries; this copy "
                       "bundles none and its native methods are implemented outside it: " + by_whom;
    }
  } else if (native_start == Compatibility::COMPATIBLE_VALIDATE &&
             by_native.compatibility == Compatibility::COMPATIBLE_VALIDATE && file_path == content_path) {
    // A jar an OS package installed: the distribution ships it for aarch64
    // too, so natives no library here implements are not in use here; those
    // a library implements count with that library.
    if (const OwningPackagePtr owner = PackageOwners::owner_of(content_path)) {
      record->compatibility =
          more_severe(owned_file_verdict(*owner).compatibility, by_native.resolved_compatibility);
      if (record->compatibility != Compatibility::COMPATIBLE_VALIDATE)
        record->reason = verdict_phrase(record->compatibility) + ": " + package_advice(*owner) +
                         "; native methods that no library on disk implements are not in use here" +
                         (by_native.reason.empty() ? "" : "; " + by_native.reason);
    }
  }
  // No package or runtime spoke: the list that decided, or the native
  // method that left the archive to be confirmed.
  if (record->reason.empty() && record->compatibility != Compatibility::FULLY_COMPATIBLE)
    record->reason = record->compatibility == by_lists.compatibility && !by_lists.reason.empty() ? by_lists.reason
                                                                                                : by_native.evidence;
  if (!off_linux.reason.empty())
    record->reason = off_linux.reason + (record->reason.empty() ? "" : "; " + record->reason);

  ArchiveParseResult found;
  if (!by_lists.white_listed) {
    found = discover_sub_package(record);
    if (by_lists.compatibility == Compatibility::COMPATIBLE_VALIDATE ||
        by_lists.compatibility == Compatibility::FULLY_COMPATIBLE) {
      const Compatibility own = record->compatibility;
      record->compatibility = JavaArchiveJudge::judge_compatibility_by_pkg(own, found.packages);
      // What it holds decided when it raised the verdict, or when nothing
      // of its own explains it.
      if (record->compatibility != own || (own != Compatibility::FULLY_COMPATIBLE && by_native.evidence.empty() &&
                                           record->reason.empty())) {
        if (const SoftwareComponent* decided = JavaArchiveJudge::deciding_finding(found.packages);
            decided != nullptr && decided->compatibility == record->compatibility)
          record->reason = contains_reason(decided->name, decided->version, decided->compatibility);
      }
    }
  }
  // The info file lists the set-aside classes too, marked as such.
  for (JavaClassFile& java_class : off_linux.classes) by_native.classes.push_back(std::move(java_class));
  if (!by_native.classes.empty())
    record->native_method_path = write_native_function_info(by_native.classes, record->file.location.id);

  result.packages = std::move(found.packages);
  result.packages.push_back(std::move(record));
  result.relationships.insert(result.relationships.end(), std::make_move_iterator(found.relationships.begin()),
                              std::make_move_iterator(found.relationships.end()));
  return result;
}

}  // namespace kavrin
