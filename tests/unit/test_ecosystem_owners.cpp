// Which Python distribution, Node package or Ruby gem a native binary came
// with, over layouts made as pip, npm and RubyGems install them; and the
// aarch64 builds that lie beside a binary.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/process_runner.h"
#include "collector/native/aarch64_twin.h"
#include "collector/native/node_package.h"
#include "collector/native/python_dist_info.h"
#include "collector/native/ruby_gemspec.h"
#include "collector/profile/profile_files.h"
#include "purl_check.h"
#include "test_support.h"

namespace kavrin {
namespace {

namespace fs = std::filesystem;
using native::EcosystemOwner;

// The expected answer for one owned file. The ecosystem kind is left out because it is the same
// for a whole list of cases and is passed to expect_owners once.
struct Want {
  std::string name;
  std::string version;
  std::string purl;
  std::string release_tag;
};

// One lookup and its expected result. An empty want means that the reader must name no owner at
// all, not an owner with blank fields.
struct OwnerCase {
  std::string path;  // below the scratch folder
  std::optional<Want> want;
};

// Works with any reader whose owner_of takes a path string and gives an optional EcosystemOwner.
// The reader is taken by reference, so a test can pass the same one again after deleting files and
// see what it remembers.
template <class Reader>
void expect_owners(Reader& reader, const fs::path& root, const std::string& kind, const std::vector<OwnerCase>& cases) {
  for (const OwnerCase& c : cases) {
    SCOPED_TRACE(c.path);
    const std::optional<EcosystemOwner> owner = reader.owner_of((root / c.path).string());
    // A mismatch returns from this helper only: the cases after it are skipped, but the calling
    // test goes on.
    ASSERT_EQ(owner.has_value(), c.want.has_value());
    if (!owner) continue;
    EXPECT_EQ(owner->kind, kind);
    EXPECT_EQ(owner->name, c.want->name);
    EXPECT_EQ(owner->version, c.want->version);
    EXPECT_EQ(owner->purl, c.want->purl);
    EXPECT_EQ(owner->release_tag, c.want->release_tag);
    // The evidence differs from reader to reader, so here it only has to be present; the Python
    // test compares one exact value.
    EXPECT_FALSE(owner->evidence.empty());
    // The purl was already compared with the expected text; this also puts it through the shared
    // purl check, which must give back an empty error.
    EXPECT_EQ(test::purl_error(owner->purl), "") << owner->purl;
  }
}

TEST(PythonDistInfo, RecordsOfWheelsAndEggs) {
  test::ScratchDir scratch("kavrin_python");
  const fs::path site = "venv/lib/python3.11/site-packages";
  // The second Name stands after the blank line that ends the headers, in the description. It must
  // not replace Speed_Ups.
  scratch.write(site / "speed_ups-1.2.dist-info/METADATA",
                "Metadata-Version: 2.1\nName: Speed_Ups\nVersion: 1.2\n\nName: not-this\n");
  // Both Tag lines have to survive: they are expected in file order, joined by a comma and a
  // space, as the release tag.
  scratch.write(site / "speed_ups-1.2.dist-info/WHEEL",
                "Wheel-Version: 1.0\nRoot-Is-Purelib: false\nTag: cp311-cp311-manylinux_2_17_x86_64\n"
                "Tag: cp311-cp311-manylinux2014_x86_64\n");
  // Paths in RECORD are relative to site-packages, and these lines end in CRLF. The quoted entry
  // has a comma inside its path, so splitting at the first comma would lose it. The ".." entries
  // need folding: three steps up from venv/lib/python3.11/site-packages is venv, which makes the
  // script venv/bin/speedy.
  scratch.write(site / "speed_ups-1.2.dist-info/RECORD",
                "speedups/__init__.py,sha256=abc,12\r\n"
                "speedups/_speedups.cpython-311-x86_64-linux-gnu.so,sha256=def,1000\r\n"
                "\"speedups/odd,name.so\",sha256=ghi,10\r\n"
                "speedups/../speedups.libs/libgfortran-1a2b.so.5.0.0,,\r\n"
                "../../../bin/speedy,,\r\n"
                "speed_ups-1.2.dist-info/RECORD,,\r\n");
  scratch.write(site / "legacy-0.9-py3.11.egg-info/PKG-INFO", "Name: legacy\nVersion: 0.9\n");
  // Unlike RECORD, this list is relative to the egg-info folder itself, so "../legacy/_c.so" means
  // legacy/_c.so in site-packages.
  scratch.write(site / "legacy-0.9-py3.11.egg-info/installed-files.txt", "../legacy/_c.so\n../legacy/__init__.py\n");
  // No METADATA: the folder's name says it.
  const fs::path other_site = "usr/local/lib/python3.11/dist-packages";
  // The folder name splits into no_meta and 2.0. The name keeps its underscore in the answer, and
  // only the purl turns it into no-meta.
  scratch.write(other_site / "no_meta-2.0.dist-info/RECORD", "no_meta/core.abi3.so,,\n");
  // A list that is a link is not followed, even to a list naming the file.
  scratch.write("elsewhere/RECORD", "linked/_l.so,,\n");
  fs::create_directories(scratch.path() / site / "linked-1.0.dist-info");
  fs::create_symlink(scratch.path() / "elsewhere/RECORD", scratch.path() / site / "linked-1.0.dist-info/RECORD");
  // A list that is a FIFO cannot hold the scan.
  fs::create_directories(scratch.path() / site / "piped-1.0.dist-info");
  // Opening a FIFO for reading normally blocks until a writer appears, and nothing here ever
  // writes to this one.
  ASSERT_EQ(::mkfifo((scratch.path() / site / "piped-1.0.dist-info/RECORD").c_str(), 0600), 0);
  // The opening quote is never closed, so the line has no readable path and broken/_b.so must stay
  // without an owner.
  scratch.write(site / "broken-1.0.dist-info/RECORD", "\"broken/_b.so,,\n");
  // A list over the size limit is refused unread (sparse: no disk taken).
  const fs::path huge = scratch.write(site / "huge-1.0.dist-info/RECORD", "huge/_h.so,,\n");
  // One byte over the limit is enough. The first line still names huge/_h.so, so an owner for that
  // file would show that the list had been read after all.
  fs::resize_file(huge, MAX_PROFILE_FILE_SIZE + 1);

  const Want speed{"Speed_Ups", "1.2", "pkg:pypi/speed-ups@1.2",
                   "cp311-cp311-manylinux_2_17_x86_64, cp311-cp311-manylinux2014_x86_64"};
  // Besides the listed files, these cases ask for a path with "./" in it, so the path in the
  // question is normalised as well as the paths in the list. The unlisted files lie beside owned
  // ones: sharing a folder with a distribution is not enough to belong to it.
  const std::vector<OwnerCase> cases = {
      {(site / "speedups/_speedups.cpython-311-x86_64-linux-gnu.so").string(), speed},
      {(site / "speedups/odd,name.so").string(), speed},
      {(site / "speedups.libs/libgfortran-1a2b.so.5.0.0").string(), speed},
      {"venv/bin/speedy", speed},
      {(site / "speedups/./_speedups.cpython-311-x86_64-linux-gnu.so").string(), speed},
      {(site / "legacy/_c.so").string(), Want{"legacy", "0.9", "pkg:pypi/legacy@0.9", ""}},
      {(other_site / "no_meta/core.abi3.so").string(), Want{"no_meta", "2.0", "pkg:pypi/no-meta@2.0", ""}},
      {(site / "speedups/unlisted.so").string(), std::nullopt},
      {(site / "linked/_l.so").string(), std::nullopt},
      {(site / "broken/_b.so").string(), std::nullopt},
      {(site / "huge/_h.so").string(), std::nullopt},
      {"venv/bin/unlisted", std::nullopt},
      {"opt/app/_x.so", std::nullopt},
  };
  // One reader serves all the cases, so the link, the FIFO, the broken list and the oversized list
  // sit in the same site folder as the good ones and must not spoil their answers.
  native::PythonDistInfo reader;
  expect_owners(reader, scratch.path(), "python", cases);
  // For a wheel the evidence is the list that named the file, given as a full path.
  EXPECT_EQ(reader.owner_of((scratch.path() / cases.front().path).string())->evidence,
            (scratch.path() / site / "speed_ups-1.2.dist-info/RECORD").string());

  // Each list is read once: with the lists gone the answers stay.
  fs::remove_all(scratch.path() / site);
  expect_owners(reader, scratch.path(), "python", {cases.front()});
  native::PythonDistInfo fresh;
  // A new reader finds nothing for the same path, which shows that the answer above came from the
  // first reader's memory and not from the path alone.
  expect_owners(fresh, scratch.path(), "python", {{cases.front().path, std::nullopt}});
}

// Python's own reading of the installed distributions' RECORD files: every
// native library it lists, with the distribution's name and version.
constexpr const char* PYTHON_ORACLE = R"(
import importlib.metadata as m, os, site, sys
sites = [p for p in dict.fromkeys(site.getsitepackages() + sys.path)
         if p.endswith(("site-packages", "dist-packages")) and os.path.isdir(p)]
for s in sites:
    for d in m.distributions(path=[s]):
        if d.read_text("RECORD") is None:
            continue
        for f in d.files or []:
            p = os.path.normpath(str(f.locate()))
            name = os.path.basename(p)
            if name.endswith(".so") or ".so." in name:
                print(d.metadata["Name"], d.version, p, sep="\t")
)";

// Compares the reader with importlib.metadata on whatever this machine has installed, which brings
// in real RECORD files that the handmade layout above does not imitate.
TEST(PythonDistInfo, EveryLibraryTheInstalledDistributionsListOnThisMachine) {
  std::vector<std::string> interpreters;
  for (const char* name : {"python3", "/usr/bin/python3"}) {
    const std::optional<std::string> found = find_program(name);
    if (!found) continue;
    // The two names often lead to one interpreter. Resolving links before comparing keeps its
    // libraries from being checked twice, while a second Python elsewhere on the PATH still gets
    // its own turn.
    const std::string real = fs::canonical(*found).string();
    if (std::find(interpreters.begin(), interpreters.end(), real) == interpreters.end()) interpreters.push_back(real);
  }
  ASSERT_FALSE(interpreters.empty()) << "python3 is not installed: scripts/deps.sh installs it";
  native::PythonDistInfo reader;
  std::size_t checked = 0;
  for (const std::string& python : interpreters) {
    SCOPED_TRACE(python);
    const ProcessResult listed = run_process({python, "-c", PYTHON_ORACLE}, {std::chrono::minutes(2), std::nullopt});
    ASSERT_TRUE(listed.ok()) << listed.err;
    for (const std::string& line : test::split_lines(listed.out)) {
      const std::size_t first = line.find('\t');
      // When the line has no tab at all, first is npos and first + 1 wraps to 0, so this search
      // fails too. The one assertion on second therefore covers both tabs.
      const std::size_t second = line.find('\t', first + 1);
      ASSERT_NE(second, std::string::npos) << line;
      // Everything after the second tab is the path, so a tab inside the path itself would do no
      // harm.
      const std::string path = line.substr(second + 1);
      SCOPED_TRACE(path);
      const std::optional<EcosystemOwner> owner = reader.owner_of(path);
      ASSERT_TRUE(owner);
      EXPECT_EQ(owner->name, line.substr(0, first));
      // For "abc", tab, "1.2", tab, "/p" the tabs are at 3 and 7, so the version is the 7 - 3 - 1
      // = 3 characters from 4 on: "1.2".
      EXPECT_EQ(owner->version, line.substr(first + 1, second - first - 1));
      ++checked;
    }
  }
  // The count is printed and not asserted, so a machine whose distributions list no native library
  // passes with 0.
  std::cout << checked << " libraries of installed distributions checked\n";
}

// Letters become lower case, and a whole run of "-", "_" and "." becomes one hyphen: the five
// characters between a and b in "a__-._b" shrink to a single "-".
TEST(PythonDistInfo, NormalisedNames) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Speed_Ups", "speed-ups"}, {"zope.interface", "zope-interface"}, {"a__-._b", "a-b"}, {"NumPy", "numpy"}};
  for (const auto& [name, want] : cases) EXPECT_EQ(native::normalise_python_name(name), want) << name;
}

