/*
 * Checks how JavaSharedObjectParser judges native libraries, using files compiled for several
 * machines and recorded readelf output. The tests follow a library's path through the code: its
 * machine is read from readelf, its exported JNI names go into a SoNativeDic, nearest_library
 * picks the entry that serves an archive, and parse_java_shared_object builds the record with its
 * verdict. The compiled files are shared by the tests of a suite and must not be modified; tests
 * that need another location copy them. Compatibility rules, ExceptionInfos and PackageOwners are
 * process-wide state, so the tests that change them reset them.
 */
#include "collector/java/parser/java_shared_object_parser.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "collector/compatibility/judge_compatibility_util.h"
#include "collector/os/package_owners.h"
#include "error/os_error.h"
#include "format/kavrin_json/exception_infos.h"
#include "format/kavrin_json/identifiers.h"
#include "native_library_fixtures.h"

namespace kavrin {
namespace {

namespace fs = std::filesystem;
using test::EnvGuard;
using test::LogCapture;
using test::ScratchDir;
using testing_native::build_library;
using testing_native::JNI_SOURCE;
using testing_native::registering_source;
using testing_native::Target;
using Architecture = ComponentMetadataElementArchitectureEnum;
using Compatibility = ComponentMetadataElementCompatibilityEnum;

// A 32-bit ARM ELF header and nothing else: enough for readelf -h.
std::string arm32_elf_header() {
  // The literal is split because E is a hex digit: "\x7fELF" would be read as the escape \x7fE.
  // The three bytes after the magic say 32-bit, little-endian and version 1.
  std::string header("\x7f" "ELF\x01\x01\x01", 7);
  // The identification block of an ELF file is 16 bytes long; the fields below start right after
  // it.
  header.resize(16, '\0');
  // Both helpers append with the low byte first, as the little-endian mark demands: u16(40) adds
  // 28 00, and u32(1) adds 01 00 00 00.
  auto u16 = [&](unsigned v) { header += static_cast<char>(v & 0xff); header += static_cast<char>(v >> 8); };
  auto u32 = [&](unsigned v) { u16(v & 0xffff); u16(v >> 16); };
  u16(3);   // shared object
  u16(40);  // EM_ARM
  u32(1);
  u32(0);   // entry
  u32(0);   // program headers
  u32(0);   // section headers
  u32(0x05000000);
  // The header's own size, which must match what is written here: 16 identification bytes, two
  // 16-bit fields, five 32-bit fields and six 16-bit fields make 16 + 4 + 20 + 12 = 52.
  u16(52);
  // The entry sizes are filled in, but the counts that follow them are 0, so there is no table for
  // readelf to look for.
  u16(32);
  u16(0);
  u16(40);
  u16(0);
  u16(0);
  return header;
}

// Libraries are compiled once for the whole suite.
class NativeLibraries : public testing_native::SuiteLibraries {
 protected:
  // GoogleTest calls this once per suite, and once more for RecordedReadelf, which inherits it.
  // Several outputs have the same file name, so each build needs a directory of its own.
  static void SetUpTestSuite() {
    const fs::path root = suite_dir();
    x86_ = build_library(root / "x86", "libjni.so", JNI_SOURCE, Target::X86_64);
    x86_stripped_ = build_library(root / "x86s", "libjni.so", JNI_SOURCE, Target::X86_64, true);
    arm_ = build_library(root / "arm", "libjni.so", JNI_SOURCE, Target::AARCH64);
    arm_stripped_ = build_library(root / "arms", "libjni.so", JNI_SOURCE, Target::AARCH64, true);
    // init_a_ and init_b_ have the same source and target and differ only in their folder, so a
    // choice between them can rest on distance alone. init_c_ exports the same name for aarch64.
    init_a_ = build_library(root / "a", "libinit.so", "int Java_s_S_init(void) { return 1; }\n", Target::X86_64);
    init_b_ = build_library(root / "b", "libinit.so", "int Java_s_S_init(void) { return 1; }\n", Target::X86_64);
    init_c_ = build_library(root / "c", "libinit.so", "int Java_s_S_init(void) { return 2; }\n", Target::AARCH64);
    arm32_ = build_library(root / "arm32", "libjni.so", JNI_SOURCE, Target::ARM32, true);
    // Registers its natives itself; exports no Java_ name.
    onload_ = build_library(root / "onload", "libreg.so", registering_source("com/example/Native"), Target::AARCH64,
                            true);
    // The symbol is the UTF-8 spelling of the name.
    accented_ = build_library(root / "u", "libu.so", "int Java_p_C_caf\\u00e9(void) { return 3; }\n", Target::X86_64);
  }
  void SetUp() override {
    // Empty lists, loaded: no verdict depends on files beside the test binary.
    JudgeCompatibilityUtil::reset();
    JudgeCompatibilityUtil::JAVA_WHITELIST_RULES.emplace();
    JudgeCompatibilityUtil::JAVA_BLACKLIST_RULES.emplace();
    // LibraryVerdictFollowsArchitectureAndReplaceableLists writes through this optional with ->,
    // which is valid only once it holds a value.
    JudgeCompatibilityUtil::JAVA_REPLACEABLE_RULES.emplace();
  }
  // The rules are static, so without this the lists of one test would still apply in the next.
  void TearDown() override { JudgeCompatibilityUtil::reset(); }

