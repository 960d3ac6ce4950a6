#pragma once
// Which installed Python distribution a file belongs to, from the lists pip
// and setuptools leave beside the packages: *.dist-info/RECORD and
// *.egg-info/installed-files.txt in site-packages and dist-packages.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "collector/native/ecosystem_owner.h"

namespace kavrin::native {

// PEP 503: lower case, every run of "-", "_" and "." one "-".
std::string normalise_python_name(std::string_view name);

// One per run: each site folder's lists are read once, the first time a
// file below it (or in the bin folder of its prefix, where a distribution's
// executables go) is asked about. Not for use by two threads at once.
class PythonDistInfo {
 public:
  // The distribution whose file list names the absolute path, or none.
  std::optional<EcosystemOwner> owner_of(const std::string& path);

 private:
  void index_site(const std::string& site);
  void index_list(const std::string& base, const std::string& list, std::uint32_t dist);

  std::unordered_set<std::string> indexed_;
  // A bin folder to the site folders of its prefix.
  std::unordered_map<std::string, std::vector<std::string>> prefix_sites_;
  std::vector<EcosystemOwner> dists_;
  // A path's hash to its distribution: the lists of a large environment
  // name hundreds of thousands of files, so their text is not kept.
  std::unordered_map<std::uint64_t, std::uint32_t> files_;
};

}  // namespace kavrin::native
