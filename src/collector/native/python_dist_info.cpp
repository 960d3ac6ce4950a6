/*
 * Answers which Python distribution installed a file by looking its path up in an index built from
 * the distributions' own file lists. owner_of works out which site folders could list the file,
 * index_site reads a site folder once and appends a record per distribution to dists_, and
 * index_list maps the hash of a listed path to that record's position. A lookup can only succeed
 * because both sides hash the path in the same lexically normalised form; symbolic links are not
 * resolved on either side.
 */
#include "collector/native/python_dist_info.h"

#include <cctype>
#include <filesystem>
#include <system_error>

#include "base/csv.h"
#include "base/purl.h"
#include "base/text_util.h"
#include "log/logger_generator.h"

namespace kavrin::native {

namespace fs = std::filesystem;

namespace {

std::uint64_t path_hash(std::string_view path) {
  // FNV-1a: 64 bits make a false match among a server's files a non-event.
  std::uint64_t hash = 14695981039346656037ULL;
  for (const char c : path) {
    // Through unsigned char, so that a byte above 127 is not sign-extended into the upper bits of
    // the hash.
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ULL;
  }
  return hash;
}

bool is_site_folder(const std::string& name) { return name == "site-packages" || name == "dist-packages"; }

// Python sources and their byte code are never machine code; leaving them
// out keeps the index to a fraction of a large environment's files.
bool cannot_be_native(std::string_view path) {
  return ends_with(path, ".py") || ends_with(path, ".pyc") || ends_with(path, ".pyi");
}

// The first value of a header of an email-style metadata file (METADATA,
// PKG-INFO, WHEEL), names compared without case; the headers end at the
// first blank line.
std::vector<std::string> header_values(std::string_view text, std::string_view key) {
  std::vector<std::string> values;
  for (const std::string& line : split_universal_lines(text)) {
    if (line.empty()) break;
    const std::size_t colon = line.find(':');
    // The colon must stand exactly where the key ends, so "Name" does not match "Name-Extra: x". A
    // line without a colon gives npos and is skipped too, and a line that passes is long enough
    // for the index in the loop below.
    if (colon != key.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < key.size() && same; ++i)
      same = std::tolower(static_cast<unsigned char>(line[i])) == std::tolower(static_cast<unsigned char>(key[i]));
    if (same) values.push_back(py_strip(line.substr(colon + 1)));
  }
  return values;
}

std::string first_header(std::string_view text, std::string_view key) {
  std::vector<std::string> values = header_values(text, key);
  return values.empty() ? std::string() : values.front();
}

// The entries of a folder; what cannot be listed (absent, refused, gone
// while listed) ends the list there.
std::vector<fs::path> list_folder(const fs::path& folder) {
  std::vector<fs::path> entries;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
    entries.push_back(it->path());
  return entries;
}

bool is_real_directory(const fs::path& path) {
  std::error_code ec;
  // symlink_status does not follow links, so a link such as python3 pointing to python3.11 does
  // not count as a second folder with the same packages.
  return fs::symlink_status(path, ec).type() == fs::file_type::directory;
}

// Name and version from a metadata folder's own name: "<name>-<version>.dist-info",
// "<name>-<version>[-py<X.Y>].egg-info".
void name_from_folder(std::string_view stem, EcosystemOwner& dist) {
  // Fills only what the metadata file left empty: "numpy-1.26.4-py3.11" gives name "numpy" and
  // version "1.26.4". Without a dash the whole stem is the name and the version stays empty.
  const std::size_t dash = stem.find('-');
  if (dist.name.empty()) dist.name = std::string(stem.substr(0, dash));
  if (dist.version.empty() && dash != std::string_view::npos) {
    const std::string_view rest = stem.substr(dash + 1);
    dist.version = std::string(rest.substr(0, rest.find('-')));
  }
}

}  // namespace

std::string normalise_python_name(std::string_view name) {
  std::string out;
  bool in_run = false;
  for (const char c : name) {
    // Only the first separator of a run writes a dash: "Foo._Bar" becomes "foo-bar".
    if (c == '-' || c == '_' || c == '.') {
      if (!in_run) out += '-';
      in_run = true;
      continue;
    }
    in_run = false;
    out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return out;
}

void PythonDistInfo::index_list(const std::string& base, const std::string& list, std::uint32_t dist) {
  const std::optional<std::string> text = read_package_metadata(list);
  if (!text) return;
  std::vector<std::string> entries;
  if (ends_with(list, "RECORD")) {
    // The paths are gathered before the first one is indexed, so a list that turns out broken
    // half-way adds nothing to files_.
    try {
      for (CsvRow& row : read_csv(*text))
        if (!row.empty()) entries.push_back(std::move(row.front()));
    } catch (const CsvError& error) {
      LoggerGenerator::warn("The file list " + list + " is not CSV (" + error.what() + "); it is not used.");
      return;
    }
  } else {
    for (std::string& line : split_universal_lines(*text)) entries.push_back(std::move(line));
  }
  for (const std::string& entry : entries) {
    if (entry.empty() || cannot_be_native(entry)) continue;
    // Relative entries start at base and may climb out of it: "../../../bin/tool" listed in
    // /usr/lib/python3/dist-packages normalises to /usr/bin/tool, the form owner_of looks up.
    const fs::path file = fs::path(entry).is_absolute() ? fs::path(entry) : fs::path(base) / entry;
    // emplace keeps an existing entry, so a file named by two lists stays with the distribution
    // indexed first.
    files_.emplace(path_hash(file.lexically_normal().string()), dist);
  }
}

void PythonDistInfo::index_site(const std::string& site) {
  // Marked before anything is read, so a site folder that cannot be listed is not tried again
  // either.
  if (!indexed_.insert(site).second) return;
  std::vector<fs::path> folders;
  for (const fs::path& entry : list_folder(site)) {
    const std::string name = entry.filename().string();
    if ((ends_with(name, ".dist-info") || ends_with(name, ".egg-info")) && is_real_directory(entry))
      folders.push_back(entry);
  }
  for (const fs::path& folder : folders) {
    const std::string name = folder.filename().string();
    const bool wheel = ends_with(name, ".dist-info");
    const fs::path list = folder / (wheel ? "RECORD" : "installed-files.txt");
    // A folder without its file list (Debian's egg-info folders) names no file.
    std::error_code exists_ec;
    if (fs::symlink_status(list, exists_ec).type() == fs::file_type::not_found) continue;
    EcosystemOwner dist;
    dist.kind = "python";
    dist.evidence = list.string();
    const fs::path metadata_file = folder / (wheel ? "METADATA" : "PKG-INFO");
    if (const std::optional<std::string> metadata = read_package_metadata(metadata_file.string())) {
      dist.name = first_header(*metadata, "Name");
      dist.version = first_header(*metadata, "Version");
    }
    // 10 and 9 are the lengths of ".dist-info" and ".egg-info", which leaves the
    // "<name>-<version>" stem.
    name_from_folder(std::string_view(name).substr(0, name.size() - (wheel ? 10 : 9)), dist);
    if (wheel)
      if (const std::optional<std::string> tags = read_package_metadata((folder / "WHEEL").string()))
        dist.release_tag = join(header_values(*tags, "Tag"), ", ");
    if (dist.name.empty()) continue;
    dist.purl = make_purl("pypi", "", normalise_python_name(dist.name), dist.version);
    // files_ refers to distributions by position, not by pointer: dists_ only grows, so a position
    // stays valid when the vector moves its elements.
    const auto index = static_cast<std::uint32_t>(dists_.size());
    dists_.push_back(std::move(dist));
    // installed-files.txt names its files from the egg-info folder itself.
    index_list(wheel ? site : folder.string(), list.string(), index);
  }
}

std::optional<EcosystemOwner> PythonDistInfo::owner_of(const std::string& path) {
  const fs::path file = fs::path(path).lexically_normal();
  std::vector<std::string> sites;
  fs::path nearest;
  // The climb stops at the innermost site folder, the one whose lists can name the file relative
  // to themselves.
  for (fs::path folder = file.parent_path(); folder.has_relative_path(); folder = folder.parent_path()) {
    if (is_site_folder(folder.filename().string())) {
      nearest = folder;
      break;
    }
  }
  if (!nearest.empty()) {
    sites.push_back(nearest.string());
  } else {
    // Executables a distribution installs go to <prefix>/bin, its files to
    // <prefix>/lib/python<X.Y>/site-packages (dist-packages on Debian).
    const fs::path bin = file.parent_path();
    const std::string bin_name = bin.filename().string();
    if (bin_name != "bin" && bin_name != "sbin") return std::nullopt;
    auto [cached, fresh] = prefix_sites_.try_emplace(bin.string());
    // An empty result is remembered as well, so the files of one bin folder share a single scan of
    // the prefix.
    if (fresh) {
      for (const char* lib : {"lib", "lib64"}) {
        for (const fs::path& entry : list_folder(bin.parent_path() / lib)) {
          if (!starts_with(entry.filename().string(), "python") || !is_real_directory(entry)) continue;
          for (const char* site : {"site-packages", "dist-packages"})
            if (is_real_directory(entry / site)) cached->second.push_back((entry / site).string());
        }
      }
    }
    sites = cached->second;
  }
  for (const std::string& site : sites) index_site(site);
  // files_ holds the lists of the sites indexed so far in the run, not just those in sites, so a
  // list of another site that names this path is found too.
  const auto found = files_.find(path_hash(file.string()));
  if (found == files_.end()) return std::nullopt;
  return dists_[found->second];
}

}  // namespace kavrin::native
