#pragma once
// Who put a native binary where it lies, asked in a fixed order: an OS
// package, a Java runtime, an installation the binary collector found, a
// language-ecosystem package, else the application folder it lies in.
#include <optional>
#include <string>
#include <unordered_map>

#include "collector/native/ecosystem_owner.h"
#include "collector/native/node_package.h"
#include "collector/native/python_dist_info.h"
#include "collector/native/ruby_gemspec.h"
#include "collector/os/package_owners.h"
#include "collector/util/category_util.h"

namespace kavrin::native {

struct BinaryOwner {
  // "package", "runtime", "installation", "python", "node", "ruby", "perl",
  // "php", "lua" or "application"
  std::string kind;
  std::string name;     // package, runtime or installation name, distribution or gem name, or a folder
  std::string version;  // empty when unknown
  std::string purl;     // empty when none
  std::string release_tag;      // an ecosystem build's tags, for the reason
  OwningPackagePtr package;     // kind "package"
  const InstallDir* installation = nullptr;  // kind "runtime" or "installation"
};

// A found installation as the binary collector reported it.
struct InstallationName {
  std::string name;
  std::string version;
};

// The folder an application's binary lies in: the folder right below the
// deepest system prefix that holds the path (/opt/vendor for
// /opt/vendor/bin/vendord), or the binary's own folder when that is a system
// prefix itself (/usr/local/bin).
std::string application_folder(const std::string& path);

// One per run: the ecosystem readers keep what they read. Not for use by two
// threads at once.
class BinaryOwners {
 public:
  // installations: artifact id -> name and version of the installations
  // (runtimes included) registered for category allocation.
  explicit BinaryOwners(std::unordered_map<std::string, InstallationName> installations = {})
      : installations_(std::move(installations)) {}
  void set_installations(std::unordered_map<std::string, InstallationName> installations) {
    installations_ = std::move(installations);
  }

  BinaryOwner owner_of(const std::string& path);
  // The ecosystem package whose installer recorded the path, or the
  // interpreter whose module folder holds it, whoever else owns it; none
  // when no ecosystem claims it.
  std::optional<EcosystemOwner> ecosystem_owner_of(const std::string& path);

 private:
  std::unordered_map<std::string, InstallationName> installations_;
  PythonDistInfo python_;
  NodePackage node_;
  RubyGemspec ruby_;
};

}  // namespace kavrin::native
