#include "collector/java/parser/maven_repo_index.h"

#include <algorithm>
#include <system_error>
#include <tuple>

#include "collector/java/parser/canonical_paths.h"
#include "collector/java/parser/java_package_info.h"

namespace kavrin {

namespace fs = std::filesystem;

bool is_placeholder_version(std::string_view version) {
  if (version.empty() || version == "debian") return true;
  // "2.x", "9.x": the numbers before a final "x" say only the series.
  return version.size() >= 2 && version.substr(version.size() - 2) == ".x";
}

MavenRepoIndex MavenRepoIndex::read(const fs::path& root) {
  MavenRepoIndex index;
  std::error_code ec;
  if (!fs::is_directory(root, ec)) return index;
  const auto options = fs::directory_options::skip_permission_denied;
  for (auto it = fs::recursive_directory_iterator(root, options, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const fs::path& entry = it->path();
    if (entry.extension() != ".jar") continue;
    // <group folders>/<artifact>/<version>/<artifact>-<version>.jar
    std::vector<std::string> parts;
    for (const fs::path& part : entry.lexically_relative(root)) parts.push_back(part.string());
    if (parts.size() < 4) continue;
    const std::string& artifact = parts[parts.size() - 3];
    const std::string& version = parts[parts.size() - 2];
    if (parts.back() != artifact + "-" + version + ".jar") continue;
    std::string group;
    for (std::size_t i = 0; i + 3 < parts.size(); ++i) group += (group.empty() ? "" : ".") + parts[i];
    std::error_code resolve_ec;
    const fs::path target = fs::canonical(entry, resolve_ec);
    if (resolve_ec) continue;  // a dangling link names nothing installed
    index.by_target_[target].push_back({std::move(group), artifact, version});
  }
  return index;
}

const MavenRepoIndex& MavenRepoIndex::system() {
  static const MavenRepoIndex index = read("/usr/share/maven-repo");
  return index;
}

namespace {

std::size_t version_parts(std::string_view version) {
  return static_cast<std::size_t>(std::count(version.begin(), version.end(), '.')) + 1;
}

}  // namespace

std::optional<MavenCoordinates> MavenRepoIndex::find(const fs::path& archive) const {
  if (by_target_.empty()) return std::nullopt;
  std::error_code ec;
  const fs::path target = CanonicalPaths::shared().canonical(archive, ec);
  if (ec) return std::nullopt;
  const auto found = by_target_.find(target);
  if (found == by_target_.end()) return std::nullopt;

  const std::string filename = archive.filename().string();
  const std::string stem = archive.stem().string();
  // Larger is better, in this order; the earliest (sorted) entry wins a tie.
  auto rank = [&](const MavenCoordinates& c) {
    const bool real = !is_placeholder_version(c.version);
    const bool named = name_matches(c.artifact_id, stem);
    const bool versioned = real && filename.find("-" + c.version) != std::string::npos;
    return std::make_tuple(real, named, versioned, real ? version_parts(c.version) : 0, c.version.size());
  };
  std::vector<MavenCoordinates> candidates = found->second;
  std::sort(candidates.begin(), candidates.end(), [](const MavenCoordinates& a, const MavenCoordinates& b) {
    return std::tie(a.group_id, a.artifact_id, a.version) < std::tie(b.group_id, b.artifact_id, b.version);
  });
  const MavenCoordinates* best = &candidates.front();
  for (const MavenCoordinates& c : candidates)
    if (rank(c) > rank(*best)) best = &c;
  MavenCoordinates chosen = *best;
  if (is_placeholder_version(chosen.version)) chosen.version.clear();
  return chosen;
}

}  // namespace kavrin
