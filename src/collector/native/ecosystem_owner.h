#pragma once
// The language-ecosystem package a native binary came with (a Python
// distribution, a Node package, a Ruby gem), as its installer recorded it.
#include <optional>
#include <string>

namespace kavrin::native {

struct EcosystemOwner {
  std::string kind;  // "python", "node" or "ruby"
  std::string name;
  std::string version;  // empty when the metadata names none
  std::string purl;
  // What names the build beyond name and version, for the engineer looking
  // for an aarch64 one: a wheel's tags, a gem's platform; empty when none.
  std::string release_tag;
  // The file that says the binary belongs to the package.
  std::string evidence;
};

// A package's metadata file: a regular file itself (a link is not followed,
// so a hostile tree cannot point the reader elsewhere), at most
// MAX_PROFILE_FILE_SIZE bytes, bytes that are not UTF-8 dropped. None, with
// one line in the log file, when it exists but cannot be read.
std::optional<std::string> read_package_metadata(const std::string& path);

}  // namespace kavrin::native
