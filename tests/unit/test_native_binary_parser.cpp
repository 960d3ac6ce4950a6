// The native binaries end to end: files built here for x86-64 and aarch64
// (C, static, Go), a Python extension and a Node addon laid out as their
// installers leave them, an OS package's binary and a damaged header, found
// by the index walk and turned into records with owner and verdict.
#include "collector/native/native_binary_parser.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "base/process_runner.h"
#include "base/walk_policy.h"
#include "collector/file_index/file_index.h"
#include "collector/native/language_module.h"
#include "collector/os/package_owners.h"
#include "collector/util/category_util.h"
#include "format/kavrin_json/exception_infos.h"
#include "go_fixtures.h"
#include "native_library_fixtures.h"
#include "test_support.h"

namespace kavrin {
namespace {

namespace fs = std::filesystem;
using native::application_folder;
using Compat = ComponentMetadataElementCompatibilityEnum;
using testing_native::build_library;
using testing_native::Target;

// Includes no header, so either compiler can compile it without C headers for its target; linking
// still needs the C start files and library.
const std::string MAIN_SOURCE = "int main(void) { return 0; }\n";

// Builds one program at out and returns out whether or not the compiler succeeded. A failed build
// is recorded with EXPECT, because ASSERT cannot be used in a function that returns a value; the
// caller goes on and fails again later when no record is found.
fs::path build_program(const fs::path& out, Target target, bool static_link = false) {
  fs::create_directories(out.parent_path());
  const fs::path source = test::write_file(out.string() + ".c", MAIN_SOURCE);
  std::vector<std::string> argv{testing_native::compiler_of(target), "-O0", "-o", out.string(), source.string()};
  // Goes in right behind the compiler's name, so argv[0] stays the program to run: compiler,
  // -static, -O0, -o, out, source.
  if (static_link) argv.insert(argv.begin() + 1, "-static");
  const ProcessResult cc = run_process(argv, {std::chrono::minutes(2), std::nullopt});
  EXPECT_TRUE(cc.ok()) << cc.err;
  // The walk covers this folder, so only the binary may stay; otherwise the tree would hold a file
  // the test did not lay out.
  fs::remove(source);
  return out;
}

// Like build_program, but for a shared library whose file name may be any spelling, such as
// libvend.so.3 or fast.node. Removing the .c file beside it is harmless when there is none, as
// fs::remove only returns false for a missing path.
fs::path library_at(const fs::path& out, Target target) {
  fs::create_directories(out.parent_path());
  const fs::path built = build_library(out.parent_path(), out.filename().string(), "int f(void) { return 1; }\n", target);
  fs::remove(out.string() + ".c");
  return built;
}

// No reason when part is empty, else one that holds part.
void expect_reason(const NativeBinary& record, const std::string& part) {
  if (part.empty()) {
    // The streamed text is evaluated only when the expectation fails, that is when a reason
    // exists, so the dereference never meets an empty optional.
    EXPECT_FALSE(record.reason) << *record.reason;
    return;
  }
  // ASSERT leaves only this helper, not the test that called it. It must come before the find
  // below, which dereferences the reason.
  ASSERT_TRUE(record.reason);
  EXPECT_NE(record.reason->find(part), std::string::npos) << *record.reason;
}

// What by_path found for one path. The pointers lead into the fixture's found_, so they are valid
// only until the next scan replaces it. A null member means that step of the lookup found nothing.
struct Found {
  const Component* artifact = nullptr;
  const NativeBinary* record = nullptr;
  const File* file = nullptr;
};

// Gives each test its own scratch tree and puts the process-wide registries (failure entries,
// categories, walk policy, package owners) into a known state, since they would otherwise carry
// over from one test to the next.
class NativeBinaryParserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The registries are cleared here as well as in TearDown, so a test does not depend on what
    // ran before it in the same process. The policy is installed anew without exclusions of the
    // test's own, which also replaces the one WhatTheWalkPolicyExcludesStaysOut leaves behind.
    ExceptionInfos::reset();
    CategoryUtil::reset();
    WalkPolicy::install(WalkPolicy::of_system({}));
    // No package database: nobody owns the fixtures unless a test says so.
    PackageOwners::set_sources({scratch_.path() / "no-dpkg"});
  }
  void TearDown() override {
    PackageOwners::reset();
    CategoryUtil::reset();
    ExceptionInfos::reset();
  }

