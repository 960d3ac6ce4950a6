#pragma once
// Where an installed package came from: a package that no configured
// repository offers was installed from a local file, is vendor software, and
// nothing says an aarch64 build of it exists. Learnt from what is already on
// the machine (apt's package lists, dnf's record of each package's origin),
// never from the network.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "format/kavrin_json/enums.h"

namespace kavrin {

inline constexpr std::string_view LOCAL_PACKAGE_REASON = "installed locally; no repository builds it for aarch64";

// One installed package as the package manager names it; the version whole
// (epoch, version, revision or release).
struct InstalledPackage {
  std::string name, architecture, version;
};

// dpkg's order of two versions: negative, 0 or positive as a sorts before,
// with or after b (epoch, then upstream version, then revision; "~" before
// anything, even the end).
int compare_deb_versions(std::string_view a, std::string_view b);

class RepositoryOffers {
 public:
  // The entries of apt's lists (files of the folder named *_Packages, plain or
  // compressed) for the installed packages' names; none when the folder holds
  // no list at all. A list that cannot be read counts as absent.
  static std::optional<RepositoryOffers> from_apt_lists(const std::filesystem::path& lists_dir,
                                                        const std::vector<InstalledPackage>& installed);
  // dnf's origin of every installed package, from its own records with every
  // repository disabled; none when dnf is missing or says nothing.
  static std::optional<RepositoryOffers> from_dnf_records();

  // No repository offers the package: apt's "local" (no list holds this
  // version, nor a newer one to upgrade to, for its architecture), or dnf
  // remembers it as installed from the command line's file.
  bool installed_locally(const InstalledPackage& package) const;

 private:
  bool deb_ = true;
  // apt: name -> (architecture, version) of every list entry.
  std::unordered_map<std::string, std::vector<std::pair<std::string, std::string>>> offered_;
  // dnf: "name arch version" of the packages installed from a file.
  std::unordered_set<std::string> local_rpms_;
};

struct PackageVerdict {
  ComponentMetadataElementCompatibilityEnum compatibility;
  std::optional<std::string> reason;
};

// The one verdict of an OS package, for the package itself and for every file
// judged by the package that installed it: by its architecture, except that
// a package built for another processor which no repository offers cannot be
// replaced by a repository's aarch64 build and is to be confirmed.
PackageVerdict package_verdict(std::string_view architecture, bool installed_locally);

}  // namespace kavrin
