// A whole sbom scan of this machine's own distribution packages (nginx,
// Tomcat, the JDKs, Redis, MariaDB, PostgreSQL, as scripts/deps.sh installs
// them), checked against what their binaries print.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "package_runner.h"

namespace kavrin::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const std::vector<std::string> SCANNED = {"/usr/share/tomcat10", "/usr/lib/jvm", "/usr/sbin", "/usr/bin",
                                          "/usr/lib/postgresql"};

// The first x.y.z after `marker` in the text, or "".
std::string version_after(const std::string& text, const std::string& marker) {
  const auto at = text.find(marker);
  if (at == std::string::npos) return "";
  const auto begin = text.find_first_of("0123456789", at + marker.size());
  if (begin == std::string::npos) return "";
  return text.substr(begin, text.find_first_not_of("0123456789.", begin) - begin);
}

// The newest major folder of /usr/lib/postgresql, as Debian lays it out.
fs::path postgres_binary() {
  fs::path best;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/usr/lib/postgresql", ec))
    if (fs::exists(entry.path() / "bin/postgres") && entry.path() > best) best = entry.path();
  return best.empty() ? best : best / "bin/postgres";
}

class DistributionPackages : public PackageTest {
 protected:
  static void SetUpTestSuite() {
    PackageTest::SetUpTestSuite();
    out = new TempDir();
    std::vector<std::string> words = {"-c", "sbom", "-f", "json", "html", "-d"};
    for (const std::string& dir : SCANNED)
      if (fs::exists(dir)) words.push_back(dir);
    words.insert(words.end(), {"-o", out->path().string()});
    run = new RunResult(package->kavrin(words, {.timeout = std::chrono::seconds(500)}));
    const std::string text = report_text(out->path(), "sbom.json");
    if (!text.empty()) doc = new json(json::parse(text));
  }
  static void TearDownTestSuite() {
    delete doc;
    delete run;
    delete out;
    doc = nullptr;
    run = nullptr;
    out = nullptr;
    PackageTest::TearDownTestSuite();
  }
  void SetUp() override {
    ASSERT_EQ(run->status, 0) << run->out << run->err;
    ASSERT_NE(doc, nullptr) << run->out;
  }

  static std::vector<const json*> installations(const std::string& name) {
    std::vector<const json*> list;
    for (const json& a : doc->at("artifacts"))
      if (a.value("foundBy", "") == "binary_parser" && a.value("name", "") == name) list.push_back(&a);
    return list;
  }
  static const json* by_id(const std::string& id, const char* key) {
    for (const json& item : doc->at(key))
      if ((key == std::string("files") ? item.at("location").at("id") : item.at("id")) == id) return &item;
    return nullptr;
  }
  // The evidence path of an artifact (its EVIDENT_BY file).
  static std::string evidence_of(const json& artifact) {
    for (const json& rel : doc->at("artifactRelationships"))
      if (rel.at("type") == "EVIDENT_BY" && rel.at("parentId") == artifact.at("id"))
        if (const json* file = by_id(rel.at("childId"), "files")) return file->at("location").at("path");
    return "";
  }
  // The evidence paths of the Java findings an installation holds.
  static std::vector<std::string> children_paths(const json& installation) {
    std::vector<std::string> paths;
    for (const json& rel : doc->at("artifactRelationships"))
      if (rel.at("type") == "CONTAINS" && rel.at("parentId") == installation.at("id"))
        if (const json* child = by_id(rel.at("childId"), "artifacts")) paths.push_back(evidence_of(*child));
    return paths;
  }

  static inline TempDir* out = nullptr;
  static inline RunResult* run = nullptr;
  static inline json* doc = nullptr;
};