  // Walks the scratch folder and analyses what the walk found.
  Findings scan(const native::NativeBinaryContext& context = {}) {
    // The last argument turns on the search for native files. The jar pattern only gives the index
    // something to look for; the parser gets nothing but walked.native.paths.
    const IndexWalk walked = walk_index({root().string()}, {{"jar", "**/*.jar"}}, true);
    native::BinaryOwners owners;
    // Kept in the member and not only returned, because by_path hands out pointers into it.
    found_ = native::native_binary_parser(walked.native.paths, context, owners);
    return found_;
  }

  // Goes from the path to its File, from the file's location id to the relationship that has it as
  // child, and from that relationship's parent id to the component. With no such file all three
  // members stay null; with a file that no relationship names, only file is set.
  Found by_path(const fs::path& path) const {
    Found out;
    for (const File& file : found_.files)
      if (file.location.path == path.string()) out.file = &file;
    if (out.file == nullptr) return out;
    for (const Relationship& r : found_.relationships) {
      if (r.child_id != out.file->location.id) continue;
      for (const Component& a : found_.artifacts)
        if (a.id == r.parent_id) out.artifact = &a;
    }
    // get_if yields null when the component's metadata is of another type, so a non-null record
    // also proves that the metadata is a NativeBinary.
    if (out.artifact != nullptr) out.record = std::get_if<NativeBinary>(&out.artifact->metadata);
    return out;
  }

  // The only folder the tests walk. It lies one level below the scratch folder, so that a package
  // database or a Go build can be kept next to it without being found as part of the scanned tree.
  fs::path root() const { return scratch_.path() / "srv"; }

  test::ScratchDir scratch_{"kavrin_native"};
  Findings found_;
};

// Pins which folder stands for the application that a loose binary belongs to; the parser's
// records use the same function for their owner.
TEST(ApplicationFolder, TheFolderBelowTheDeepestSystemPrefix) {
  struct Case {
    const char* path;
    const char* folder;
  };
  // Below /opt, /srv and a user's home the first folder under the prefix is the answer, however
  // deep the file lies: /srv/app/lib/a/b/libx.so gives /srv/app. A file directly in a system
  // folder gives that folder, so /usr/local/bin/tool gives /usr/local/bin. The last case shows
  // that doubled slashes, "." and ".." are resolved first: /opt//vendor/./bin/../bin/d counts as
  // /opt/vendor/bin/d.
  for (const Case& c : {Case{"/opt/vendor/bin/vendord", "/opt/vendor"}, Case{"/opt/vendor/vendord", "/opt/vendor"},
                        Case{"/usr/local/bin/tool", "/usr/local/bin"}, Case{"/srv/app/lib/a/b/libx.so", "/srv/app"},
                        Case{"/usr/lib/x86_64-linux-gnu/libfoo.so.1", "/usr/lib/x86_64-linux-gnu"},
                        Case{"/home/ann/tools/bin/x", "/home/ann"}, Case{"/x.so", "/"},
                        Case{"/opt//vendor/./bin/../bin/d", "/opt/vendor"}})
    EXPECT_EQ(application_folder(c.path), c.folder) << c.path;
}

