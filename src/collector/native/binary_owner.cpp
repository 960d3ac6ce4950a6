/*
 * Names who put a binary at its path by asking several sources in turn and keeping the first
 * answer: OS package lists, found installations, the Python, Node and Ruby readers, interpreter
 * module paths, and last the application folder. A path nobody claims therefore still gets an
 * owner. Installation names come from the map given to the constructor or to set_installations,
 * which has to be filled before owner_of is called; without an entry the installation's folder
 * stands as its name.
 */
#include "collector/native/binary_owner.h"

#include <filesystem>

#include "collector/binary/binary_parser.h"
#include "collector/native/language_module.h"

namespace kavrin::native {

std::string application_folder(const std::string& path) {
  const std::filesystem::path normal = std::filesystem::path(path).lexically_normal();
  const std::string folder = normal.parent_path().string();
  if (folder.empty() || is_system_prefix(folder)) return folder.empty() ? "/" : folder;
  // Up from the file's folder to the first system prefix; the folder met
  // just before it is the application's.
  std::filesystem::path below = normal.parent_path();
  for (std::filesystem::path up = below.parent_path(); !up.empty(); up = up.parent_path()) {
    if (is_system_prefix(up.string())) return below.string();
    // The root is its own parent, so without this stop the loop would never end. When no prefix
    // matches, /data/app/x gives /data.
    if (up == up.parent_path()) break;
    below = up;
  }
  return below.string();
}

std::optional<EcosystemOwner> BinaryOwners::ecosystem_owner_of(const std::string& path) {
  if (auto owner = python_.owner_of(path)) return owner;
  if (auto owner = node_.owner_of(path)) return owner;
  if (auto owner = ruby_.owner_of(path)) return owner;
  // Goes by the path alone, so it is asked only when no reader above claims the file.
  return language_module_of(path);
}

BinaryOwner BinaryOwners::owner_of(const std::string& path) {
  BinaryOwner owner;
  if (OwningPackagePtr package = PackageOwners::owner_of(path)) {
    owner.kind = "package";
    owner.name = package->name;
    owner.version = package->version;
    // Moved last, because name and version are read through this pointer first.
    owner.package = std::move(package);
    return owner;
  }
  CategoryEnum category = CategoryEnum::APP_JAVA;
  if (const InstallDir* installation = CategoryUtil::enclosing_installation(path, &category)) {
    owner.kind = category == CategoryEnum::RUNTIME_JAVA ? "runtime" : "installation";
    owner.installation = installation;
    std::string dir = installation->dir;
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    owner.name = dir;
    if (const auto found = installations_.find(installation->id); found != installations_.end()) {
      owner.name = found->second.name;
      owner.version = found->second.version;
    }
    return owner;
  }
  if (std::optional<EcosystemOwner> ecosystem = ecosystem_owner_of(path)) {
    owner.kind = ecosystem->kind;
    owner.name = std::move(ecosystem->name);
    owner.version = std::move(ecosystem->version);
    owner.purl = std::move(ecosystem->purl);
    owner.release_tag = std::move(ecosystem->release_tag);
    return owner;
  }
  owner.kind = "application";
  owner.name = application_folder(path);
  return owner;
}

}  // namespace kavrin::native
