#pragma once
// The OS release files: which distribution this host runs.
#include <filesystem>
#include <string>

namespace kavrin {

// The text of the first release file that exists below release_root
// (etc/os-release, usr/lib/os-release, etc/system-release-cpe,
// etc/redhat-release, bin/busybox), with its line ends read as "\n". Empty
// when none exists or the first one is unreadable or not UTF-8 text.
std::string read_os_release(const std::filesystem::path& release_root = "/");

// The distribution name ("" when none is found): PRETTY_NAME, else NAME and
// VERSION on consecutive lines, else NAME; quotes around the values dropped.
std::string get_kernel_supplier_enum(const std::filesystem::path& release_root = "/");

}  // namespace kavrin