// Checks that the path alone can tell which Perl, PHP or Lua module a shared object is, and that
// near misses name none.
TEST(LanguageModule, TheInterpretersModuleFoldersNameTheModule) {
  struct Case {
    const char* path;
    const char* kind;  // "" for none
    const char* name;
  };
  // Perl joins the folders below auto with "::" and wants the file named as the last of them:
  // List/Util/Util.so is List::Util, while X/Y.so is nothing. PHP wants an API or modules folder
  // between php and the file. Lua wants a version folder, and joins what follows with dots:
  // 5.1/socket/core.so is socket.core. A numbered ending such as cjson.so.1 does not count as a
  // Lua module.
  for (const Case& c : {Case{"/usr/local/lib/x86_64-linux-gnu/perl/5.36.0/auto/List/Util/Util.so", "perl", "List::Util"},
                        Case{"/opt/app/perl5/lib/perl5/x86_64-linux/auto/DBD/Pg/Pg.so", "perl", "DBD::Pg"},
                        Case{"/opt/app/lib/auto/X/X.so", "", ""},  // no perl library above
                        Case{"/usr/local/lib/perl5/auto/X/Y.so", "", ""},  // not named as its folder
                        Case{"/usr/local/lib/php/20220829/redis.so", "php", "redis"},
                        Case{"/usr/local/lib/php/extensions/no-debug-non-zts-20220829/imagick.so", "php", "imagick"},
                        Case{"/usr/lib64/php/modules/apcu.so", "php", "apcu"},
                        Case{"/usr/local/lib/php/redis.so", "", ""},
                        Case{"/usr/local/lib/lua/5.4/cjson.so", "lua", "cjson"},
                        Case{"/usr/local/lib/lua/5.1/socket/core.so", "lua", "socket.core"},
                        Case{"/usr/local/lib/lua/cjson.so", "", ""},
                        Case{"/usr/local/lib/lua/5.4/cjson.so.1", "", ""}}) {
    SCOPED_TRACE(c.path);
    const std::optional<native::EcosystemOwner> owner = native::language_module_of(c.path);
    // An empty kind means that no owner is expected. A mismatch ends the test here, which keeps
    // the checks below from dereferencing an empty optional.
    ASSERT_EQ(owner.has_value(), *c.kind != '\0');
    if (!owner) continue;
    EXPECT_EQ(owner->kind, c.kind);
    EXPECT_EQ(owner->name, c.name);
    // The version in the path, such as 5.36.0 or 5.4, belongs to the interpreter and must not be
    // passed off as the module's own.
    EXPECT_TRUE(owner->version.empty());
  }
}