  // Static because SetUpTestSuite runs before any fixture object exists.
  static inline fs::path x86_, x86_stripped_, arm_, arm_stripped_, init_a_, init_b_, init_c_, accented_, arm32_,
      onload_;
  ScratchDir dir_;
  // The output of readelf and nm is decoded in the encoding LC_ALL names, so the tests must not
  // depend on the caller's locale. Tests about other encodings put a guard of their own on top.
  EnvGuard locale_{"LC_ALL", "C.UTF-8"};
};

// ---------------------------------------------------------------- architecture

TEST_F(NativeLibraries, ArchitectureOfRealFiles) {
  const fs::path arm32 = dir_.write("libarm32.so", arm32_elf_header());
  const fs::path script = dir_.write("libc.so", "/* GNU ld script */\nGROUP ( /lib/libc.so.6 )\n");
  struct Case {
    fs::path file;
    Architecture expected;
  };
  // arm32 is the bare header written above, while arm32_ is a compiled library. Both are
  // well-formed ARM files and still give UNKNOWN, so that value does not imply that readelf
  // failed.
  for (const Case& c : std::vector<Case>{{x86_, Architecture::X86_64},
                                         {x86_stripped_, Architecture::X86_64},
                                         {arm_, Architecture::AARCH64},
                                         {arm_stripped_, Architecture::AARCH64},
                                         {arm32, Architecture::UNKNOWN},
                                         {arm32_, Architecture::UNKNOWN},
                                         {script, Architecture::UNKNOWN}}) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(JavaSharedObjectParser::get_file_architecture(c.file.string()), c.expected);
  }
  // Another machine keeps its own name.
  EXPECT_EQ(JavaSharedObjectParser::get_file_machine(arm32_.string()).machine, "ARM");
  EXPECT_EQ(JavaSharedObjectParser::get_file_machine(arm_.string()).machine, "AArch64");
}

TEST_F(NativeLibraries, NonElfFileIsUnknownWithAWarning) {
  LogCapture log(dir_.path() / "logs");
  // 200 bytes are more than an ELF header needs, so readelf rejects the content and not the
  // length.
  const fs::path text = dir_.write("notes.so", std::string(200, 'x'));
  EXPECT_EQ(JavaSharedObjectParser::get_file_architecture(text.string()), Architecture::UNKNOWN);
  // The command's error text brings its own full stop.
  EXPECT_TRUE(log.has_line_ending("[WARNING] Failed to check file architecture, Except: Command '['readelf', '-h', '" +
                                  text.string() + "']' returned non-zero exit status 1.."))
      << log.text();
}

// readelf output this machine cannot produce (other locales) comes from a
// stand-in first on PATH that prints what was recorded beside the file.
class RecordedReadelf : public NativeLibraries {
 protected:
  void SetUp() override {
    NativeLibraries::SetUp();
    // Called as readelf -h FILE, the script takes FILE from $2 and replays FILE.out and FILE.err,
    // then exits with the number in FILE.status. A file that is absent adds no output, and an
    // absent status means 0.
    dir_.write("bin/readelf",
               "#!/bin/sh\n"
               "[ -f \"$2.err\" ] && cat \"$2.err\" >&2\n"
               "[ -f \"$2.out\" ] && cat \"$2.out\"\n"
               "exit $(cat \"$2.status\" 2>/dev/null || echo 0)\n",
               fs::perms::owner_all);
    // Set only after the script exists. The rest of PATH has to stay reachable behind the new
    // first entry, because the script itself calls cat.
    path_.emplace("PATH", test::path_with_first(dir_.path() / "bin"));
  }
  void TearDown() override {
    // Puts PATH back before the base class cleans up, the reverse of the order in SetUp.
    path_.reset();
    NativeLibraries::TearDown();
  }

