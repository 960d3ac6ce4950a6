// The Java analysis through a whole sbom scan: archives, libraries and links
// built at test time, the document's records, relationships and verdicts,
// and the native function info files.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "fixture_tools.h"
#include "package_runner.h"

namespace kavrin::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

void pom_properties(const fs::path& staging, const std::string& group, const std::string& artifact,
                    const std::string& version) {
  write_file(staging / "META-INF/maven" / group / artifact / "pom.properties",
             "groupId=" + group + "\nartifactId=" + artifact + "\nversion=" + version + "\n");
}

// A jar named by its pom.properties, holding the given extra members.
void make_jar(const fs::path& target, const std::string& artifact, const std::vector<fs::path>& members = {}) {
  TempDir staging;
  pom_properties(staging.path(), "com.example", artifact, "1.0");
  for (const fs::path& m : members) fs::copy_file(m, staging.path() / m.filename());
  pack_zip(staging.path(), target);
}

// A jar whose one class declares the given native methods.
void make_native_jar(const fs::path& target, const std::string& class_name, const std::vector<std::string>& methods) {
  TempDir staging;
  std::string java = "package demo;\npublic class " + class_name + " {\n";
  for (const std::string& m : methods) java += "  public native int " + m + "();\n";
  java += "}\n";
  const fs::path source = staging.path() / "src" / (class_name + ".java");
  write_file(source, java);
  TempDir classes;
  run_ok({"/usr/bin/javac", "-d", classes.path().string(), source.string()});
  pom_properties(classes.path(), "com.example", target.stem().string(), "1.0");
  pack_zip(classes.path(), target);
}

class JavaAnalysis : public PackageTest {
 protected:
  static void SetUpTestSuite() {
    PackageTest::SetUpTestSuite();
    tree_ = new TempDir();
    build_tree(tree_->path());
    // The user's black list names one archive that declares native methods.
    write_file(package->scanner_dir() / "resources/kavrin/compatibility_extend/java_black_software_list.json",
               R"({"rules": {"black": {"versionRule": "1.0"}}})");
    out_ = new TempDir();
    first_ = new RunResult(scan(out_->path() / "first"));
    second_ = new RunResult(scan(out_->path() / "second"));
  }
  static void TearDownTestSuite() {
    delete first_;
    delete second_;
    delete out_;
    delete tree_;
    PackageTest::TearDownTestSuite();
  }