// Lays out one tree with both machines, static and dynamic linking, a twin pair, a hidden folder
// and a damaged file, then checks the whole record of each binary and that nothing else became
// one.
TEST_F(NativeBinaryParserTest, EachBinaryHasItsMachineKindLinkingAndVerdict) {
  const fs::path vendord = build_program(root() / "vendor/bin/vendord", Target::X86_64);
  const fs::path libvend = library_at(root() / "vendor/lib/libvend.so.3", Target::X86_64);
  const fs::path armd = build_program(root() / "arm/bin/armd", Target::AARCH64);
  const fs::path libarm = library_at(root() / "arm/lib/libarm.so", Target::AARCH64);
  // Two libraries of the same name in one application, the aarch64 one in a subfolder. The x86-64
  // one therefore has a replacement on this server, and its reason must give the path of the
  // other.
  const fs::path twin_x86 = library_at(root() / "twin/lib/libtw.so", Target::X86_64);
  const fs::path twin_arm = library_at(root() / "twin/lib/aarch64/libtw.so", Target::AARCH64);
  const fs::path statically = build_program(root() / "static/bin/staticd", Target::X86_64, true);
  // A folder whose name starts with a dot must be walked like the others, and a numbered .so.1
  // ending must not hide the library.
  const fs::path hidden = library_at(root() / "app/.venv/lib/libhidden.so.1", Target::X86_64);
  // The literal is split after \x7f because a hex escape takes all hex digits that follow, and the
  // E of ELF is one. The magic is right, but class, data encoding and version are all 9, values
  // ELF does not define, and the 20 bytes are too few for a header.
  const std::string broken_bytes = "\x7f" "ELF\x09\x09\x09 not a header";
  const fs::path broken = test::write_file(root() / "vendor/lib/broken.so", broken_bytes);
  test::write_file(root() / "vendor/bin/run.sh", "#!/bin/sh\nexec vendord\n");
  // Two bytes, the start of the ELF magic without its rest: too short to be told as ELF, so it
  // must give neither a record nor a failure entry.
  test::write_file(root() / "vendor/bin/short", "\x7f" "E");
  // A link to a program that is already in the tree. If the walk followed it as a file of its own,
  // vendord would be counted twice.
  fs::create_symlink(vendord, root() / "vendor/bin/alias");
  scan();

  struct Case {
    fs::path path;
    std::string architecture;
    std::string elf_type;
    bool statically_linked;
    bool interpreter;
    Compat verdict;
    std::string reason_part;  // "" for none
  };
  // Shared by the x86-64 binaries that have no aarch64 counterpart in the tree; libtw.so is the
  // one x86-64 case that does not use it.
  const std::string no_build = "x86-64 machine code; no aarch64 build found on this server";
  // build_program passes neither -pie nor -no-pie, so the type expected of vendord and armd rests
  // on the compilers' default. The -static build is a plain executable without an interpreter.
  // Shared libraries have no interpreter either, yet are not statically linked, so the two flags
  // have to be checked apart.
  const std::vector<Case> cases{
      {vendord, "x86_64", "position-independent executable", false, true, Compat::INCOMPATIBLE, no_build},
      {libvend, "x86_64", "shared library", false, false, Compat::INCOMPATIBLE, no_build},
      {armd, "aarch64", "position-independent executable", false, true, Compat::FULLY_COMPATIBLE, ""},
      {libarm, "aarch64", "shared library", false, false, Compat::FULLY_COMPATIBLE, ""},
      {twin_x86, "x86_64", "shared library", false, false, Compat::COMPATIBLE_REPLACEMENT, twin_arm.string()},
      {twin_arm, "aarch64", "shared library", false, false, Compat::FULLY_COMPATIBLE, ""},
      {statically, "x86_64", "executable", true, false, Compat::INCOMPATIBLE, no_build},
      {hidden, "x86_64", "shared library", false, false, Compat::INCOMPATIBLE, no_build},
      {broken, "--", "unknown", false, false, Compat::COMPATIBLE_VALIDATE, "header cannot be read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.string());
    const Found found = by_path(c.path);
    // Stops the test when the file has no record; the checks below dereference artifact, record
    // and file, and a set record implies the other two.
    ASSERT_NE(found.record, nullptr);
    EXPECT_EQ(found.artifact->name, c.path.filename().string());
    EXPECT_EQ(found.artifact->category, CategoryEnum::NATIVE_BINARY);
    EXPECT_EQ(found.artifact->metadata_type, ComponentMetadataTypeEnum::NATIVE_BINARY);
    EXPECT_EQ(found.artifact->type, ComponentTypeEnum::BINARY);
    EXPECT_EQ(found.artifact->found_by, "native-binary-cataloger");
    EXPECT_EQ(found.record->architecture.text(), c.architecture);
    EXPECT_EQ(found.record->elf_type, c.elf_type);
    EXPECT_EQ(found.record->statically_linked, c.statically_linked);
    // Only whether an interpreter is named is compared, since its path differs between the two
    // architectures.
    EXPECT_EQ(!found.record->interpreter.empty(), c.interpreter) << found.record->interpreter;
    EXPECT_EQ(found.record->compatibility, c.verdict);
    expect_reason(*found.record, c.reason_part);
    EXPECT_EQ(found.record->owner_kind, "application");
    EXPECT_FALSE(found.record->go);
    // Nobody answers for it, so its bytes are hashed.
    ASSERT_TRUE(found.file->file_metadata);
    // Shows that a check sum was really computed. Package-owned binaries are the contrast: there
    // the value stays empty.
    EXPECT_EQ(found.file->file_metadata->check_sum.value.size(), 64u);
    EXPECT_EQ(found.file->file_metadata->size, static_cast<std::int64_t>(fs::file_size(c.path)));
  }
  // The expected owner is computed, not written out, because the scratch folder's path, and with
  // it the folder the rule picks, depends on the machine.
  EXPECT_EQ(by_path(vendord).record->owner, application_folder(vendord.string()));
  // Texts, short files and links are no records; the link's target is one.
  EXPECT_EQ(found_.artifacts.size(), cases.size());
  // Files are counted as well as components, so run.sh, short and alias must not leave a File
  // behind either. The damaged header is answered by a record with a verdict, which is why no
  // failure entry may exist.
  EXPECT_EQ(found_.files.size(), cases.size());
  EXPECT_TRUE(ExceptionInfos::get_exception_infos().empty());
}

// Runs the parser on real Go executables for both architectures, and on one without section
// headers, to show that the build information is found in each.
TEST_F(NativeBinaryParserTest, GoExecutablesCarryTheirBuildInformation) {
  for (const std::string goarch : {"amd64", "arm64"}) {
    // Built next to root and then copied in, so that whatever the build leaves in its own folder
    // is not scanned. An empty path ends the test at once, without a failure.
    const fs::path built = testing_go::build_go(scratch_.path() / ("go-" + goarch), goarch);
    if (built.empty()) return;
    fs::create_directories(root() / "bin");
    fs::copy_file(built, root() / "bin" / built.filename());
  }
  // The same executable without its section table (e_shoff, e_shnum and
  // e_shstrndx zeroed), as sstrip leaves one: the loader never reads it.
  std::string bytes = test::read_file(root() / "bin/hello-amd64");
  // An ELF64 header is 64 bytes long, so this makes sure that the offsets patched below, up to
  // 0x3f, exist; std::string::replace throws when it starts beyond the end.
  ASSERT_GT(bytes.size(), 64u);
  // Eight bytes replace eight, and four replace four below, so nothing after them moves and the
  // program headers still point to the right offsets.
  bytes.replace(0x28, 8, std::string(8, '\0'));
  bytes.replace(0x3c, 4, std::string(4, '\0'));
  test::write_file(root() / "sstripped/hello", bytes);
  scan();
  const Found sstripped = by_path(root() / "sstripped/hello");
  ASSERT_NE(sstripped.record, nullptr);
  ASSERT_TRUE(sstripped.record->go);
  EXPECT_EQ(sstripped.record->go->main_module, "example.com/hello");
  EXPECT_EQ(sstripped.record->go->goarch, "amd64");
  // hello-arm64 beside hello-amd64 is its aarch64 build.
  for (const auto& [goarch, verdict] :
       {std::pair{"amd64", Compat::COMPATIBLE_REPLACEMENT}, std::pair{"arm64", Compat::FULLY_COMPATIBLE}}) {
    SCOPED_TRACE(goarch);
    const Found found = by_path(root() / "bin" / (std::string("hello-") + goarch));
    ASSERT_NE(found.record, nullptr);
    // Must hold before go is dereferenced below; a C binary's record has no go part.
    ASSERT_TRUE(found.record->go);
    EXPECT_EQ(found.record->go->version, testing_go::go_version());
    EXPECT_EQ(found.record->go->main_module, "example.com/hello");
    EXPECT_EQ(found.record->go->goarch, goarch);
    EXPECT_TRUE(found.record->statically_linked);
    EXPECT_EQ(found.record->elf_type, "executable");
    EXPECT_EQ(found.record->compatibility, verdict);
  }
  // Unlike the two libtw.so files, these differ in name, by the architecture at the end. The
  // reason must still point from hello-amd64 to hello-arm64.
  const Found amd64 = by_path(root() / "bin/hello-amd64");
  ASSERT_TRUE(amd64.record && amd64.record->reason);
  EXPECT_NE(amd64.record->reason->find((root() / "bin/hello-arm64").string()), std::string::npos) << *amd64.record->reason;
}

// Checks that an extension is put down to the Python distribution, Node package or Perl module it
// came with, and that its version, purl and advice follow from that release.
TEST_F(NativeBinaryParserTest, EcosystemExtensionsNameTheirRelease) {
  const fs::path site = root() / "venv/lib/python3.11/site-packages";
  // The import folder is speedups but the distribution is speed_ups, so the folder name alone does
  // not give the owner; the RECORD file below, whose paths are relative to site-packages, ties
  // them together.
  const fs::path speedups = library_at(site / "speedups/_speedups.cpython-311-x86_64-linux-gnu.so", Target::X86_64);
  test::write_file(site / "speed_ups-1.2.dist-info/METADATA", "Metadata-Version: 2.1\nName: speed_ups\nVersion: 1.2\n");
  // The tag is repeated in the expected reason, so that the reader knows which wheel to find an
  // aarch64 counterpart for.
  test::write_file(site / "speed_ups-1.2.dist-info/WHEEL", "Wheel-Version: 1.0\nTag: cp311-cp311-manylinux_2_17_x86_64\n");
  test::write_file(site / "speed_ups-1.2.dist-info/RECORD",
                   "speedups/_speedups.cpython-311-x86_64-linux-gnu.so,sha256=x,1\nspeed_ups-1.2.dist-info/RECORD,,\n");
  const fs::path modules = root() / "web/node_modules";
  // The addon lies two folders below its package, so the package.json that names it has to be
  // found by going up from build/Release.
  const fs::path addon = library_at(modules / "fast-addon/build/Release/fast.node", Target::X86_64);
  test::write_file(modules / "fast-addon/package.json", R"({"name":"fast-addon","version":"2.1.0"})");
  const fs::path arm_addon = library_at(modules / "arm-addon/build/Release/arm.node", Target::AARCH64);
  // No metadata file accompanies this one. The name Fast::Xs comes from the path below auto, and
  // so version and purl are expected to be empty.
  const fs::path perl = library_at(root() / "perl5/lib/perl5/auto/Fast/Xs/Xs.so", Target::X86_64);
  test::write_file(modules / "arm-addon/package.json", R"({"name":"arm-addon","version":"0.3.0"})");
  scan();

  struct Case {
    fs::path path;
    std::string kind, name, version, purl;
    Compat verdict;
    std::string reason_part;
  };
  // The purl holds the normalized PyPI name: speed_ups becomes speed-ups there, while owner and
  // reason keep the spelling of METADATA. The aarch64 addon needs no advice, so it has no reason.
  for (const Case& c : std::vector<Case>{
           {speedups, "python", "speed_ups", "1.2", "pkg:pypi/speed-ups@1.2", Compat::INCOMPATIBLE,
            "look for an aarch64 build of the Python distribution speed_ups 1.2 (cp311-cp311-manylinux_2_17_x86_64)"},
           {addon, "node", "fast-addon", "2.1.0", "pkg:npm/fast-addon@2.1.0", Compat::INCOMPATIBLE,
            "look for an aarch64 build of the Node package fast-addon 2.1.0"},
           {arm_addon, "node", "arm-addon", "0.3.0", "pkg:npm/arm-addon@0.3.0", Compat::FULLY_COMPATIBLE, ""},
           {perl, "perl", "Fast::Xs", "", "", Compat::INCOMPATIBLE, "look for an aarch64 build of the Perl module Fast::Xs"}}) {
    SCOPED_TRACE(c.path.string());
    const Found found = by_path(c.path);
    ASSERT_NE(found.record, nullptr);
    EXPECT_EQ(found.record->owner_kind, c.kind);
    EXPECT_EQ(found.record->owner, c.name);
    EXPECT_EQ(found.record->owner_version, c.version);
    // The binary's own version is that of its release, hence the same expected value for both
    // fields.
    EXPECT_EQ(found.record->version, c.version);
    EXPECT_EQ(found.record->purl, c.purl);
    EXPECT_EQ(found.record->compatibility, c.verdict);
    expect_reason(*found.record, c.reason_part);
  }
}

// Sets up one binary for each kind of owner and one that two could claim, to fix who answers first
// and that package-owned files are not hashed.
TEST_F(NativeBinaryParserTest, OwnersComeInTheirOrderAndPackagedBinariesAreReadNoFurther) {
  const fs::path packaged = build_program(root() / "usr/bin/tool", Target::X86_64);
  const fs::path arm_packaged = library_at(root() / "usr/lib/libarmpkg.so.1", Target::AARCH64);
  const fs::path in_runtime = library_at(root() / "jdk/lib/libjvm.so", Target::X86_64);
  const fs::path in_tomcat = library_at(root() / "tomcat/lib/libtcnative-1.so.0", Target::X86_64);
  // Lies in the same folder as libloose.so.2 and differs only in being listed in context.reported;
  // it must get no record, while the other falls through to the application.
  const fs::path reported = library_at(root() / "vendor/lib/libreported.so", Target::X86_64);
  const fs::path loose = library_at(root() / "vendor/lib/libloose.so.2", Target::X86_64);
  // The package's own site-packages extension: the package answers first.
  const fs::path site = root() / "usr/lib/python3/dist-packages";
  // Two owners could claim this file: the Python distribution through its RECORD and the OS
  // package through its .list. The case below expects the package.
  const fs::path packaged_ext = library_at(site / "yaml/_yaml.cpython-311-x86_64-linux-gnu.so", Target::X86_64);
  test::write_file(site / "PyYAML-6.0.dist-info/RECORD", "yaml/_yaml.cpython-311-x86_64-linux-gnu.so,,\n");
  const fs::path dpkg = scratch_.path() / "dpkg";
  // A minimal dpkg database: status holds one paragraph per package, parted by blank lines, and
  // info/<package>.list holds the absolute paths each one installed.
  test::write_file(dpkg / "status",
                   "Package: tool\nStatus: install ok installed\nArchitecture: amd64\nVersion: 1.0-2\n\n"
                   "Package: libarmpkg1\nStatus: install ok installed\nArchitecture: arm64\nVersion: 3\n\n"
                   "Package: python3-yaml\nStatus: install ok installed\nArchitecture: amd64\nVersion: 6.0-3\n");
  test::write_file(dpkg / "info/tool.list", packaged.string() + "\n");
  // dpkg may put the architecture into the list's name, as here, or leave it out, as for tool;
  // both forms must lead to the right package.
  test::write_file(dpkg / "info/libarmpkg1:arm64.list", arm_packaged.string() + "\n");
  test::write_file(dpkg / "info/python3-yaml.list", packaged_ext.string() + "\n");
  // Replaces the empty source from SetUp and has to come before scan, which asks for the owners.
  PackageOwners::set_sources({dpkg});
  // The id links this folder to the entry in context.installations, which supplies the name and
  // version for the record. The folder is registered with a trailing slash, while the expected
  // reason gives it without one.
  CategoryUtil::set_java_runtime_list({{(root() / "jdk/").string(), "jdk-id", Compat::COMPATIBLE_REPLACEMENT}});
  CategoryUtil::set_middleware_list({{(root() / "tomcat/").string(), "tomcat-id", std::nullopt}});
  native::NativeBinaryContext context;
  context.reported.insert(reported.string());
  context.installations["jdk-id"] = {"JDK", "17.0.9"};
  context.installations["tomcat-id"] = {"tomcat", "10.1.16"};
  scan(context);

  struct Case {
    fs::path path;
    std::string kind, owner, version;
    Compat verdict;
    std::string reason_part;
    bool hashed;
  };
  // The packaged x86-64 tool counts as replaceable although no aarch64 copy is in the tree, since
  // its package can be installed for arm64. The loose library has no such source and is
  // incompatible. The runtime's verdict passes to libjvm.so, whereas tomcat has none to pass on,
  // so libtcnative is judged by its own machine.
  for (const Case& c : std::vector<Case>{
           {packaged, "package", "tool", "1.0-2", Compat::COMPATIBLE_REPLACEMENT, "install the arm64 build of tool", false},
           {arm_packaged, "package", "libarmpkg1", "3", Compat::FULLY_COMPATIBLE,
            "compatible: installed by the package libarmpkg1 (arm64)", false},
           {packaged_ext, "package", "python3-yaml", "6.0-3", Compat::COMPATIBLE_REPLACEMENT,
            "install the arm64 build of python3-yaml", false},
           {in_runtime, "runtime", "JDK", "17.0.9", Compat::COMPATIBLE_REPLACEMENT,
            "part of the Java runtime JDK at " + (root() / "jdk").string(), true},
           // An installation registered without a verdict says nothing of its files.
           {in_tomcat, "installation", "tomcat", "10.1.16", Compat::INCOMPATIBLE, "no aarch64 build", true},
           {loose, "application", application_folder(loose.string()), "", Compat::INCOMPATIBLE, "no aarch64 build",
            true}}) {
    SCOPED_TRACE(c.path.string());
    const Found found = by_path(c.path);
    ASSERT_NE(found.record, nullptr);
    EXPECT_EQ(found.record->owner_kind, c.kind);
    EXPECT_EQ(found.record->owner, c.owner);
    EXPECT_EQ(found.record->owner_version, c.version);
    EXPECT_EQ(found.record->compatibility, c.verdict);
    expect_reason(*found.record, c.reason_part);
    EXPECT_EQ(found.file->file_metadata->check_sum.value.empty(), !c.hashed);
    // rfind with start 0 can match only at the beginning, so this is a prefix test.
    if (c.kind == "package") {
      EXPECT_EQ(found.record->purl.rfind("pkg:deb/", 0), 0u) << found.record->purl;
    }
  }
  EXPECT_EQ(by_path(reported).record, nullptr);
}

// Hands the parser two paths directly instead of walking, because the case is a file that changed
// between the walk and the read: one lost its permissions, the other was never there.
TEST_F(NativeBinaryParserTest, AFileGoneOrClosedIsOneFailureEntry) {
  const fs::path lib = library_at(root() / "lib/libshut.so", Target::X86_64);
  const fs::path gone = root() / "lib/libgone.so";
  fs::permissions(lib, fs::perms::none);
  // File modes do not stop root, so the check runs in a child in which they hold. The child
  // reports by return code, and 1, 2 or 3 tells which condition failed.
  const int code = test::in_child_without_file_override([&] {
    native::BinaryOwners owners;
    const Findings found = native::native_binary_parser({lib.string(), gone.string()}, {}, owners);
    const auto infos = ExceptionInfos::get_exception_infos();
    // One entry for the closed file; a file gone since the walk is none.
    if (!found.artifacts.empty()) return 1;
    if (infos.size() != 1) return 2;
    if (infos[0].name != lib.string()) return 3;
    return 0;
  });
  EXPECT_EQ(code, 0);
}

// Separates two duties of the walk: to count every file here that it cannot open, and to name only
// those that look native.
TEST_F(NativeBinaryParserTest, TheWalkCountsUnreadableFilesAndNamesTheNativeOnes) {
  const fs::path lib = library_at(root() / "lib/libclosed.so.1", Target::X86_64);
  const fs::path tool = build_program(root() / "bin/closed-tool", Target::X86_64);
  const fs::path data = test::write_file(root() / "etc/secret.conf", "x");
  const fs::path open_lib = library_at(root() / "lib/libopen.so", Target::X86_64);
  fs::permissions(lib, fs::perms::none);
  // Executable but not readable. The name has no .so in it, so the mode is what marks it as a
  // likely program; secret.conf has neither sign and is counted without being named.
  fs::permissions(tool, fs::perms::owner_exec);
  fs::permissions(data, fs::perms::none);
  const int code = test::in_child_without_file_override([&] {
    const IndexWalk walked = walk_index({root().string()}, {{"jar", "**/*.jar"}}, true);
    // Adds the wrong count to 10, so that the code shows it, 12 for two files, and does not
    // collide with the codes 2 and 3 below.
    if (walked.native.unreadable != 3) return 10 + static_cast<int>(walked.native.unreadable);
    if (walked.native.paths != std::vector<std::string>{open_lib.string()}) return 2;
    std::vector<std::string> names;
    for (const ExceptionInfo& info : ExceptionInfos::get_exception_infos()) names.push_back(info.name);
    // The order in which the walk meets the folders is not fixed. Sorted, bin/closed-tool comes
    // before lib/libclosed.so.1, as the expected list has it.
    std::sort(names.begin(), names.end());
    if (names != std::vector<std::string>{tool.string(), lib.string()}) return 3;
    return 0;
  });
  EXPECT_EQ(code, 0);
}

// Excludes one whole folder and one single file, and expects the neighbour of that file to remain.
TEST_F(NativeBinaryParserTest, WhatTheWalkPolicyExcludesStaysOut) {
  const fs::path kept = library_at(root() / "lib/libkept.so", Target::X86_64);
  library_at(root() / "skip/libskipped.so", Target::X86_64);
  const fs::path file = library_at(root() / "lib/libexcluded.so", Target::X86_64);
  // Replaces the policy from SetUp, and must do so before walk_index is called for the exclusions
  // to apply.
  WalkPolicy::install(WalkPolicy::of_system({(root() / "skip").string(), file.string()}));
  const IndexWalk walked = walk_index({root().string()}, {{"jar", "**/*.jar"}}, true);
  EXPECT_EQ(walked.native.paths, std::vector<std::string>{kept.string()});
}

// Gives the walk overlapping starting points and checks that a library in their common folder is
// listed once, without changing what the jar index reports.
TEST_F(NativeBinaryParserTest, AFolderReachedTwiceIsReadOnce) {
  const fs::path lib = library_at(root() / "a/lib/libonce.so", Target::X86_64);
  // The library can now be reached from root, from a and through this link. The expected path is
  // the one below a/lib, not the one below linked.
  fs::create_directory_symlink(root() / "a/lib", root() / "linked");
  // Puts an entry into the index, so that the comparison with glob_file below is not one of two
  // empty results.
  test::write_file(root() / "a/lib/x.jar", "jar");
  const IndexWalk walked =
      walk_index({root().string(), (root() / "a").string(), (root() / "linked").string()}, {{"jar", "**/*.jar"}}, true);
  EXPECT_EQ(walked.native.paths, std::vector<std::string>{lib.string()});
  // The index itself is what it always was.
  EXPECT_EQ(walked.index.at("jar"), glob_file({root().string(), (root() / "a").string(), (root() / "linked").string()},
                                              {{"jar", "**/*.jar"}})
                                        .at("jar"));
  // Without the search the walk finds no native file.
  EXPECT_TRUE(walk_index({root().string()}, {{"jar", "**/*.jar"}}, false).native.paths.empty());
}

}  // namespace
}  // namespace kavrin
