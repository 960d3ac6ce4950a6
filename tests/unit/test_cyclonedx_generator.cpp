/*
 * Builds scan documents in memory, has them written as CycloneDX 1.6 JSON and checks the result:
 * component kinds, properties, hashes, package URLs and the dependency graph. Most tests go
 * through the fixture's generate(), which writes the file into a scratch folder, validates it and
 * hands back the parsed JSON for the lookup helpers to search. The shared sample document points
 * at a native-method listing on disk, so the fixture writes that listing before a test body runs.
 * Tests of piecewise writing, package URLs and writer selection call those functions directly.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/purl.h"
#include "cyclonedx_validation.h"
#include "purl_check.h"
#include "error/os_error.h"
#include "log/logger_generator.h"
#include "options/command_line.h"
#include "report/cyclonedx_generator.h"
#include "report/generator_factory.h"
#include "test_support.h"

namespace kavrin {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::cyclonedx_problems;
using test::mode_of;
using test::read_file;
using test::ScratchDir;
using test::write_file;

// Each constant has the 64 hex digits of a SHA-256 digest, so the schema takes it as hash content.
// A different letter in each shows which file a digest in the bill came from.
const std::string SHA_JAR(64, 'a');
const std::string SHA_SO(64, 'b');
const std::string SHA_DB(64, 'c');

// The id is what an EVIDENT_BY relation names as its child. No algorithm is set here, so the
// record's default stays, which the bill shows as SHA256; a test that needs another one overwrites
// it afterwards. An empty sha256 stands for a file recorded without a digest.
File file_record(const std::string& id, const std::string& path, FileTypeEnum type, const std::string& sha256 = "",
                 FileMetadataEntryTypeEnum entry = FileMetadataEntryTypeEnum::REGULAR_FILE) {
  File f;
  f.location.id = id;
  f.location.path = path;
  f.type = type;
  FileMetadataEntry meta;
  meta.check_sum.value = sha256;
  meta.size = 4096;
  meta.type = entry;
  f.file_metadata = meta;
  return f;
}

// Nothing checks that the two ids exist, which lets a test build a relation whose parent is
// missing. For EVIDENT_BY the parent is the artifact and the child is the file's id.
Relationship relation(const std::string& parent, const std::string& child, RelationshipTypeEnum type,
                      CategoryEnum category = CategoryEnum::APP_JAVA) {
  Relationship r;
  r.parent_id = parent;
  r.child_id = child;
  r.type = type;
  r.category = category;
  return r;
}

// M has to be a record that Component::metadata can be assigned from. The type, metadata type and
// category are set independently of M, so the caller must keep the four in step.
template <class M>
Component component(const std::string& id, const std::string& name, ComponentTypeEnum type,
                    ComponentMetadataTypeEnum metadata_type, CategoryEnum category, M metadata,
                    const std::string& found_by = "test") {
  Component c;
  c.id = id;
  c.name = name;
  c.type = type;
  c.metadata_type = metadata_type;
  c.category = category;
  c.metadata = std::move(metadata);
  c.found_by = found_by;
  return c;
}

JavaApp java_app(
    const std::string& group, const std::string& name, const std::string& version,
    ComponentMetadataElementCompatibilityEnum verdict = ComponentMetadataElementCompatibilityEnum::FULLY_COMPATIBLE) {
  JavaApp app;
  app.supplier = group;
  app.version = version;
  app.purl = make_purl("maven", group, name, version);
  app.compatibility = verdict;
  return app;
}

// One artifact of every kind the scanner reports, tied together the way the
// collectors tie them.
KavrinEntity every_kind(const fs::path& native_info) {
  // The order of the artifacts matters to the tests, because the host's dependency list is
  // compared with them in this order. A new artifact that no other one holds also has to be added
  // to that expected list.
  KavrinEntity doc;
  doc.annotations.command = CommandEnum::SBOM;
  // Seconds since 1970 as text. The bill has to show this moment as 2023-11-14T22:13:20Z.
  doc.annotations.timestamp = "1700000000";
  doc.annotations.output_path = "/tmp/out";
  doc.node_info.arch = ArchEnum::X86_64;
  doc.node_info.hostname = "db-01";
  doc.node_info.host_ip = "10.1.2.3";
  doc.roots.push_back({});
  doc.roots.back().path = "/opt/app";

  auto& a = doc.artifacts;
  JavaApp war = java_app("com.example", "shop", "2.1", ComponentMetadataElementCompatibilityEnum::COMPATIBLE_VALIDATE);
  // Names the listing that SetUp writes. The writer reads the file while it generates, and its
  // lines come back as nativeMethod properties of the war.
  war.native_method_path = native_info.string();
  a.push_back(component("war", "shop", ComponentTypeEnum::JAVA_ARCHIVE, ComponentMetadataTypeEnum::JAVA_WAR,
                        CategoryEnum::APP_JAVA, war, "java-archive"));
  a.push_back(component("jar", "util", ComponentTypeEnum::JAVA_ARCHIVE, ComponentMetadataTypeEnum::JAVA_JAR,
                        CategoryEnum::APP_JAVA, java_app("com.example", "util", "1.2"), "java-archive"));
  // Shares the JAVA_ARCHIVE type with the jars but has no package URL, and the bill is expected to
  // call it a file, not a library.
  JavaApp so;
  so.architecture = ComponentMetadataElementArchitectureEnum::AARCH64;
  so.compatibility = ComponentMetadataElementCompatibilityEnum::FULLY_COMPATIBLE;
  so.reason = "compatible: installed by the package libnat (all)";
  a.push_back(component("so", "libnat.so", ComponentTypeEnum::JAVA_ARCHIVE, ComponentMetadataTypeEnum::JAVA_SO_FILE,
                        CategoryEnum::APP_JAVA, so, "java-so"));
  // No verdict is set here, nor for the JDK, CPU, kernel and deb below. The bill still has to show
  // COMPATIBLE_VALIDATE for each of them.
  JavaApp dir;
  dir.number = 3;
  a.push_back(component("dir", "/opt/app", ComponentTypeEnum::JAVA_ARCHIVE, ComponentMetadataTypeEnum::JAVA_JAR,
                        CategoryEnum::APP_JAVA, dir, "directory"));
  JavaRuntimeEnv jdk;
  jdk.version = "17.0.9";
  jdk.supplier = "Debian";
  a.push_back(component("jdk", "JDK", ComponentTypeEnum::BINARY, ComponentMetadataTypeEnum::JAVA_RUNTIME_BINARY_OPENJDK,
                        CategoryEnum::RUNTIME_JAVA, jdk, "binary_parser"));
  Middleware tomcat;
  tomcat.version = "9.0.80";
  tomcat.compatibility = ComponentMetadataElementCompatibilityEnum::COMPATIBLE_REPLACEMENT;
  a.push_back(component("tomcat", "tomcat", ComponentTypeEnum::BINARY, ComponentMetadataTypeEnum::MIDDLEWARE_WEB_TOMCAT,
                        CategoryEnum::MIDDLEWARE, tomcat, "binary_parser"));
  Database mysql;
  mysql.version = "8.0.35";
  mysql.compatibility = ComponentMetadataElementCompatibilityEnum::INCOMPATIBLE;
  a.push_back(component("mysql", "mysql", ComponentTypeEnum::BINARY, ComponentMetadataTypeEnum::DATABASE_MYSQL,
                        CategoryEnum::DATABASE, mysql, "binary_parser"));
  // Here the architecture is free text, not an enumerator, so the model name has to reach the bill
  // unchanged.
  HardwareEnv cpu;
  cpu.architecture = "Intel(R) Xeon(R) Gold 6248";
  cpu.number = 2;
  cpu.size = "2.50GHz";
  a.push_back(component("cpu", "CPU", ComponentTypeEnum::HARDWARE, ComponentMetadataTypeEnum::HARDWARE_CPU,
                        CategoryEnum::HARDWARE, cpu, "get_hardware_info"));
  // The supplier is the distribution's full name. The package URL of the deb below depends on it:
  // "Debian GNU/Linux 12 (bookworm)" supplies both the debian namespace and distro=debian-12.
  OsEnv kernel;
  kernel.supplier = "Debian GNU/Linux 12 (bookworm)";
  kernel.version = "6.1.0";
  a.push_back(component("kernel", "kernel", ComponentTypeEnum::LINUX_KERNEL, ComponentMetadataTypeEnum::OS_ENV_KERNEL,
                        CategoryEnum::OS, kernel, "get_kernel_entity"));
  OsPkg deb;
  deb.version = "1:2.38";
  deb.architecture = ComponentMetadataElementArchitectureEnum::X86_64;
  deb.size = 2048;
  deb.supplier = "Debian <glibc@debian.org>";
  deb.reason = "installed locally; no repository builds it for aarch64";
  a.push_back(component("deb", "libstdc++6", ComponentTypeEnum::DEB, ComponentMetadataTypeEnum::OS_ENV_PKG_DEB,
                        CategoryEnum::OS, deb, "get_deb_entities"));
  Profile profile;
  // The value in the migration entry is already masked when it enters the document, and the bill
  // must repeat it as it stands.
  profile.modify_path = "/tmp/out/source/profiles/server1.xml";
  profile.migration_configs.push_back({{}, "tomcat-001", 12, "password", "******"});
  a.push_back(component("prof", "server.xml", ComponentTypeEnum::PROFILES,
                        ComponentMetadataTypeEnum::MIDDLEWARE_WEB_TOMCAT_PROFILES, CategoryEnum::MIDDLEWARE, profile,
                        "tomcat_rules.json"));
  Profile data;
  data.migration_configs.emplace_back();
  a.push_back(component("pdata", "logs", ComponentTypeEnum::PROFILE_DATA,
                        ComponentMetadataTypeEnum::MIDDLEWARE_WEB_TOMCAT_PROFILES, CategoryEnum::MIDDLEWARE, data,
                        "appBase"));

  // The nested paths describe entries inside the war; nothing here has to exist on disk. No
  // relation names f-lonely, so it must surface as a component of its own.
  doc.files = {file_record("f-war", "/opt/app/shop.war", FileTypeEnum::ARCHIVE, SHA_JAR),
               file_record("f-jar", "/opt/app/shop.war/WEB-INF/lib/util-1.2.jar", FileTypeEnum::ARCHIVE, SHA_JAR),
               file_record("f-so", "/opt/app/shop.war/lib/libnat.so", FileTypeEnum::ARCHIVE, SHA_SO),
               file_record("f-dpkg", "/var/lib/dpkg/status", FileTypeEnum::BINARY, SHA_DB),
               file_record("f-lonely", "/opt/app/README", FileTypeEnum::OTHER, std::string(40, 'd'))};
  auto& r = doc.artifact_relationships;
  // The pair war and jar occurs twice with different types, to show that the graph merges them
  // into one edge while both types survive as properties. "gone" is no artifact's id, so its
  // relation to mysql has no parent to hang from.
  r = {relation("war", "f-war", RelationshipTypeEnum::EVIDENT_BY),
       relation("jar", "f-jar", RelationshipTypeEnum::EVIDENT_BY),
       relation("so", "f-so", RelationshipTypeEnum::EVIDENT_BY),
       relation("deb", "f-dpkg", RelationshipTypeEnum::EVIDENT_BY, CategoryEnum::OS),
       relation("dir", "war", RelationshipTypeEnum::CONTAINS),
       relation("war", "jar", RelationshipTypeEnum::CONTAINS),
       relation("war", "so", RelationshipTypeEnum::CONTAINS),
       relation("war", "jar", RelationshipTypeEnum::DEPENDENCY_OF),
       relation("tomcat", "prof", RelationshipTypeEnum::CONTAINED_BY, CategoryEnum::MIDDLEWARE),
       relation("prof", "pdata", RelationshipTypeEnum::CONTAINS, CategoryEnum::MIDDLEWARE),
       relation("gone", "mysql", RelationshipTypeEnum::CONTAINS, CategoryEnum::DATABASE)};
  return doc;
}

class CycloneDxTest : public testing::Test {
 protected:
  // The command line and the logger keep state outside the fixture, so both are reset first;
  // values left by an earlier test could otherwise change what is generated.
  void SetUp() override {
    CommandLine::reset();
    LoggerGenerator::reset();
    // The listing has a line with the class file, one line for each native method and a blank line
    // that closes the block. Two methods under one class let a test see that the class name is
    // repeated for each.
    write_file(native_info_,
               "com/example/Nat.class\n"
               "public native int sum(int, int): implemented by /opt/app/lib/libnat.so (aarch64)\n"
               "public static native void init(): not found\n"
               "\n");
  }
  void TearDown() override { CommandLine::reset(); }

  // Writes sbom.cdx.json through the generator, validates it with the
  // reference schema and returns it parsed.
  json generate(const KavrinEntity& doc) {
    // An empty problem text means that the file is valid. These are EXPECT checks because
    // GoogleTest's ASSERT macros need a function that returns void. If the file is not JSON at
    // all, parse() throws and ends the test.
    CycloneDxGenerator generator(folder_.string(), "20240101120000", doc);
    generator.generate_func();
    const fs::path file = folder_ / "sbom.cdx.json";
    EXPECT_EQ(cyclonedx_problems(file), "");
    EXPECT_EQ(mode_of(file), 0600u);
    return json::parse(read_file(file));
  }

  // Returns a reference into bom, so bom must outlive it; callers therefore keep the generated
  // JSON in a named variable. A missing reference throws, which fails the test with the name that
  // was looked for.
  static const json& by_ref(const json& bom, const std::string& ref) {
    for (const auto& c : bom["components"])
      if (c.value("bom-ref", "") == ref) return c;
    throw std::runtime_error("no component " + ref);
  }
  // The values of the component's properties of that name, in order.
  static std::vector<std::string> props(const json& component, const std::string& name) {
    // A component without a properties array counts as having an empty one, so an empty result
    // means that the property is absent. Repeated names give one value each, which is how lists
    // such as rustCrate are stored.
    std::vector<std::string> out;
    for (const auto& p : component.value("properties", json::array()))
      if (p["name"] == "kavrin:" + name) out.push_back(p["value"]);
    return out;
  }
  // An entry without dependsOn reads as an empty list. An entry that holds nothing and an entry
  // that is absent thus differ just by whether the key is in the map.
  static std::map<std::string, std::vector<std::string>> graph(const json& bom) {
    std::map<std::string, std::vector<std::string>> out;
    for (const auto& d : bom["dependencies"]) out[d["ref"]] = d.value("dependsOn", std::vector<std::string>{});
    return out;
  }

  // Members are initialised in the order they are declared: folder_ needs scratch_, and
  // native_info_ needs folder_. Moving one above the member it reads would use an object that is
  // not yet built.
  const ScratchDir scratch_{"kavrin_cdx_report"};
  const fs::path folder_ = scratch_.path();
  const fs::path native_info_ = folder_ / "native_function" / "shop.war" / "native_function_info_in_class";
};

TEST_F(CycloneDxTest, EveryKindOfArtifactBecomesTheComponentOfItsKind) {
  const json bom = generate(every_kind(native_info_));
  EXPECT_EQ(bom["bomFormat"], "CycloneDX");
  EXPECT_EQ(bom["specVersion"], "1.6");
  EXPECT_EQ(bom["metadata"]["timestamp"], "2023-11-14T22:13:20Z");
  EXPECT_EQ(bom["metadata"]["tools"]["components"][0]["name"], "kavrin");
  EXPECT_EQ(bom["metadata"]["tools"]["components"][0]["version"], KAVRIN_VERSION);
  const json& host = bom["metadata"]["component"];
  EXPECT_EQ(host["name"], "db-01");
  EXPECT_EQ(host["type"], "device");
  // The host's architecture is written in lower case, while the components' architecture property
  // below carries the enumerator's upper-case name.
  EXPECT_EQ(props(host, "arch"), std::vector<std::string>{"x86_64"});
  EXPECT_EQ(props(bom["metadata"], "root"), std::vector<std::string>{"/opt/app"});

  struct Case {
    std::string ref, type, purl;
    std::string compatibility;
  };
  // An empty compatibility means that the property must be absent, as for the two profiles. In the
  // deb's URL both plus signs of libstdc++6 become %2B, the colon of the epoch in 1:2.38 stays,
  // and X86_64 turns into Debian's amd64.
  for (const Case& c : std::vector<Case>{
           {"war", "library", "pkg:maven/com.example/shop@2.1", "COMPATIBLE_VALIDATE"},
           {"jar", "library", "pkg:maven/com.example/util@1.2", "FULLY_COMPATIBLE"},
           {"so", "file", "", "FULLY_COMPATIBLE"},
           {"dir", "file", "", "COMPATIBLE_VALIDATE"},
           {"jdk", "platform", "", "COMPATIBLE_VALIDATE"},
           {"tomcat", "application", "", "COMPATIBLE_REPLACEMENT"},
           {"mysql", "application", "", "INCOMPATIBLE"},
           {"cpu", "device", "", "COMPATIBLE_VALIDATE"},
           {"kernel", "operating-system", "", "COMPATIBLE_VALIDATE"},
           {"deb", "library",
            "pkg:deb/debian/libstdc%2B%2B6@1:2.38?arch=amd64&distro=debian-12",
            "COMPATIBLE_VALIDATE"},
           {"prof", "data", "", ""},
           {"pdata", "data", "", ""}}) {
    SCOPED_TRACE(c.ref);
    const json& component = by_ref(bom, c.ref);
    EXPECT_EQ(component["type"], c.type);
    // An absent purl reads as an empty string, so one comparison covers components with and
    // without a URL.
    EXPECT_EQ(component.value("purl", ""), c.purl);
    // Checks the expected text itself, so that a malformed URL in the table cannot pass merely
    // because the writer produces the same one.
    if (!c.purl.empty()) {
      EXPECT_EQ(test::purl_error(c.purl), "");
    }
    EXPECT_EQ(props(component, "compatibility"),
              c.compatibility.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.compatibility});
  }

  const json& war = by_ref(bom, "war");
  EXPECT_EQ(war["group"], "com.example");
  EXPECT_EQ(war["name"], "shop");
  EXPECT_EQ(war["version"], "2.1");
  // The digest comes from f-war, the file the war is tied to by EVIDENT_BY. Comparing the whole
  // array also shows that no second hash was added.
  EXPECT_EQ(war["hashes"], json::parse(R"([{"alg": "SHA-256", "content": ")" + SHA_JAR + R"("}])"));
  EXPECT_EQ(war["evidence"]["occurrences"][0]["location"], "/opt/app/shop.war");
  // The class line and each method line are joined with a colon, so the one block of the listing
  // gives two values, in the listing's order.
  EXPECT_EQ(
      props(war, "nativeMethod"),
      (std::vector<std::string>{
          "com/example/Nat.class: public native int sum(int, int): implemented by /opt/app/lib/libnat.so (aarch64)",
          "com/example/Nat.class: public static native void init(): not found"}));
  EXPECT_EQ(props(by_ref(bom, "so"), "architecture"), std::vector<std::string>{"AARCH64"});
  // A verdict's reason, only where there is one.
  EXPECT_EQ(props(by_ref(bom, "so"), "reason"),
            std::vector<std::string>{"compatible: installed by the package libnat (all)"});
  EXPECT_TRUE(props(by_ref(bom, "jar"), "reason").empty());
  EXPECT_EQ(props(by_ref(bom, "cpu"), "architecture"), std::vector<std::string>{"Intel(R) Xeon(R) Gold 6248"});

  // A package database shows where a package was found; its digest is not the package's.
  const json& deb = by_ref(bom, "deb");
  EXPECT_FALSE(deb.contains("hashes"));
  EXPECT_EQ(props(deb, "file:checksum"), std::vector<std::string>{"SHA256:" + SHA_DB});
  EXPECT_EQ(deb["supplier"]["name"], "Debian <glibc@debian.org>");
  EXPECT_EQ(props(deb, "reason"), std::vector<std::string>{"installed locally; no repository builds it for aarch64"});
  EXPECT_TRUE(props(by_ref(bom, "kernel"), "reason").empty());

  const json& prof = by_ref(bom, "prof");
  EXPECT_EQ(prof["data"][0]["type"], "configuration");
  // The value is compared as text, so key order and spacing count: the keys are in alphabetical
  // order, with a blank after each colon and comma. The entry's empty first member does not
  // appear.
  EXPECT_EQ(
      props(prof, "migrationConfig"),
      std::vector<std::string>{R"({"key": "password", "rowNum": 12, "ruleId": "tomcat-001", "value": "******"})"});
  EXPECT_EQ(props(prof, "profile:modifyPath"), std::vector<std::string>{"/tmp/out/source/profiles/server1.xml"});
  // PROFILES and PROFILE_DATA both become components of type data; the kind inside, configuration
  // or dataset, tells them apart.
  EXPECT_EQ(by_ref(bom, "pdata")["data"][0]["type"], "dataset");

  // A file no artifact points to is kept as a file component.
  const json& lonely = by_ref(bom, "file:f-lonely");
  EXPECT_EQ(lonely["type"], "file");
  EXPECT_EQ(lonely["name"], "README");
}

TEST_F(CycloneDxTest, RelationshipsBecomeTheDependencyGraphAndKeepTheirTypes) {
  const json bom = generate(every_kind(native_info_));
  // operator[] on this map adds a key that is missing, and an added key would count in the size
  // check further down. The keys read that way are expected to exist; "gone" is looked up with
  // count() because it must not.
  auto deps = graph(bom);
  EXPECT_EQ(deps["dir"], std::vector<std::string>{"war"});
  EXPECT_EQ(deps["war"], (std::vector<std::string>{"jar", "so"}));  // CONTAINS and DEPENDENCY_OF once
  EXPECT_EQ(deps["tomcat"], std::vector<std::string>{"prof"});
  EXPECT_EQ(deps["prof"], std::vector<std::string>{"pdata"});
  EXPECT_FALSE(deps.count("gone"));  // no such component
  // What nothing holds hangs from the host.
  EXPECT_EQ(deps[std::string(CYCLONEDX_HOST_REF)],
            (std::vector<std::string>{"dir", "jdk", "tomcat", "mysql", "cpu", "kernel", "deb", "file:f-lonely"}));
  // Every component has its entry; one that holds nothing has an empty one.
  EXPECT_EQ(deps.size(), bom["components"].size() + 1);
  // at() throws for a missing key, so this proves that the JDK has an entry of its own and not one
  // made by the lookup.
  EXPECT_EQ(deps.at("jdk"), std::vector<std::string>{});

  // Relation types are kept on the child and hold the parent's id. The jar therefore names the war
  // once under each type, although the graph has a single edge between them.
  const json& jar = by_ref(bom, "jar");
  EXPECT_EQ(props(jar, "relationship:CONTAINS"), std::vector<std::string>{"war"});
  EXPECT_EQ(props(jar, "relationship:DEPENDENCY_OF"), std::vector<std::string>{"war"});
  EXPECT_EQ(props(by_ref(bom, "prof"), "relationship:CONTAINED_BY"), std::vector<std::string>{"tomcat"});
  // A relationship from a record the document lacks is kept on its child.
  EXPECT_EQ(props(by_ref(bom, "mysql"), "relationship:CONTAINS"), std::vector<std::string>{"gone"});
}

TEST_F(CycloneDxTest, NativeBinariesAreApplicationsOrLibrariesWithEveryFieldAsAProperty) {
  using Verdict = ComponentMetadataElementCompatibilityEnum;
  // Gives the fields the five binaries share. A reason is set for verdicts other than
  // FULLY_COMPATIBLE, which is why the kernel module further down is expected to have no reason
  // property.
  const auto native = [](const std::string& elf_type, Verdict verdict) {
    NativeBinary meta;
    meta.elf_type = elf_type;
    meta.compatibility = verdict;
    meta.architecture = ComponentMetadataElementArchitectureEnum::X86_64;
    if (verdict != Verdict::FULLY_COMPATIBLE) meta.reason = "x86-64 machine code; no aarch64 build found on this server";
    return meta;
  };
  KavrinEntity doc;
  // No interpreter is set, and none may show up in the bill. The Go build details must come out
  // under their own go: names.
  NativeBinary go = native("executable", Verdict::INCOMPATIBLE);
  go.statically_linked = true;
  go.owner_kind = "application";
  go.owner = "/opt/vendor";
  GoBuildInfo info;
  info.version = "go1.19.8";
  info.main_module = "example.com/vendord";
  info.goarch = "amd64";
  go.go = info;
  // statically_linked is left alone here, and the bill still has to state it as false, unlike an
  // empty text field, which is left out.
  NativeBinary rust = native("position-independent executable", Verdict::COMPATIBLE_VALIDATE);
  rust.interpreter = "/lib64/ld-linux-x86-64.so.2";
  rust.owner_kind = "application";
  rust.owner = "/usr/local";
  rust.rust_crates = {"serde@1.0.188", "tokio@1.32.0"};
  // The owner keeps its spelling MarkupSafe while the package URL has the lower-case name, as the
  // pypi type requires. The bill must carry both as given.
  NativeBinary wheel = native("shared library", Verdict::INCOMPATIBLE);
  wheel.owner_kind = "python";
  wheel.owner = "MarkupSafe";
  wheel.owner_version = "2.1.3";
  wheel.version = "2.1.3";
  wheel.purl = make_purl("pypi", "", "markupsafe", "2.1.3");
  NativeBinary package = native("shared library", Verdict::COMPATIBLE_REPLACEMENT);
  package.owner_kind = "package";
  package.owner = "libssl3";
  package.owner_version = "3.0.11-1";
  package.version = "3.0.11-1";
  package.supplier = "Debian OpenSSL Team";
  package.purl = "pkg:deb/debian/libssl3@3.0.11-1?arch=amd64";
  NativeBinary module = native("relocatable", Verdict::FULLY_COMPATIBLE);
  // Replaces the X86_64 set by the lambda, so that the verdict and the architecture of this module
  // agree.
  module.architecture = ComponentMetadataElementArchitectureEnum::AARCH64;
  module.owner_kind = "installation";
  module.owner = "vendor-agent";
  // All five get the same component type and metadata type, so the choice between application and
  // library has to come from the binary's own fields. In the table the two executables are
  // applications, while the shared libraries and the relocatable module are libraries.
  const auto add = [&](const std::string& id, const std::string& name, const NativeBinary& meta) {
    doc.artifacts.push_back(component(id, name, ComponentTypeEnum::BINARY, ComponentMetadataTypeEnum::NATIVE_BINARY,
                                      CategoryEnum::NATIVE_BINARY, meta, "native-binary-cataloger"));
  };
  add("go", "vendord", go);
  add("rust", "tool", rust);
  add("wheel", "_speedups.cpython-311-x86_64-linux-gnu.so", wheel);
  add("pkg", "libssl.so.3", package);
  add("ko", "agent.ko", module);
  // The wheel and the module get no file record, so the bill has to stay valid for a binary
  // without evidence. f-pkg has a path but an empty digest.
  doc.files = {file_record("f-go", "/opt/vendor/bin/vendord", FileTypeEnum::BINARY, SHA_SO),
               file_record("f-pkg", "/usr/lib/x86_64-linux-gnu/libssl.so.3", FileTypeEnum::BINARY),
               file_record("f-rust", "/usr/local/bin/tool", FileTypeEnum::BINARY, std::string(40, 'e'))};
  // back() is f-rust because it is last in the list; a record added after it would receive the
  // SHA1 mark instead.
  doc.files.back().file_metadata->check_sum.alg = CheckSumAlgorithmEnum::SHA1;  // of the path, not the bytes
  doc.artifact_relationships = {
      relation("go", "f-go", RelationshipTypeEnum::EVIDENT_BY, CategoryEnum::NATIVE_BINARY),
      relation("pkg", "f-pkg", RelationshipTypeEnum::EVIDENT_BY, CategoryEnum::NATIVE_BINARY),
      relation("rust", "f-rust", RelationshipTypeEnum::EVIDENT_BY, CategoryEnum::NATIVE_BINARY)};
  const json bom = generate(doc);

  using Props = std::vector<std::pair<std::string, std::vector<std::string>>>;
  struct Case {
    std::string ref, type, version, purl;
    Props properties;  // each name with all its values; an empty list: no such property
  };
  // Equals what props() returns for a name that is absent, so the table can state that a property
  // must not exist.
  const std::vector<std::string> none;
  const std::vector<Case> cases{
      {"go", "application", "", "",
       {{"elfType", {"executable"}}, {"staticallyLinked", {"true"}}, {"interpreter", none},
        {"ownerKind", {"application"}}, {"owner", {"/opt/vendor"}}, {"ownerVersion", none},
        {"go:version", {"go1.19.8"}}, {"go:mainModule", {"example.com/vendord"}}, {"go:goarch", {"amd64"}},
        {"rustCrate", none}, {"compatibility", {"INCOMPATIBLE"}},
        {"reason", {"x86-64 machine code; no aarch64 build found on this server"}},
        {"architecture", {"X86_64"}}, {"category", {"NATIVE_BINARY"}}, {"metadataType", {"NATIVE_BINARY"}},
        {"componentType", {"BINARY"}}, {"foundBy", {"native-binary-cataloger"}},
        {"file:path", {"/opt/vendor/bin/vendord"}}}},
      {"rust", "application", "", "",
       {{"elfType", {"position-independent executable"}}, {"staticallyLinked", {"false"}},
        {"interpreter", {"/lib64/ld-linux-x86-64.so.2"}}, {"go:version", none},
        {"rustCrate", {"serde@1.0.188", "tokio@1.32.0"}}, {"compatibility", {"COMPATIBLE_VALIDATE"}}}},
      {"wheel", "library", "2.1.3", "pkg:pypi/markupsafe@2.1.3",
       {{"elfType", {"shared library"}}, {"ownerKind", {"python"}}, {"owner", {"MarkupSafe"}},
        {"ownerVersion", {"2.1.3"}}, {"compatibility", {"INCOMPATIBLE"}}}},
      {"pkg", "library", "3.0.11-1", "pkg:deb/debian/libssl3@3.0.11-1?arch=amd64",
       {{"ownerKind", {"package"}}, {"owner", {"libssl3"}}, {"compatibility", {"COMPATIBLE_REPLACEMENT"}},
        {"supplier", {"Debian OpenSSL Team"}}}},
      {"ko", "library", "", "",
       {{"elfType", {"relocatable"}}, {"ownerKind", {"installation"}}, {"compatibility", {"FULLY_COMPATIBLE"}},
        {"reason", none}, {"architecture", {"AARCH64"}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ref);
    const json& component = by_ref(bom, c.ref);
    EXPECT_EQ(component["type"], c.type);
    EXPECT_EQ(component.value("version", ""), c.version);
    EXPECT_EQ(component.value("purl", ""), c.purl);
    if (!c.purl.empty()) {
      EXPECT_EQ(test::purl_error(c.purl), "");
    }
    for (const auto& [name, values] : c.properties) EXPECT_EQ(props(component, name), values) << name;
  }
  // A binary's digest is its own bytes; one recorded without a digest has none.
  EXPECT_EQ(by_ref(bom, "go")["hashes"], json::parse(R"([{"alg": "SHA-256", "content": ")" + SHA_SO + R"("}])"));
  EXPECT_FALSE(by_ref(bom, "pkg").contains("hashes"));
  // The SHA-1 here was taken of the path, so offering it as a hash of the contents would mislead a
  // reader of the bill. It survives as a property together with the name of its algorithm.
  EXPECT_FALSE(by_ref(bom, "rust").contains("hashes"));
  EXPECT_EQ(props(by_ref(bom, "rust"), "file:checksum"), std::vector<std::string>{"SHA1:" + std::string(40, 'e')});
  EXPECT_EQ(by_ref(bom, "pkg")["supplier"]["name"], "Debian OpenSSL Team");
  EXPECT_EQ(by_ref(bom, "wheel")["name"], "_speedups.cpython-311-x86_64-linux-gnu.so");
}

TEST_F(CycloneDxTest, RepeatedOrEmptyIdentifiersStayValidReferences) {
  KavrinEntity doc;
  // References must be unique within a bill. The first "same" keeps its text, the next two become
  // same:2 and same:3, and the empty id gets no reference at all, without using up a number.
  for (const char* id : {"same", "same", "", "same"})
    doc.artifacts.push_back(component(id, "lib", ComponentTypeEnum::JAVA_ARCHIVE, ComponentMetadataTypeEnum::JAVA_JAR,
                                      CategoryEnum::APP_JAVA, JavaApp{}));
  // The child is the artifact with the empty id, which has no reference to point at. Validation in
  // generate() rejects a dangling dependency, so the writer must not make an edge out of this
  // relation.
  doc.artifact_relationships.push_back(relation("same", "", RelationshipTypeEnum::CONTAINS));
  const json bom = generate(doc);
  std::vector<std::string> refs;
  for (const auto& c : bom["components"]) refs.push_back(c.value("bom-ref", "<none>"));
  EXPECT_EQ(refs, (std::vector<std::string>{"same", "same:2", "<none>", "same:3"}));
  // The component whose reference was changed keeps its original id as a property, so it can still
  // be matched with the scan's own record.
  EXPECT_EQ(props(bom["components"][1], "id"), std::vector<std::string>{"same"});
  // The host lists three of the four components, since the one without a reference cannot be named
  // in the graph.
  EXPECT_EQ(graph(bom)[std::string(CYCLONEDX_HOST_REF)], (std::vector<std::string>{"same", "same:2", "same:3"}));
}

TEST_F(CycloneDxTest, HostileTextsStayValidAndKeepWhatSbomJsonKeeps) {
  // Far above the 1024 characters allowed for a version. It must remain the last text, because the
  // loop below picks the property check by position.
  const std::string long_text(200000, 'x');
  const std::vector<std::string> texts = {
      "quote \" and backslash \\", "control \x01\x1f\t\n\r", "bad utf-8 \xff\xfe\xc3(",
      "</script><script>alert(1)", "漢字 ünïcödé 😀",         long_text};
  KavrinEntity doc;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    // Each text goes into every free field at once: group, name, version, package URL, finder,
    // path and checksum. One pass thus tries the escaping in each of these places.
    JavaApp app = java_app(texts[i], texts[i], texts[i]);
    Component c = component("id" + std::to_string(i), texts[i], ComponentTypeEnum::JAVA_ARCHIVE,
                            ComponentMetadataTypeEnum::JAVA_JAR, CategoryEnum::APP_JAVA, app, texts[i]);
    doc.artifacts.push_back(c);
    doc.files.push_back(file_record("f" + std::to_string(i), texts[i], FileTypeEnum::ARCHIVE, texts[i]));
    doc.artifact_relationships.push_back(relation(c.id, "f" + std::to_string(i), RelationshipTypeEnum::EVIDENT_BY));
  }
  const json bom = generate(doc);
  // The same texts as the document's own JSON holds them (bytes that are not
  // UTF-8 become U+FFFD in both).
  const json own = json::parse(get_json_str(doc));
  // Components, artifacts and files are matched by index, which works because each file is tied to
  // its artifact and so adds no component of its own.
  for (std::size_t i = 0; i < texts.size(); ++i) {
    SCOPED_TRACE(i);
    const json& c = bom["components"][i];
    const json& a = own["artifacts"][i];
    EXPECT_EQ(c["name"], a["name"]);
    // The format's version holds at most 1024 characters; a longer one is a property.
    if (i + 1 < texts.size()) {
      EXPECT_EQ(c["version"], a["metadata"]["version"]);
    } else {
      EXPECT_EQ(props(c, "version"), std::vector<std::string>{a["metadata"]["version"]});
    }
    EXPECT_EQ(c["purl"], a["metadata"]["purl"]);
    // java_app() put the same text into the supplier and the URL's namespace, so the group can be
    // compared with the supplier.
    EXPECT_EQ(c["group"], a["metadata"]["supplier"]);
    EXPECT_EQ(props(c, "foundBy"), std::vector<std::string>{a["foundBy"]});
    EXPECT_EQ(c["evidence"]["occurrences"][0]["location"], own["files"][i]["location"]["path"]);
    EXPECT_FALSE(c.contains("hashes"));  // not a digest
  }
  // Index 5 is the long text. Unlike the version, a name of 200000 characters stays in its field
  // and is not cut.
  EXPECT_EQ(bom["components"][5]["name"].get<std::string>().size(), long_text.size());
}

// Only a package URL's namespace is a Maven group; a vendor's display name
// the manifest gave is the supplier.
TEST_F(CycloneDxTest, AVendorNameIsASupplierNotAGroup) {
  KavrinEntity doc;
  JavaApp grouped = java_app("org.apache.ant", "ant", "1.10.13");
  JavaApp vendor = java_app("", "ant-jsch", "1.10.13");
  // Set after java_app() has built the URL without a namespace, so the record has a vendor name
  // but nothing that could serve as a group.
  vendor.supplier = "Apache Software Foundation";
  doc.artifacts = {component("g", "ant", ComponentTypeEnum::JAVA_ARCHIVE, ComponentMetadataTypeEnum::JAVA_JAR,
                             CategoryEnum::APP_JAVA, grouped, "java-archive"),
                   component("v", "ant-jsch", ComponentTypeEnum::JAVA_ARCHIVE, ComponentMetadataTypeEnum::JAVA_JAR,
                             CategoryEnum::APP_JAVA, vendor, "java-archive")};
  const json bom = generate(doc);
  const json& g = by_ref(bom, "g");
  EXPECT_EQ(g["group"], "org.apache.ant");
  // The group already says where the archive comes from, so the same text is not repeated as a
  // supplier.
  EXPECT_FALSE(g.contains("supplier"));
  const json& v = by_ref(bom, "v");
  EXPECT_FALSE(v.contains("group"));
  EXPECT_EQ(v["supplier"]["name"], "Apache Software Foundation");
  EXPECT_EQ(v["purl"], "pkg:maven/ant-jsch@1.10.13");
}

TEST_F(CycloneDxTest, LargeDocumentIsStreamedInPiecesAndWrittenWhole) {
  // Archives eight to a parent, so that the graph is as long as the list.
  const int count = 5000;
  KavrinEntity doc;
  for (int i = 0; i < count; ++i) {
    doc.artifacts.push_back(component("a" + std::to_string(i), "lib-" + std::to_string(i),
                                      ComponentTypeEnum::JAVA_ARCHIVE, ComponentMetadataTypeEnum::JAVA_JAR,
                                      CategoryEnum::APP_JAVA, java_app("org.example", "lib", std::to_string(i))));
    // Item 0 is the root. Items 1 to 8 hang from (i - 1) / 8 = 0, items 9 to 16 from 1, and so on,
    // so 5000 artifacts have 4999 edges.
    if (i)
      doc.artifact_relationships.push_back(
          relation("a" + std::to_string((i - 1) / 8), "a" + std::to_string(i), RelationshipTypeEnum::CONTAINS));
  }
  std::vector<std::size_t> pieces;
  std::string text;
  // Passes a callback instead of a file, which shows how the text is cut up. The pieces are joined
  // in the order they arrive, for the comparison with the file at the end.
  write_cyclonedx(doc, [&](std::string_view piece) {
    pieces.push_back(piece.size());
    text += piece;
  });
  ASSERT_GE(pieces.size(), 3u) << text.size();
  // The limit is 2 MiB, or 2097152 bytes, for each piece but the last. Writing i + 1 < size()
  // instead of subtracting 1 from the size keeps the unsigned arithmetic from wrapping if the list
  // were empty.
  for (std::size_t i = 0; i + 1 < pieces.size(); ++i) EXPECT_LT(pieces[i], std::size_t{2} << 20);
  const json bom = generate(doc);
  EXPECT_EQ(bom["components"].size(), std::size_t(count));
  // The host's own list is left out of the sum, since it holds the root archive and would add an
  // edge that no relation in the document stands for.
  std::size_t edges = 0;
  for (const auto& [ref, on] : graph(bom))
    if (ref != CYCLONEDX_HOST_REF) edges += on.size();
  EXPECT_EQ(edges, std::size_t(count - 1));
  // The pieces are the file, but for the serial number, fresh in each bill.
  const std::string file = read_file(folder_ / "sbom.cdx.json");
  // Both texts are compared from the version key on, which skips the serial number in front of it.
  // If the key were missing, find() would give npos and substr() would throw, so the test could
  // not pass by comparing nothing.
  EXPECT_EQ(file.substr(file.find("\"version\":1,")), text.substr(text.find("\"version\":1,")));
}

TEST_F(CycloneDxTest, ThePlantedLinkIsRefusedAndItsTargetKept) {
  const fs::path target = folder_ / "elsewhere.txt";
  write_file(target, "keep me");
  // The link sits at the very path the generator writes to. A plain open for writing would follow
  // it and replace the contents of the target.
  fs::create_symlink(target, folder_ / "sbom.cdx.json");
  KavrinEntity doc;
  // generate() cannot be used here, because it expects a valid file afterwards, while this run has
  // to end in an exception.
  CycloneDxGenerator generator(folder_.string(), "20240101120000", doc);
  EXPECT_THROW(generator.generate_func(), OsError);
  EXPECT_EQ(read_file(target), "keep me");
}

TEST_F(CycloneDxTest, TheValidatorRejectsWhatTheSchemaForbids) {
  // Shows that validation really runs: each file breaks one rule.
  const std::vector<std::pair<std::string, std::string>> broken = {
      {"type", R"({"bomFormat":"CycloneDX","specVersion":"1.6","version":1,"components":[{"type":"jar","name":"x"}]})"},
      {"hash", R"({"bomFormat":"CycloneDX","specVersion":"1.6","version":1,"components":[{"type":"library","name":"x",)"
               R"("hashes":[{"alg":"SHA-256","content":"xyz"}]}]})"},
      {"unknown key", R"({"bomFormat":"CycloneDX","specVersion":"1.6","version":1,"extra":1})"},
      {"dangling ref", R"({"bomFormat":"CycloneDX","specVersion":"1.6","version":1,"components":[{"type":"library",)"
                       R"("name":"x","bom-ref":"a"}],"dependencies":[{"ref":"a","dependsOn":["b"]}]})"},
      {"not json", "{\"bomFormat\":"}};
  for (std::size_t i = 0; i < broken.size(); ++i) {
    SCOPED_TRACE(broken[i].first);
    const fs::path file = write_file(folder_ / ("broken-" + std::to_string(i) + ".json"), broken[i].second);
    // Asserts that some problem is reported, not which one. Each text should therefore break a
    // single rule, or a second fault could hide that the intended rule is no longer checked.
    EXPECT_NE(cyclonedx_problems(file), "");
  }
  // The smallest bill the validator accepts. Without it, a validator that refused every file would
  // pass the loop above.
  const fs::path good =
      write_file(folder_ / "good.json", R"({"bomFormat":"CycloneDX","specVersion":"1.6","version":1})");
  EXPECT_EQ(cyclonedx_problems(good), "");
}

TEST(CycloneDxPurl, OsPackagesGetTheirPackageUrl) {
  struct Case {
    ComponentTypeEnum type;
    std::string name, version, distribution, expected;
    ComponentMetadataElementArchitectureEnum arch;
  };
  using Arch = ComponentMetadataElementArchitectureEnum;
  // The same architecture is spelled by package type: X86_64 is amd64 for a deb and x86_64 for an
  // RPM. For the RPM version 3:10.3.39-1.module+el8 the 3 moves to epoch=3 and the plus becomes
  // %2B. An empty version drops the @ part, an unknown architecture drops arch, and a kernel
  // module gets no URL at all.
  for (const Case& c : std::vector<Case>{
           {ComponentTypeEnum::DEB, "bash", "5.2.15-2+b8", "Debian GNU/Linux 12 (bookworm)",
            "pkg:deb/debian/bash@5.2.15-2%2Bb8?arch=amd64&distro=debian-12", Arch::X86_64},
           // The epoch's colon stays.
           {ComponentTypeEnum::DEB, "mariadb-server", "1:10.11.19-0+deb12u1", "Debian GNU/Linux 12 (bookworm)",
            "pkg:deb/debian/mariadb-server@1:10.11.19-0%2Bdeb12u1?arch=amd64&distro=debian-12", Arch::X86_64},
           {ComponentTypeEnum::DEB, "bash", "5.2.15", "Ubuntu 22.04.3 LTS",
            "pkg:deb/ubuntu/bash@5.2.15?arch=arm64&distro=ubuntu-22.04.3", Arch::AARCH64},
           // Without a distribution the type's required vendor is unknown: no purl.
           {ComponentTypeEnum::DEB, "tzdata", "2024a", "", "", Arch::ARCHITECTURE_AGNOSTIC},
           {ComponentTypeEnum::RPM, "glibc", "2.17-326.el7", "Red Hat Enterprise Linux 7",
            "pkg:rpm/redhat/glibc@2.17-326.el7?arch=x86_64&distro=redhat-7", Arch::X86_64},
           // An RPM's epoch goes into its own qualifier.
           {ComponentTypeEnum::RPM, "mariadb", "3:10.3.39-1.module+el8", "Rocky Linux 8.9 (Green Obsidian)",
            "pkg:rpm/rocky/mariadb@10.3.39-1.module%2Bel8?arch=x86_64&distro=rocky-8.9&epoch=3", Arch::X86_64},
           // A name without a release number gives no distro qualifier.
           {ComponentTypeEnum::RPM, "kernel-headers", "", "Kylin Linux Advanced Server V10",
            "pkg:rpm/kylin/kernel-headers", Arch::UNKNOWN},
           {ComponentTypeEnum::DEB, "sid-tool", "1.0", "Debian GNU/Linux trixie/sid",
            "pkg:deb/debian/sid-tool@1.0?arch=all", Arch::ARCHITECTURE_AGNOSTIC},
           {ComponentTypeEnum::LINUX_KERNEL_MODULE, "ext4", "1.0", "Debian", "", Arch::X86_64}}) {
    SCOPED_TRACE(c.expected);
    OsPkg pkg;
    pkg.version = c.version;
    pkg.architecture = c.arch;
    // The metadata type follows the component type, so that each row looks like a record from a
    // scan and the two fields do not contradict each other.
    Component comp = component("id", c.name, c.type,
                               c.type == ComponentTypeEnum::RPM   ? ComponentMetadataTypeEnum::OS_ENV_PKG_RPM
                               : c.type == ComponentTypeEnum::DEB ? ComponentMetadataTypeEnum::OS_ENV_PKG_DEB
                                                                  : ComponentMetadataTypeEnum::OS_ENV_KERNEL_MODULE,
                               CategoryEnum::OS, pkg);
    EXPECT_EQ(os_package_purl(comp, c.distribution), c.expected);
    if (!c.expected.empty()) {
      EXPECT_EQ(test::purl_error(c.expected), "");
    }
  }
}

TEST(CycloneDxFactory, TheFormatPicksTheWriterThatStreamsFromTheRecord) {
  KavrinEntity doc;
  GeneratorArgs args;
  args.output_path = "/tmp";
  args.format_type = "cyclonedx";
  // std::cref passes a reference to the document, not a copy, so doc has to outlive any use of the
  // writer.
  auto writer = GeneratorFactory::create_generator("sbom", args, ReportData{std::cref(doc)});
  // The factory returns a pointer to a base class; the cast gives null if another writer was
  // chosen for this format.
  EXPECT_NE(dynamic_cast<CycloneDxGenerator*>(writer.get()), nullptr);
  // With the same arguments but ready-made JSON in place of the record, the factory must refuse at
  // once, because this format is written from the record itself.
  EXPECT_THROW(GeneratorFactory::create_generator("sbom", args, ReportData{nlohmann::ordered_json::object()}),
               std::invalid_argument);
}

}  // namespace
}  // namespace kavrin