TEST_F(DistributionPackages, NginxOfTheSystemFoldersHoldsNoJavaFindings) {
  const auto nginx = installations("nginx");
  ASSERT_EQ(nginx.size(), 1u) << run->out;
  const std::string version = version_after(run_command({"/usr/sbin/nginx", "-v"}).err, "nginx/");
  EXPECT_EQ(nginx[0]->at("metadata").at("version"), version);
  EXPECT_TRUE(children_paths(*nginx[0]).empty());
  // /usr is nobody's install folder: its size is not walked; nginx reports
  // what the package owning its binary installed.
  const std::string owner = run_command({"/usr/bin/dpkg-query", "-S", "/usr/sbin/nginx"}).out;
  const std::string package = owner.substr(0, owner.find(':'));
  ASSERT_FALSE(package.empty()) << owner;
  const std::string installed = run_command({"/usr/bin/dpkg-query", "-W", "-f", "${Installed-Size}", package}).out;
  ASSERT_FALSE(installed.empty()) << package;
  bool found = false;
  for (const json& f : doc->at("files"))
    if (f.at("location").at("path") == "/usr/sbin/nginx") {
      found = true;
      EXPECT_EQ(f.at("fileMetadata").at("size"), std::stoll(installed) * 1024);
    }
  EXPECT_TRUE(found);
}

TEST_F(DistributionPackages, TomcatHoldsItsJars) {
  const auto tomcat = installations("tomcat");
  ASSERT_EQ(tomcat.size(), 1u) << run->out;
  // Its lib/ and bin/ jars (most of them links into /usr/share/java).
  std::set<std::string> jars;
  for (const auto& entry : fs::recursive_directory_iterator("/usr/share/tomcat10"))
    if (entry.path().extension() == ".jar") jars.insert(entry.path().string());
  ASSERT_FALSE(jars.empty());
  const std::vector<std::string> children = children_paths(*tomcat[0]);
  const std::set<std::string> held(children.begin(), children.end());
  EXPECT_EQ(held, jars);
  EXPECT_EQ(children.size(), held.size());  // each once
}

TEST_F(DistributionPackages, EachJdkIsOneRecordHoldingItsOwnLibraries) {
  // The real JDK folders below /usr/lib/jvm (links to them are the same JDK).
  std::set<std::string> jdks;
  for (const auto& entry : fs::directory_iterator("/usr/lib/jvm"))
    if (!entry.is_symlink() && fs::exists(entry.path() / "bin/java")) jdks.insert(entry.path().string());
  ASSERT_FALSE(jdks.empty());
  std::map<std::string, const json*> runtime_of;  // JDK folder -> its record
  for (const json& a : doc->at("artifacts")) {
    if (a.value("foundBy", "") != "binary_parser" || a.value("category", "") != "RUNTIME_JAVA") continue;
    const std::string launcher = fs::canonical(evidence_of(a)).string();
    const std::string folder = fs::path(launcher).parent_path().parent_path().string();
    EXPECT_TRUE(runtime_of.emplace(folder, &a).second) << "a second record of " << folder;
  }
  for (const std::string& jdk : jdks) {
    SCOPED_TRACE(jdk);
    ASSERT_TRUE(runtime_of.contains(jdk)) << run->out;
    const json& runtime = *runtime_of[jdk];
    const std::string printed = run_command({jdk + "/bin/java", "-version"}).err;
    const auto open = printed.find('"');
    EXPECT_EQ(runtime.at("metadata").at("version"), printed.substr(open + 1, printed.find('"', open + 1) - open - 1));
    EXPECT_EQ(runtime.at("metadata").at("architecture"), "x86_64");  // of the launcher, not of a link
    // Every library below its real folder, each once and under that folder
    // (not under default-java or another link to it).
    std::set<std::string> libraries;
    for (const auto& entry : fs::recursive_directory_iterator(jdk))
      if (entry.path().extension() == ".so" && fs::is_regular_file(entry.path())) libraries.insert(entry.path().string());
    std::vector<std::string> held;
    for (const std::string& path : children_paths(runtime))
      if (fs::path(path).extension() == ".so") held.push_back(path);
    EXPECT_EQ(std::set<std::string>(held.begin(), held.end()), libraries);
    EXPECT_EQ(held.size(), libraries.size());
  }
}