  static void build_tree(const fs::path& root) {
    const fs::path app = root / "app";
    // A war whose core library depends on util, next to it in WEB-INF/lib.
    {
      TempDir war;
      TempDir core;
      pom_properties(core.path(), "com.example", "core", "1.0");
      write_file(core.path() / "META-INF/maven/com.example/core/pom.xml",
                 "<project><groupId>com.example</groupId><artifactId>core</artifactId><version>1.0</version>"
                 "<dependencies><dependency><groupId>com.example</groupId><artifactId>util</artifactId>"
                 "<version>1.2</version></dependency></dependencies></project>\n");
      pack_zip(core.path(), war.path() / "WEB-INF/lib/core-1.0.jar");
      TempDir util;
      pom_properties(util.path(), "com.example", "util", "1.2");
      pack_zip(util.path(), war.path() / "WEB-INF/lib/util-1.2.jar");
      pom_properties(war.path(), "com.example", "shop", "1.0");
      // The war's own descriptor also names a library it holds.
      write_file(war.path() / "META-INF/maven/com.example/shop/pom.xml",
                 "<project><groupId>com.example</groupId><artifactId>shop</artifactId><version>1.0</version>"
                 "<dependencies><dependency><groupId>com.example</groupId><artifactId>util</artifactId>"
                 "<version>1.2</version></dependency></dependencies></project>\n");
      pack_zip(war.path(), app / "web/shop.war");
    }
    // Six jars nested in one another, once from disk and once inside a zip.
    {
      TempDir work;
      for (const std::string prefix : {"c", "d"}) {
        fs::path inner;
        for (int i = 6; i >= 1; --i) {
          const fs::path jar = work.path() / (prefix + std::to_string(i) + ".jar");
          make_jar(jar, prefix + std::to_string(i), inner.empty() ? std::vector<fs::path>{} : std::vector{inner});
          inner = jar;
        }
      }
      fs::create_directories(app / "chain");
      fs::copy_file(work.path() / "c1.jar", app / "chain/c1.jar");
      TempDir wrap;
      fs::copy_file(work.path() / "d1.jar", wrap.path() / "d1.jar");
      pack_zip(wrap.path(), app / "chain/wrap.zip");
    }
    // A jar in a zip in a jar.
    {
      TempDir work;
      make_jar(work.path() / "inner.jar", "inner");
      TempDir mid;
      fs::copy_file(work.path() / "inner.jar", mid.path() / "inner.jar");
      pack_zip(mid.path(), work.path() / "mid.zip");
      make_jar(app / "jzj/outer.jar", "outer", {work.path() / "mid.zip"});
    }
    // Native methods implemented by an x86_64 library, an aarch64 one, both, none.
    // Each library exports the JNI names of the classes it implements; an
    // unrelated class's function of the same method name implements nothing.
    make_library(app / "native/libx86.so", {"Java_demo_X86Only_onX86", "Java_demo_Both_onX86"}, false);
    make_library(app / "native/libarm.so", {"Java_demo_ArmOnly_onArm", "Java_demo_Both_onArm",
                                            "Java_other_Thing_onNothing"}, true);
    make_native_jar(app / "jni/natx86.jar", "X86Only", {"onX86"});
    make_native_jar(app / "jni/natarm.jar", "ArmOnly", {"onArm"});
    make_native_jar(app / "jni/natboth.jar", "Both", {"onArm", "onX86"});
    make_native_jar(app / "jni/natnone.jar", "Nowhere", {"onNothing"});
    // Two JDK-like trees whose archives declare the same native method, each
    // tree with its own library exporting it.
    for (const std::string jdk : {"jdk-17", "jdk-25"}) {
      make_library(root / "jvm" / jdk / "lib/libimg.so", {"Java_demo_Img_open"}, false);
      make_native_jar(root / "jvm" / jdk / "lib/img-fs.jar", "Img", {"open"});
    }
    // An x86_64 build beside a jar and an aarch64 one farther away.
    make_library(root / "jvm/twin/near/lib/libtwin.so", {"Java_demo_Twin_run"}, false);
    make_library(root / "jvm/twin/far/libtwin.so", {"Java_demo_Twin_run"}, true);
    make_native_jar(root / "jvm/twin/near/twin.jar", "Twin", {"run"});
    // A tar.gz holding a library, a link to it and a link out to the host.
    {
      TempDir staging;
      make_library(staging.path() / "lib/libreal.so", {"real_fn"}, true);
      fs::create_symlink("libreal.so", staging.path() / "lib/libalias.so");
      fs::create_symlink("/usr/lib/x86_64-linux-gnu/libc.so.6", staging.path() / "lib/libhost.so");
      // A link to a library of the archive that no record names.
      make_library(staging.path() / "lib/libin.so.2", {"in_fn"}, true);
      fs::create_symlink("libin.so.2", staging.path() / "lib/libin.so");
      fs::create_directories(app / "bundle");
      run_ok({"/usr/bin/tar", "-czf", (app / "bundle/bundle.tar.gz").string(), "lib"}, staging.path());
    }
    // A top-level link to a library the index does not hold.
    make_library(app / "top/libfoo.so.1", {"foo_fn"}, true);
    fs::create_symlink("libfoo.so.1", app / "top/libfoo.so");
    // Libraries no architecture is known for: a 32-bit ARM build, and a
    // binary that is no ELF file (a Mach-O header).
    write_file(app / "top/libold.c", "int old_fn(void) { return 1; }\n");
    run_ok({"/usr/bin/arm-linux-gnueabihf-gcc", "-shared", "-fPIC", "-o", (app / "top/libold.so").string(),
            (app / "top/libold.c").string()});
    fs::remove(app / "top/libold.c");
    write_file(app / "top/libmac.so", std::string("\xcf\xfa\xed\xfe\x07\x00\x00\x01", 8) + std::string(64, '\0'));
    // Folder links that climb: one to a folder the walk reaches as itself
    // (not followed), one out of the scanned folders (followed, and what
    // lies behind it is refused as behind a cyclic link).
    make_jar(app / "real/looped.jar", "looped");
    fs::create_directories(app / "cyc");
    fs::create_symlink("../real", app / "cyc/up");
    make_jar(root / "outside/far.jar", "far");
    fs::create_symlink("../../outside", app / "cyc/out");

    // Only findings inside a Tomcat installation: no record for this directory.
    {
      TempDir staging;
      write_file(staging.path() / "org/apache/catalina/util/ServerInfo.properties", "server.number=9.0.85.0\n");
      pack_zip(staging.path(), root / "mw/tomcat/lib/catalina.jar");
      TempDir work;
      make_jar(work.path() / "nested.jar", "nested");
      make_jar(root / "mw/tomcat/webapps/web.jar", "web", {work.path() / "nested.jar"});
    }
    // A jar bundling two relocated native parts, each registered at load
    // time by its own library: an aarch64 one for the epoll class, an x86_64
    // one for the crypto class.
    {
      TempDir staging;
      const fs::path src = staging.path() / "src";
      write_file(src / "Native.java",
                 "package shaded.io.netty.channel.epoll;\n"
                 "public class Native {\n  public static native int epollWait();\n}\n");
      write_file(src / "NativeCrypto.java",
                 "package shaded.org.conscrypt;\n"
                 "public class NativeCrypto {\n  public static native long EVP_new();\n}\n");
      TempDir classes;
      run_ok({"/usr/bin/javac", "-d", classes.path().string(), (src / "Native.java").string(),
              (src / "NativeCrypto.java").string()});
      make_registering_library(classes.path() / "lib/libepoll_aarch_64.so", {"io/netty/channel/epoll/Native"}, true);
      make_registering_library(classes.path() / "lib/libconscrypt_x86_64.so", {"org/conscrypt/NativeCrypto"}, false);
      pom_properties(classes.path(), "com.example", "shaded", "1.0");
      pack_zip(classes.path(), app / "jni/shaded.jar");
    }
    // A jar with a link beside it, one from another folder, and a linked
    // folder showing the same files again.
    make_jar(root / "linked/lib/glue-1.0.jar", "glue");
    fs::create_symlink("glue-1.0.jar", root / "linked/lib/glue.jar");
    fs::create_directories(root / "linked/tool");
    fs::create_symlink("../lib/glue.jar", root / "linked/tool/glue.jar");
    fs::create_directory_symlink("lib", root / "linked/current");

    // One black-listed jar beside a fully compatible one.
    make_native_jar(root / "mixed/black.jar", "Black", {"onBlack"});
    make_jar(root / "mixed/good.jar", "good");
  }

