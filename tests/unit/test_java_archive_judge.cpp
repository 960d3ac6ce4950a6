/*
 * Runs the judge of Java archives stage by stage: the white, black and replaceable lists, the
 * libraries that implement native methods, the findings inside an archive, the children of a
 * directory, and the package or Java runtime that owns a library. Most tests are tables whose rows
 * pin one rule each. Severity rises from fully compatible over replacement and to be confirmed to
 * incompatible, and a combined verdict takes the most severe part. Lists, package owners and
 * runtime folders are process-wide, so the fixtures reset them before and after each test, and
 * lists must be written before the first judgement loads them.
 */
#include "collector/java/parser/java_archive_judge.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "collector/compatibility/judge_compatibility_util.h"
#include "collector/os/package_owners.h"
#include "collector/util/category_util.h"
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

// The id stays empty for the tests of findings, which go by name and verdict. The directory test
// passes one, because there a record is matched to its relationships by id.
SoftwareComponentPtr finding(const std::string& name, Compatibility compatibility, const std::string& id = "") {
  auto record = std::make_shared<SoftwareComponent>();
  record->name = name;
  record->compatibility = compatibility;
  record->id = id;
  return record;
}

// A rule file body: {"rules": {name: {"versionRule": text}, ...}} in the given order.
std::string rules_json(const std::vector<std::pair<std::string, std::string>>& rules) {
  // An empty vector gives a valid body with no rules, which differs from a missing file: the
  // missing file is warned about. Names and versions are pasted in unescaped, so they must hold no
  // quotes or backslashes.
  std::string body = "{\"rules\": {";
  for (std::size_t i = 0; i < rules.size(); ++i)
    body += (i ? ", \"" : "\"") + rules[i].first + "\": {\"versionRule\": \"" + rules[i].second + "\"}";
  return body + "}}";
}

// Gives a test its own builtin and extend list folders. A list file is absent until write_list
// makes it, and since the lists are loaded once and then kept, a file written after the first
// judgement would go unnoticed.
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
    // A match adds 1 and any other line adds 0. The searched text starts inside the log prefix and
    // stops before the file name, so warnings for different list files are counted together.
    for (const std::string& line : log_.lines())
      count += line.find("] [WARNING] Failed to parse the file ") != std::string::npos;
    return count;
  }

  // The order of these two members matters: log_ is initialised from the path of dir_, and as
  // members are destroyed in reverse order, the log capture ends before its folder goes.
  const ScratchDir dir_{"kavrin_judge"};
  const LogCapture log_{dir_.path() / "logs"};
};

TEST_F(JavaArchiveJudgeLists, VerdictByTheLists) {
  using Util = JudgeCompatibilityUtil;
  // The names are spread so that lists contradict each other: userblack is on the user's black
  // list and the built-in white list, both is the reverse, same is on two built-in lists, and
  // userrepl is on two of the user's. A version ending in a star is a minimum, so 4.0* covers 4.2;
  // one without a star must match exactly, so 1.0 does not cover 1.0.0.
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
    // This tells two kinds of full compatibility apart: a match on a white list, and the default
    // for a package without native methods that no list matched.
    bool white_listed;
  };
  // The user's three lists are searched before the built-in ones, in each set replaceable, then
  // black, then white, and the first match ends the search. Without native methods the replaceable
  // and black lists are passed over. Take netty with native methods: 4.1 matches the user's white
  // list and is fully compatible, though the built-in 4.0* covers it too, while 4.2 misses that
  // exact rule and falls through to the built-in replaceable list. With no match at all, native
  // methods decide between to be confirmed and fully compatible.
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
  // All six list files exist in this test, so a warning could only mean that one of them failed to
  // parse.
  EXPECT_EQ(warning_count(), 0u);
}