  // The library itself holds just the four magic bytes, so what the parser learns can only come
  // from the recorded files beside it. An empty err and a zero status are not written, since the
  // script treats missing files the same way.
  fs::path recorded(const std::string& name, const std::string& out, const std::string& err = "", int status = 0) {
    const fs::path file = dir_.write(name, "\x7f" "ELF");
    dir_.write(name + ".out", out);
    if (!err.empty()) dir_.write(name + ".err", err);
    if (status != 0) dir_.write(name + ".status", std::to_string(status));
    return file;
  }

  std::optional<EnvGuard> path_;
};

// Has no machine line on purpose: the cases append one, with either a full-width or an ASCII colon
// after the label, and both must be recognised.
constexpr const char* ZH_HEADER =
    "ELF 头：\n"
    "  Magic：  7f 45 4c 46 02 01 01 00 00 00 00 00 00 00 00 00 \n"
    "  类别:                              ELF64\n"
    "  数据:                              2 补码，小端序 (little endian)\n"
    "  类型:                              DYN (共享目标文件)\n";

TEST_F(RecordedReadelf, MachineLinesDecideInOrder) {
  struct Case {
    std::string name;
    std::string out;
    std::string err;
    Architecture expected;
  };
  // The rows pin the matching rules. Only a line with the machine label counts, and the first such
  // line decides: X86-64 followed by AArch64 gives X86_64. "ARM X86-64" shows that ARM is not
  // mistaken for AArch64 and does not stop the search for X86-64 in the same line. In
  // error_output_joined the label stands on standard error alone and is still found.
  const std::vector<Case> cases{
      {"en_aarch64", "  Machine:                           AArch64\n", "", Architecture::AARCH64},
      {"en_arm32", "  Machine:                           ARM\n", "", Architecture::UNKNOWN},
      {"en_x86", "  Machine:                           Intel 80386\n", "", Architecture::X86},
      {"en_x86_64", "  Machine:                           Advanced Micro Devices X86-64\n", "", Architecture::X86_64},
      {"zh_aarch64", std::string(ZH_HEADER) + "  系统架构：                         AArch64\n  版本:   0x1\n", "",
       Architecture::AARCH64},
      {"zh_x86_64", std::string(ZH_HEADER) + "  系统架构:                          Advanced Micro Devices X86-64\n", "",
       Architecture::X86_64},
      {"first_line_wins", "  Machine: Advanced Micro Devices X86-64\n  Machine: AArch64\n", "", Architecture::X86_64},
      {"arm_is_no_aarch64", "  Machine: ARM X86-64\n", "", Architecture::X86_64},
      {"other_machine", "  Machine:                           PowerPC64\n", "", Architecture::UNKNOWN},
      {"label_needed", "  Class: ELF64 AArch64 X86-64\n", "", Architecture::UNKNOWN},
      {"error_output_joined", "ELF Header:\n", "  Machine: AArch64\n", Architecture::AARCH64},
      {"empty", "", "", Architecture::UNKNOWN},
  };
  LogCapture log(dir_.path() / "logs");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(JavaSharedObjectParser::get_file_architecture(recorded(c.name, c.out, c.err).string()), c.expected);
  }
  // Output that was read but names no known machine gives UNKNOWN silently; the warning is kept
  // for a command or decoding failure.
  EXPECT_EQ(log.text().find("Failed to check file architecture"), std::string::npos) << log.text();
}