  static RunResult scan(const fs::path& out) {
    fs::create_directories(out);
    const fs::path root = tree_->path();
    return package->kavrin({"-c", "sbom", "-f", "json", "-d", (root / "app").string(), (root / "mw").string(),
                            (root / "mixed").string(), (root / "jvm").string(), (root / "linked").string(), "-o",
                            out.string()});
  }

  static json document(const fs::path& out) {
    const std::string text = report_text(out, "sbom.json");
    return text.empty() ? json::object() : json::parse(text);
  }

  void SetUp() override {
    ASSERT_EQ(first_->status, 0) << first_->out << first_->err;
    ASSERT_EQ(second_->status, 0) << second_->out << second_->err;
    doc = document(out_->path() / "first");
    ASSERT_TRUE(doc.contains("artifacts"));
  }

  fs::path in_tree(const std::string& relative) const { return tree_->path() / relative; }

  // The artifact whose evidence lies at the content path.
  const json* artifact(const std::string& content_path) const {
    std::string location_id;
    for (const json& f : doc.at("files"))
      if (f.at("location").at("path") == content_path) location_id = f.at("location").at("id");
    if (location_id.empty()) return nullptr;
    for (const json& r : doc.at("artifactRelationships"))
      if (r.at("type") == "EVIDENT_BY" && r.at("childId") == location_id)
        for (const json& a : doc.at("artifacts"))
          if (a.at("id") == r.at("parentId")) return &a;
    return nullptr;
  }
  const json& at(const std::string& relative) const {
    const json* a = artifact(in_tree(relative).string());
    if (!a) throw std::runtime_error("no artifact for " + relative);
    return *a;
  }
  bool related(const std::string& parent_id, const std::string& child_id, const std::string& type) const {
    for (const json& r : doc.at("artifactRelationships"))
      if (r.at("parentId") == parent_id && r.at("childId") == child_id && r.at("type") == type) return true;
    return false;
  }
  const json* named_directory(const std::string& relative) const {
    for (const json& a : doc.at("artifacts"))
      if (a.at("foundBy") == "directory" && a.at("name") == in_tree(relative).string()) return &a;
    return nullptr;
  }