TEST(NodePackage, NearestPackageThatNamesItself) {
  test::ScratchDir scratch("kavrin_node");
  const fs::path modules = "app/node_modules";
  scratch.write("app/package.json", R"({"name":"app","version":"9.9.9"})");
  scratch.write(modules / "@scope/addon/package.json", R"({"name":"@scope/addon","version":"2.1.0"})");
  // This package.json has no name, so the search from lib/bin/helper has to pass it and go on up
  // to @scope/addon.
  scratch.write(modules / "@scope/addon/lib/package.json", R"({"type":"module"})");
  scratch.write(modules / "esbuild-linux-64/package.json", R"({"name":"esbuild-linux-64","version":"0.15.0"})");
  // A package without a version still counts as an owner; its version is empty and its purl has no
  // "@" part.
  scratch.write(modules / "noversion/package.json", R"({"name":"noversion"})");
  // The text is cut off after a comma and does not parse. The search must not make up for that by
  // naming the app higher up.
  scratch.write(modules / "broken/package.json", R"({"name":"broken",)");
  scratch.write(modules / "orphan/README", "no package.json here\n");
  // A package nested inside another one's node_modules: the nearest package.json wins, so files
  // below inner belong to inner and not to @scope/addon.
  scratch.write(modules / "@scope/addon/node_modules/inner/package.json", R"({"name":"inner","version":"0.1.0"})");
  scratch.write("standalone/package.json", R"({"name":"thing","version":"1.0.0"})");
  // Same shape as standalone, but the file asked about is bin/tool and not a .node file. Outside
  // node_modules, a package.json above a file is not enough to make it the package's.
  scratch.write("plain/package.json", R"({"name":"plain","version":"1.0.0"})");
  // The "@" of the scope is written %40 in the purl, while the slash after the scope stays as it
  // is. The name keeps its plain form.
  const Want addon{"@scope/addon", "2.1.0", "pkg:npm/%40scope/addon@2.1.0", ""};
  const std::vector<OwnerCase> cases = {
      {(modules / "@scope/addon/build/Release/addon.node").string(), addon},
      {(modules / "@scope/addon/lib/bin/helper").string(), addon},
      {(modules / "esbuild-linux-64/bin/esbuild").string(),
       Want{"esbuild-linux-64", "0.15.0", "pkg:npm/esbuild-linux-64@0.15.0", ""}},
      {(modules / "noversion/x.node").string(), Want{"noversion", "", "pkg:npm/noversion", ""}},
      {(modules / "@scope/addon/node_modules/inner/prebuilds/linux-x64/inner.node").string(),
       Want{"inner", "0.1.0", "pkg:npm/inner@0.1.0", ""}},
      {"standalone/build/Release/thing.node", Want{"thing", "1.0.0", "pkg:npm/thing@1.0.0", ""}},
      // Never the application above node_modules.
      {(modules / "orphan/x.node").string(), std::nullopt},
      {(modules / "broken/x.node").string(), std::nullopt},
      {(modules / "stray.node").string(), std::nullopt},
      // Neither an addon nor under node_modules.
      {"plain/bin/tool", std::nullopt},
  };
  native::NodePackage reader;
  expect_owners(reader, scratch.path(), "node", cases);

  // Each package.json is read once.
  fs::remove(scratch.path() / modules / "@scope/addon/package.json");
  // other.node was not asked about before, so what the reader keeps is the package's own data and
  // not just the answers to earlier paths.
  expect_owners(reader, scratch.path(), "node", {{(modules / "@scope/addon/other.node").string(), addon}});
}

