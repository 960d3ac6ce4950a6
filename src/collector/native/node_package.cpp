/*
 * Climbs from a file towards the root and answers with the first folder whose package.json names a
 * package. owner_of decides whether a path is worth the climb and where the climb ends, and
 * read_package_json turns one folder's file into an owner record. Both hits and misses are kept in
 * folders_, so files that share a folder cost one read of it.
 */
#include "collector/native/node_package.h"

#include <filesystem>
#include <nlohmann/json.hpp>
#include <vector>

#include "base/purl.h"
#include "base/text_util.h"

namespace kavrin::native {

namespace fs = std::filesystem;

namespace {

// Deeper than any real package tree; bounds the climb on a hostile one.
constexpr int MAX_LEVELS = 64;

std::optional<EcosystemOwner> read_package_json(const fs::path& folder) {
  const fs::path file = folder / "package.json";
  const std::optional<std::string> text = read_package_metadata(file.string());
  if (!text) return std::nullopt;
  // With exceptions switched off, broken JSON comes back as a discarded value, which is not an
  // object either.
  const nlohmann::json document = nlohmann::json::parse(*text, nullptr, false);
  if (!document.is_object()) return std::nullopt;
  const auto name = document.find("name");
  // A package.json without a name ({"type": "module"} in a dist folder)
  // sets options for the files below it; the package is further up.
  if (name == document.end() || !name->is_string() || name->get_ref<const std::string&>().empty())
    return std::nullopt;
  EcosystemOwner owner;
  owner.kind = "node";
  owner.name = name->get_ref<const std::string&>();
  const auto version = document.find("version");
  if (version != document.end() && version->is_string()) owner.version = version->get_ref<const std::string&>();
  owner.evidence = file.string();
  std::string namespace_;
  std::string bare = owner.name;
  // A purl keeps the scope apart: "@babel/core" gives namespace "@babel" and name "core". A name
  // with "@" but no slash stays whole.
  if (owner.name.front() == '@') {
    const std::size_t slash = owner.name.find('/');
    if (slash != std::string::npos) {
      namespace_ = owner.name.substr(0, slash);
      bare = owner.name.substr(slash + 1);
    }
  }
  owner.purl = make_purl("npm", namespace_, bare, owner.version);
  return owner;
}

// Whether the folder is a package folder right below node_modules
// (node_modules/x or node_modules/@scope/x).
bool is_installed_package(const fs::path& folder) {
  const fs::path parent = folder.parent_path();
  if (parent.filename() == "node_modules") return true;
  const std::string parent_name = parent.filename().string();
  return starts_with(parent_name, "@") && parent.parent_path().filename() == "node_modules";
}

}  // namespace

std::optional<EcosystemOwner> NodePackage::owner_of(const std::string& path) {
  const fs::path file = fs::path(path).lexically_normal();
  bool under_modules = false;
  for (const fs::path& part : file.parent_path())
    if (part == "node_modules") under_modules = true;
  if (!under_modules && !ends_with(file.filename().string(), ".node")) return std::nullopt;
  fs::path folder = file.parent_path();
  // The root is its own parent, so the climb has to stop once no relative part is left.
  for (int level = 0; level < MAX_LEVELS && folder.has_relative_path(); ++level, folder = folder.parent_path()) {
    if (folder.filename() == "node_modules") break;
    auto [known, fresh] = folders_.try_emplace(folder.string());
    // A miss leaves the empty optional in the map, which is what spares the next file the same
    // read.
    if (fresh) known->second = read_package_json(folder);
    if (known->second) return known->second;
    // Tested after the lookup, so the package folder itself still gets its say:
    // /a/node_modules/x/build/y.node may belong to x, but not to the package in /a.
    if (under_modules && is_installed_package(folder)) break;
  }
  return std::nullopt;
}

}  // namespace kavrin::native