  static inline TempDir* tree_ = nullptr;
  static inline TempDir* out_ = nullptr;
  static inline RunResult* first_ = nullptr;
  static inline RunResult* second_ = nullptr;
  json doc;
};

TEST_F(JavaAnalysis, WarLibrariesHangFromTheWarAndDependOnEachOther) {
  const json& war = at("app/web/shop.war");
  const json& core = at("app/web/shop.war/WEB-INF/lib/core-1.0.jar");
  const json& util = at("app/web/shop.war/WEB-INF/lib/util-1.2.jar");
  EXPECT_EQ(war.at("metadataType"), "JAVA_WAR");
  EXPECT_EQ(util.at("name"), "util");
  EXPECT_EQ(util.at("metadata").at("version"), "1.2");
  EXPECT_TRUE(related(war.at("id"), core.at("id"), "CONTAINS"));
  EXPECT_TRUE(related(war.at("id"), util.at("id"), "CONTAINS"));
  EXPECT_TRUE(related(core.at("id"), util.at("id"), "DEPENDENCY_OF"));
  // Named by the war's descriptor too, and still contained.
  EXPECT_TRUE(related(war.at("id"), util.at("id"), "DEPENDENCY_OF"));
  const json* dir = named_directory("app");
  ASSERT_NE(dir, nullptr);
  EXPECT_TRUE(related(dir->at("id"), war.at("id"), "CONTAINS"));
}

TEST_F(JavaAnalysis, NestingStopsFiveLevelsBelowDiskAndSixBelowAWrapper) {
  std::string from_disk = "app/chain/c1.jar";
  std::string in_zip = "app/chain/wrap.zip/d1.jar";
  for (int i = 1; i <= 6; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(artifact(in_tree(from_disk).string()) != nullptr, i <= 5) << from_disk;
    EXPECT_NE(artifact(in_tree(in_zip).string()), nullptr) << in_zip;
    from_disk += "/c" + std::to_string(i + 1) + ".jar";
    in_zip += "/d" + std::to_string(i + 1) + ".jar";
  }
  // A wrapper has no record: the first jar in it hangs from the directory.
  const json* dir = named_directory("app");
  ASSERT_NE(dir, nullptr);
  EXPECT_TRUE(related(dir->at("id"), at("app/chain/wrap.zip/d1.jar").at("id"), "CONTAINS"));
  EXPECT_EQ(artifact(in_tree("app/chain/wrap.zip").string()), nullptr);
}

TEST_F(JavaAnalysis, JarInAZipInAJarHangsFromTheOuterJar) {
  const json& outer = at("app/jzj/outer.jar");
  const json& inner = at("app/jzj/outer.jar/mid.zip/inner.jar");
  EXPECT_TRUE(related(outer.at("id"), inner.at("id"), "CONTAINS"));
}

