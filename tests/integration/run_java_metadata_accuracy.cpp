// Names, versions, suppliers and package URLs of the Java archives of this
// machine's /usr/share/java, checked against each archive's own
// pom.properties. Which record is an archive's own is taken from Debian's
// /usr/share/maven-repo, whose coordinates link to the archives; an archive
// the repository does not name falls back to its single record. Archives
// without pom.properties are checked against the repository's coordinates.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "package_runner.h"

namespace kavrin::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const fs::path JAVA_DIR = "/usr/share/java";
const fs::path MAVEN_REPO = "/usr/share/maven-repo";
constexpr double TARGET = 0.98;
// Archives without pom.properties, named as the repository names them.
constexpr double TARGET_WITHOUT_POM_PROPERTIES = 0.95;

struct Coordinates {
  std::string group;
  std::string artifact;
  std::string version;
  bool operator<(const Coordinates& o) const {
    return std::tie(group, artifact, version) < std::tie(o.group, o.artifact, o.version);
  }
};

std::map<std::string, std::string> properties_of(const std::string& text) {
  std::map<std::string, std::string> values;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    const std::size_t eq = line.find('=');
    if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return values;
}

// The pom.properties records of a jar, read with unzip.
std::vector<Coordinates> records_of(const fs::path& jar) {
  std::vector<Coordinates> records;
  const RunResult list = run_command({"/usr/bin/unzip", "-Z1", jar.string()});
  if (list.status != 0) return records;
  for (const std::string& member : list.out_lines()) {
    if (member.rfind("META-INF/maven/", 0) != 0 || !member.ends_with("/pom.properties")) continue;
    const RunResult body = run_command({"/usr/bin/unzip", "-p", jar.string(), member});
    if (body.status != 0) continue;
    auto values = properties_of(body.out);
    records.push_back({values["groupId"], values["artifactId"], values["version"]});
  }
  return records;
}

// For each archive of /usr/share/java, the (group, artifact) pairs of the
// maven-repo entries that resolve to it.
std::map<fs::path, std::set<std::pair<std::string, std::string>>> repository_names() {
  std::map<fs::path, std::set<std::pair<std::string, std::string>>> names;
  std::error_code ec;
  if (!fs::is_directory(MAVEN_REPO, ec)) return names;
  for (auto it = fs::recursive_directory_iterator(MAVEN_REPO, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->path().extension() != ".jar") continue;
    const fs::path target = fs::weakly_canonical(it->path(), ec);
    if (ec || target.parent_path() != JAVA_DIR) continue;
    // <group folders>/<artifact>/<version>/<file>
    const fs::path relative = it->path().lexically_relative(MAVEN_REPO);
    std::vector<std::string> parts;
    for (const fs::path& part : relative) parts.push_back(part.string());
    if (parts.size() < 4) continue;
    std::string group;
    for (std::size_t i = 0; i + 3 < parts.size(); ++i) group += (group.empty() ? "" : ".") + parts[i];
    names[target].emplace(group, parts[parts.size() - 3]);
  }
  return names;
}

// sbom.json of a scan of JAVA_DIR.
void scan_java_dir(json& doc) {
  PackageCopy package;
  TempDir out;
  const RunResult run = package.kavrin({"-c", "sbom", "-f", "json", "-d", JAVA_DIR.string(), "-o", out.path().string()},
                                       {.timeout = std::chrono::seconds(900)});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  fs::path report;
  for (const auto& entry : fs::directory_iterator(out.path()))
    if (entry.is_directory()) report = entry.path();
  const std::string text = read_file(report / "sbom.json");
  ASSERT_GT(text.size(), 3u);
  doc = json::parse(text.substr(3));  // after the byte-order mark
}

// The record of each Java archive of the document, by its path.
std::map<fs::path, const json*> archive_records(const json& doc) {
  std::map<std::string, std::string> file_of_location;  // location id -> path
  for (const json& f : doc.at("files")) file_of_location[f.at("location").at("id")] = f.at("location").at("path");
  std::map<std::string, const json*> artifact_by_id;
  for (const json& a : doc.at("artifacts")) artifact_by_id[a.at("id")] = &a;
  std::map<fs::path, const json*> artifact_of;
  for (const json& r : doc.at("artifactRelationships")) {
    if (r.at("type") != "EVIDENT_BY") continue;
    const auto path = file_of_location.find(r.at("childId"));
    const auto artifact = artifact_by_id.find(r.at("parentId"));
    if (path == file_of_location.end() || artifact == artifact_by_id.end()) continue;
    if (artifact->second->at("foundBy") == "java-archive") artifact_of[path->second] = artifact->second;
  }
  return artifact_of;
}

