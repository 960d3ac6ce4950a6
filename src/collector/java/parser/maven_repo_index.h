#pragma once
// What the distribution says each installed jar is: Debian's
// /usr/share/maven-repo holds <group path>/<artifact>/<version>/
// <artifact>-<version>.jar links to the jars it packages.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavrin {

struct MavenCoordinates {
  std::string group_id;
  std::string artifact_id;
  std::string version;

  bool operator==(const MavenCoordinates&) const = default;
};

// A version that only stands for "whichever is installed": Debian's
// "debian" and the compatibility folders such as "2.x" or "9.x".
bool is_placeholder_version(std::string_view version);

class MavenRepoIndex {
 public:
  // Every <artifact>-<version>.jar below root, keyed by the file it resolves
  // to. A missing or unreadable root gives an empty index.
  static MavenRepoIndex read(const std::filesystem::path& root);

  // The distribution's index of this host, read on first use (once per
  // run; safe from the analysis' workers).
  static const MavenRepoIndex& system();

  // The coordinates of the jar at archive (any path that resolves to it):
  // a real version before a placeholder, then the artifact the file name
  // names, then the version the file name carries, then the most precise
  // version. A placeholder version comes back empty: the group and artifact
  // are still known. None when the distribution does not name the file.
  std::optional<MavenCoordinates> find(const std::filesystem::path& archive) const;

  std::size_t size() const { return by_target_.size(); }

 private:
  std::map<std::filesystem::path, std::vector<MavenCoordinates>> by_target_;
};

}  // namespace kavrin
