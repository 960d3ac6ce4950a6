#include "collector/java/parser/java_archive_judge.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "collector/compatibility/judge_compatibility_util.h"
#include "test_support.h"

namespace fs = std::filesystem;
using namespace kavrin;

namespace {

using Compatibility = ComponentMetadataElementCompatibilityEnum;
using Architecture = ComponentMetadataElementArchitectureEnum;
using test::LogCapture;
using test::ScratchDir;

JavaPackage package(const std::string& name, const std::string& version) {
  JavaPackage p;
  p.name = name;
  p.version = version;
  return p;
}

SoftwareComponentPtr finding(const std::string& name, Compatibility compatibility, const std::string& id = "") {
  auto record = std::make_shared<SoftwareComponent>();
  record->name = name;
  record->compatibility = compatibility;
  record->id = id;
  return record;
}

// A rule file body: {"rules": {name: {"versionRule": text}, ...}} in the given order.
std::string rules_json(const std::vector<std::pair<std::string, std::string>>& rules) {
  std::string body = "{\"rules\": {";
  for (std::size_t i = 0; i < rules.size(); ++i)
    body += (i ? ", \"" : "\"") + rules[i].first + "\": {\"versionRule\": \"" + rules[i].second + "\"}";
  return body + "}}";
}

class JavaArchiveJudgeLists : public ::testing::Test {
 protected:
  void SetUp() override {
    JudgeCompatibilityUtil::reset();
    JudgeCompatibilityUtil::set_list_folders_for_test(dir_.path() / "builtin", dir_.path() / "extend");
  }
  void TearDown() override { JudgeCompatibilityUtil::reset(); }
  void write_list(const char* folder, std::string_view file, const std::vector<std::pair<std::string, std::string>>& rules) {
    dir_.write(fs::path(folder) / file, rules_json(rules));
  }
  std::size_t warning_count() const {
    std::size_t count = 0;
    for (const std::string& line : log_.lines())
      count += line.find("] [WARNING] Failed to parse the file ") != std::string::npos;
    return count;
  }