TEST_F(JavaAnalysis, NativeMethodsAreJudgedByTheLibrariesOnDisk) {
  struct Case {
    std::string jar;
    std::string verdict;
    std::vector<std::string> lines;  // expected in the native function info file
  };
  const std::string x86 = in_tree("app/native/libx86.so").string();
  const std::string arm = in_tree("app/native/libarm.so").string();
  const std::vector<Case> cases{
      {"natx86", "待确认", {"implemented by " + x86 + " (x86_64)"}},
      {"natarm", "已兼容", {"implemented by " + arm + " (aarch64)"}},
      {"natboth", "待确认", {"implemented by " + arm + " (aarch64)", "implemented by " + x86 + " (x86_64)"}},
      {"natnone", "待确认", {": not found"}},
  };
  const fs::path report = report_folder_in(out_->path() / "first");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.jar);
    const json& jar = at("app/jni/" + c.jar + ".jar");
    EXPECT_EQ(jar.at("metadata").at("compatibility"), c.verdict);
    const std::string info = jar.at("metadata").at("nativeMethodPath");
    EXPECT_EQ(fs::path(info).parent_path().parent_path(), report / "native_function");
    EXPECT_EQ(fs::path(info).filename(), "native_function_info_in_class");
    EXPECT_EQ(fs::path(info).parent_path().filename().string().rfind(c.jar + ".jar_", 0), 0u) << info;
    const std::string text = read_file(info);
    for (const std::string& line : c.lines) EXPECT_NE(text.find(line), std::string::npos) << text;
  }
  EXPECT_EQ(at("app/native/libx86.so").at("metadata").at("architecture"), "x86_64");
  EXPECT_EQ(at("app/native/libarm.so").at("metadata").at("compatibility"), "已兼容");
  EXPECT_EQ(at("mixed/good.jar").at("metadata").at("nativeMethodPath"), "");
}

TEST_F(JavaAnalysis, RegisteredNativesGoToTheLibraryNamingTheirClass) {
  const json& jar = at("app/jni/shaded.jar");
  // The crypto part has only an x86_64 library.
  EXPECT_EQ(jar.at("metadata").at("compatibility"), "待确认");
  const std::string text = read_file(jar.at("metadata").at("nativeMethodPath").get<std::string>());
  const std::string jar_path = in_tree("app/jni/shaded.jar").string();
  EXPECT_NE(text.find("epollWait(): registered by " + jar_path + "/lib/libepoll_aarch_64.so (aarch64)\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("EVP_new(): registered by " + jar_path + "/lib/libconscrypt_x86_64.so (x86_64)\n"),
            std::string::npos)
      << text;
}

TEST_F(JavaAnalysis, EachArchiveNamesTheLibraryNearestIt) {
  struct Case {
    std::string jar;
    std::string verdict;
    std::string named;  // the library on the native method's line
    std::string not_named;
  };
  const std::string jdk17 = in_tree("jvm/jdk-17/lib/libimg.so").string();
  const std::string jdk25 = in_tree("jvm/jdk-25/lib/libimg.so").string();
  const std::string near = in_tree("jvm/twin/near/lib/libtwin.so").string();
  const std::string far = in_tree("jvm/twin/far/libtwin.so").string();
  const std::vector<Case> cases{
      {"jvm/jdk-17/lib/img-fs.jar", "待确认", jdk17 + " (x86_64)", jdk25},
      {"jvm/jdk-25/lib/img-fs.jar", "待确认", jdk25 + " (x86_64)", jdk17},
      // The aarch64 build implements the method, so it is the one named.
      {"jvm/twin/near/twin.jar", "已兼容", far + " (aarch64)", near},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.jar);
    const json& jar = at(c.jar);
    EXPECT_EQ(jar.at("metadata").at("compatibility"), c.verdict);
    const std::string text = read_file(jar.at("metadata").at("nativeMethodPath").get<std::string>());
    EXPECT_NE(text.find(": implemented by " + c.named + "\n"), std::string::npos) << text;
    EXPECT_EQ(text.find(c.not_named), std::string::npos) << text;
  }
}

TEST_F(JavaAnalysis, LinksTakeTheirTargetsAttributesOrKeepTheirOwn) {
  struct Case {
    std::string path;
    std::string architecture;
    std::string verdict;
  };
  for (const Case& c : {Case{"app/bundle/bundle.tar.gz/lib/libalias.so", "aarch64", "已兼容"},
                        Case{"app/bundle/bundle.tar.gz/lib/libhost.so", "--", "待确认"},
                        // No index key names libfoo.so.1: the link reads the library itself.
                        Case{"app/top/libfoo.so", "aarch64", "已兼容"}}) {
    SCOPED_TRACE(c.path);
    const json& link = at(c.path);
    EXPECT_EQ(link.at("foundBy"), "java-soft-link");
    EXPECT_EQ(link.at("metadata").at("architecture"), c.architecture);
    EXPECT_EQ(link.at("metadata").at("compatibility"), c.verdict);
  }
  EXPECT_EQ(at("app/bundle/bundle.tar.gz/lib/libreal.so").at("metadata").at("architecture"), "aarch64");
}