TEST_F(RecordedReadelf, FailuresGiveUnknownWithTheirReason) {
  // GB18030 bytes of "  系统架构：" are not UTF-8 from the seventh byte on.
  const std::string gb18030 = "  \xcf\xb5\xcd\xb3\xbc\xdc\xb9\xb9\xa3\xba   AArch64\n";
  // The output names AArch64, but a non-zero status makes the parser disregard it.
  const fs::path status = recorded("status", "  Machine: AArch64\n", "readelf: Error: odd\n", 1);
  // Position 19 in the expected message counts bytes from 0: two spaces, "Machine:" (8), a space,
  // "AArch64" (7) and another space fill 0 to 18.
  const fs::path bad_utf8 = recorded("bad_utf8", "  Machine: AArch64 \xff\n");
  // The pairs cf b5 and cd b3 happen to be valid two-byte UTF-8 and fill positions 2 to 5. The
  // next byte, bc, can only continue a character, so decoding stops at position 6.
  const fs::path gb = recorded("gb", gb18030);
  struct Case {
    fs::path file;
    std::string reason;
  };
  const std::vector<Case> cases{
      {status, "Command '['readelf', '-h', '" + status.string() + "']' returned non-zero exit status 1."},
      {bad_utf8, "'UTF-8' codec can't decode byte 0xff in position 19: invalid multibyte sequence"},
      {gb, "'UTF-8' codec can't decode byte 0xbc in position 6: invalid multibyte sequence"},
  };
  LogCapture log(dir_.path() / "logs");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(JavaSharedObjectParser::get_file_architecture(c.file.string()), Architecture::UNKNOWN);
    EXPECT_TRUE(log.has_line_ending("[WARNING] Failed to check file architecture, Except: " + c.reason + "."))
        << log.text();
  }
}

TEST_F(RecordedReadelf, OutputIsDecodedInTheLocaleEncoding) {
  // The label is compared after decoding, so these bytes match the Chinese label only when the
  // locale names GB18030. The same kind of line fails under UTF-8 in the test above.
  const fs::path gb = recorded("gb", "ELF \xcd\xb7\xa3\xba\n  \xcf\xb5\xcd\xb3\xbc\xdc\xb9\xb9\xa3\xba   AArch64\n");
  const fs::path latin1 = recorded("latin1", "  Machine: X86-64 \xe9\n");
  LogCapture log(dir_.path() / "logs");
  {
    // Each guard lives in its own block, so the next locale starts from the fixture's C.UTF-8
    // again.
    EnvGuard locale("LC_ALL", "zh_CN.GB18030");
    EXPECT_EQ(JavaSharedObjectParser::get_file_architecture(gb.string()), Architecture::AARCH64);
  }
  {
    EnvGuard locale("LC_ALL", "fr_FR.ISO-8859-1");
    EXPECT_EQ(JavaSharedObjectParser::get_file_architecture(latin1.string()), Architecture::X86_64);
  }
  {
    // An encoding that does not exist is reported as a failure and is not replaced by UTF-8,
    // unlike a locale that names none at all.
    EnvGuard locale("LC_ALL", "xx_XX.NO-SUCH-CODEC");
    EXPECT_EQ(JavaSharedObjectParser::get_file_architecture(gb.string()), Architecture::UNKNOWN);
  }
  EXPECT_TRUE(
      log.has_line_ending("[WARNING] Failed to check file architecture, Except: unknown encoding: NO-SUCH-CODEC."))
      << log.text();
  // A locale without an encoding means UTF-8, which the Latin-1 byte is not.
  EnvGuard locale("LC_ALL", "fr_FR");
  EXPECT_EQ(JavaSharedObjectParser::get_file_architecture(latin1.string()), Architecture::UNKNOWN);
}

TEST_F(RecordedReadelf, MissingReadelfGivesUnknown) {
  LogCapture log(dir_.path() / "logs");
  fs::create_directories(dir_.path() / "empty");
  EnvGuard path("PATH", (dir_.path() / "empty").string());
  EXPECT_EQ(JavaSharedObjectParser::get_file_architecture(recorded("x", "  Machine: AArch64\n").string()),
            Architecture::UNKNOWN);
  EXPECT_TRUE(log.has_line_ending(
      "[WARNING] Failed to check file architecture, Except: [Errno 2] No such file or directory: 'readelf'."))
      << log.text();
}

// ---------------------------------------------------------------- native functions

std::set<std::string> names_of(const SoNativeDic& natives) {
  std::set<std::string> names;
  for (const auto& [name, entry] : natives) names.insert(name);
  return names;
}