TEST(RubyGemspec, GemsAndTheirExtensions) {
  test::ScratchDir scratch("kavrin_ruby");
  // A gem home below a folder itself named gems, as Debian's is.
  const fs::path home = "var/lib/gems/3.1.0";
  // The strings end in .freeze, and the required_rubygems_version line also contains "version" and
  // a quoted text. Only s.version may supply 1.15.4; the platform becomes the release tag.
  scratch.write(home / "specifications/nokogiri-1.15.4-x86_64-linux.gemspec",
                "# -*- encoding: utf-8 -*-\nGem::Specification.new do |s|\n  s.name = \"nokogiri\".freeze\n"
                "  s.version = \"1.15.4\"\n  s.platform = \"x86_64-linux\".freeze\n"
                "  s.required_rubygems_version = Gem::Requirement.new(\">= 0\".freeze)\nend\n");
  // The same fields with single quotes and with spec as the block variable, so the reader cannot
  // depend on the name "s". Without a platform line the release tag stays empty.
  scratch.write(home / "specifications/bcrypt-3.1.19.gemspec",
                "Gem::Specification.new do |spec|\n  spec.name = 'bcrypt'\n  spec.version = '3.1.19'\nend\n");
  scratch.write(home / "specifications/terse-2.0.0.gemspec", "Gem::Specification.new do |s|\nend\n");
  const Want nokogiri{"nokogiri", "1.15.4", "pkg:gem/nokogiri@1.15.4", "x86_64-linux"};
  const Want bcrypt{"bcrypt", "3.1.19", "pkg:gem/bcrypt@3.1.19", ""};
  // A compiled extension may lie under gems or under extensions/platform/ABI, and both places lead
  // to the same specification. The gem's own folder is no file inside the gem, and a folder in
  // gems without a specification has no owner.
  const std::vector<OwnerCase> cases = {
      {(home / "gems/nokogiri-1.15.4-x86_64-linux/lib/nokogiri/3.1/nokogiri.so").string(), nokogiri},
      {(home / "gems/bcrypt-3.1.19/lib/bcrypt_ext.so").string(), bcrypt},
      {(home / "extensions/x86_64-linux/3.1.0/bcrypt-3.1.19/bcrypt_ext.so").string(), bcrypt},
      // A specification that sets nothing: its file name says it.
      {(home / "gems/terse-2.0.0/ext/t.so").string(), Want{"terse", "2.0.0", "pkg:gem/terse@2.0.0", ""}},
      {(home / "gems/nospec-1.0/x.so").string(), std::nullopt},
      {(home / "gems/nokogiri-1.15.4-x86_64-linux").string(), std::nullopt},
      {"opt/app/lib/x.so", std::nullopt},
  };
  native::RubyGemspec reader;
  expect_owners(reader, scratch.path(), "ruby", cases);
  fs::remove_all(scratch.path() / home / "specifications");
  // The specifications are gone from disk, so this answer has to come from what the reader kept.
  expect_owners(reader, scratch.path(), "ruby", {cases.front()});
}

