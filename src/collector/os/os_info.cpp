#include "collector/os/os_info.h"

#include <sys/stat.h>
#include <sys/utsname.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <exception>
#include <system_error>

#include "base/text_util.h"
#include "collector/compatibility/verdict_reason.h"
#include "collector/os/os_release.h"
#include "collector/os/package_origin.h"
#include "collector/os/run_cmd.h"
#include "collector/util/host_util.h"
#include "error/os_error.h"
#include "format/kavrin_json/exception_infos.h"
#include "format/kavrin_json/identifiers.h"
#include "log/logger_generator.h"

namespace kavrin {

namespace fs = std::filesystem;

namespace {

using Compat = ComponentMetadataElementCompatibilityEnum;

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c); });
  return out;
}

bool contains_any(std::string_view lower_text, std::initializer_list<std::string_view> words) {
  return std::any_of(words.begin(), words.end(),
                     [&](std::string_view word) { return lower_text.find(word) != std::string_view::npos; });
}

// Python's text.split("\n"): the last element is what follows the final line end.
std::vector<std::string> split_at_newlines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t begin = 0;
  while (true) {
    const std::size_t end = text.find('\n', begin);
    if (end == std::string_view::npos) {
      lines.emplace_back(text.substr(begin));
      return lines;
    }
    lines.emplace_back(text.substr(begin, end - begin));
    begin = end + 1;
  }
}

// A count the tools print; text that is no integer counts as nothing.
std::optional<std::int64_t> parse_int(std::string_view text) {
  const std::string trimmed = py_strip(text);
  std::int64_t value = 0;
  const char* first = trimmed.data();
  const char* last = first + trimmed.size();
  if (first != last && *first == '+') ++first;
  const auto [end, ec] = std::from_chars(first, last, value);
  if (ec != std::errc() || end != last || first == last) return std::nullopt;
  return value;
}

std::string host_machine() {
  struct utsname names {};
  return ::uname(&names) == 0 ? names.machine : "";
}

// Permission bits as their three octal digits read as a decimal number (0644 -> 644).
std::int64_t octal_digits_as_decimal(mode_t mode) {
  return ((mode >> 6) & 7) * 100 + ((mode >> 3) & 7) * 10 + (mode & 7);
}

Component os_component(std::string name, ComponentTypeEnum type, ComponentMetadataTypeEnum metadata_type,
                       std::string found_by) {
  Component component;
  component.category = CategoryEnum::OS;
  component.name = std::move(name);
  component.type = type;
  component.metadata_type = metadata_type;
  component.found_by = std::move(found_by);
  component.id = gen_artifact_uuid();
  return component;
}

Relationship evident_by(const Component& artifact, const File& file) {
  Relationship relationship;
  relationship.category = CategoryEnum::OS;
  relationship.parent_id = artifact.id;
  relationship.child_id = file.location.id;
  relationship.type = RelationshipTypeEnum::EVIDENT_BY;
  return relationship;
}

// The first entry, by name, of folder whose name holds `word` in any case.
std::optional<fs::path> find_package_database(const fs::path& folder, std::string_view word) {
  std::error_code ec;
  std::vector<fs::path> matches;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (ascii_lower(it->path().filename().string()).find(word) != std::string::npos) matches.push_back(it->path());
  }
  if (matches.empty()) return std::nullopt;
  return *std::min_element(matches.begin(), matches.end());
}

// Disk usage in bytes (du counts kibibyte blocks); 0 when it cannot be read.
// A database gone or out of reach since it was found is one failure entry,
// not a silent size of 0.
std::int64_t disk_usage(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    ExceptionInfos::record_failed_path(path.string(), OsError(errno, path.string()));
    return 0;
  }
  const std::string out = run_cmd({"du", path.string()});
  return parse_int(out.substr(0, std::min(out.find('\t'), out.find('\n')))).value_or(0) * 1024;
}

}  // namespace

std::string get_module_version(std::string_view vermagic) {
  return std::string(vermagic.substr(0, vermagic.find(' ')));
}