  const ScratchDir dir_{"kavrin_judge"};
  const LogCapture log_{dir_.path() / "logs"};
};

TEST_F(JavaArchiveJudgeLists, VerdictByTheLists) {
  using Util = JudgeCompatibilityUtil;
  write_list("extend", Util::JAVA_WHITE_LIST_FILE,
             {{"log4j-core", "2.17.1"}, {"Log4j-Api", "2.17.1"}, {"netty", "4.1"}, {"both", "1"}});
  write_list("extend", Util::JAVA_BLACK_LIST_FILE, {{"userblack", "1"}, {"userrepl", "1"}});
  write_list("extend", Util::JAVA_REPLACEABLE_LIST_FILE, {{"userrepl", "1*"}});
  write_list("builtin", Util::JAVA_WHITE_LIST_FILE, {{"userblack", "1"}, {"same", "1"}});
  write_list("builtin", Util::JAVA_BLACK_LIST_FILE, {{"badlib", "1.0"}, {"same", "1"}, {"both", "1"}});
  write_list("builtin", Util::JAVA_REPLACEABLE_LIST_FILE, {{"netty", "4.0*"}, {"snappy", "1.0*"}});

  struct Case {
    const char* name;
    const char* version;
    bool native;
    Compatibility compatibility;
    bool white_listed;
  };
  const Case cases[] = {
      // Exact versions, lower-cased name; capitalised keys never match.
      {"log4j-core", "2.17.1", false, Compatibility::FULLY_COMPATIBLE, true},
      {"Log4j-Core", "2.17.1", true, Compatibility::FULLY_COMPATIBLE, true},
      {"log4j-core", "2.17.1.RELEASE", false, Compatibility::FULLY_COMPATIBLE, false},
      {"log4j-core", "2.17.1.RELEASE", true, Compatibility::COMPATIBLE_VALIDATE, false},
      {"Log4j-Api", "2.17.1", false, Compatibility::FULLY_COMPATIBLE, false},
      {"Log4j-Api", "2.17.1", true, Compatibility::COMPATIBLE_VALIDATE, false},
      // The black list only counts with native methods.
      {"badlib", "1.0", false, Compatibility::FULLY_COMPATIBLE, false},
      {"badlib", "1.0", true, Compatibility::INCOMPATIBLE, false},
      {"badlib", "1.0.0", true, Compatibility::COMPATIBLE_VALIDATE, false},
      // The user's white list beats the built-in replaceable list.
      {"netty", "4.1", true, Compatibility::FULLY_COMPATIBLE, true},
      {"netty", "4.2", true, Compatibility::COMPATIBLE_REPLACEMENT, false},
      {"netty", "4.2", false, Compatibility::FULLY_COMPATIBLE, false},
      // The user's black list beats the built-in white list, with native methods only.
      {"userblack", "1", true, Compatibility::INCOMPATIBLE, false},
      {"userblack", "1", false, Compatibility::FULLY_COMPATIBLE, true},
      // Within one set: replaceable before black, black before white.
      {"userrepl", "1", true, Compatibility::COMPATIBLE_REPLACEMENT, false},
      {"same", "1", true, Compatibility::INCOMPATIBLE, false},
      {"same", "1", false, Compatibility::FULLY_COMPATIBLE, true},
      // A user white-list match ends the search before the built-in black list.
      {"both", "1", true, Compatibility::FULLY_COMPATIBLE, true},
      // The replaceable list needs native methods and the minimum version.
      {"snappy", "1.1.2", true, Compatibility::COMPATIBLE_REPLACEMENT, false},
      {"snappy", "0.9", true, Compatibility::COMPATIBLE_VALIDATE, false},
      {"snappy", "1.1.2", false, Compatibility::FULLY_COMPATIBLE, false},
      {"unlisted", "1", true, Compatibility::COMPATIBLE_VALIDATE, false},
      {"unlisted", "1", false, Compatibility::FULLY_COMPATIBLE, false},
  };
  for (const Case& c : cases) {
    const ListJudgement got = JavaArchiveJudge::judge_compatibility(package(c.name, c.version), c.native);
    EXPECT_EQ(got.compatibility, c.compatibility) << c.name << " " << c.version << " native " << c.native;
    EXPECT_EQ(got.white_listed, c.white_listed) << c.name << " " << c.version << " native " << c.native;
  }
  EXPECT_EQ(warning_count(), 0u);
}

TEST_F(JavaArchiveJudgeLists, MissingListsWarnOncePerFileAndJudgingGoesOn) {
  write_list("builtin", JudgeCompatibilityUtil::JAVA_BLACK_LIST_FILE, {{"badlib", "1.0"}});
  EXPECT_EQ(JavaArchiveJudge::judge_compatibility(package("badlib", "1.0"), true).compatibility,
            Compatibility::INCOMPATIBLE);
  EXPECT_EQ(warning_count(), 5u);
  const ListJudgement plain = JavaArchiveJudge::judge_compatibility(package("x", "1"), false);
  EXPECT_EQ(plain.compatibility, Compatibility::FULLY_COMPATIBLE);
  EXPECT_FALSE(plain.white_listed);
  EXPECT_EQ(JavaArchiveJudge::judge_compatibility(package("x", "1"), true).compatibility,
            Compatibility::COMPATIBLE_VALIDATE);
  // Loaded once: no further warnings.
  EXPECT_EQ(warning_count(), 5u);
}

// ---------------------------------------------------------------- native methods

std::shared_ptr<const NativeFunctionEntry> entry(const std::string& path, Architecture architecture,
                                                 const std::string& machine = "",
                                                 std::vector<std::string> class_names = {}) {
  return std::make_shared<const NativeFunctionEntry>(
      NativeFunctionEntry{path, architecture, machine, "", std::move(class_names)});
}

// A library registering natives, naming the classes it registers.
std::shared_ptr<const NativeFunctionEntry> registering(const std::string& path, Architecture architecture,
                                                       std::vector<std::string> class_names) {
  return entry(path, architecture, "", std::move(class_names));
}

TEST(JavaArchiveJudge, NativeMethodsLookedUpByTheirJniNames) {
  const auto arm = entry("/opt/lib/arm/libz.so", Architecture::AARCH64);
  const auto x86 = entry("/opt/lib/x86/libz.so", Architecture::X86_64);
  const auto unknown = entry("/opt/libq.so", Architecture::UNKNOWN);
  const auto arm32 = entry("/opt/libarm32.so", Architecture::UNKNOWN, "ARM");
  const auto own_arm = entry("/app.jar/lib/aarch64/libown.so", Architecture::AARCH64);
  const auto own_x86 = entry("/app.jar/lib/x86_64/libown.so", Architecture::X86_64);
  const SoNativeDic disk = {{"Java_p_A_onArm", {arm}},
                            {"onShort", {arm}},  // a bare method name names nothing
                            {"Java_p_A_onX86", {x86}},
                            {"Java_p_A_onUnknown", {unknown}},
                            {"Java_p_A_on32", {arm32}},
                            {"Java_p_A_over__I", {arm}},
                            {"Java_p_A_twin", {x86}},
                            {"Java_p_My_1Class_00024In_m_1x", {arm}},
                            {"Java_p_A_nulled", {nullptr}},
                            // register only when loaded by name
                            {"JNI_OnLoad@libreg.so", {registering("/opt/lib/arm/libz.so", Architecture::AARCH64,
                                                                  {"p/A"})}},
                            {"JNI_OnLoad@libreg86.so", {registering("/opt/lib/x86/libz.so", Architecture::X86_64,
                                                                    {"p/A"})}}};
  const SoNativeDic own_x86_twin = {{"Java_p_A_twin", {own_x86}}};
  const SoNativeDic own_arm_twin = {{"Java_p_A_twin", {own_arm}}, {"Java_p_A_onX86", {own_arm}}};
  const auto own_reg_arm = registering("/app.jar/lib/aarch64/libown.so", Architecture::AARCH64, {"p/A"});
  const auto own_reg_x86 = registering("/app.jar/lib/x86_64/libown.so", Architecture::X86_64, {"p/A"});
  const SoNativeDic own_registering_arm = {{"JNI_OnLoad@libown.so", {own_reg_arm}}};
  const SoNativeDic own_registering_x86 = {{"JNI_OnLoad@libown.so", {own_reg_x86}}, {"Java_p_A_onArm", {own_x86}}};
  // An aarch64 library registering another package's classes beside an x86
  // one naming p/A: each class goes to the library that names it.
  const SoNativeDic own_registering_apart = {
      {"JNI_OnLoad@libepoll.so", {registering("/app.jar/lib/aarch64/libepoll.so", Architecture::AARCH64,
                                              {"io/netty/channel/epoll/Native", "p/Apart"})}},
      {"JNI_OnLoad@libcrypt.so", {registering("/app.jar/lib/x86_64/libcrypt.so", Architecture::X86_64,
                                              {"org/conscrypt/NativeCrypto", "p/A"})}}};
  // A registering library naming no class of the archive.
  const SoNativeDic own_registering_other = {
      {"JNI_OnLoad@libown.so", {registering("/app.jar/lib/aarch64/libown.so", Architecture::AARCH64, {"q/B"})}}};
  const SoNativeDic none;

  struct Method {
    std::string text;
    std::string name;
    std::string descriptor = "()V";
  };
  struct Case {
    const char* label;
    Compatibility input;
    std::vector<Method> methods;
    const SoNativeDic* own;
    Compatibility expected;
    std::vector<std::string> texts;
    std::string class_name = "p/A";
    std::vector<std::string> loaded = {};  // libraries the archive loads by name
  };
  const std::vector<Case> cases = {
      {"aarch64 only", Compatibility::COMPATIBLE_VALIDATE, {{"static native int onArm(long)", "onArm", "(J)I"}},
       &none, Compatibility::FULLY_COMPATIBLE,
       {"static native int onArm(long): implemented by /opt/lib/arm/libz.so (aarch64)"}},
      {"x86_64 only", Compatibility::COMPATIBLE_VALIDATE, {{"native void onX86()", "onX86"}}, &none,
       Compatibility::COMPATIBLE_VALIDATE, {"native void onX86(): implemented by /opt/lib/x86/libz.so (x86_64)"}},
      {"unknown architecture", Compatibility::COMPATIBLE_VALIDATE, {{"native void onUnknown()", "onUnknown"}}, &none,
       Compatibility::COMPATIBLE_VALIDATE, {"native void onUnknown(): implemented by /opt/libq.so (--)"}},
      {"32-bit ARM is not aarch64 and shows its machine", Compatibility::COMPATIBLE_VALIDATE,
       {{"native void on32()", "on32"}}, &none, Compatibility::COMPATIBLE_VALIDATE,
       {"native void on32(): implemented by /opt/libarm32.so (ARM)"}},
      {"a library exporting the bare method name does not implement it", Compatibility::COMPATIBLE_VALIDATE,
       {{"native void onShort()", "onShort"}}, &none, Compatibility::COMPATIBLE_VALIDATE,
       {"native void onShort(): not found"}},
      {"the same method name in another class is another function", Compatibility::COMPATIBLE_VALIDATE,
       {{"native void onArm()", "onArm"}}, &none, Compatibility::COMPATIBLE_VALIDATE,
       {"native void onArm(): not found"}, "q/B"},
      {"an overload by its long name", Compatibility::COMPATIBLE_VALIDATE, {{"native void over(int)", "over", "(I)V"}},
       &none, Compatibility::FULLY_COMPATIBLE, {"native void over(int): implemented by /opt/lib/arm/libz.so (aarch64)"}},
      {"another overload is not implemented", Compatibility::COMPATIBLE_VALIDATE,
       {{"native void over(long)", "over", "(J)V"}}, &none, Compatibility::COMPATIBLE_VALIDATE,
       {"native void over(long): not found"}},
      {"underscore and dollar mangled", Compatibility::COMPATIBLE_VALIDATE, {{"native void m_x()", "m_x"}}, &none,
       Compatibility::FULLY_COMPATIBLE, {"native void m_x(): implemented by /opt/lib/arm/libz.so (aarch64)"},
       "p/My_Class$In"},
      {"not found", Compatibility::COMPATIBLE_VALIDATE, {{"public native void gone()", "gone"}}, &none,
       Compatibility::COMPATIBLE_VALIDATE, {"public native void gone(): not found"}},
      {"an empty entry counts as none", Compatibility::COMPATIBLE_VALIDATE, {{"native void nulled()", "nulled"}},
       &none, Compatibility::COMPATIBLE_VALIDATE, {"native void nulled(): not found"}},
      {"a class without its own name finds nothing", Compatibility::COMPATIBLE_VALIDATE,
       {{"native void onArm()", "onArm"}}, &none, Compatibility::COMPATIBLE_VALIDATE, {"native void onArm(): not found"},
       ""},
      {"the archive's own aarch64 twin wins over an x86 library on disk", Compatibility::COMPATIBLE_VALIDATE,
       {{"native void twin()", "twin"}}, &own_arm_twin, Compatibility::FULLY_COMPATIBLE,
       {"native void twin(): implemented by /app.jar/lib/aarch64/libown.so (aarch64)"}},
      {"an own library first", Compatibility::COMPATIBLE_VALIDATE, {{"native void twin()", "twin"}}, &own_x86_twin,
       Compatibility::COMPATIBLE_VALIDATE, {"native void twin(): implemented by /app.jar/lib/x86_64/libown.so (x86_64)"}},
      {"an aarch64 library on disk wins over an own x86 one", Compatibility::COMPATIBLE_VALIDATE,
       {{"native void onArm()", "onArm"}}, &own_registering_x86, Compatibility::FULLY_COMPATIBLE,
       {"native void onArm(): implemented by /opt/lib/arm/libz.so (aarch64)"}},
      {"registered natives follow the own registering library", Compatibility::COMPATIBLE_VALIDATE,
       {{"native void gone()", "gone"}}, &own_registering_arm, Compatibility::FULLY_COMPATIBLE,
       {"native void gone(): registered by /app.jar/lib/aarch64/libown.so (aarch64)"}},
      {"a library on disk registers only when loaded by name", Compatibility::COMPATIBLE_VALIDATE,
       {{"native void gone()", "gone"}}, &none, Compatibility::COMPATIBLE_VALIDATE, {"native void gone(): not found"}},
      {"registered by the library the archive loads", Compatibility::COMPATIBLE_VALIDATE,
       {{"native void gone()", "gone"}}, &none, Compatibility::FULLY_COMPATIBLE,
       {"native void gone(): registered by /opt/lib/arm/libz.so (aarch64)"}, "p/A", {"nope", "reg"}},
      {"registered by an x86 library loaded by name", Compatibility::COMPATIBLE_VALIDATE,
       {{"native void gone()", "gone"}}, &none, Compatibility::COMPATIBLE_VALIDATE,
       {"native void gone(): registered by /opt/lib/x86/libz.so (x86_64)"}, "p/A", {"reg86"}},
      {"registered by an x86 library", Compatibility::COMPATIBLE_VALIDATE, {{"native void gone()", "gone"}},
       &own_registering_x86, Compatibility::COMPATIBLE_VALIDATE,
       {"native void gone(): registered by /app.jar/lib/x86_64/libown.so (x86_64)"}},
      {"a registering library naming no class of the archive registers nothing", Compatibility::COMPATIBLE_VALIDATE,
       {{"native void gone()", "gone"}}, &own_registering_other, Compatibility::COMPATIBLE_VALIDATE,
       {"native void gone(): not found"}},
      {"nor one loaded by name", Compatibility::COMPATIBLE_VALIDATE, {{"native void gone()", "gone"}}, &none,
       Compatibility::COMPATIBLE_VALIDATE, {"native void gone(): not found"}, "q/B", {"reg"}},
      {"the x86 library naming the class, not the aarch64 one beside it", Compatibility::COMPATIBLE_VALIDATE,
       {{"native void gone()", "gone"}}, &own_registering_apart, Compatibility::COMPATIBLE_VALIDATE,
       {"native void gone(): registered by /app.jar/lib/x86_64/libcrypt.so (x86_64)"}},
      {"a relocated class whose library names it unrelocated", Compatibility::COMPATIBLE_VALIDATE,
       {{"native void gone()", "gone"}}, &own_registering_apart, Compatibility::FULLY_COMPATIBLE,
       {"native void gone(): registered by /app.jar/lib/aarch64/libepoll.so (aarch64)"},
       "com/shaded/io/netty/channel/epoll/Native"},
      {"a name that only ends like a named class is another class", Compatibility::COMPATIBLE_VALIDATE,
       {{"native void gone()", "gone"}}, &own_registering_apart, Compatibility::COMPATIBLE_VALIDATE,
       {"native void gone(): not found"}, "io/netty/channel/epoll/XNative"},
      {"every method is completed after a failing one", Compatibility::COMPATIBLE_VALIDATE,
       {{"native void gone()", "gone"}, {"native void onArm()", "onArm"}}, &none, Compatibility::COMPATIBLE_VALIDATE,
       {"native void gone(): not found", "native void onArm(): implemented by /opt/lib/arm/libz.so (aarch64)"}},
      {"white-listed or fully compatible: untouched", Compatibility::FULLY_COMPATIBLE,
       {{"native void onX86()", "onX86"}}, &none, Compatibility::FULLY_COMPATIBLE, {"native void onX86()"}},
      {"replaceable: untouched", Compatibility::COMPATIBLE_REPLACEMENT, {{"native void gone()", "gone"}}, &none,
       Compatibility::COMPATIBLE_REPLACEMENT, {"native void gone()"}},
      {"black-listed: untouched", Compatibility::INCOMPATIBLE, {{"native void onArm()", "onArm"}}, &none,
       Compatibility::INCOMPATIBLE, {"native void onArm()"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<JavaClassFile> classes;
    for (std::size_t i = 0; i < c.methods.size(); ++i)
      classes.push_back({"/app.jar/p/C" + std::to_string(i) + ".class", {c.methods[i].text}, {c.methods[i].name},
                         c.class_name, {c.methods[i].descriptor}, {}});
    const NativeJudgement got =
        JavaArchiveJudge::judge_compatibility_by_native(c.input, classes, disk, *c.own, c.loaded);
    EXPECT_EQ(got.compatibility, c.expected);
    ASSERT_EQ(got.classes.size(), classes.size());
    for (std::size_t i = 0; i < classes.size(); ++i) {
      EXPECT_EQ(got.classes[i].path, classes[i].path);
      EXPECT_EQ(got.classes[i].native_methods_name, classes[i].native_methods_name);
      EXPECT_EQ(got.classes[i].native_methods, (std::vector<std::string>{c.texts[i]}));
    }
  }
}

TEST(JavaArchiveJudge, ARegisteringLibraryNamesTheClassesItsStringsSpell) {
  using namespace std::string_literals;
  struct Case {
    const char* label;
    std::string bytes;
    std::vector<std::string> names;
  };
  const std::vector<Case> cases = {
      {"C strings between binary bytes", "\x7f""ELF\x01io/netty/channel/epoll/Native\0\x02org/conscrypt/NativeCrypto\0"s,
       {"io/netty/channel/epoll/Native", "org/conscrypt/NativeCrypto"}},
      {"once each, sorted", "b/B\0a/A\0b/B\0"s, {"a/A", "b/B"}},
      {"dollar and underscore", "p/My_Class$In\0"s, {"p/My_Class$In"}},
      {"a descriptor is no class name", "(Lcom/x/Y;)V\0[Lcom/x/Z;\0"s, {}},
      {"a path is none either", "/usr/lib/jvm\0lib/x86-64\0dir/\0a//b\0"s, {}},
      {"no package, no class name", "Native\0JNI_OnLoad\0"s, {}},
      {"a part starting with a digit", "p/1A\0"s, {}},
      {"not ended by a zero byte", "com/x/Y"s, {}},
      {"a string ending in text runs on", "com/x/Y.class\0"s, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(jni_class_names_in(c.bytes), c.names);
  }

  const NativeFunctionEntry library{"/l.so", Architecture::X86_64, "", "", {"io/netty/Native", "p/A"}};
  struct Named {
    std::string class_name;
    bool named;
  };
  for (const Named& n : std::vector<Named>{{"p/A", true},
                                           {"io/netty/Native", true},
                                           {"shaded/io/netty/Native", true},
                                           {"a/b/io/netty/Native", true},
                                           {"xio/netty/Native", false},
                                           {"io/netty/Native2", false},
                                           {"q/p/A", true},
                                           {"A", false},
                                           {"q/A", false},
                                           {"", false}}) {
    SCOPED_TRACE(n.class_name);
    EXPECT_EQ(names_class(library, n.class_name), n.named);
  }
}

TEST(JavaArchiveJudge, SeveralMethodsOfOneClassKeepTheirOrder) {
  const auto x86 = entry("/x/libn.so", Architecture::X86_64);
  const SoNativeDic dic = {{"Java_C_b", {x86}}};
  std::vector<JavaClassFile> classes = {
      {"/a.jar/C.class", {"native void a()", "native void b()"}, {"a", "b"}, "C", {"()V", "()V"}, {}},
      {"/a.jar/D.class", {}, {}, "D", {}, {}}};
  const NativeJudgement got = JavaArchiveJudge::judge_compatibility_by_native(Compatibility::COMPATIBLE_VALIDATE,
                                                                              classes, dic);
  EXPECT_EQ(got.compatibility, Compatibility::COMPATIBLE_VALIDATE);
  ASSERT_EQ(got.classes.size(), 2u);
  EXPECT_EQ(got.classes[0].native_methods,
            (std::vector<std::string>{"native void a(): not found", "native void b(): implemented by /x/libn.so (x86_64)"}));
  EXPECT_TRUE(got.classes[1].native_methods.empty());
  // No classes at all: nothing speaks against the archive.
  EXPECT_EQ(JavaArchiveJudge::judge_compatibility_by_native(Compatibility::COMPATIBLE_VALIDATE, {}, dic).compatibility,
            Compatibility::FULLY_COMPATIBLE);
}

TEST(JavaArchiveJudge, OfSeveralLibrariesExportingANameTheNearestTheArchiveIsNamed) {
  // Folders that do not exist, so no link on this machine bends the paths.
  const auto jdk17 = entry("/kvt-none/jvm/jdk-17/lib/libjimage.so", Architecture::X86_64);
  const auto jdk25 = entry("/kvt-none/jvm/jdk-25/lib/libjimage.so", Architecture::X86_64);
  const auto x86_near = entry("/kvt-none/app/lib/libn.so", Architecture::X86_64);
  const auto arm_far = entry("/kvt-none/arm/libn.so", Architecture::AARCH64);
  const auto arm_near = entry("/kvt-none/app/arm/libn.so", Architecture::AARCH64);
  const auto net17 = registering("/kvt-none/jvm/jdk-17/lib/libnet.so", Architecture::X86_64, {"p/A"});
  const auto net25 = registering("/kvt-none/jvm/jdk-25/lib/libnet.so", Architecture::X86_64, {"p/A"});
  const SoNativeDic disk = {{"Java_p_A_open", {jdk17, jdk25}},
                            {"Java_p_A_far", {x86_near, arm_far}},
                            {"Java_p_A_twins", {arm_far, x86_near, arm_near}},
                            {"JNI_OnLoad@libnet.so", {net17, net25}}};
  struct Case {
    const char* label;
    std::string archive;
    std::string method;
    Compatibility expected;
    std::string text;
    std::vector<std::string> loaded = {};
  };
  const std::vector<Case> cases = {
      {"the earlier JDK's archive names its own library", "/kvt-none/jvm/jdk-17/lib/jrt-fs.jar", "open",
       Compatibility::COMPATIBLE_VALIDATE, "implemented by /kvt-none/jvm/jdk-17/lib/libjimage.so (x86_64)"},
      {"the later JDK's archive names its own library", "/kvt-none/jvm/jdk-25/lib/jrt-fs.jar", "open",
       Compatibility::COMPATIBLE_VALIDATE, "implemented by /kvt-none/jvm/jdk-25/lib/libjimage.so (x86_64)"},
      {"a nested archive is near the folders of the archive holding it",
       "/kvt-none/jvm/jdk-17/lib/app.war/WEB-INF/lib/x.jar", "open", Compatibility::COMPATIBLE_VALIDATE,
       "implemented by /kvt-none/jvm/jdk-17/lib/libjimage.so (x86_64)"},
      {"equally near: the later one found", "/kvt-none/other/app.jar", "open", Compatibility::COMPATIBLE_VALIDATE,
       "implemented by /kvt-none/jvm/jdk-25/lib/libjimage.so (x86_64)"},
      {"no archive path: the later one found", "", "open", Compatibility::COMPATIBLE_VALIDATE,
       "implemented by /kvt-none/jvm/jdk-25/lib/libjimage.so (x86_64)"},
      {"an aarch64 twin far away implements it and is named", "/kvt-none/app/x.jar", "far",
       Compatibility::FULLY_COMPATIBLE, "implemented by /kvt-none/arm/libn.so (aarch64)"},
      {"of the aarch64 twins the nearest", "/kvt-none/app/x.jar", "twins", Compatibility::FULLY_COMPATIBLE,
       "implemented by /kvt-none/app/arm/libn.so (aarch64)"},
      {"the registering library loaded by name is the archive's JDK's", "/kvt-none/jvm/jdk-17/lib/x.jar", "gone",
       Compatibility::COMPATIBLE_VALIDATE, "registered by /kvt-none/jvm/jdk-17/lib/libnet.so (x86_64)", {"net"}},
      {"and the other JDK's for its archive", "/kvt-none/jvm/jdk-25/x.jar", "gone", Compatibility::COMPATIBLE_VALIDATE,
       "registered by /kvt-none/jvm/jdk-25/lib/libnet.so (x86_64)", {"net"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::vector<JavaClassFile> classes = {
        {c.archive + "/p/A.class", {"native void " + c.method + "()"}, {c.method}, "p/A", {"()V"}, {}}};
    const NativeJudgement got = JavaArchiveJudge::judge_compatibility_by_native(
        Compatibility::COMPATIBLE_VALIDATE, classes, disk, {}, c.loaded, c.archive);
    EXPECT_EQ(got.compatibility, c.expected);
    ASSERT_EQ(got.classes.size(), 1u);
    EXPECT_EQ(got.classes[0].native_methods, (std::vector<std::string>{"native void " + c.method + "(): " + c.text}));
  }
}

// ---------------------------------------------------------------- findings

TEST(JavaArchiveJudge, VerdictWithTheFindings) {
  using C = Compatibility;
  struct Case {
    const char* label;
    C own;
    std::vector<std::pair<std::string, C>> findings;
    C expected;
  };
  const std::vector<Case> cases = {
      {"no findings keep the own verdict", C::COMPATIBLE_VALIDATE, {}, C::COMPATIBLE_VALIDATE},
      {"no findings, fully compatible", C::FULLY_COMPATIBLE, {}, C::FULLY_COMPATIBLE},
      {"all compatible", C::FULLY_COMPATIBLE, {{"a.jar", C::FULLY_COMPATIBLE}, {"b.so", C::FULLY_COMPATIBLE}},
       C::FULLY_COMPATIBLE},
      {"x86 copy forgiven by an aarch64 copy of the same name", C::FULLY_COMPATIBLE,
       {{"libz.so", C::COMPATIBLE_VALIDATE}, {"libz.so", C::FULLY_COMPATIBLE}}, C::FULLY_COMPATIBLE},
      {"x86 copy alone", C::FULLY_COMPATIBLE, {{"libz.so", C::COMPATIBLE_VALIDATE}}, C::COMPATIBLE_VALIDATE},
      {"only names ending in .so are forgiven", C::FULLY_COMPATIBLE,
       {{"libz.so.1", C::COMPATIBLE_VALIDATE}, {"libz.so.1", C::FULLY_COMPATIBLE}}, C::COMPATIBLE_VALIDATE},
      {"a jar is never forgiven", C::FULLY_COMPATIBLE,
       {{"x.jar", C::COMPATIBLE_REPLACEMENT}, {"x.jar", C::FULLY_COMPATIBLE}}, C::COMPATIBLE_REPLACEMENT},
      {"the most severe finding decides, whatever its place", C::FULLY_COMPATIBLE,
       {{"a.jar", C::FULLY_COMPATIBLE}, {"b.jar", C::COMPATIBLE_REPLACEMENT}, {"c.jar", C::INCOMPATIBLE}},
       C::INCOMPATIBLE},
      {"validation beats replacement", C::FULLY_COMPATIBLE,
       {{"b.jar", C::COMPATIBLE_REPLACEMENT}, {"c.jar", C::COMPATIBLE_VALIDATE}, {"d.jar", C::COMPATIBLE_REPLACEMENT}},
       C::COMPATIBLE_VALIDATE},
      {"forgiven findings are skipped", C::FULLY_COMPATIBLE,
       {{"libz.so", C::INCOMPATIBLE}, {"d.jar", C::COMPATIBLE_VALIDATE}, {"libz.so", C::FULLY_COMPATIBLE}},
       C::COMPATIBLE_VALIDATE},
      {"the own verdict when more severe", C::COMPATIBLE_VALIDATE, {{"b.jar", C::COMPATIBLE_REPLACEMENT}},
       C::COMPATIBLE_VALIDATE},
      {"the findings' verdict when more severe", C::COMPATIBLE_VALIDATE, {{"b.jar", C::INCOMPATIBLE}},
       C::INCOMPATIBLE},
      {"black-listed stays incompatible whatever it contains", C::INCOMPATIBLE,
       {{"a.so", C::FULLY_COMPATIBLE}, {"b.jar", C::COMPATIBLE_REPLACEMENT}}, C::INCOMPATIBLE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<SoftwareComponentPtr> findings;
    for (const auto& [name, compatibility] : c.findings) findings.push_back(finding(name, compatibility));
    EXPECT_EQ(JavaArchiveJudge::judge_compatibility_by_pkg(c.own, findings), c.expected);
  }
}

TEST(JavaArchiveJudge, CompatibleLibrariesAndMostSevereVerdict) {
  const std::vector<SoftwareComponentPtr> findings = {
      finding("libz.so", Compatibility::COMPATIBLE_VALIDATE), nullptr,
      finding("libz.so", Compatibility::FULLY_COMPATIBLE), finding("liba.so", Compatibility::FULLY_COMPATIBLE),
      finding("libb.so", Compatibility::COMPATIBLE_REPLACEMENT), finding("c.jar", Compatibility::FULLY_COMPATIBLE)};
  const std::set<std::string> compatible = JavaArchiveJudge::get_compatible_so(findings);
  EXPECT_EQ(compatible, (std::set<std::string>{"liba.so", "libz.so"}));
  EXPECT_EQ(JavaArchiveJudge::judge_pkg_compatibility(findings, compatible), Compatibility::COMPATIBLE_REPLACEMENT);
  EXPECT_EQ(JavaArchiveJudge::judge_pkg_compatibility(findings, {}), Compatibility::COMPATIBLE_VALIDATE);
  std::vector<SoftwareComponentPtr> later_incompatible = findings;
  later_incompatible.push_back(finding("d.jar", Compatibility::INCOMPATIBLE));
  EXPECT_EQ(JavaArchiveJudge::judge_pkg_compatibility(later_incompatible, compatible), Compatibility::INCOMPATIBLE);
  EXPECT_EQ(JavaArchiveJudge::judge_pkg_compatibility({}, {}), Compatibility::FULLY_COMPATIBLE);
}

// ---------------------------------------------------------------- directories

TEST(JavaArchiveJudge, DirectoryTakesTheMostSevereChild) {
  using C = Compatibility;
  struct Case {
    const char* label;
    std::vector<C> children;
    C expected;
  };
  const std::vector<Case> cases = {
      {"no children", {}, C::FULLY_COMPATIBLE},
      {"all compatible", {C::FULLY_COMPATIBLE, C::FULLY_COMPATIBLE}, C::FULLY_COMPATIBLE},
      {"replaceable raises", {C::FULLY_COMPATIBLE, C::COMPATIBLE_REPLACEMENT}, C::COMPATIBLE_REPLACEMENT},
      {"to be confirmed over replaceable", {C::COMPATIBLE_REPLACEMENT, C::COMPATIBLE_VALIDATE, C::COMPATIBLE_REPLACEMENT},
       C::COMPATIBLE_VALIDATE},
      {"incompatible ends it", {C::COMPATIBLE_VALIDATE, C::INCOMPATIBLE, C::FULLY_COMPATIBLE}, C::INCOMPATIBLE},
      {"incompatible last", {C::COMPATIBLE_REPLACEMENT, C::INCOMPATIBLE}, C::INCOMPATIBLE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    SoftwareComponent directory;
    directory.id = "dir";
    directory.compatibility = C::INCOMPATIBLE;  // starts over whatever it held
    std::vector<SoftwareComponentPtr> records;
    std::vector<SoftwareRelationship> relationships;
    // Records that are not its children never count.
    records.push_back(finding("elsewhere.jar", C::INCOMPATIBLE, "other-child"));
    relationships.push_back({"installation", "other-child", RelationshipTypeEnum::CONTAINS, CategoryEnum::MIDDLEWARE});
    records.push_back(finding("dep.jar", C::INCOMPATIBLE, "dep"));
    relationships.push_back({"dir", "dep", RelationshipTypeEnum::DEPENDENCY_OF, CategoryEnum::APP_JAVA});
    records.push_back(nullptr);
    for (std::size_t i = 0; i < c.children.size(); ++i) {
      const std::string id = "child" + std::to_string(i);
      records.push_back(finding(id + ".jar", c.children[i], id));
      relationships.push_back({"dir", id, RelationshipTypeEnum::CONTAINS, CategoryEnum::APP_JAVA});
    }
    EXPECT_EQ(JavaArchiveJudge::update_compatibility_by_child(directory, records, relationships), c.expected);
    EXPECT_EQ(directory.compatibility, c.expected);
  }
}

}  // namespace