// Tests the text parser without any files. A field that cannot be read stays an empty string,
// which is what lets a caller fall back on another source such as the file name.
TEST(RubyGemspec, SpecificationFields) {
  struct Case {
    std::string text;
    native::GemSpecFields want;
  };
  // Only a direct assignment of a complete quoted string counts. A comparison with ==, a constant
  // such as NAME, a "name" key inside metadata and a string without its closing quote all leave
  // the field empty. An escaped quote is unescaped, and of two assignments the first one holds.
  const std::vector<Case> cases = {
      {"s.name = \"a\".freeze\ns.version = \"1.0\"\ns.platform = \"java\"\n", {"a", "1.0", "java"}},
      {"  spec.name = 'b'\n  spec.version = '2'\n", {"b", "2", ""}},
      {"s.name = \"q\\\"x\"\n", {"q\"x", "", ""}},
      {"s.required_rubygems_version = \"3\"\ns.metadata = { \"name\" => \"m\" }\n", {"", "", ""}},
      {"if s.name == \"c\" then\ns.name = NAME\n", {"", "", ""}},
      {"s.name = \"first\"\ns.name = \"second\"\n", {"first", "", ""}},
      {"s.name = \"unterminated\n", {"", "", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const native::GemSpecFields got = native::parse_gemspec(c.text);
    EXPECT_EQ(got.name, c.want.name);
    EXPECT_EQ(got.version, c.want.version);
    EXPECT_EQ(got.platform, c.want.platform);
  }
}

// Builds a tiny shared library at out with the native or the aarch64 cross compiler. The file name
// can be anything, as -shared and not the extension decides what is built.
void compile(const fs::path& out, bool aarch64) {
  fs::create_directories(out.parent_path());
  const fs::path source = out.string() + ".c";
  test::write_file(source, "int f(void) { return 1; }\n");
  const ProcessResult cc = run_process({aarch64 ? "aarch64-linux-gnu-gcc" : "gcc", "-shared", "-fPIC", "-o",
                                        out.string(), source.string()},
                                       {std::chrono::minutes(2), std::nullopt});
  // A failed build returns from this function only; the caller carries on without the library.
  ASSERT_TRUE(cc.ok()) << cc.err;
  // The source goes away so that the folder holds nothing but the binary when twins are looked
  // for.
  fs::remove(source);
}

TEST(Aarch64Twin, BuildsBesideABinary) {
  test::ScratchDir scratch("kavrin_twin");
  struct Case {
    std::string binary;
    std::optional<std::string> twin;  // built for aarch64
    // Written as path:kind, where x86 builds a library for the wrong machine and the other kind
    // writes a script. Empty means no decoy.
    std::string decoy;                // something else where a twin could be
  };
  // The owned pairs differ in one place each: a machine folder, a platform folder, an extra arm64
  // folder below the binary's own, a wheel tag inside a folder name, or the file name itself.
  const std::vector<Case> cases = {
      {"vendor/lib/x86_64/libagent.so.3", "vendor/lib/aarch64/libagent.so.3", ""},
      {"addon/prebuilds/linux-x64/addon.node", "addon/prebuilds/linux-arm64/addon.node", ""},
      {"vendor/bin/vendord", "vendor/bin/arm64/vendord", ""},
      {"wheels/pkg-1.0-cp311-cp311-manylinux_2_17_x86_64/pkg/_x.so",
       "wheels/pkg-1.0-cp311-cp311-manylinux_2_17_aarch64/pkg/_x.so", ""},
      {"pkg/_x.cpython-311-x86_64-linux-gnu.so", "pkg/_x.cpython-311-aarch64-linux-gnu.so", ""},
      {"multi/amd64/lib/libm.so", "multi/arm64/lib/libm.so", ""},
      {"lone/lib/liblone.so", std::nullopt, ""},
      // An arm64 folder holding another x86-64 build, or no binary, is no twin.
      {"fake/amd64/libz.so", std::nullopt, "fake/arm64/libz.so:x86"},
      {"text/amd64/libq.so", std::nullopt, "text/arm64/libq.so:text"},
  };
  for (const Case& c : cases) {
    compile(scratch.path() / c.binary, false);
    if (c.twin) compile(scratch.path() / *c.twin, true);
    if (!c.decoy.empty()) {
      // "fake/arm64/libz.so:x86" is cut at the colon, which leaves fake/arm64/libz.so as the file
      // to make.
      const std::string path = c.decoy.substr(0, c.decoy.find(':'));
      if (c.decoy.ends_with(":x86"))
        compile(scratch.path() / path, false);
      else
        scratch.write(path, "#!/bin/sh\n");
    }
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.binary);
    const std::optional<std::string> twin = native::aarch64_twin((scratch.path() / c.binary).string());
    // For the decoys this is where the contents matter: the candidate path exists, so only looking
    // into the file can tell that it is not an aarch64 build.
    ASSERT_EQ(twin.has_value(), c.twin.has_value());
    if (twin) {
      EXPECT_EQ(*twin, (scratch.path() / *c.twin).string());
    }
  }
}

// Pins the candidates and their order: the file name rewritten first, then machine folders beside
// the file, then a folder of the path rewritten. These are plain strings, so none of the paths has
// to exist.
TEST(Aarch64Twin, WhereATwinIsLookedFor) {
  const std::vector<std::string> got = native::aarch64_twin_candidates("/opt/linux-x64/box64/bin/x86_64-tool");
  const std::vector<std::string> want = {
      "/opt/linux-x64/box64/bin/aarch64-tool",
      "/opt/linux-x64/box64/bin/arm64-tool",
      "/opt/linux-x64/box64/bin/aarch64/x86_64-tool",
      "/opt/linux-x64/box64/bin/arm64/x86_64-tool",
      "/opt/linux-x64/box64/bin/linux-arm64/x86_64-tool",
      "/opt/linux-x64/box64/bin/linux-aarch64/x86_64-tool",
      "/opt/linux-x64/box64/bin/aarch64-linux-gnu/x86_64-tool",
      // "box64" is a word of its own, not the machine.
      "/opt/linux-arm64/box64/bin/x86_64-tool",
  };
  EXPECT_EQ(got, want);
  std::string deep = "/opt";
  for (int i = 0; i < 100; ++i) deep += "/x64";
  // Each of the 100 x64 folders could be rewritten into a candidate of its own. The list stops at
  // 64, so a very deep path cannot cause an unbounded number of file checks.
  EXPECT_EQ(native::aarch64_twin_candidates(deep + "/f").size(), 64u);
}

}  // namespace
}  // namespace kavrin