TEST_F(JavaAnalysis, LibrariesWithoutAKnownArchitectureAreFailuresWithTheReason) {
  EXPECT_EQ(at("app/bundle/bundle.tar.gz/lib/libin.so").at("metadata").at("architecture"), "aarch64");
  const json failures = json::parse(report_text(out_->path() / "first", "exception_info.json")).at("exception_infos");
  auto reason_of = [&](const std::string& relative) -> std::string {
    for (const json& f : failures)
      if (f.at("name") == in_tree(relative).string()) return f.at("description");
    return "";
  };
  EXPECT_EQ(at("app/top/libold.so").at("metadata").at("architecture"), "--");
  EXPECT_EQ(reason_of("app/top/libold.so"),
            "Architecture not known. The library is built for another machine (ARM).");
  EXPECT_EQ(at("app/top/libmac.so").at("metadata").at("architecture"), "--");
  // readelf's own words.
  EXPECT_TRUE(reason_of("app/top/libmac.so").starts_with("Architecture not known. readelf: Error: Not an ELF file"))
      << failures.dump();
  // Libraries read are not among the failures.
  for (const std::string relative : {"app/top/libfoo.so", "app/bundle/bundle.tar.gz/lib/libin.so"})
    EXPECT_EQ(reason_of(relative), "") << relative;
}

TEST_F(JavaAnalysis, ALinkedJarIsARecordOfTheJarItReaches) {
  const json& target = at("linked/lib/glue-1.0.jar");
  ASSERT_EQ(target.at("name"), "glue");
  for (const std::string link : {"linked/lib/glue.jar", "linked/tool/glue.jar"}) {
    SCOPED_TRACE(link);
    const json& record = at(link);
    EXPECT_EQ(record.at("foundBy"), "java-soft-link");
    EXPECT_EQ(record.at("name"), "glue");
    for (const char* key : {"version", "supplier", "purl", "compatibility"})
      EXPECT_EQ(record.at("metadata").at(key), target.at("metadata").at(key)) << key;
    EXPECT_EQ(record.at("metadata").at("compatibility"), "已兼容");
  }
  // What the linked folder shows again is not a second finding.
  EXPECT_EQ(artifact(in_tree("linked/current/glue-1.0.jar").string()), nullptr);
  EXPECT_EQ(artifact(in_tree("linked/current/glue.jar").string()), nullptr);
  // The folder is judged by the verdicts its links took, not the one they were made with.
  const json* dir = named_directory("linked");
  ASSERT_NE(dir, nullptr);
  EXPECT_EQ(dir->at("metadata").at("compatibility"), "已兼容");
}

TEST_F(JavaAnalysis, FilesBehindAClimbingFolderLinkAreSkippedAndLogged) {
  EXPECT_NE(artifact(in_tree("app/real/looped.jar").string()), nullptr);
  EXPECT_EQ(artifact(in_tree("app/cyc/up/looped.jar").string()), nullptr);
  std::string logs;
  for (const auto& entry : fs::recursive_directory_iterator(package->scanner_dir() / "logs"))
    if (entry.is_regular_file()) logs += read_file(entry.path());
  EXPECT_EQ(logs.find(in_tree("app/cyc/up/looped.jar").string()), std::string::npos);
  EXPECT_EQ(artifact(in_tree("app/cyc/out/far.jar").string()), nullptr);
  EXPECT_NE(logs.find("The directory where the file is located contains cyclic links. " +
                      in_tree("app/cyc/out/far.jar").string()),
            std::string::npos);
}