std::string rpm_version(std::string_view epoch, std::string_view version, std::string_view release) {
  std::string text;
  // rpm prints no epoch for a package without one; "(none)" is how -qi says so.
  if (!epoch.empty() && epoch != "(none)") text.append(epoch).append(":");
  text.append(version);
  if (!release.empty() && release != "(none)") text.append("-").append(release);
  return text;
}

ComponentMetadataElementCompatibilityEnum get_compatibility_enum(std::string_view architecture) {
  const std::string lower = ascii_lower(architecture);
  if (lower.find("none") != std::string::npos) return Compat::COMPATIBLE_VALIDATE;
  // Debian and the kernel call the target "arm64", RPM calls it "aarch64".
  if (contains_any(lower, {"aar", "arm64", "generic", "noarch", "all"})) return Compat::FULLY_COMPATIBLE;
  return Compat::INCOMPATIBLE;
}

ComponentMetadataElementCompatibilityEnum os_item_compatibility(std::string_view architecture) {
  const Compat verdict = get_compatibility_enum(architecture);
  return verdict == Compat::INCOMPATIBLE ? Compat::COMPATIBLE_REPLACEMENT : verdict;
}

std::vector<std::string> get_rpm_deb_info(std::string_view output, const std::vector<std::string>& fields) {
  std::vector<std::string> values(fields.size());
  std::vector<bool> found(fields.size(), false);
  for (const std::string& line : split_at_newlines(output)) {
    const std::size_t colon = line.find(':');
    const std::string key = py_strip(std::string_view(line).substr(0, colon));
    const auto field = std::find(fields.begin(), fields.end(), key);
    if (field == fields.end()) continue;
    const auto index = static_cast<std::size_t>(field - fields.begin());
    // The first occurrence counts, as a package manager prints each field once.
    if (found[index]) continue;
    found[index] = true;
    if (colon != std::string::npos) values[index] = py_strip(std::string_view(line).substr(colon + 1));
  }
  return values;
}

std::optional<File> get_evidence_file(const fs::path& path, std::int64_t size) {
  struct stat info {};
  if (path.empty() || ::stat(path.c_str(), &info) != 0) return std::nullopt;
  FileMetadataEntry entry;
  entry.type = FileMetadataEntryTypeEnum::REGULAR_FILE;
  entry.size = size;
  entry.check_sum.alg = CheckSumAlgorithmEnum::SHA256;
  if (S_ISREG(info.st_mode)) {
    try {
      entry.check_sum.value = gen_file_sha256(path);
    } catch (const std::exception&) {
      entry.check_sum.value = "";  // not readable by this user: allowed, just no digest
    }
  }
  entry.mode = octal_digits_as_decimal(info.st_mode);
  entry.link_destination = "";
  entry.user_id = 0;
  entry.group_id = 0;
  entry.mime_type = "";
  File file;
  file.type = FileTypeEnum::BINARY;
  file.location.id = gen_path_sha1(path.string());
  file.location.path = path.string();
  file.file_metadata = std::move(entry);
  return file;
}

