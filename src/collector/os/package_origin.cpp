#include "collector/os/package_origin.h"

#include "collector/compatibility/verdict_reason.h"

#include <algorithm>
#include <cctype>
#include <system_error>

#include "base/text_util.h"
#include "collector/archive/archive_handles.h"
#include "collector/compatibility/verdict_reason.h"
#include "collector/os/os_info.h"
#include "collector/os/run_cmd.h"
#include "log/logger_generator.h"

namespace kavrin {

namespace fs = std::filesystem;

namespace {

// dpkg's weight of one character of the non-digit parts.
int order(int c) {
  if (std::isdigit(c)) return 0;
  if (std::isalpha(c)) return c;
  if (c == '~') return -1;
  if (c != 0) return c + 256;
  return 0;
}

int compare_part(std::string_view a, std::string_view b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() || j < b.size()) {
    int first_diff = 0;
    while ((i < a.size() && !std::isdigit(static_cast<unsigned char>(a[i]))) ||
           (j < b.size() && !std::isdigit(static_cast<unsigned char>(b[j])))) {
      const int ac = i < a.size() ? order(static_cast<unsigned char>(a[i])) : 0;
      const int bc = j < b.size() ? order(static_cast<unsigned char>(b[j])) : 0;
      if (ac != bc) return ac - bc;
      ++i;
      ++j;
    }
    while (i < a.size() && a[i] == '0') ++i;
    while (j < b.size() && b[j] == '0') ++j;
    while (i < a.size() && std::isdigit(static_cast<unsigned char>(a[i])) && j < b.size() &&
           std::isdigit(static_cast<unsigned char>(b[j]))) {
      if (first_diff == 0) first_diff = a[i] - b[j];
      ++i;
      ++j;
    }
    if (i < a.size() && std::isdigit(static_cast<unsigned char>(a[i]))) return 1;
    if (j < b.size() && std::isdigit(static_cast<unsigned char>(b[j]))) return -1;
    if (first_diff != 0) return first_diff;
  }
  return 0;
}

struct DebVersion {
  unsigned long long epoch = 0;
  std::string_view upstream, revision;
};

DebVersion split_deb_version(std::string_view text) {
  DebVersion version;
  if (const auto colon = text.find(':'); colon != std::string_view::npos) {
    for (const char c : text.substr(0, colon))
      if (std::isdigit(static_cast<unsigned char>(c))) version.epoch = version.epoch * 10 + static_cast<unsigned>(c - '0');
    text.remove_prefix(colon + 1);
  }
  if (const auto dash = text.rfind('-'); dash != std::string_view::npos) {
    version.revision = text.substr(dash + 1);
    text = text.substr(0, dash);
  }
  version.upstream = text;
  return version;
}

// A list of apt's folder: Debian names them <source>_Packages, compressed
// ones with the compressor's suffix after it.
bool is_package_list(const std::string& name) {
  static const std::vector<std::string> ENDINGS = {"_Packages",     "_Packages.lz4", "_Packages.gz", "_Packages.xz",
                                                   "_Packages.bz2", "_Packages.zst", "_Packages.lzma"};
  return std::any_of(ENDINGS.begin(), ENDINGS.end(), [&](const std::string& end) { return ends_with(name, end); });
}

// The value of "Field: value" when the line is that field.
std::optional<std::string_view> field_value(std::string_view line, std::string_view field) {
  if (line.size() <= field.size() || line.substr(0, field.size()) != field || line[field.size()] != ':')
    return std::nullopt;
  line.remove_prefix(field.size() + 1);
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) line.remove_suffix(1);
  return line;
}

using Offers = std::unordered_map<std::string, std::vector<std::pair<std::string, std::string>>>;

// Every stanza of one list whose package is installed; false when the list
// cannot be read to its end or holds no package at all (a damaged file read
// as plain text must not make every package look local).
bool read_package_list(const fs::path& path, const std::unordered_set<std::string>& wanted, Offers& offers) {
  int status = ARCHIVE_OK;
  ArchiveHandle stream = open_compressed_stream(path, &status);
  archive_entry* entry = nullptr;
  if (status != ARCHIVE_OK || archive_read_next_header(stream.get(), &entry) != ARCHIVE_OK) return false;
  std::string package, architecture, version, pending;
  bool any_package = false;
  auto end_stanza = [&]() {
    any_package |= !package.empty();
    if (!package.empty() && wanted.contains(package)) offers[package].emplace_back(architecture, version);
    package.clear();
    architecture.clear();
    version.clear();
  };
  auto take_line = [&](std::string_view line) {
    if (line.empty() || line == "\r") {
      end_stanza();
    } else if (const auto value = field_value(line, "Package")) {
      package = *value;
    } else if (const auto arch = field_value(line, "Architecture")) {
      architecture = *arch;
    } else if (const auto ver = field_value(line, "Version")) {
      version = *ver;
    }
  };
  char buffer[64 * 1024];
  for (;;) {
    const la_ssize_t got = archive_read_data(stream.get(), buffer, sizeof buffer);
    if (got < 0) return false;
    if (got == 0) break;
    pending.append(buffer, static_cast<std::size_t>(got));
    std::size_t begin = 0;
    for (std::size_t end; (end = pending.find('\n', begin)) != std::string::npos; begin = end + 1)
      take_line(std::string_view(pending).substr(begin, end - begin));
    pending.erase(0, begin);
  }
  if (!pending.empty()) take_line(pending);
  end_stanza();
  return any_package;
}

