#pragma once
// Where an installation that the system's packages put in place keeps its
// configuration: such installations live under /usr or beside it, while
// their configuration lives in /etc, so the install folder alone shows none.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "format/kavrin_json/component.h"

namespace kavrin {

// The installed packages (DEB, else RPM) owning the file, asked for the path
// as found and for its real path; empty for a file no package owns.
std::vector<std::string> owning_packages(const std::string& path);

// The installed size in bytes of the first of those packages whose package
// manager tells it (dpkg's Installed-Size, in KiB; rpm's SIZE, in bytes);
// none when none does.
std::optional<std::int64_t> package_installed_size(const std::vector<std::string>& packages);

// The installed size of the package owning the file; none when no package
// owns it.
std::optional<std::int64_t> owning_package_size(const std::string& path);

// The configuration files those packages declare (dpkg's conffiles,
// `rpm -qc`), in the packages' order, without duplicates.
std::vector<std::string> package_conffiles(const std::vector<std::string>& packages);

// The technology's standard configuration places of a packaged installation
// (the install folder is the one recognised, possibly a system prefix).
std::vector<std::string> standard_config_places(ComponentMetadataTypeEnum profile_type,
                                                const std::string& install_dir);

// What an installation's profile scanner reads besides its install folder:
// none for a file no package owns; otherwise its packages' configuration
// files, then the standard places (possibly no path at all).
std::optional<std::vector<std::string>> package_config_paths(ComponentMetadataTypeEnum profile_type,
                                                             const std::string& found_path,
                                                             const std::string& install_dir);

}  // namespace kavrin