Findings get_kernel_entity(const OsInventoryPaths& paths) {
  LoggerGenerator::info("Parsing kernel info.", LoggerGenerator::BOTH);
  const std::string out = run_cmd({"uname", "-r"});
  const std::string release = out.substr(0, out.find('\n'));
  const EnumText<ArchEnum> machine = get_architecture_enum(paths.machine.empty() ? host_machine() : paths.machine);

  Component kernel = os_component("kernel", ComponentTypeEnum::LINUX_KERNEL, ComponentMetadataTypeEnum::OS_ENV_KERNEL,
                                  "get_kernel_entity");
  OsEnv metadata;
  metadata.architecture = get_component_metadata_element_architecture_enum(machine.text());
  metadata.compatibility = machine == ArchEnum::AARCH64 ? Compat::FULLY_COMPATIBLE : Compat::COMPATIBLE_REPLACEMENT;
  metadata.reason = reason_if_any(os_architecture_reason(
      "kernel", machine.text(), metadata.compatibility.member().value_or(Compat::COMPATIBLE_VALIDATE)));
  metadata.supplier = get_kernel_supplier_enum(paths.release_root);
  metadata.type = ComponentMetadataElementTypeEnum::COMMUNITY;
  // Whole, as uname prints it: the ABI and flavour after the numbers tell
  // builds of one upstream release apart.
  metadata.version = release;
  kernel.metadata = std::move(metadata);

  Findings found;
  const fs::path image = paths.boot_dir / ("vmlinuz-" + release);
  struct stat info {};
  if (::stat(image.c_str(), &info) == 0) {
    if (auto file = get_evidence_file(image, static_cast<std::int64_t>(info.st_size))) {
      found.relationships.push_back(evident_by(kernel, *file));
      found.files.push_back(std::move(*file));
    }
  }
  found.artifacts.push_back(std::move(kernel));
  return found;
}

Findings get_kernel_module_entities() {
  Findings found;
  LoggerGenerator::info("Parsing kernel modules.", LoggerGenerator::BOTH);
  const std::string listing = run_cmd({"kmod", "list"});
  if (listing.empty()) {
    LoggerGenerator::warn("Fail to parse kernel modules.", LoggerGenerator::BOTH);
    return found;
  }
  std::vector<std::string> lines = split_at_newlines(listing);
  lines.erase(lines.begin());  // column header
  if (!lines.empty()) lines.pop_back();
  LoggerGenerator::info(std::to_string(lines.size()) + " kernel modules in total, please wait.",
                        LoggerGenerator::BOTH);

  std::size_t failures = 0;
  for (const std::string& line : lines) {
    const std::vector<std::string> words = py_split(line);
    const std::optional<std::int64_t> size = words.size() >= 2 ? parse_int(words[1]) : std::nullopt;
    if (!size) {
      ++failures;
      continue;
    }
    const std::string& name = words[0];
    std::string filename, vermagic, vendor;
    for (const std::string& info_line : split_at_newlines(run_cmd({"modinfo", name}))) {
      const std::size_t colon = info_line.find(':');
      if (colon == std::string::npos) continue;
      const std::string value = py_strip(std::string_view(info_line).substr(colon + 1));
      if (starts_with(info_line, "filename")) filename = value;
      else if (starts_with(info_line, "vermagic")) vermagic = value;
      else if (starts_with(info_line, "author")) vendor = value;
    }
    std::string architecture;
    if (contains_any(ascii_lower(vermagic), {"noarch", "generic", "all"})) {
      architecture = "generic";
    } else {
      const std::string first_word = get_module_version(vermagic);
      const std::size_t dot = first_word.rfind('.');
      architecture = dot == std::string::npos ? first_word : first_word.substr(dot + 1);
    }

    Component module = os_component(name, ComponentTypeEnum::LINUX_KERNEL_MODULE,
                                    ComponentMetadataTypeEnum::OS_ENV_KERNEL_MODULE, "get_kernel_module_entities");
    OsEnv metadata;
    metadata.architecture = get_component_metadata_element_architecture_enum(architecture);
    metadata.compatibility = os_item_compatibility(architecture);
    metadata.reason = reason_if_any(os_architecture_reason("kernel module", architecture, os_item_compatibility(architecture)));
    metadata.supplier = vendor;
    metadata.type = ComponentMetadataElementTypeEnum::COMMUNITY;
    metadata.version = get_module_version(vermagic);
    module.metadata = std::move(metadata);
    // Built-in modules name a placeholder, not a file: no evidence then.
    if (auto file = get_evidence_file(filename, *size)) {
      found.relationships.push_back(evident_by(module, *file));
      found.files.push_back(std::move(*file));
    }
    found.artifacts.push_back(std::move(module));
  }
  if (failures > 0)
    LoggerGenerator::warn("Parsing succeed for " + std::to_string(lines.size() - failures) +
                              " kernel modules in total.",
                          LoggerGenerator::BOTH);
  return found;
}