TEST_F(DistributionPackages, ServersCarryTheVersionsTheirBinariesPrint) {
  struct Server {
    std::string name;
    std::vector<std::string> command;
    std::string marker;
    std::string metadata_type;
  };
  std::vector<Server> servers = {
      {"Redis", {"/usr/bin/redis-server", "--version"}, "v=", "DATABASE_REDIS"},
      {"mariadb", {"/usr/sbin/mariadbd", "--version"}, "Ver ", "DATABASE_MYSQL"},
  };
  const fs::path postgres = postgres_binary();
  if (!postgres.empty()) servers.push_back({"PostgreSQL", {postgres.string(), "--version"}, "(PostgreSQL) ", "DATABASE_POSTGRESQL"});
  for (const Server& server : servers) {
    SCOPED_TRACE(server.name);
    ASSERT_TRUE(fs::exists(server.command[0])) << "scripts/deps.sh installs it";
    const RunResult printed = run_command(server.command);
    const std::string version = version_after(printed.out + printed.err, server.marker);
    ASSERT_FALSE(version.empty()) << printed.out << printed.err;
    bool found = false;
    for (const json* a : installations(server.name)) {
      found |= a->at("metadata").at("version") == version;
      EXPECT_EQ(a->at("metadataType"), server.metadata_type);
    }
    EXPECT_TRUE(found) << version << "\n" << run->out;
  }
}

// MariaDB and PostgreSQL are on the middleware white list: their servers get
// the verdict of a listed installation such as nginx, not the one of an
// unknown product.
TEST_F(DistributionPackages, DatabaseServersAreJudgedByTheMiddlewareList) {
  const std::vector<const json*> nginx = installations("nginx");
  ASSERT_FALSE(nginx.empty());
  const json& listed = nginx.front()->at("metadata").at("compatibility");
  std::vector<std::string> names = {"mariadb"};
  if (!postgres_binary().empty()) names.push_back("PostgreSQL");
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const std::vector<const json*> servers = installations(name);
    ASSERT_FALSE(servers.empty());
    for (const json* a : servers) EXPECT_EQ(a->at("metadata").at("compatibility"), listed) << a->dump();
  }
}

// Every DEB version and size against dpkg-query is checked by the OS
// inventory test; here the epoch case of these servers: mariadb-server-core
// ("1:10.11.19-0+deb12u1") carries its epoch, the version its server prints
// and the Debian revision.
TEST_F(DistributionPackages, TheMariaDbPackageCarriesTheServersVersion) {
  const RunResult printed = run_command({"/usr/sbin/mariadbd", "--version"});
  const std::string version = version_after(printed.out + printed.err, "Ver ");
  ASSERT_FALSE(version.empty());
  bool found = false;
  for (const json& a : doc->at("artifacts"))
    if (a.value("foundBy", "") == "get_deb_entities" && a.value("name", "") == "mariadb-server-core") {
      found = true;
      const std::string recorded = a.at("metadata").at("version");
      EXPECT_TRUE(recorded.starts_with("1:" + version + "-")) << recorded << " " << version;
      EXPECT_EQ(recorded, run_command({"/usr/bin/dpkg-query", "-W", "-f", "${Version}", "mariadb-server-core"}).out);
    }
  EXPECT_TRUE(found);
}

// The configuration records an installation contains, each with its evidence path.
std::vector<std::pair<std::string, const json*>> profiles_of(const json& doc, const json& installation) {
  std::vector<std::pair<std::string, const json*>> list;
  for (const json& rel : doc.at("artifactRelationships")) {
    if (rel.at("type") != "CONTAINED_BY" || rel.at("parentId") != installation.at("id")) continue;
    for (const json& a : doc.at("artifacts")) {
      if (a.at("id") != rel.at("childId")) continue;
      for (const json& ev : doc.at("artifactRelationships"))
        if (ev.at("type") == "EVIDENT_BY" && ev.at("parentId") == a.at("id"))
          for (const json& f : doc.at("files"))
            if (f.at("location").at("id") == ev.at("childId")) list.emplace_back(f.at("location").at("path"), &a);
    }
  }
  return list;
}

