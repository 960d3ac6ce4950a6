#pragma once
// Who installed a file: the package manager's file lists, read once per run
// into a path -> package map in memory. Every collector that needs a file's
// owner asks here, never the package manager itself.
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>

#include "collector/compatibility/verdict_reason.h"
#include "format/kavrin_json/enums.h"

namespace kavrin {

struct OwningPackage {
  std::string name;          // as the package manager names it, without an architecture qualifier
  std::string architecture;  // "amd64", "all", "x86_64", "noarch", ...
  std::string version;
  bool deb = true;  // false: an RPM package
};

using OwningPackagePtr = std::shared_ptr<const OwningPackage>;

// Where the lists are read; tests point them at prepared folders and put a
// fixture `rpm` first on PATH.
struct PackageOwnerSources {
  std::filesystem::path dpkg_dir = "/var/lib/dpkg";  // holds status and info/*.list
};

class PackageOwners {
 public:
  PackageOwners() = delete;

  // The package that installed the file at path, asked for the path as found
  // and with the links of its folders resolved (/lib -> usr/lib), never
  // through a link the file itself is: a link belongs to whoever installed
  // the link. Null when no package did. Reads the lists on the first call;
  // safe from several threads.
  static OwningPackagePtr owner_of(const std::string& path);

  // How many paths the lists hold (reading them when not read yet).
  static std::size_t path_count();

  // Tests: other sources, and nothing read yet.
  static void set_sources(PackageOwnerSources sources);
  static void reset();
};

// The verdict of a file that a package installed, and the reason shown with
// it: the package's own verdict by its architecture, naming the package.
struct OwnedVerdict {
  ComponentMetadataElementCompatibilityEnum compatibility = ComponentMetadataElementCompatibilityEnum::COMPATIBLE_VALIDATE;
  std::string reason;
};
OwnedVerdict owned_file_verdict(const OwningPackage& package);

// What the reason says of the package: "install the arm64 build of <name>"
// (aarch64 for RPM) when it must be replaced, else "installed by the
// package <name> (<architecture>)".
std::string package_advice(const OwningPackage& package);

}  // namespace kavrin