TEST_F(JavaAnalysis, ArchivesInATomcatInstallationHangFromIt) {
  const json* tomcat = nullptr;
  for (const json& a : doc.at("artifacts"))
    if (a.at("foundBy") == "binary_parser" && a.at("name") == "tomcat") tomcat = &a;
  ASSERT_NE(tomcat, nullptr);
  const json& web = at("mw/tomcat/webapps/web.jar");
  const json& nested = at("mw/tomcat/webapps/web.jar/nested.jar");
  EXPECT_EQ(web.at("category"), "MIDDLEWARE");
  EXPECT_EQ(nested.at("category"), "MIDDLEWARE");
  EXPECT_TRUE(related(tomcat->at("id"), web.at("id"), "CONTAINS"));
  EXPECT_TRUE(related(web.at("id"), nested.at("id"), "CONTAINS"));
  // Everything of that scanned directory lies in the installation.
  EXPECT_EQ(named_directory("mw"), nullptr);
}

TEST_F(JavaAnalysis, OneIncompatibleChildMakesTheDirectoryIncompatible) {
  EXPECT_EQ(at("mixed/black.jar").at("metadata").at("compatibility"), "不兼容");
  EXPECT_EQ(at("mixed/good.jar").at("metadata").at("compatibility"), "已兼容");
  const json* dir = named_directory("mixed");
  ASSERT_NE(dir, nullptr);
  EXPECT_EQ(dir->at("metadata").at("compatibility"), "不兼容");
}

// Every judged record whose verdict is not compatible says what decided it:
// archives, libraries, links, directories, installations, runtimes, the
// kernel, its modules and packages alike (hardware carries no reason).
TEST_F(JavaAnalysis, EveryVerdictThatIsNotCompatibleSaysWhy) {
  std::size_t judged = 0;
  for (const json& a : doc.at("artifacts")) {
    const json& metadata = a.at("metadata");
    if (!metadata.contains("compatibility") || metadata.at("compatibility") == "已兼容") continue;
    if (a.at("category") == "HARDWARE") continue;
    ++judged;
    const std::string reason = metadata.value("reason", "");
    EXPECT_FALSE(reason.empty()) << a.dump();
  }
  EXPECT_GT(judged, 0u);
  EXPECT_NE(at("mixed/black.jar").at("metadata").value("reason", "").find("black list"), std::string::npos)
      << at("mixed/black.jar").dump();
  const json* dir = named_directory("mixed");
  ASSERT_NE(dir, nullptr);
  EXPECT_EQ(dir->at("metadata").value("reason", "").rfind("contains ", 0), 0u) << dir->dump();
  EXPECT_NE(dir->at("metadata").value("reason", "").find("(incompatible)"), std::string::npos) << dir->dump();
}

// Two runs over the same tree name each archive alike: a diff of the two
// documents shows only what changed.
TEST_F(JavaAnalysis, ArtifactIdsAreTheSameOnEachRunAndRelationshipsNameArtifacts) {
  const json again = document(out_->path() / "second");
  ASSERT_TRUE(again.contains("artifacts"));
  std::set<std::string> first_ids;
  std::set<std::string> file_ids;
  for (const json& a : doc.at("artifacts")) first_ids.insert(a.at("id"));
  for (const json& f : doc.at("files")) file_ids.insert(f.at("location").at("id"));
  int java = 0;
  for (const json& a : again.at("artifacts"))
    if (a.at("foundBy") != "binary_parser" && a.at("category") != "HARDWARE" && a.at("category") != "OS") {
      ++java;
      EXPECT_EQ(first_ids.count(a.at("id")), 1u) << a.dump();
    }
  EXPECT_GT(java, 20);
  for (const json& r : doc.at("artifactRelationships")) {
    EXPECT_EQ(first_ids.count(r.at("parentId")), 1u) << r.dump();
    const std::set<std::string>& children = r.at("type") == "EVIDENT_BY" ? file_ids : first_ids;
    EXPECT_EQ(children.count(r.at("childId")), 1u) << r.dump();
  }
  // The scratch folder of each run is gone.
  for (const auto& entry : fs::directory_iterator(package->scanner_dir()))
    EXPECT_NE(entry.path().filename().string().rfind("temp_", 0), 0u) << entry.path();
}

}  // namespace
}  // namespace kavrin::test
