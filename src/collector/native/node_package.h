#pragma once
// Which Node package a native addon (*.node) or a binary under node_modules
// belongs to: the nearest package.json above it that names a package.
#include <optional>
#include <string>
#include <unordered_map>

#include "collector/native/ecosystem_owner.h"

namespace kavrin::native {

// One per run: each package.json is read once. Not for use by two threads
// at once.
class NodePackage {
 public:
  // The package of the absolute path, or none for a file that is neither an
  // addon nor under node_modules, or that no package.json claims. The search
  // never leaves the package folder right below node_modules.
  std::optional<EcosystemOwner> owner_of(const std::string& path);

 private:
  // Folder to what its package.json says (none: no usable package.json).
  std::unordered_map<std::string, std::optional<EcosystemOwner>> folders_;
};

}  // namespace kavrin::native