namespace {

// One package as the package manager describes it, before it becomes a record.
struct PackageFields {
  std::string name, version, architecture, size, supplier, license;
};

// Fields of the one-shot queries, tab-separated, one package a line; the
// order is the order of PackageFields.
const std::vector<std::string> DEB_QUERY = {
    "dpkg-query", "-W", "-f", "${Package}\\t${Version}\\t${Architecture}\\t${Installed-Size}\\t${Maintainer}\\n"};
const std::vector<std::string> RPM_QUERY = {
    "rpm", "-qa", "--queryformat",
    // The version as rpm prints it: epoch (where there is one), version and release.
    "%{NAME}\\t%|EPOCH?{%{EPOCH}:}:{}|%{VERSION}-%{RELEASE}\\t%{ARCH}\\t%{SIZE}\\t%{VENDOR}\\t%{LICENSE}\\n"};

// All packages from one query; none when the query gives nothing usable, so
// that the caller falls back to asking package by package.
std::optional<std::vector<PackageFields>> query_all_packages(bool deb) {
  const std::string out = run_cmd(deb ? DEB_QUERY : RPM_QUERY);
  std::vector<PackageFields> packages;
  for (const std::string& line : split_at_newlines(out)) {
    if (line.empty()) continue;
    std::vector<std::string> cells;
    for (std::size_t begin = 0;;) {
      const std::size_t tab = line.find('\t', begin);
      cells.push_back(line.substr(begin, tab == std::string::npos ? std::string::npos : tab - begin));
      if (tab == std::string::npos) break;
      begin = tab + 1;
    }
    if (cells.size() != 6 - (deb ? 1 : 0)) return std::nullopt;  // not the format asked for
    PackageFields fields{cells[0], cells[1], cells[2], cells[3], cells[4], deb ? "" : cells[5]};
    packages.push_back(std::move(fields));
  }
  if (packages.empty()) return std::nullopt;
  return packages;
}

// The fallback: the listing, then one query per package.
std::optional<std::vector<PackageFields>> query_each_package(bool deb) {
  const std::string listing = deb ? run_cmd({"dpkg", "-l"}) : run_cmd({"rpm", "-qa"});
  if (listing.empty()) return std::nullopt;
  std::vector<std::string> lines = split_at_newlines(listing);
  if (deb) lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(5, lines.size())));
  if (!lines.empty()) lines.pop_back();
  LoggerGenerator::info(std::to_string(lines.size()) + " " + (deb ? "deb" : "rpm") + " packages in total, please wait.",
                        LoggerGenerator::BOTH);
  static const std::vector<std::string> RPM_FIELDS = {"Name",   "Version", "Architecture", "Size",
                                                      "Vendor", "License", "Epoch",        "Release"};
  static const std::vector<std::string> DEB_FIELDS = {"Package", "Version", "Architecture", "Installed-Size",
                                                      "Maintainer"};
  std::vector<PackageFields> packages;
  for (const std::string& line : lines) {
    std::string query = line;
    if (deb) {
      const std::vector<std::string> words = py_split(line);
      query = words.size() >= 2 ? words[1] : "";
    }
    const std::string details = query.empty() ? "" : deb ? run_cmd({"dpkg", "-s", query}) : run_cmd({"rpm", "-qi", query});
    std::vector<std::string> info = get_rpm_deb_info(details, deb ? DEB_FIELDS : RPM_FIELDS);
    if (!deb && !info[1].empty()) info[1] = rpm_version(info[6], info[1], info[7]);
    info.resize(6);
    packages.push_back({info[0], info[1], info[2], info[3], info[4], info[5]});
  }
  return packages;
}