TEST_F(NativeLibraries, NativeFunctionsOfOneLibrary) {
  // Exported functions only, under their exported names: not the data
  // symbol, the undefined reference or the local helper. A stripped library
  // keeps its dynamic table, so it exports the same.
  const std::set<std::string> jni_names{"Java_com_example_Native_sum__II", "Java_pkg_Cls_get_1value"};
  struct Case {
    fs::path library;
    std::set<std::string> names;
    Architecture architecture;
    std::vector<std::string> class_names = {};  // read for a registering library only
  };
  LogCapture log(dir_.path() / "logs");
  // The last library exports JNI_OnLoad but no Java_ name. It is still entered, under a key made
  // of that symbol and its file name, and the classes it registers for are kept in class_names.
  for (const Case& c : std::vector<Case>{{x86_, jni_names, Architecture::X86_64},
                                         {arm_, jni_names, Architecture::AARCH64},
                                         {x86_stripped_, jni_names, Architecture::X86_64},
                                         {arm_stripped_, jni_names, Architecture::AARCH64},
                                         {arm32_, jni_names, Architecture::UNKNOWN},
                                         {onload_, {"JNI_OnLoad@libreg.so"}, Architecture::AARCH64,
                                          {"com/example/Native"}}}) {
    SCOPED_TRACE(c.library);
    const SoNativeDic natives = JavaSharedObjectParser::parse_native_function(c.library.string());
    EXPECT_EQ(names_of(natives), c.names);
    for (const auto& [name, entries] : natives) {
      SCOPED_TRACE(name);
      // Must be an ASSERT: front() below is undefined on an empty list.
      ASSERT_EQ(entries.size(), 1u);
      const NativeFunctionEntryPtr& entry = entries.front();
      ASSERT_NE(entry, nullptr);
      EXPECT_EQ(entry->so_path, c.library.string());
      EXPECT_EQ(entry->real_path, fs::canonical(c.library).string());
      EXPECT_EQ(entry->architecture, c.architecture);
      EXPECT_EQ(entry->class_names, c.class_names);
      // One entry shared by every name of the library.
      EXPECT_EQ(entry.get(), natives.begin()->second.front().get());
    }
  }
  EXPECT_EQ(log.text().find("Failed"), std::string::npos) << log.text();
}

TEST_F(NativeLibraries, NmOutputIsDecodedInTheLocaleEncodingDroppingTheRest) {
  struct Case {
    std::string locale;
    std::string name;
  };
  // The symbol ends in the bytes c3 a9. UTF-8 reads them as one letter, ISO-8859-1 as two, and
  // ANSI_X3.4-1968, a name for ASCII, can read neither, so both are dropped and "caf" remains.
  // Undecodable bytes cost only themselves here, whereas in readelf output they fail the whole
  // reading.
  for (const Case& c : std::vector<Case>{{"C.UTF-8", "caf\u00e9"},
                                         {"de_DE.ISO-8859-1", "caf\u00c3\u00a9"},
                                         {"en_US.ANSI_X3.4-1968", "caf"}}) {
    SCOPED_TRACE(c.locale);
    EnvGuard locale("LC_ALL", c.locale);
    EXPECT_EQ(names_of(JavaSharedObjectParser::parse_native_function(accented_.string())),
              (std::set<std::string>{"Java_p_C_" + c.name}));
  }
}

TEST_F(NativeLibraries, NmFailureContributesNothing) {
  LogCapture log(dir_.path() / "logs");
  // A linker script is text with the name of a library. nm cannot read it, and the caller gets an
  // empty dictionary and a warning, not an exception.
  const fs::path script = dir_.write("libc.so", "/* GNU ld script: JNI */\nGROUP ( /lib/libc.so.6 )\n");
  EXPECT_TRUE(JavaSharedObjectParser::parse_native_function(script.string()).empty());
  EXPECT_TRUE(log.has_line_ending("[WARNING] Failed to get native_function, file is " + script.string() + "."))
      << log.text();
}

