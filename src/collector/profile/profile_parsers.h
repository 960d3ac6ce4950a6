#pragma once
// Key/value entries of properties and YAML configuration files.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace kavrin {

struct ProfileEntry {
  std::string key;
  std::string value;
  std::size_t line = 0;  // 1-based line on which the value starts
};

// Entries of a file, in file order; the file is the caller's to remember
// (a large YAML file has a million of them).
// Entries of properties lines: stripped, cut at the first "#", split at the
// first "=" when it is not the first character.
std::vector<ProfileEntry> parse_properties_lines(const std::vector<std::string>& lines);

// Entries of every document of a YAML file, keys joined with "."; nothing,
// with a warning in the log, for a file that is not .yml/.yaml, is missing,
// too large, not YAML, or whose aliases expand beyond reason.
std::vector<ProfileEntry> parse_yaml_file(const std::filesystem::path& path);
// The same for YAML text already read (path only names it in messages).
std::vector<ProfileEntry> parse_yaml_text(const std::string& text, const std::string& path);

}  // namespace kavrin