// The list that decided is named, with the release to move to when the
// white list knows a later one.
TEST_F(JavaArchiveJudgeLists, TheDecidingListIsTheReason) {
  using Util = JudgeCompatibilityUtil;
  write_list("builtin", Util::JAVA_BLACK_LIST_FILE, {{"jna", "4.0.0"}, {"rocksdbjni", "6.0.1"}});
  // The bar separates alternative releases. Both are later than the black-listed 4.0.0, and the
  // expected reason names 4.4.0, the lower one, although 5.0.0 is written first. rocksdbjni has no
  // white-list entry, so its reason ends without a release to move to.
  write_list("builtin", Util::JAVA_WHITE_LIST_FILE, {{"jna", "5.0.0|4.4.0"}});
  write_list("builtin", Util::JAVA_REPLACEABLE_LIST_FILE, {{"leveldbjni-all", "0*"}});
  write_list("extend", Util::JAVA_BLACK_LIST_FILE, {{"mine", "1"}});
  write_list("extend", Util::JAVA_WHITE_LIST_FILE, {});
  write_list("extend", Util::JAVA_REPLACEABLE_LIST_FILE, {});
  struct Case {
    const char* name;
    const char* version;
    bool native;
    std::string reason;
  };
  // A reason is given when the black or the replaceable list decided, and it says whether the list
  // is built in or the user's own. jna 4.0.0 without native methods has none, because the black
  // list is not consulted for it, and jna 5.0.0 is not black-listed at all.
  const std::vector<Case> cases = {
      {"jna", "4.0.0", true,
       "jna 4.0.0 is on the built-in black list: its native part has no aarch64 build; replace with ≥ 4.4.0 (on the "
       "white list)"},
      {"rocksdbjni", "6.0.1", true, "rocksdbjni 6.0.1 is on the built-in black list: its native part has no aarch64 build"},
      {"mine", "1", true, "mine 1 is on your black list: its native part has no aarch64 build"},
      {"leveldbjni-all", "1.8", true,
       "leveldbjni-all 1.8 is on the built-in replaceable list: its native part is built for other machines; replace "
       "it with its aarch64 build"},
      // No list decided: the natives or the findings will tell.
      {"jna", "5.0.0", true, ""},
      {"jna", "4.0.0", false, ""},
      {"unlisted", "1", true, ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(JavaArchiveJudge::judge_compatibility(package(c.name, c.version), c.native).reason, c.reason)
        << c.name << " " << c.version << " native " << c.native;
}

TEST_F(JavaArchiveJudgeLists, MissingListsWarnOncePerFileAndJudgingGoesOn) {
  write_list("builtin", JudgeCompatibilityUtil::JAVA_BLACK_LIST_FILE, {{"badlib", "1.0"}});
  EXPECT_EQ(JavaArchiveJudge::judge_compatibility(package("badlib", "1.0"), true).compatibility,
            Compatibility::INCOMPATIBLE);
  // Six list files are looked for and one was written, which leaves five warnings after a single
  // judgement. So the first call loads the whole set, and the one list that could be read still
  // gives its verdict.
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
  // For an UNKNOWN architecture the message shows the machine text, such as ARM in the table
  // below, and two dashes when that text is empty.
  return std::make_shared<const NativeFunctionEntry>(
      NativeFunctionEntry{path, architecture, machine, "", std::move(class_names)});
}

// A library registering natives, naming the classes it registers.
std::shared_ptr<const NativeFunctionEntry> registering(const std::string& path, Architecture architecture,
                                                       std::vector<std::string> class_names) {
  return entry(path, architecture, "", std::move(class_names));
}

// A method is found through the JNI function name built from its class and its own name, in the
// archive's own libraries and in those on disk. An aarch64 library wins wherever it lies;
// otherwise an own library goes before one on disk. A method that nobody exports may still be
// registered by a library whose JNI_OnLoad entry names the class. Own registering libraries count
// as they are, those on disk when the archive loads them by name.
TEST(JavaArchiveJudge, NativeMethodsLookedUpByTheirJniNames) {
  const auto arm = entry("/opt/lib/arm/libz.so", Architecture::AARCH64);
  const auto x86 = entry("/opt/lib/x86/libz.so", Architecture::X86_64);
  const auto unknown = entry("/opt/libq.so", Architecture::UNKNOWN);
  const auto arm32 = entry("/opt/libarm32.so", Architecture::UNKNOWN, "ARM");
  const auto own_arm = entry("/app.jar/lib/aarch64/libown.so", Architecture::AARCH64);
  const auto own_x86 = entry("/app.jar/lib/x86_64/libown.so", Architecture::X86_64);
  // The keys follow JNI name mangling: a slash becomes an underscore, an underscore becomes _1 and
  // a dollar sign _00024, so method m_x of p/My_Class$In is looked up as
  // Java_p_My_1Class_00024In_m_1x. The long name of an overload adds two underscores and the
  // argument types. A registering library is keyed by file name after the @, so the loaded name
  // reg leads to libreg.so, while the message shows the path held in the entry.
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
  // This dictionary serves two cases: it registers p/A from an x86_64 library, and it exports
  // onArm from the same library, which must lose to the aarch64 one on disk.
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
  // The own pointer refers to one of the dictionaries above, which therefore have to outlive the
  // table. The texts run parallel to methods: text i is what method i must read after judging.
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
  // The short name is tried as well as the long one: onArm(long) is found as Java_p_A_onArm, while
  // over(long) finds neither Java_p_A_over nor Java_p_A_over__J, as only the __I variant exists.
  // One method without an aarch64 implementation is enough to leave the archive to be confirmed,
  // yet the methods after it still get their text. The last three rows show that an input verdict
  // other than COMPATIBLE_VALIDATE passes through, with the method texts unchanged.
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
    // Each method gets a class file of its own, with a distinct path but the same class name, so
    // one index leads to the method, its class and its expected text.
    for (std::size_t i = 0; i < c.methods.size(); ++i)
      classes.push_back({"/app.jar/p/C" + std::to_string(i) + ".class", {c.methods[i].text}, {c.methods[i].name},
                         c.class_name, {c.methods[i].descriptor}, {}});
    const NativeJudgement got =
        JavaArchiveJudge::judge_compatibility_by_native(c.input, classes, disk, *c.own, c.loaded);
    EXPECT_EQ(got.compatibility, c.expected);
    // This has to stop the test on a mismatch, because the loop below indexes both vectors.
    // Judging may append to the method texts, but it must hand back the paths, the plain names and
    // the order as they came in.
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
  // The s suffix keeps the zero bytes inside the strings, where a plain C string would end. The
  // literal is split before ELF because E would otherwise be read as a further digit of the hex
  // escape. A name counts when it has a package, starts after a byte that cannot belong to it and
  // ends at a zero byte: com/x/Y.class fails because a dot follows Y, and Lcom/x/Y; because of the
  // semicolon.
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
  // A class is named when it equals a listed name or ends with a slash and that name, which allows
  // for packages moved under a prefix. So q/p/A matches p/A, but xio/netty/Native does not match
  // io/netty/Native, because an x stands where the slash should be, and A alone is shorter than
  // the listed name.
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
  // Class C has no package, so its name follows Java_ directly. Only b is exported; a stays
  // unresolved and decides the verdict for the archive.
  const SoNativeDic dic = {{"Java_C_b", {x86}}};
  // Texts, names and descriptors are parallel lists, one position for each native method. D has no
  // native methods and must still come back as the second class, with nothing added to it.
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
  // The order within a list matters when two libraries are equally near, as the later one is then
  // taken: jdk25 and net25 stand last for that. In the other lists the architecture is weighed
  // before the distance, so arm_far beats x86_near although its folder is further from the
  // archive.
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
  // Nearness follows the leading folders that library and archive share. The archive
  // jdk-17/lib/jrt-fs.jar has four in common with the jdk-17 library and two with the jdk-25 one,
  // so it names the first. An archive in /kvt-none/other shares just one with either, which makes
  // a tie, and so does an empty archive path. For twins, x.jar shares two folders with arm_near
  // and one with arm_far.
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
    // The archive's own dictionary is empty here, so the libraries on disk decide alone, and the
    // archive path goes in as the last argument for measuring the distance.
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
  // The expected verdict is the more severe of the archive's own and that of its findings, so
  // findings can worsen the own verdict but not improve it.
  struct Case {
    const char* label;
    C own;
    std::vector<std::pair<std::string, C>> findings;
    C expected;
  };
  // A library that is not fully compatible is forgiven when a fully compatible finding has the
  // same name and that name ends in .so; libz.so.1 and x.jar therefore get no pardon. In the row
  // with the skipped findings the compatible libz.so stands last and still clears the incompatible
  // one before it, which leaves d.jar to decide. So compatible names have to be gathered from all
  // the findings before any is weighed.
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

// The first native method that left the archive to be confirmed is the
// evidence; an aarch64 implementation leaves none.
TEST(JavaArchiveJudge, TheFirstUnresolvedNativeMethodIsTheEvidence) {
  const SoNativeDic disk = {{"Java_com_x_Y_z", {entry("/opt/lib/libfoo.so", Architecture::X86_64)}},
                            {"Java_com_x_Y_arm", {entry("/opt/lib/libarm.so", Architecture::AARCH64)}}};
  struct Case {
    const char* label;
    std::vector<std::pair<std::string, std::string>> methods;  // text, name
    std::string evidence;
  };
  // The evidence is the first unresolved method, and the count covers the unresolved ones after
  // it, whether an x86_64 library or none implements them. In the row with four methods arm is
  // resolved and left out, gone is named, and z and lost make the 2 more. The modifiers and the
  // return type are dropped from the text, and the class name is written with dots.
  const std::vector<Case> cases = {
      {"only an x86_64 library implements it", {{"public native int z(int)", "z"}},
       "native method com.x.Y.z(int) is implemented only by /opt/lib/libfoo.so (x86_64)"},
      {"no library implements it", {{"native void gone(long,int)", "gone"}},
       "native method com.x.Y.gone(long,int) is implemented by no library in the scanned folders"},
      {"the first one, and how many more", {{"native void arm()", "arm"}, {"native void gone()", "gone"},
                                            {"native int z(int)", "z"}, {"native void lost()", "lost"}},
       "native method com.x.Y.gone() is implemented by no library in the scanned folders (and 2 more native methods "
       "alike)"},
      {"one more", {{"native void gone()", "gone"}, {"native int z(int)", "z"}},
       "native method com.x.Y.gone() is implemented by no library in the scanned folders (and 1 more native method "
       "alike)"},
      {"aarch64 only: no evidence", {{"native void arm()", "arm"}}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    JavaClassFile java_class{"/app.jar/com/x/Y.class", {}, {}, "com/x/Y", {}, {}};
    for (const auto& [text, name] : c.methods) {
      java_class.native_methods.push_back(text);
      java_class.native_methods_name.push_back(name);
      // The descriptor is ()V even for z(int). The lookup still succeeds through the short name
      // Java_com_x_Y_z, and the arguments shown in the evidence come from the method text.
      java_class.native_methods_descriptor.push_back("()V");
    }
    const NativeJudgement got =
        JavaArchiveJudge::judge_compatibility_by_native(Compatibility::COMPATIBLE_VALIDATE, {java_class}, disk);
    EXPECT_EQ(got.evidence, c.evidence);
    EXPECT_EQ(got.compatibility,
              c.evidence.empty() ? Compatibility::FULLY_COMPATIBLE : Compatibility::COMPATIBLE_VALIDATE);
  }
}

// The finding that gives the findings' verdict: the first of that verdict
// that is not forgiven.
TEST(JavaArchiveJudge, TheDecidingFinding) {
  using C = Compatibility;
  // Among findings of equal severity the first one decides: b.jar and c.jar are both incompatible,
  // and index 1 is expected. A fully compatible finding gives no verdict to explain, so those rows
  // expect none.
  struct Case {
    const char* label;
    std::vector<std::pair<std::string, C>> findings;
    int deciding;  // index, -1 for none
  };
  const std::vector<Case> cases = {
      {"none", {}, -1},
      {"all compatible", {{"a.jar", C::FULLY_COMPATIBLE}}, -1},
      {"the most severe, not the first", {{"a.jar", C::COMPATIBLE_REPLACEMENT}, {"b.jar", C::INCOMPATIBLE},
                                          {"c.jar", C::INCOMPATIBLE}}, 1},
      {"a forgiven copy is passed over", {{"libz.so", C::INCOMPATIBLE}, {"d.jar", C::COMPATIBLE_VALIDATE},
                                          {"libz.so", C::FULLY_COMPATIBLE}}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The leading null record checks that empty entries are skipped. It also moves each finding
    // one place back, which is why the expected index is raised by 1 in the comparison.
    std::vector<SoftwareComponentPtr> findings{nullptr};
    for (const auto& [name, compatibility] : c.findings) findings.push_back(finding(name, compatibility));
    const SoftwareComponent* got = JavaArchiveJudge::deciding_finding(findings);
    // The result is compared by address: it must point at the very record in the list, and so it
    // is valid only while that record lives.
    EXPECT_EQ(got, c.deciding < 0 ? nullptr : findings[static_cast<std::size_t>(c.deciding) + 1].get());
  }
}

TEST(JavaArchiveJudge, CompatibleLibrariesAndMostSevereVerdict) {
  const std::vector<SoftwareComponentPtr> findings = {
      finding("libz.so", Compatibility::COMPATIBLE_VALIDATE), nullptr,
      finding("libz.so", Compatibility::FULLY_COMPATIBLE), finding("liba.so", Compatibility::FULLY_COMPATIBLE),
      finding("libb.so", Compatibility::COMPATIBLE_REPLACEMENT), finding("c.jar", Compatibility::FULLY_COMPATIBLE)};
  // libz.so is in the set because one of its two copies is fully compatible. libb.so is left out
  // as it needs replacement, c.jar because its name does not end in .so, and the null record is
  // passed over.
  const std::set<std::string> compatible = JavaArchiveJudge::get_compatible_so(findings);
  EXPECT_EQ(compatible, (std::set<std::string>{"liba.so", "libz.so"}));
  // With the set, the x86 copy of libz.so is forgiven and libb.so is the worst that remains. With
  // an empty set nothing is forgiven, so that same copy raises the verdict to be confirmed. The
  // two steps must therefore run in this order, the set first.
  EXPECT_EQ(JavaArchiveJudge::judge_pkg_compatibility(findings, compatible), Compatibility::COMPATIBLE_REPLACEMENT);
  EXPECT_EQ(JavaArchiveJudge::judge_pkg_compatibility(findings, {}), Compatibility::COMPATIBLE_VALIDATE);
  std::vector<SoftwareComponentPtr> later_incompatible = findings;
  // The worst finding is added at the very end, so a search that stopped at the first finding
  // short of full compatibility would miss it.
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
    std::string reason;  // the first child of the verdict reached
  };
  // The reason names the child that first reached the final verdict, not the first one that raised
  // it: with replacement, to be confirmed, replacement, the middle child1.jar is named. When all
  // children are fully compatible, or there are none, the reason is empty.
  const std::vector<Case> cases = {
      {"no children", {}, C::FULLY_COMPATIBLE, ""},
      {"all compatible", {C::FULLY_COMPATIBLE, C::FULLY_COMPATIBLE}, C::FULLY_COMPATIBLE, ""},
      {"replaceable raises", {C::FULLY_COMPATIBLE, C::COMPATIBLE_REPLACEMENT}, C::COMPATIBLE_REPLACEMENT,
       "contains child1.jar (compatible after replacement)"},
      {"to be confirmed over replaceable", {C::COMPATIBLE_REPLACEMENT, C::COMPATIBLE_VALIDATE, C::COMPATIBLE_REPLACEMENT},
       C::COMPATIBLE_VALIDATE, "contains child1.jar (to be confirmed)"},
      {"incompatible ends it", {C::COMPATIBLE_VALIDATE, C::INCOMPATIBLE, C::FULLY_COMPATIBLE}, C::INCOMPATIBLE,
       "contains child1.jar (incompatible)"},
      {"incompatible last", {C::COMPATIBLE_REPLACEMENT, C::INCOMPATIBLE}, C::INCOMPATIBLE,
       "contains child1.jar (incompatible)"},
      {"the first of the verdict", {C::COMPATIBLE_VALIDATE, C::COMPATIBLE_VALIDATE}, C::COMPATIBLE_VALIDATE,
       "contains child0.jar (to be confirmed)"},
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
    // The two incompatible records each miss one condition: other-child is contained, but in
    // another parent, and dep belongs to dir, but as a dependency. Counting either would make each
    // row incompatible.
    relationships.push_back({"dir", "dep", RelationshipTypeEnum::DEPENDENCY_OF, CategoryEnum::APP_JAVA});
    // A null record among the others must be passed over without ending the search, since the
    // children follow after it.
    records.push_back(nullptr);
    for (std::size_t i = 0; i < c.children.size(); ++i) {
      const std::string id = "child" + std::to_string(i);
      // The id ties the record to its relationship, and the name with .jar is what the reason
      // shows.
      records.push_back(finding(id + ".jar", c.children[i], id));
      relationships.push_back({"dir", id, RelationshipTypeEnum::CONTAINS, CategoryEnum::APP_JAVA});
    }
    // An old reason must not survive: the rows without a deciding child expect it to be emptied,
    // not just left alone.
    directory.reason = "stale";
    EXPECT_EQ(JavaArchiveJudge::update_compatibility_by_child(directory, records, relationships), c.expected);
    EXPECT_EQ(directory.compatibility, c.expected);
    EXPECT_EQ(directory.reason, c.reason);
  }
}


// Libraries on disk that the distribution's packages installed: a scratch
// dpkg database names them, so that nothing of this machine's decides.
class JavaArchiveJudgeOwners : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string d = dir_.path().string();
    // In a dpkg database the status file describes the packages, separated by empty lines, and
    // info holds one list of installed paths for each package. The three differ in architecture:
    // amd64, all and arm64. The libraries are not created on disk, so ownership comes from these
    // path lists alone.
    test::write_file(dir_.path() / "dpkg/status",
                     "Package: libfoo-jni\nStatus: install ok installed\nArchitecture: amd64\nVersion: 1.0-1\n\n"
                     "Package: libfoo-java\nStatus: install ok installed\nArchitecture: all\nVersion: 1.0-1\n\n"
                     "Package: libarm-jni\nStatus: install ok installed\nArchitecture: arm64\nVersion: 2\n");
    // The third path lies inside the folder used as a Java runtime below, so this library has two
    // possible owners and shows which one goes first.
    test::write_file(dir_.path() / "dpkg/info/libfoo-jni.list",
                     d + "/usr/lib/jni/libfoo.so\n" + d + "/usr/lib/jni/libfoo-link.so\n" + d + "/jdk/lib/libowned.so\n");
    test::write_file(dir_.path() / "dpkg/info/libfoo-java.list", d + "/usr/share/java/foo.jar\n");
    test::write_file(dir_.path() / "dpkg/info/libarm-jni.list", d + "/usr/lib/jni/libarm.so\n");
    PackageOwners::set_sources({dir_.path() / "dpkg"});
    CategoryUtil::reset();
  }
  void TearDown() override {
    PackageOwners::reset();
    CategoryUtil::reset();
  }
  // A slash at the end of the argument is kept, so at("jdk/") gives a folder prefix of the form
  // the runtime and middleware lists take here.
  std::string at(const std::string& relative) const { return (dir_.path() / relative).string(); }

  const ScratchDir dir_{"kavrin_judge_owners"};
};

TEST_F(JavaArchiveJudgeOwners, NativesImplementedByAPackagesLibraryTakeThePackagesVerdict) {
  const auto owned = entry(at("usr/lib/jni/libfoo.so"), Architecture::X86_64);
  const auto owned_arm = entry(at("usr/lib/jni/libarm.so"), Architecture::AARCH64);
  // The file name is the same as that of the packaged library, but the folder is another, so this
  // entry would be given an owner wrongly if names were compared instead of whole paths.
  const auto nobodys = entry(at("opt/lib/libfoo.so"), Architecture::X86_64);
  const auto runtimes = entry(at("jdk/lib/libjava.so"), Architecture::X86_64);
  // The runtime is registered with a verdict of its own, which its libraries then take over.
  // Without this line libjava.so would have no owner and stay to be confirmed.
  CategoryUtil::set_java_runtime_list({{at("jdk/"), "jdk-id", Compatibility::COMPATIBLE_REPLACEMENT}});
  struct Case {
    const char* label;
    std::vector<std::pair<std::string, NativeFunctionEntryPtr>> exports;  // method name -> library
    std::vector<std::string> methods;
    Compatibility expected;
    // This counts the methods for which some library was found, of whatever architecture. The
    // verdict after it covers those methods alone, while expected also takes in the ones not
    // found. In the last row a is found in a package's library and missing is not, so 1 is
    // resolved with replacement as its verdict, and the archive as a whole is to be confirmed.
    std::size_t resolved;
    Compatibility resolved_expected;
    std::string reason;
  };
  const std::string replace = "native methods implemented by " + at("usr/lib/jni/libfoo.so") +
                              ", compatible after replacement: install the arm64 build of libfoo-jni";
  for (const Case& c : std::vector<Case>{
           {"an amd64 package's library", {{"a", owned}}, {"a"}, Compatibility::COMPATIBLE_REPLACEMENT, 1,
            Compatibility::COMPATIBLE_REPLACEMENT, replace},
           {"one reason for several methods of one library", {{"a", owned}, {"b", owned}}, {"a", "b"},
            Compatibility::COMPATIBLE_REPLACEMENT, 2, Compatibility::COMPATIBLE_REPLACEMENT, replace},
           {"an aarch64 library needs no reason", {{"a", owned_arm}}, {"a"}, Compatibility::FULLY_COMPATIBLE, 1,
            Compatibility::FULLY_COMPATIBLE, ""},
           {"nobody's x86_64 library stays to be confirmed", {{"a", nobodys}}, {"a"},
            Compatibility::COMPATIBLE_VALIDATE, 1, Compatibility::COMPATIBLE_VALIDATE, ""},
           {"a Java runtime's library", {{"a", runtimes}}, {"a"}, Compatibility::COMPATIBLE_REPLACEMENT, 1,
            Compatibility::COMPATIBLE_REPLACEMENT,
            "native methods implemented by " + at("jdk/lib/libjava.so") + ", part of the Java runtime at " + at("jdk/") +
                ", judged with that runtime"},
           {"a method no library implements is still to be confirmed", {{"a", owned}}, {"a", "missing"},
            Compatibility::COMPATIBLE_VALIDATE, 1, Compatibility::COMPATIBLE_REPLACEMENT, replace},
       }) {
    SCOPED_TRACE(c.label);
    SoNativeDic disk;
    // Each exported method gets an entry of its own, so two methods may share a library. A method
    // listed in methods but not in exports gets no entry, which is how missing stays unresolved.
    for (const auto& [method, library] : c.exports) disk["Java_p_A_" + method] = {library};
    JavaClassFile java_class;
    java_class.class_name = "p/A";
    for (const std::string& method : c.methods) {
      java_class.native_methods.push_back("native void " + method + "()");
      java_class.native_methods_name.push_back(method);
      java_class.native_methods_descriptor.push_back("()V");
    }
    const NativeJudgement judged =
        JavaArchiveJudge::judge_compatibility_by_native(Compatibility::COMPATIBLE_VALIDATE, {java_class}, disk);
    EXPECT_EQ(judged.compatibility, c.expected);
    EXPECT_EQ(judged.resolved, c.resolved);
    EXPECT_EQ(judged.resolved_compatibility, c.resolved_expected);
    // The reason speaks of the library and not of the method, so two methods of one library give
    // it once. It is kept even when another method leaves the archive to be confirmed.
    EXPECT_EQ(judged.reason, c.reason);
  }
}

TEST_F(JavaArchiveJudgeOwners, LibrariesOnDiskAreJudgedWithTheirPackageOrJavaRuntime) {
  // The second runtime is given without a verdict, so a library below it has a runtime but nothing
  // to take over from it.
  CategoryUtil::set_java_runtime_list({{at("jdk/"), "jdk-id", Compatibility::COMPATIBLE_REPLACEMENT},
                                       {at("jre-unjudged/"), "jre-id"}});
  CategoryUtil::set_middleware_list({{at("tomcat/"), "tomcat-id", Compatibility::FULLY_COMPATIBLE}});
  struct Case {
    std::string path;
    ComponentMetadataTypeEnum type;
    CategoryEnum category;  // as allocation gave it
    // When this is false the record must be left as it was: still to be confirmed, with an empty
    // reason.
    bool decided;
    Compatibility expected;
    std::string reason;
    Architecture architecture = Architecture::X86_64;
  };
  // The rows fix the order of the checks. An aarch64 library is left undecided even though a
  // package lists its path. Any other library is looked up among the packages first and the Java
  // runtimes second, so libowned.so below jdk gets the package's reason and libjava.so the
  // runtime's. foo.jar is listed by a package too, but it is an archive and no library, so its
  // owner is not asked.
  for (const Case& c : std::vector<Case>{
           // An aarch64 build runs there whoever installed it: its bytes decide.
           {at("usr/lib/jni/libfoo.so"), ComponentMetadataTypeEnum::JAVA_SO_FILE, CategoryEnum::APP_JAVA, false,
            Compatibility::COMPATIBLE_VALIDATE, "", Architecture::AARCH64},
           {at("usr/lib/jni/libfoo.so"), ComponentMetadataTypeEnum::JAVA_SO_FILE, CategoryEnum::APP_JAVA, true,
            Compatibility::COMPATIBLE_REPLACEMENT, "compatible after replacement: install the arm64 build of libfoo-jni"},
           // A link the package installed is the package's as well.
           {at("usr/lib/jni/libfoo-link.so"), ComponentMetadataTypeEnum::JAVA_SO_FILE, CategoryEnum::APP_JAVA, true,
            Compatibility::COMPATIBLE_REPLACEMENT, "compatible after replacement: install the arm64 build of libfoo-jni"},
           // Inside a runtime's folder: the package first, it says what to install.
           {at("jdk/lib/libowned.so"), ComponentMetadataTypeEnum::JAVA_SO_FILE, CategoryEnum::RUNTIME_JAVA, true,
            Compatibility::COMPATIBLE_REPLACEMENT, "compatible after replacement: install the arm64 build of libfoo-jni"},
           {at("jdk/lib/libjava.so"), ComponentMetadataTypeEnum::JAVA_SO_FILE, CategoryEnum::RUNTIME_JAVA, true,
            Compatibility::COMPATIBLE_REPLACEMENT,
            "part of the Java runtime at " + at("jdk/") + ", judged with that runtime"},
           // A runtime registered without a verdict decides nothing.
           {at("jre-unjudged/lib/libjava.so"), ComponentMetadataTypeEnum::JAVA_SO_FILE, CategoryEnum::RUNTIME_JAVA,
            false, Compatibility::COMPATIBLE_VALIDATE, ""},
           // A middleware installation is no runtime.
           {at("tomcat/lib/libtcnative.so"), ComponentMetadataTypeEnum::JAVA_SO_FILE, CategoryEnum::MIDDLEWARE, false,
            Compatibility::COMPATIBLE_VALIDATE, ""},
           {at("opt/libnobody.so"), ComponentMetadataTypeEnum::JAVA_SO_FILE, CategoryEnum::APP_JAVA, false,
            Compatibility::COMPATIBLE_VALIDATE, ""},
           // Archives are judged by their bytes, owned or not.
           {at("usr/share/java/foo.jar"), ComponentMetadataTypeEnum::JAVA_JAR, CategoryEnum::APP_JAVA, false,
            Compatibility::COMPATIBLE_VALIDATE, ""},
       }) {
    SCOPED_TRACE(c.path);
    SoftwareComponent record;
    record.architecture = c.architecture;
    record.metadata_type = c.type;
    record.category = c.category;
    // The starting verdict equals the one expected from an undecided row, so the return value and
    // the empty reason are what show that the owner was not used.
    record.compatibility = Compatibility::COMPATIBLE_VALIDATE;
    record.file.location.path = c.path;
    EXPECT_EQ(JavaArchiveJudge::judge_by_owner(record), c.decided);
    EXPECT_EQ(record.compatibility, c.expected);
    EXPECT_EQ(record.reason, c.reason);
  }
}

}  // namespace