TEST_F(NativeLibraries, SharedNameKeepsEveryLibraryAndServesTheNearestAarch64ElseTheNearest) {
  // a/ and b/ hold x86_64 builds, c/ an aarch64 one, side by side.
  const fs::path root = init_a_.parent_path().parent_path();
  struct Case {
    std::vector<std::string> order;
    fs::path archive;
    std::string any;      // the library named when no aarch64 one is asked for
    std::string aarch64;  // the aarch64 library asked for, empty when none
  };
  const std::string a = init_a_.string(), b = init_b_.string(), c = init_c_.string();
  // For a/x.jar with the order c, a, the library in a/ is nearest and serves as any, but a request
  // for aarch64 skips it and gets the one in c/. Where no aarch64 build is present that request
  // yields null, written here as an empty string. For x.jar in the root, a/ and b/ are equally
  // near, so swapping the order swaps the answer.
  for (const Case& t : std::vector<Case>{{{a, c}, root / "a/x.jar", a, c},
                                         {{c, a}, root / "a/x.jar", a, c},
                                         {{c, a}, root / "c/x.jar", c, c},
                                         {{a, b}, root / "a/x.jar", a, ""},
                                         {{a, b}, root / "b/x.jar", b, ""},
                                         {{b, a}, root / "b/x.jar", b, ""},
                                         // Equally near: the later one found.
                                         {{a, b}, root / "x.jar", b, ""},
                                         {{b, a}, root / "x.jar", a, ""},
                                         // Within an archive in a/: still a/.
                                         {{b, a}, root / "a/x.war/WEB-INF/lib/y.jar", a, ""}}) {
    SCOPED_TRACE(t.order.front() + " then " + t.order.back() + " for " + t.archive.string());
    const SoNativeDic natives = JavaSharedObjectParser::get_so_natives(t.order);
    EXPECT_EQ(names_of(natives), (std::set<std::string>{"Java_s_S_init"}));
    const NativeFunctionEntries& entries = natives.at("Java_s_S_init");
    std::vector<std::string> paths;
    for (const NativeFunctionEntryPtr& entry : entries) paths.push_back(entry->so_path);
    // The order of the entries is part of the contract, because the tie rule prefers the later
    // one.
    EXPECT_EQ(paths, t.order);
    // The archives are mere names that this test never creates, so real_location must cope with a
    // path that does not exist.
    const fs::path archive = real_location(t.archive);
    const NativeFunctionEntryPtr any = nearest_library(entries, archive, false);
    ASSERT_NE(any, nullptr);
    EXPECT_EQ(any->so_path, t.any);
    const NativeFunctionEntryPtr arm = nearest_library(entries, archive, true);
    EXPECT_EQ(arm ? arm->so_path : "", t.aarch64);
  }
  EXPECT_TRUE(JavaSharedObjectParser::get_so_natives({}).empty());
}

TEST_F(NativeLibraries, NearnessIsMeasuredOnRealPaths) {
  // jdk/ reached through the link default/: an archive seen through the link
  // is nearest the library of the folder the link leads to.
  const fs::path jdk = dir_.path() / "jvm/jdk";
  const fs::path other = dir_.path() / "jvm/other";
  testing_native::copy_library(init_a_, jdk / "lib/libinit.so");
  testing_native::copy_library(init_b_, other / "lib/libinit.so");
  fs::create_symlink(jdk, dir_.path() / "jvm/default");
  // The jdk library goes in first and the other second. Measured along the link, jvm/default/lib
  // shares only jvm with both folders; that tie would go to the later entry, other/. Choosing jdk/
  // therefore proves that the link was resolved.
  SoNativeDic natives = JavaSharedObjectParser::get_so_natives({(jdk / "lib/libinit.so").string()});
  add_natives(natives, JavaSharedObjectParser::parse_native_function((other / "lib/libinit.so").string()));
  const NativeFunctionEntries& entries = natives.at("Java_s_S_init");
  ASSERT_EQ(entries.size(), 2u);
  for (const fs::path& seen_as : {dir_.path() / "jvm/default/lib/jrt-fs.jar", jdk / "lib/jrt-fs.jar"}) {
    SCOPED_TRACE(seen_as);
    const NativeFunctionEntryPtr chosen = nearest_library(entries, real_location(seen_as), false);
    ASSERT_NE(chosen, nullptr);
    EXPECT_EQ(chosen->so_path, (jdk / "lib/libinit.so").string());
  }
  // A library seen through the link is measured from where it really lies.
  const SoNativeDic linked =
      JavaSharedObjectParser::parse_native_function((dir_.path() / "jvm/default/lib/libinit.so").string());
  EXPECT_EQ(linked.at("Java_s_S_init").front()->real_path, fs::canonical(jdk / "lib/libinit.so").string());
}

// ---------------------------------------------------------------- library record

