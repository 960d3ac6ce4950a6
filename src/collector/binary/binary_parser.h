#pragma once
// Recognises Java runtime, middleware and database installations from the
// files the classifier tables select, and keeps the install folders found so
// the Java analysis can tell which archives belong to them.
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/install_facts.h"
#include "base/run_folders.h"
#include "collector/binary/binary_classifiers.h"
#include "collector/file_index/file_index.h"
#include "collector/profile/package_config.h"
#include "collector/profile/rule_engine_context.h"
#include "collector/profile/tomcat_instances.h"
#include "collector/util/category_util.h"
#include "format/kavrin_json/component.h"
#include "format/kavrin_json/records.h"

namespace kavrin {

// What the parser needs of the run around it.
struct BinaryParserContext {
  bool stmt = false;        // the statement never scans profiles
  std::string report_path;  // where the profile scanners put their copies
  std::filesystem::path tmp_dir = run_scratch_folder();  // scratch for archive members
  bool windows = is_windows();
  // Where profile scanners come from; tests put their own in.
  std::function<std::unique_ptr<ScanRuleStrategy>(ComponentMetadataTypeEnum)> strategy_loader = load_strategy;
  // Configuration paths of a packaged installation outside its install folder
  // (none: no package owns the file found); tests put their own in.
  std::function<std::optional<std::vector<std::string>>(ComponentMetadataTypeEnum, const std::string& found_path,
                                                        const std::string& install_dir)>
      package_paths_loader = package_config_paths;
  // The installed size of the package owning a found file (none: no package
  // owns it), for an installation without a folder of its own; tests put
  // their own in.
  std::function<std::optional<std::int64_t>(const std::string& found_path)> package_size_loader = owning_package_size;
  // The CATALINA_BASE folders of the instances running a Tomcat install
  // folder, whose catalina.jar was found at found_path (none: the install
  // folder is its own configuration); tests put their own in.
  std::function<std::vector<std::string>(const std::string& install_dir, const std::string& found_path)>
      tomcat_instances_loader = [](const std::string& install_dir, const std::string& found_path) {
        return tomcat_instance_bases(install_dir, found_path);
      };
  // Called with each binary candidate once its bytes are mapped and before
  // they are read; tests change the file there.
  std::function<void(const std::string& path)> candidate_mapped;
};

// Folders whose size is never walked: they are shared by far more than one
// installation.
inline const std::vector<std::string> DIRECTORY_BLOCK_LIST = {"/", "/usr/bin", "/usr/local/bin", "/home", "/opt"};

// Folders of the system layout (and the distribution's shared jar folder, where
// a packaged jenkins.war lies): a binary whose install folder comes out as
// one of these (nginx at /usr/sbin/nginx gives /usr) was installed by the
// distribution among everything else. Such a folder is never registered for
// category allocation and never walked for its size.
inline const std::vector<std::string> SYSTEM_PREFIX_LIST = {
    "/",          "/usr",       "/usr/local",     "/bin",           "/sbin",       "/usr/bin",
    "/usr/sbin",  "/usr/local/bin", "/usr/local/sbin", "/usr/lib",  "/usr/lib64",  "/usr/lib32",
    "/usr/libexec", "/usr/local/lib", "/usr/local/lib64", "/usr/share", "/usr/local/share", "/usr/share/java", "/lib",
    "/lib64",     "/lib32",     "/opt",           "/home",          "/root",       "/var",
    "/var/lib",   "/etc",       "/srv",           "/tmp",           "/boot",       "/proc",
    "/sys",       "/dev",       "/run",           "/mnt",           "/media"};
// The folder, with or without a trailing separator, is one of SYSTEM_PREFIX_LIST.
bool is_system_prefix(const std::string& folder);

// The binary pass over the binary table (Windows: the Windows table), then,
// not on Windows, the archive pass over the marker-archive table.
Findings binary_parser(const FileIndex& location_path_dict, const BinaryParserContext& context = {});

// The install-folder registry itself: every category present, entries only
// appended, each folder ending in a separator and owned by the first artifact
// that found it.
std::map<CategoryEnum, std::vector<InstallDir>>& get_middleware_and_java_runtime_dir();
// What the profile scanners returned for the installations found, with the
// software-to-profile relationships.
Findings& get_profiles_entities_dict();
// Tests: an empty registry and profile collection again.
void reset_binary_parser_state();

// The version the row's pattern finds in the text; "" for none. The Apusic V10
// file's version is its three numbers joined.
std::string match_version(const BinaryClassifier& row, std::string_view text);
// The MIME type of the name's extension by the host's table (a built-in one
// for the common extensions where the host has none); absent when unknown.
std::optional<std::string> guess_mime_type(const std::string& path);
// 0 for a block-listed folder or a system folder; otherwise every file below it that is not a
// link, each file once however many hard links it has, without entering linked folders.
std::int64_t install_dir_size(const std::string& install_dir);
// The size an installation reports: its folder's; for one found among the
// system's shared folders (nginx at /usr/sbin gives /usr), which has no folder
// of its own, the installed size of the package owning the found file, else
// that file's own size.
std::int64_t installation_size(const std::string& found_path, const std::string& install_dir,
                               const BinaryParserContext& context);
// The file record of a found binary: its size and digest as given (the
// digest comes from bytes already in hand where there are any, so a file is
// read once; empty when it was not hashed), its mode and owner, its MIME type.
File build_evidence(const std::string& path, std::int64_t size, const std::string& sha256);
// The same from what the caller already knows of the file (its fstat), so
// that it is not asked twice; mode and owners are left out without it.
File build_evidence(const std::string& path, std::int64_t size, const std::string& sha256, const struct stat* info);
// Folder of the file, the hierarchy applied, made absolute and normal without
// resolving links; no trailing separator (except for "/").
std::string get_install_dir(const std::string& found_path, const std::string& hierarchy);

}  // namespace kavrin