// The first value of a Redis directive in a configuration file.
std::string redis_directive(const fs::path& file, const std::string& key) {
  std::istringstream in(read_file(file));
  for (std::string line; std::getline(in, line);) {
    const auto first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line.compare(first, key.size() + 1, key + " ") != 0) continue;
    const auto value = line.find_first_not_of(" \t", first + key.size());
    return value == std::string::npos ? "" : line.substr(value, line.find_last_not_of(" \t\r") + 1 - value);
  }
  return "";
}

// Redis and MariaDB live under /usr, which is never walked: what is scanned
// is what their packages declare and their standard places in /etc.
TEST_F(DistributionPackages, PackagedServersCarryTheConfigurationOfTheirPackages) {
  const std::string dir = redis_directive("/etc/redis/redis.conf", "dir");
  ASSERT_FALSE(dir.empty()) << "scripts/deps.sh installs redis-server";
  std::map<std::string, const json*> redis;
  for (const json* server : installations("Redis"))
    for (const auto& [path, record] : profiles_of(*doc, *server)) redis[path] = record;
  ASSERT_TRUE(redis.contains("/etc/redis/redis.conf")) << run->out;
  bool dir_item = false;
  for (const json& item : redis["/etc/redis/redis.conf"]->at("metadata").at("migrationConfigs"))
    dir_item |= item.at("key") == "dir" && item.at("value") == dir;
  EXPECT_TRUE(dir_item);
  ASSERT_TRUE(redis.contains(dir));
  EXPECT_EQ(redis[dir]->at("type"), "PROFILE_DATA");

  // The server and the client read the same option files: one scan of them.
  std::size_t my_cnf = 0;
  for (const json* program : installations("mariadb"))
    for (const auto& [path, record] : profiles_of(*doc, *program)) my_cnf += path == "/etc/mysql/my.cnf";
  EXPECT_EQ(my_cnf, 1u) << run->out;

  // Tomcat's configuration is in /etc/tomcat10, reached through the conf link
  // of its base folder /var/lib/tomcat10, against which its relative paths resolve.
  const auto tomcat = installations("tomcat");
  ASSERT_EQ(tomcat.size(), 1u);
  std::map<std::string, const json*> tomcat_profiles;
  for (const auto& [path, record] : profiles_of(*doc, *tomcat[0])) tomcat_profiles[path] = record;
  const std::string server_xml = "/var/lib/tomcat10/conf/server.xml";
  ASSERT_TRUE(tomcat_profiles.contains(server_xml)) << run->out;
  const std::string server_text = read_file(server_xml);
  std::size_t ports = 0;
  for (const json& item : tomcat_profiles[server_xml]->at("metadata").at("migrationConfigs"))
    if (item.at("key") == "Connector port") {
      ++ports;
      EXPECT_NE(server_text.find("port=\"" + item.at("value").get<std::string>() + "\""), std::string::npos);
    }
  EXPECT_GE(ports, 1u);
  ASSERT_TRUE(tomcat_profiles.contains("/var/lib/tomcat10/webapps"));
  EXPECT_EQ(tomcat_profiles["/var/lib/tomcat10/webapps"]->at("type"), "PROFILE_DATA");

  // Nothing below a system folder such as /usr was walked for configuration,
  // and every copy is the owner's to read only.
  for (const json& a : doc->at("artifacts")) {
    if (a.at("type") != "PROFILES") continue;
    const std::string copy = a.at("metadata").at("modifyPath");
    SCOPED_TRACE(copy);
    EXPECT_NE(copy.find("/source/profiles/"), std::string::npos);
    struct stat st {};
    ASSERT_EQ(::stat(copy.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0400u);
  }
  for (const json* server : installations("Redis"))
    for (const auto& [path, record] : profiles_of(*doc, *server))
      if (record->at("type") == "PROFILES") {
        EXPECT_TRUE(path.starts_with("/etc/")) << path;
      }
}

}  // namespace
}  // namespace kavrin::test