TEST_F(NativeLibraries, LibraryRecordFields) {
  const std::string sha256 = gen_text_sha256(test::read_file(x86_));
  const std::int64_t size = static_cast<std::int64_t>(fs::file_size(x86_));
  // location_id_of is the text the record's location id is expected to be made from: the content
  // path, followed by a slash and the checksum when there is one. A checksum of 0 counts as
  // present and gives "/0", so presence must be tested on the optional and not on its value.
  struct Case {
    std::string content_path;
    std::optional<std::int64_t> check_sum;
    std::string location_id_of;
  };
  const std::string member = "/opt/app/x.war/WEB-INF/lib/native/libjni.so";
  for (const Case& c : std::vector<Case>{{x86_.string(), std::nullopt, x86_.string()},
                                         {member, 305419896, member + "/305419896"},
                                         {member, 0, member + "/0"}}) {
    SCOPED_TRACE(c.location_id_of);
    // The first path is where the bytes are read, the second is what the record shows. They differ
    // for a library that lies inside an archive.
    const SoftwareComponentPtr record =
        JavaSharedObjectParser::parse_java_shared_object(x86_.string(), c.content_path, c.check_sum);
    ASSERT_NE(record, nullptr);
    testing_native::expect_file_finding(*record, {"libjni.so", "java-so", c.content_path, c.location_id_of, sha256, size});
    EXPECT_EQ(record->architecture, Architecture::X86_64);
    EXPECT_EQ(record->metadata_type, ComponentMetadataTypeEnum::JAVA_SO_FILE);
    EXPECT_EQ(record->compatibility, Compatibility::COMPATIBLE_VALIDATE);
    EXPECT_FALSE(record->file.file_metadata->link_destination);
  }
}

TEST_F(NativeLibraries, LibraryVerdictFollowsArchitectureAndReplaceableLists) {
  struct Case {
    std::string name;
    fs::path library;
    MinimumVersionRules user_set;
    MinimumVersionRules build_in;
    Architecture architecture;
    Compatibility expected;
    std::string reason;
  };
  // This reason holds only while no package source claims the compiled file, which lies in the
  // suite's own directory.
  const std::string plain = "x86_64 library no OS package installed, outside any Java runtime";
  const std::string replaceable =
      "x86_64 library libjni.so is on the replaceable list: an aarch64 build of it exists; use that build";
  // A listed name counts as replaceable with the minimum "0*" but not with "1.0*", whichever of
  // the two lists holds it. An aarch64 library is fully compatible with an empty reason even when
  // its name is listed, so the architecture outranks the list.
  const std::vector<Case> cases{
      {"x86", x86_, {}, {}, Architecture::X86_64, Compatibility::COMPATIBLE_VALIDATE, plain},
      {"x86 built-in replaceable", x86_, {}, {{"libjni.so", "0*"}}, Architecture::X86_64,
       Compatibility::COMPATIBLE_REPLACEMENT, replaceable},
      {"x86 user replaceable", x86_, {{"libjni.so", "0*"}}, {}, Architecture::X86_64,
       Compatibility::COMPATIBLE_REPLACEMENT, replaceable},
      {"minimum above zero", x86_, {{"libjni.so", "1.0*"}}, {}, Architecture::X86_64,
       Compatibility::COMPATIBLE_VALIDATE, plain},
      {"aarch64", arm_, {}, {{"libjni.so", "0*"}}, Architecture::AARCH64, Compatibility::FULLY_COMPATIBLE, ""},
      {"stripped aarch64", arm_stripped_, {}, {}, Architecture::AARCH64, Compatibility::FULLY_COMPATIBLE, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both lists are overwritten for every case, so no rule carries over from the one before.
    JudgeCompatibilityUtil::JAVA_REPLACEABLE_RULES->user_set = c.user_set;
    JudgeCompatibilityUtil::JAVA_REPLACEABLE_RULES->build_in = c.build_in;
    const SoftwareComponentPtr record =
        JavaSharedObjectParser::parse_java_shared_object(c.library.string(), c.library.string(), std::nullopt);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->architecture, c.architecture);
    EXPECT_EQ(record->compatibility, c.expected);
    EXPECT_EQ(record->reason, c.reason);
  }
}