Component package_component(const PackageFields& fields, bool deb, bool installed_locally) {
  OsPkg metadata;
  if (deb) {
    metadata.version = fields.version;  // whole: epoch, upstream version and revision
    // dpkg counts in kibibytes; every size of the document is in bytes.
    metadata.size = parse_int(fields.size).value_or(0) * 1024;
    metadata.type = ComponentMetadataElementTypeEnum::COMMUNITY;
  } else {
    metadata.version = fields.version;
    metadata.size = parse_int(fields.size).value_or(0);
    metadata.type = ascii_lower(fields.license).find("property") != std::string::npos
                        ? ComponentMetadataElementTypeEnum::COMMERCIAL_CORPORATION
                        : ComponentMetadataElementTypeEnum::COMMUNITY;
  }
  metadata.supplier = fields.supplier;
  metadata.architecture = get_component_metadata_element_architecture_enum(fields.architecture);
  PackageVerdict verdict = package_verdict(fields.architecture, installed_locally);
  metadata.compatibility = verdict.compatibility;
  metadata.reason = std::move(verdict.reason);
  Component package = os_component(fields.name, deb ? ComponentTypeEnum::DEB : ComponentTypeEnum::RPM,
                                   deb ? ComponentMetadataTypeEnum::OS_ENV_PKG_DEB
                                       : ComponentMetadataTypeEnum::OS_ENV_PKG_RPM,
                                   deb ? "get_deb_entities" : "get_rpm_entities");
  package.metadata = std::move(metadata);
  return package;
}

}  // namespace

Findings get_rpm_deb_entities(const OsInventoryPaths& paths) {
  Findings found;
  const bool deb = ascii_lower(read_os_release(paths.release_root)).find("debian") != std::string::npos;
  const std::string kind = deb ? "deb" : "rpm";
  LoggerGenerator::info("Parsing " + kind + " packages.", LoggerGenerator::BOTH);
  std::optional<std::vector<PackageFields>> packages = query_all_packages(deb);
  if (packages) {
    LoggerGenerator::info(std::to_string(packages->size()) + " " + kind + " packages in total.", LoggerGenerator::BOTH);
  } else {
    LoggerGenerator::debug("The one-query " + kind + " package listing failed; asking package by package.",
                           LoggerGenerator::LOG_FILE);
    packages = query_each_package(deb);
  }
  if (!packages) {
    LoggerGenerator::warn("Fail to parse " + kind + " packages.", LoggerGenerator::BOTH);
    return found;
  }

  std::optional<File> database;
  if (const auto path = find_package_database(paths.package_db_root / (deb ? "dpkg" : "rpm"),
                                              deb ? "status" : "packages"))
    database = get_evidence_file(*path, disk_usage(*path));

  std::vector<InstalledPackage> installed;
  installed.reserve(packages->size());
  for (const PackageFields& fields : *packages) installed.push_back({fields.name, fields.architecture, fields.version});
  const std::optional<RepositoryOffers> offers =
      deb ? RepositoryOffers::from_apt_lists(paths.apt_lists_dir, installed) : RepositoryOffers::from_dnf_records();
  if (!offers)
    LoggerGenerator::info(std::string("No ") + (deb ? "package lists of the configured repositories" : "dnf records") +
                              " on this machine: packages installed from local files are not told apart.",
                          LoggerGenerator::LOG_FILE);

  for (std::size_t i = 0; i < packages->size(); ++i) {
    const PackageFields& fields = (*packages)[i];
    Component package = package_component(fields, deb, offers && offers->installed_locally(installed[i]));
    if (database) found.relationships.push_back(evident_by(package, *database));
    found.artifacts.push_back(std::move(package));
  }
  if (database) found.files.push_back(std::move(*database));
  return found;
}

Findings get_os_info(const OsInventoryPaths& paths) {
  LoggerGenerator::info("Start parsing OS info ...", LoggerGenerator::BOTH);
  Findings found = get_kernel_entity(paths);
  found.append(get_kernel_module_entities());
  found.append(get_rpm_deb_entities(paths));
  LoggerGenerator::info("Parsing OS info succeed.", LoggerGenerator::BOTH);
  return found;
}

}  // namespace kavrin