TEST(JavaMetadataAccuracy, ArchivesOfUsrShareJavaAreNamedByTheirOwnPomProperties) {
  std::map<fs::path, std::vector<Coordinates>> jars;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(JAVA_DIR, ec)) {
    if (entry.path().extension() != ".jar" || !entry.is_regular_file() || entry.is_symlink()) continue;
    std::vector<Coordinates> records = records_of(entry.path());
    if (!records.empty()) jars[entry.path()] = std::move(records);
  }
  if (jars.size() < 10) GTEST_SKIP() << "too few jars with pom.properties in " << JAVA_DIR << ": " << jars.size();

  json doc;
  ASSERT_NO_FATAL_FAILURE(scan_java_dir(doc));
  const std::map<fs::path, const json*> artifact_of = archive_records(doc);

  const auto repository = repository_names();
  int checked = 0;
  int exact = 0;
  std::string misses;
  for (const auto& [jar, records] : jars) {
    // The archive's own record: the one the repository names, else the only one.
    std::vector<Coordinates> own;
    const auto named = repository.find(jar);
    for (const Coordinates& record : records)
      if (named == repository.end() ? records.size() == 1 : named->second.count({record.group, record.artifact}) != 0)
        own.push_back(record);
    const auto found = artifact_of.find(jar);
    ++checked;
    if (found == artifact_of.end()) {
      misses += "  " + jar.string() + ": no record\n";
      continue;
    }
    const json& a = *found->second;
    const std::string name = a.at("name");
    const std::string version = a.at("metadata").at("version");
    const std::string supplier = a.at("metadata").at("supplier");
    const std::string purl = a.at("metadata").at("purl");
    const std::string got = name + " " + version + " " + supplier + " " + purl;
    if (own.size() != 1) {
      // Only another project's records: they must not name the archive.
      bool foreign = false;
      for (const Coordinates& record : records) foreign = foreign || record.artifact == name;
      if (!foreign) ++exact; else misses += "  " + jar.string() + ": named by a foreign record: " + got + "\n";
      continue;
    }
    const Coordinates& want = own.front();
    const std::string expected_purl = "pkg:maven/" + want.group + "/" + want.artifact + "@" + want.version;
    if (name == want.artifact && version == want.version && supplier == want.group && purl == expected_purl) {
      ++exact;
    } else {
      misses += "  " + jar.string() + ": " + got + ", expected " + want.artifact + " " + want.version + " " +
                want.group + " " + expected_purl + "\n";
    }
  }
  const double figure = static_cast<double>(exact) / checked;
  std::printf("Java metadata accuracy on %s: %d of %d archives (%.1f%%)\n", JAVA_DIR.c_str(), exact, checked,
              figure * 100);
  if (!misses.empty()) std::printf("%s", misses.c_str());
  EXPECT_GE(figure, TARGET) << misses;
}

// The repository's coordinates of each archive it links to, with a real
// version (not "debian", not a series such as "9.x").
std::map<fs::path, std::vector<Coordinates>> repository_coordinates() {
  std::map<fs::path, std::vector<Coordinates>> coordinates;
  std::error_code ec;
  if (!fs::is_directory(MAVEN_REPO, ec)) return coordinates;
  for (auto it = fs::recursive_directory_iterator(MAVEN_REPO, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->path().extension() != ".jar") continue;
    std::error_code resolve_ec;
    const fs::path target = fs::canonical(it->path(), resolve_ec);
    if (resolve_ec || target.parent_path() != JAVA_DIR) continue;
    std::vector<std::string> parts;
    for (const fs::path& part : it->path().lexically_relative(MAVEN_REPO)) parts.push_back(part.string());
    if (parts.size() < 4) continue;
    const std::string artifact = parts[parts.size() - 3];
    const std::string version = parts[parts.size() - 2];
    if (parts.back() != artifact + "-" + version + ".jar" || version == "debian" || version.ends_with(".x")) continue;
    std::string group;
    for (std::size_t i = 0; i + 3 < parts.size(); ++i) group += (group.empty() ? "" : ".") + parts[i];
    coordinates[target].push_back({group, artifact, version});
  }
  return coordinates;
}

TEST(JavaMetadataAccuracy, ArchivesWithoutPomPropertiesAreNamedAsTheDistributionNamesThem) {
  const auto repository = repository_coordinates();
  std::map<fs::path, std::vector<Coordinates>> jars;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(JAVA_DIR, ec)) {
    if (entry.path().extension() != ".jar" || !entry.is_regular_file() || entry.is_symlink()) continue;
    const auto named = repository.find(entry.path());
    if (named == repository.end()) continue;
    const RunResult list = run_command({"/usr/bin/unzip", "-Z1", entry.path().string()});
    if (list.status != 0 || list.out.find("pom.properties\n") != std::string::npos) continue;
    jars[entry.path()] = named->second;
  }
  if (jars.size() < 10) GTEST_SKIP() << "too few jars without pom.properties in " << JAVA_DIR << ": " << jars.size();

  json doc;
  ASSERT_NO_FATAL_FAILURE(scan_java_dir(doc));
  const std::map<fs::path, const json*> artifact_of = archive_records(doc);

  int exact = 0;
  std::string misses;
  for (const auto& [jar, wanted] : jars) {
    const auto found = artifact_of.find(jar);
    if (found == artifact_of.end()) {
      misses += "  " + jar.string() + ": no record\n";
      continue;
    }
    const std::string name = found->second->at("name");
    const std::string version = found->second->at("metadata").at("version");
    bool right = false;
    for (const Coordinates& c : wanted) right = right || (name == c.artifact && version == c.version);
    if (right) {
      ++exact;
    } else {
      misses += "  " + jar.string() + ": " + name + " " + version + ", expected " + wanted.front().artifact + " " +
                wanted.front().version + "\n";
    }
    EXPECT_FALSE(name.ends_with(".jar")) << jar;
  }
  const double figure = static_cast<double>(exact) / static_cast<double>(jars.size());
  std::printf("Archives without pom.properties named as %s names them: %d of %zu (%.1f%%)\n", MAVEN_REPO.c_str(),
              exact, jars.size(), figure * 100);
  if (!misses.empty()) std::printf("%s", misses.c_str());
  EXPECT_GE(figure, TARGET_WITHOUT_POM_PROPERTIES) << misses;
}

}  // namespace
}  // namespace kavrin::test