TEST_F(NativeLibraries, ARecordWithoutArchitectureIsAFailureWithTheReason) {
  ExceptionInfos::reset();
  // A Mach-O header: binary, but no ELF file.
  const fs::path mach_o = dir_.write("libmac.so", std::string("\xcf\xfa\xed\xfe\x07\x00\x00\x01", 8) + std::string(64, '\0'));
  struct Case {
    fs::path library;
    std::string reason;  // empty: no failure
  };
  // Both failing rows end as UNKNOWN but for different reasons. For the ARM library readelf
  // succeeded, so the text names the machine; for the Mach-O file it failed, so its own error
  // message is passed on.
  const std::vector<Case> cases{
      {x86_, ""},
      {arm_, ""},
      {arm32_, "Architecture not known. The library is built for another machine (ARM)."},
      {mach_o, "Architecture not known. readelf: Error: Not an ELF file - it has the wrong magic bytes at the start."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.library);
    ExceptionInfos::reset();
    // The failure must carry this displayed path and not the place on disk the library was read
    // from.
    const std::string shown = "/opt/app.tar/" + c.library.filename().string();
    const SoftwareComponentPtr record = JavaSharedObjectParser::parse_java_shared_object(c.library.string(), shown, std::nullopt);
    ASSERT_NE(record, nullptr);
    const auto failures = ExceptionInfos::get_exception_infos();
    if (c.reason.empty()) {
      EXPECT_TRUE(failures.empty());
      continue;
    }
    EXPECT_EQ(record->architecture, Architecture::UNKNOWN);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].name, shown);
    EXPECT_EQ(failures[0].description, c.reason);
  }
  ExceptionInfos::reset();
}

// A package's file takes the package's verdict: its unknown machine is no
// failure the engineer must read (a cross toolchain's ARM libraries).
TEST_F(NativeLibraries, APackagesLibraryWithoutArchitectureIsNoFailure) {
  const fs::path arm = dir_.path() / "cross/libarm.so";
  fs::create_directories(arm.parent_path());
  // The copy has the same bytes as arm32_, so the two cases below differ only in who owns the
  // path.
  fs::copy_file(arm32_, arm);
  const fs::path dpkg = dir_.path() / "dpkg";
  dir_.write("dpkg/status", "Package: libc6-armhf-cross\nStatus: install ok installed\nArchitecture: all\nVersion: 2.36\n");
  // dpkg keeps the paths a package installed in info/<package>.list, and the status file marks the
  // package as installed. Only the copy is listed, so arm32_ stays without an owner and still
  // produces a failure.
  dir_.write("dpkg/info/libc6-armhf-cross.list", arm.string() + "\n");
  struct Case {
    fs::path library;
    std::size_t failures;
  };
  for (const Case& c : std::vector<Case>{{arm, 0}, {arm32_, 1}}) {
    SCOPED_TRACE(c.library);
    ExceptionInfos::reset();
    PackageOwners::set_sources({dpkg});
    const SoftwareComponentPtr record =
        JavaSharedObjectParser::parse_java_shared_object(c.library.string(), c.library.string(), std::nullopt);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->architecture, Architecture::UNKNOWN);
    EXPECT_EQ(ExceptionInfos::get_exception_infos().size(), c.failures);
  }
  // Without this, later tests would go on looking up owners in a scratch directory that no longer
  // exists.
  PackageOwners::reset();
  ExceptionInfos::reset();
}

TEST_F(NativeLibraries, NoRecordForTextOrNonRegularFiles) {
  // The script even names an x86-64 output format, yet it is text and must not get a record.
  const fs::path script = dir_.write("libc.so", "/* GNU ld script */\nOUTPUT_FORMAT(elf64-x86-64)\nGROUP ( /lib/libc.so.6 )\n");
  const fs::path fifo = dir_.path() / "libfifo.so";
  // Opening a pipe for reading blocks until a writer appears, and none ever does here. The file
  // type therefore has to be checked before the file is opened, or this test would hang.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_directories(dir_.path() / "libdir.so");
  // A pipe must neither block the scan nor reach readelf.
  for (const fs::path& path : {script, fifo, fs::path("/dev/null"), dir_.path() / "libdir.so"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(JavaSharedObjectParser::parse_java_shared_object(path.string(), path.string(), std::nullopt), nullptr);
  }
}

TEST_F(NativeLibraries, MissingLibraryIsASystemError) {
  const std::string missing = (dir_.path() / "gone.so").string();
  // A missing file is reported by an exception, while an unsuitable one gives nullptr, so callers
  // must handle both. The error has to carry errno and the path.
  try {
    JavaSharedObjectParser::parse_java_shared_object(missing, missing, std::nullopt);
    FAIL() << "no error";
  } catch (const OsError& e) {
    EXPECT_EQ(e.err(), ENOENT);
    EXPECT_EQ(e.filename(), missing);
  }
}

}  // namespace
}  // namespace kavrin
