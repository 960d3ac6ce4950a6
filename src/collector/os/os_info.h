#pragma once
// The operating system's own software: the running kernel, its loaded
// modules and the installed RPM or DEB packages, learnt from the host's
// commands (through run_cmd) and tied to their evidence files.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "format/kavrin_json/findings.h"

namespace kavrin {

// Where the inventory looks; tests point it at prepared folders.
struct OsInventoryPaths {
  std::filesystem::path release_root = "/";        // holds etc/os-release and the like
  std::filesystem::path boot_dir = "/boot";        // kernel images vmlinuz-<release>
  std::filesystem::path package_db_root = "/var/lib";  // holds rpm/ or dpkg/
  std::filesystem::path apt_lists_dir = "/var/lib/apt/lists";  // the repositories' package lists
  std::string machine;  // processor name; empty: the one uname(2) reports
};

// A module's version: the kernel release its version magic begins with
// ("6.1.0-28-amd64 SMP mod_unload" -> "6.1.0-28-amd64"), as uname -r prints it.
std::string get_module_version(std::string_view vermagic);
// The version rpm prints: [epoch:]version[-release], the epoch only where the
// package has one ("(none)" or empty: none).
std::string rpm_version(std::string_view epoch, std::string_view version, std::string_view release);

// Verdict of an OS item by its architecture text. INCOMPATIBLE is returned
// as such; os_item_compatibility is what the inventory records.
ComponentMetadataElementCompatibilityEnum get_compatibility_enum(std::string_view architecture);
// No OS item is reported incompatible: INCOMPATIBLE becomes COMPATIBLE_REPLACEMENT.
ComponentMetadataElementCompatibilityEnum os_item_compatibility(std::string_view architecture);

// The values of `fields` in "Field: value" output, wherever each stands; the
// first line of a field counts, and an absent field stays "".
std::vector<std::string> get_rpm_deb_info(std::string_view output, const std::vector<std::string>& fields);

// The evidence record of a file; none when the path does not exist. The
// digest is taken only of a regular file the scanning user can read.
std::optional<File> get_evidence_file(const std::filesystem::path& path, std::int64_t size);

Findings get_kernel_entity(const OsInventoryPaths& paths = {});
Findings get_kernel_module_entities();
// DEB when the OS release names debian, else RPM. One query lists every
// package; when it fails, the listing and one query per package are used.
// A package that no configured repository offers (apt's lists, dnf's
// records) is judged as installed locally; without either, once in the log.
Findings get_rpm_deb_entities(const OsInventoryPaths& paths = {});

// Kernel, kernel modules and packages, in this order.
Findings get_os_info(const OsInventoryPaths& paths = {});

}  // namespace kavrin