// dnf's name for the origin of a package installed from a file given on
// its command line.
bool names_a_local_file(std::string origin) {
  if (!origin.empty() && origin.front() == '@') origin.erase(0, 1);
  return origin == "commandline";
}

// An epoch of 0 is the same as none.
std::string without_zero_epoch(const std::string& version) {
  return version.starts_with("0:") ? version.substr(2) : version;
}

std::string rpm_key(const std::string& name, const std::string& architecture, const std::string& version) {
  return name + " " + architecture + " " + without_zero_epoch(version);
}

}  // namespace

int compare_deb_versions(std::string_view a, std::string_view b) {
  const DebVersion left = split_deb_version(a);
  const DebVersion right = split_deb_version(b);
  if (left.epoch != right.epoch) return left.epoch < right.epoch ? -1 : 1;
  if (const int upstream = compare_part(left.upstream, right.upstream); upstream != 0) return upstream;
  return compare_part(left.revision, right.revision);
}

std::optional<RepositoryOffers> RepositoryOffers::from_apt_lists(const fs::path& lists_dir,
                                                                 const std::vector<InstalledPackage>& installed) {
  std::vector<fs::path> lists;
  std::error_code ec;
  for (fs::directory_iterator it(lists_dir, ec), end; !ec && it != end; it.increment(ec))
    if (is_package_list(it->path().filename().string()) && it->is_regular_file(ec)) lists.push_back(it->path());
  if (lists.empty()) return std::nullopt;
  std::sort(lists.begin(), lists.end());
  std::unordered_set<std::string> wanted;
  for (const InstalledPackage& package : installed) wanted.insert(package.name);
  RepositoryOffers offers;
  std::size_t read = 0;
  for (const fs::path& list : lists) {
    if (read_package_list(list, wanted, offers.offered_)) ++read;
    else LoggerGenerator::warn("Fail to read the package list " + list.string() + ".", LoggerGenerator::LOG_FILE);
  }
  if (read == 0) return std::nullopt;
  return offers;
}

std::optional<RepositoryOffers> RepositoryOffers::from_dnf_records() {
  // No repository is loaded: the origins are dnf's own records, and nothing
  // is fetched. dnf 4 and 5 both read this query format; whether "\n" is
  // turned into a line end differs, so both forms end a line here.
  std::string out = run_cmd({"dnf", "-q", "--disablerepo=*", "repoquery", "--installed", "--queryformat",
                             "%{name} %{arch} %{evr} %{from_repo}\\n"});
  if (out.empty()) return std::nullopt;
  for (std::size_t at; (at = out.find("\\n")) != std::string::npos;) out.replace(at, 2, "\n");
  RepositoryOffers offers;
  offers.deb_ = false;
  std::size_t records = 0;
  for (std::size_t begin = 0, end; begin < out.size(); begin = end + 1) {
    end = out.find('\n', begin);
    if (end == std::string::npos) end = out.size();
    const std::vector<std::string> words = py_split(std::string_view(out).substr(begin, end - begin));
    if (words.size() < 3) continue;
    ++records;
    if (names_a_local_file(words.size() > 3 ? words[3] : "")) offers.local_rpms_.insert(rpm_key(words[0], words[1], words[2]));
  }
  if (records == 0) return std::nullopt;
  return offers;
}

bool RepositoryOffers::installed_locally(const InstalledPackage& package) const {
  if (!deb_) return local_rpms_.contains(rpm_key(package.name, package.architecture, package.version));
  const auto found = offered_.find(package.name);
  if (found == offered_.end()) return true;
  // apt calls a package local when no list has its version; one with a newer
  // version in a list is an upgrade from a repository instead.
  return std::none_of(found->second.begin(), found->second.end(), [&](const auto& offer) {
    return offer.first == package.architecture && compare_deb_versions(offer.second, package.version) >= 0;
  });
}

PackageVerdict package_verdict(std::string_view architecture, bool installed_locally) {
  const ComponentMetadataElementCompatibilityEnum verdict = os_item_compatibility(architecture);
  // Only a replacement verdict presumes a repository's aarch64 build;
  // architecture-free and aarch64 packages stand as they are.
  if (installed_locally && verdict == ComponentMetadataElementCompatibilityEnum::COMPATIBLE_REPLACEMENT)
    return {ComponentMetadataElementCompatibilityEnum::COMPATIBLE_VALIDATE, std::string(LOCAL_PACKAGE_REASON)};
  if (verdict == ComponentMetadataElementCompatibilityEnum::FULLY_COMPATIBLE) return {verdict, std::nullopt};
  return {verdict, os_architecture_reason("package", architecture, verdict)};
}

}  // namespace kavrin
