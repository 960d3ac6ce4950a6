// The OS inventory against recorded command outputs: small scripts put first
// on PATH answer uname, kmod, modinfo, rpm, dpkg and du as a real host would.
#include "collector/os/os_info.h"
#include "collector/os/package_origin.h"
#include "format/kavrin_json/exception_infos.h"

#include <archive.h>
#include <archive_entry.h>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <map>
#include <thread>
#include <string>
#include <vector>

#include "base/process_runner.h"
#include "base/text_util.h"
#include "collector/os/run_cmd.h"
#include "format/kavrin_json/identifiers.h"
#include "native_library_fixtures.h"

namespace kavrin {
namespace {

using test::EnvGuard;
using test::LogCapture;
using test::ScratchDir;
using Compat = ComponentMetadataElementCompatibilityEnum;
using Arch = ComponentMetadataElementArchitectureEnum;
namespace fs = std::filesystem;

// ---------------------------------------------------------------- pure helpers

// Versions stay whole: the revision after the upstream digits carries the
// patch level a vulnerability matcher needs.
TEST(OsInfoHelpers, ModuleVersionIsTheKernelRelease) {
  // The version is the text before the first blank, so the build flags after the release fall
  // away. Text without a blank is taken whole, and empty text stays empty.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"6.1.0-28-amd64 SMP preempt mod_unload modversions", "6.1.0-28-amd64"},
      {"5.10.0-60.el9.aarch64 SMP mod_unload", "5.10.0-60.el9.aarch64"},
      {"6.1.0", "6.1.0"},
      {"", ""},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(get_module_version(text), expected) << text;
}

TEST(OsInfoHelpers, RpmVersionAsRpmPrintsIt) {
  struct Case {
    std::string epoch, version, release, expected;
  };
  // The text is epoch, colon, version, dash, release. An epoch or release that is empty or
  // "(none)", as rpm prints an absent tag, is left out together with its colon or dash, so "1.0"
  // does not become "1.0-(none)".
  for (const Case& c : std::vector<Case>{{"", "5.1.8", "6.el9", "5.1.8-6.el9"},
                                         {"1", "10.5.22", "1.module+el8", "1:10.5.22-1.module+el8"},
                                         {"(none)", "2024a", "1.el9", "2024a-1.el9"},
                                         {"", "1a2b", "", "1a2b"},
                                         {"", "1.0", "(none)", "1.0"}})
    EXPECT_EQ(rpm_version(c.epoch, c.version, c.release), c.expected) << c.expected;
}

// Two functions are held side by side: get_compatibility_enum gives the plain verdict,
// os_item_compatibility the one written into the inventory. In these rows they differ just where
// the plain verdict is INCOMPATIBLE, which is recorded as COMPATIBLE_REPLACEMENT.
TEST(OsInfoHelpers, Compatibility) {
  struct Case {
    std::string architecture;
    Compat verdict;
    Compat recorded;
  };
  // The architecture is searched for inside the text, ignoring case, which is why a whole kernel
  // release such as "6.1.0-18-ARM64" may be passed in. Empty text and "(none)" are not the same:
  // the first is replaceable, the second has to be validated.
  const std::vector<Case> cases = {
      {"all", Compat::FULLY_COMPATIBLE, Compat::FULLY_COMPATIBLE},
      {"noarch", Compat::FULLY_COMPATIBLE, Compat::FULLY_COMPATIBLE},
      {"aarch64", Compat::FULLY_COMPATIBLE, Compat::FULLY_COMPATIBLE},
      {"GENERIC", Compat::FULLY_COMPATIBLE, Compat::FULLY_COMPATIBLE},
      {"arm64", Compat::FULLY_COMPATIBLE, Compat::FULLY_COMPATIBLE},  // Debian's and the kernel's name of aarch64
      {"6.1.0-18-ARM64", Compat::FULLY_COMPATIBLE, Compat::FULLY_COMPATIBLE},
      {"x86_64", Compat::INCOMPATIBLE, Compat::COMPATIBLE_REPLACEMENT},
      {"", Compat::INCOMPATIBLE, Compat::COMPATIBLE_REPLACEMENT},
      {"(none)", Compat::COMPATIBLE_VALIDATE, Compat::COMPATIBLE_VALIDATE},
      {"None-all", Compat::COMPATIBLE_VALIDATE, Compat::COMPATIBLE_VALIDATE},  // "none" is tested first
  };
  for (const Case& c : cases) {
    EXPECT_EQ(get_compatibility_enum(c.architecture), c.verdict) << c.architecture;
    EXPECT_EQ(os_item_compatibility(c.architecture), c.recorded) << c.architecture;
  }
}

// get_rpm_deb_info returns one value per requested field, in the order of the request and not of
// the output, so callers can index the result by position. A field that is not found leaves an
// empty string in its place.
TEST(OsInfoHelpers, FieldMatcher) {
  const std::vector<std::string> fields = {"Name", "Version", "Size"};
  struct Case {
    const char* what;
    std::string output;
    std::vector<std::string> values;
  };
  // A line is split at its first colon and both sides are trimmed: "Version: 1:2:3" gives "1:2:3",
  // which keeps an epoch whole. A line without a colon is no field, so the bare "Name" leaves that
  // value empty. The first of two equal fields wins.
  const std::vector<Case> cases = {
      {"all in order", "Name : bash\nVersion: 5.1 \nSize  :  123\n", {"bash", "5.1", "123"}},
      {"lines between are skipped", "Name: a\nRelease: 3\nVersion: 1\nGroup: x\nSize: 9\n", {"a", "1", "9"}},
      {"value holds colons", "Name: a\nVersion: 1:2:3\nSize: 4\n", {"a", "1:2:3", "4"}},
      {"any order", "Name: a\nSize: 4\nVersion: 1\n", {"a", "1", "4"}},
      {"reversed", "Size: 4\nVersion: 1\nName: a\n", {"a", "1", "4"}},
      {"a missing field keeps its default, the rest are read", "Version: 1\nSize: 4\n", {"", "1", "4"}},
      {"middle field missing", "Name: a\nGroup: g\nSize: 4\n", {"a", "", "4"}},
      {"key without colon advances", "Name\nVersion: 2\nSize: 3\n", {"", "2", "3"}},
      {"key compared exactly", "name: a\nName: b\nVersion: 2\nSize: 3\n", {"b", "2", "3"}},
      {"empty output", "", {"", "", ""}},
      {"a repeated field is passed over", "Name: a\nName: b\nVersion: 1\nSize: 2\n", {"a", "1", "2"}},
  };
  for (const Case& c : cases) EXPECT_EQ(get_rpm_deb_info(c.output, fields), c.values) << c.what;
}

// get_evidence_file describes a path as a file entry with metadata. It returns nothing for a path
// that is empty or does not exist, and it has to cope with entries that have no readable content,
// such as pipes and folders.
TEST(OsInfoHelpers, EvidenceFile) {
  ScratchDir dir;
  const fs::path regular = dir.write("mod.ko", "module bytes");
  ::chmod(regular.c_str(), 0640);
  const fs::path wide = dir.write("wide", "x");
  ::chmod(wide.c_str(), 04755);  // set-user-id is not among the three digits
  const fs::path fifo = dir.path() / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

  // The size is the caller's figure and is not measured: the file holds 12 bytes, yet 77 is what
  // comes back below. Kernel modules and package databases rely on this to record sizes from kmod
  // and du.
  const auto file = get_evidence_file(regular, 77);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->type, FileTypeEnum::BINARY);
  EXPECT_EQ(file->location.path, regular.string());
  // The location id is a hash of the path, not of the content. Relationships refer to a file by
  // this id.
  EXPECT_EQ(file->location.id, gen_path_sha1(regular.string()));
  ASSERT_TRUE(file->file_metadata);
  const FileMetadataEntry& meta = *file->file_metadata;
  EXPECT_EQ(meta.type, FileMetadataEntryTypeEnum::REGULAR_FILE);
  EXPECT_EQ(meta.size, 77);
  EXPECT_EQ(meta.check_sum.alg, CheckSumAlgorithmEnum::SHA256);
  EXPECT_EQ(meta.check_sum.value, gen_text_sha256("module bytes"));
  // The mode is the octal digits read as a decimal number: 0640 is stored as 640, not as its
  // numeric value 416.
  EXPECT_EQ(meta.mode, 640);
  EXPECT_EQ(meta.user_id, 0);
  EXPECT_EQ(meta.group_id, 0);
  EXPECT_EQ(meta.mime_type, "");
  EXPECT_EQ(meta.link_destination, "");

  const auto wide_file = get_evidence_file(wide, 1);
  ASSERT_TRUE(wide_file && wide_file->file_metadata);
  EXPECT_EQ(wide_file->file_metadata->mode, 755);

  // A pipe is recorded but never opened (opening it would block).
  const auto pipe = get_evidence_file(fifo, 0);
  ASSERT_TRUE(pipe && pipe->file_metadata);
  EXPECT_EQ(pipe->file_metadata->check_sum.value, "");
  EXPECT_EQ(pipe->file_metadata->mode, 600);

  // A folder is recorded like the pipe: it has metadata, but an empty checksum because there is no
  // content to hash.
  const auto folder = get_evidence_file(dir.path(), 0);
  ASSERT_TRUE(folder && folder->file_metadata);
  EXPECT_EQ(folder->file_metadata->check_sum.value, "");

  // No entry at all, rather than one with empty metadata, tells the caller to leave out both the
  // file and its relationship.
  EXPECT_FALSE(get_evidence_file(dir.path() / "absent", 1));
  EXPECT_FALSE(get_evidence_file("", 1));
}

// ---------------------------------------------------------------- fixtures

// A scratch host: fixture commands first on PATH, a release root, a boot
// folder and a package database root, and a captured debug log.
class FakeHost : public testing::Test {
 protected:
  void SetUp() override {
    // The list of resolved commands outlives a single test. A name resolved by an earlier test
    // would be used again without a search and could point into a scratch folder that is already
    // gone.
    command_check_list().clear();
    fs::create_directories(bin());
    // With the fixtures first on PATH a fixture wins over a real tool of the same name, while
    // tools without a fixture are still found on the host.
    path_env_ = std::make_unique<EnvGuard>("PATH", test::path_with_first(bin()));
    log_ = std::make_unique<LogCapture>(dir_.path() / "logs");
    paths_.release_root = dir_.path() / "root";
    paths_.boot_dir = dir_.path() / "boot";
    paths_.package_db_root = dir_.path() / "varlib";
    // A fixed machine name keeps the expected kernel architecture independent of the processor the
    // tests run on.
    paths_.machine = "x86_64";
    // The one-query package listings fail unless a test answers them, so
    // that the host's own packages never leak into a test.
    fake_command("dpkg-query", {});
    // With no answers these commands exit 1 for each call, which also sends the package tests to
    // the per-package queries unless they set up a listing of their own.
    fake_command("rpm", {});
    fake_command("dnf", {});
    // No repository lists unless a test writes them: the host's never count.
    paths_.apt_lists_dir = dir_.path() / "apt-lists";
  }
  // The log and PATH are given back in the reverse order of SetUp, and the resolved commands are
  // forgotten, since they were found through the PATH of this test.
  void TearDown() override {
    log_.reset();
    path_env_.reset();
    command_check_list().clear();
  }

  fs::path bin() const { return dir_.path() / "bin"; }

  // A command that prints answers[its arguments joined by blanks] and
  // exits 0, or exits 1 for arguments it was not given an answer for.
  void fake_command(const std::string& name, const std::map<std::string, std::string>& answers) {
    // Each answer is a file whose name is the joined arguments. For "-qi key" the script looks for
    // answers/rpm/-qi key. An argument that is an absolute path, as du gets, makes a nested file
    // below the same folder and is found in the same way.
    const fs::path data = dir_.path() / "answers" / name;
    // Old answers go first, so a second call for the same command replaces the whole set. Without
    // this, faking uname with no answers would still leave the earlier "-r" file to be printed.
    fs::remove_all(data);
    fs::create_directories(data);
    for (const auto& [args, output] : answers) dir_.write("answers/" + name + "/" + args, output);
    // The script uses absolute paths and shell builtins, because a test may reduce PATH to the
    // fixtures folder, where there is no cat.
    const fs::path script =
        dir_.write("bin/" + name, "#!/bin/sh\nf=\"" + data.string() + "/$*\"\n[ -f \"$f\" ] || exit 1\n/bin/cat \"$f\"\n");
    ::chmod(script.c_str(), 0755);
  }
  // A command that answers every call with `output` when its first argument is `first`.
  void fake_any(const std::string& name, const std::string& first, const std::string& output) {
    // Used for queries that carry a long format argument, which would be awkward as a file name:
    // the first argument alone is checked. It writes the same bin/ script as fake_command, so for
    // one command name the later of the two calls is the one in force.
    const fs::path data = dir_.write("answers/" + name + ".any", output);
    const fs::path script = dir_.write("bin/" + name, "#!/bin/sh\n[ \"$1\" = \"" + first + "\" ] || exit 1\n/bin/cat \"" +
                                                          data.string() + "\"\n");
    ::chmod(script.c_str(), 0755);
  }
  // The text lands in etc/os-release under release_root. It names the supplier of the kernel and
  // also decides whether rpm or dpkg is asked for packages.
  void os_release(const std::string& content) { dir_.write("root/etc/os-release", content); }

  std::string log() const { return log_->text(); }
  bool logged(const std::string& line_end) const { return log_->has_line_ending(line_end); }

  // Declared first and so destroyed last: the log capture and the PATH entry both refer to folders
  // inside it.
  ScratchDir dir_;
  OsInventoryPaths paths_;
  std::unique_ptr<EnvGuard> path_env_;
  std::unique_ptr<LogCapture> log_;
};

// std::get throws when the component holds another kind of metadata, so a wrong kind fails the
// test instead of being read as an OsEnv.
const OsEnv& os_env(const Component& c) { return std::get<OsEnv>(c.metadata); }
const OsPkg& os_pkg(const Component& c) { return std::get<OsPkg>(c.metadata); }

// ---------------------------------------------------------------- run_cmd

using RunCmd = FakeHost;

// The suite names are aliases of FakeHost: they share one fixture class, yet each group can be
// picked by its own name in a test filter.
TEST_F(RunCmd, OutputStatusAndDecoding) {
  // The bytes 0xff 0xfe are not valid UTF-8, so the "bad" answer exercises the decoding step and
  // not the exit status.
  fake_command("kv-tool", {{"ok", "line one\nline two\n"}, {"bad", std::string("\xff\xfe", 2)}, {"empty", ""}});
  EXPECT_EQ(run_cmd({"kv-tool", "ok"}), "line one\nline two\n");
  EXPECT_EQ(command_check_list().at("kv-tool"), "kv-tool");  // on the search path: the bare name
  // Lines are only added to the log, so the checks that the message is absent must stand before
  // the call that writes it.
  EXPECT_FALSE(logged("Missing required command while paring info."));
  // A command that exits with an error and one that succeeds without output both give "", and
  // neither logs the message. A caller cannot tell the two apart from the result.
  EXPECT_EQ(run_cmd({"kv-tool", "nope"}), "");  // exit status 1
  EXPECT_EQ(run_cmd({"kv-tool", "empty"}), "");
  EXPECT_FALSE(logged("Missing required command while paring info."));
  // Output that cannot be decoded is dropped whole and logged with the same message as a command
  // that is not there.
  EXPECT_EQ(run_cmd({"kv-tool", "bad"}), "");
  EXPECT_TRUE(logged("[DEBUG] Missing required command while paring info."));
}

// A failed search must leave no entry in the list, so a later call searches again and can find a
// tool that has appeared in the meantime.
TEST_F(RunCmd, MissingCommandIsNotCached) {
  EXPECT_EQ(run_cmd({"kavrin-no-such-tool", "x"}), "");
  EXPECT_TRUE(logged("[DEBUG] Missing required command while paring info."));
  EXPECT_EQ(command_check_list().count("kavrin-no-such-tool"), 0u);
  // An empty argument list has no command name to look up and has to give "" instead of reading a
  // first element.
  EXPECT_EQ(run_cmd({}), "");
}

TEST_F(RunCmd, ResolvesWithoutWhich) {
  // Only the fixtures on PATH: no which, no du; du is then found in /usr/bin.
  fake_command("kv-tool", {{"a", "A\n"}});
  // This guard lies on top of the one from SetUp. It ends with the test body, before TearDown, so
  // the two changes of PATH are undone in reverse order.
  EnvGuard only_fixtures("PATH", bin().string());
  EXPECT_EQ(run_cmd({"kv-tool", "a"}), "A\n");
  EXPECT_EQ(command_check_list().at("kv-tool"), "kv-tool");
  const fs::path sized = dir_.write("sized", std::string(10000, 'x'));
  // The real du runs here. Its first column depends on the file system's block size, so just the
  // tab and the path after it are compared.
  const std::string du = run_cmd({"du", sized.string()});
  EXPECT_NE(du.find("\t" + sized.string()), std::string::npos) << du;
  EXPECT_EQ(command_check_list().at("du"), "/usr/bin/du");
  // A path given as the name is accepted when it is an executable file, and cached by its base name.
  const fs::path script = bin() / "kv-tool";
  // The entry "kv-tool" from above has to go: the list is keyed by base name, so the full path
  // would otherwise be run through the bare name stored earlier.
  command_check_list().clear();
  EXPECT_EQ(run_cmd({script.string(), "a"}), "A\n");
  EXPECT_EQ(command_check_list().at("kv-tool"), script.string());
}

// A hung command (here one that waits on a child of its own) is stopped at
// the limit with its whole process group, named in a warning, and gives "".
TEST_F(RunCmd, AHungCommandIsStoppedAtTheLimit) {
  const fs::path pid_file = dir_.path() / "child.pid";
  // The shell starts sleep in the background, writes down its process id and waits for it.
  // Stopping the shell alone would leave the sleep running for 1000 seconds, which is what the
  // check of the process id would reveal.
  const fs::path script = dir_.write("bin/kv-hang", "#!/bin/sh\n/bin/sleep 1000 &\necho $! > '" + pid_file.string() +
                                                        "'\nwait\n");
  ::chmod(script.c_str(), 0755);
  // The limit is shared by all commands of the process. 300 ms keeps the test short while leaving
  // the script time to write the process id.
  set_command_time_limit(std::chrono::milliseconds(300));
  const std::string out = run_cmd({"kv-hang", "x"});
  // Zero puts the default back, as the negative value does in CommandTimeLimit. It is set before
  // the first check, so a failing one cannot leave later commands with 300 ms.
  set_command_time_limit(std::chrono::milliseconds(0));
  EXPECT_EQ(out, "");
  EXPECT_TRUE(logged("[WARNING] Command 'kv-hang x' did not finish within 300 ms; it was stopped and the scan goes on "
                     "without its output."))
      << log();
  // The grandchild went with the group: gone, or a zombie waiting for its reaper.
  const std::string pid = test::read_file(pid_file.string());
  // This has to stop the test, not just note a failure: with an empty id the path below would read
  // /proc//stat, which is the kernel's own /proc/stat and exists at all times.
  ASSERT_FALSE(pid.empty());
  // SIGKILL reaches the group's members asynchronously: give it a moment.
  const fs::path stat = "/proc/" + py_strip(pid) + "/stat";
  std::string state;
  // Up to 500 rounds of 10 ms, so about 5 seconds at most. The loop ends as soon as the process is
  // gone, when the text is empty, or is a zombie.
  for (int i = 0; i < 500; ++i) {
    state = fs::exists(stat) ? test::read_file(stat.string()) : "";
    // In /proc/<pid>/stat the state letter follows the command name in parentheses, hence the
    // search for ") Z".
    if (state.empty() || state.find(") Z") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(state.empty() || state.find(") Z") != std::string::npos) << state;
  // The scan goes on: the next command runs normally.
  fake_command("kv-tool", {{"a", "A\n"}});
  EXPECT_EQ(run_cmd({"kv-tool", "a"}), "A\n");
}

TEST(CommandTimeLimit, DefaultSetAndText) {
  // The default is read before anything is set here, so this line also fails if an earlier test in
  // the same process left its own limit behind.
  EXPECT_EQ(command_time_limit(), std::chrono::seconds(120));
  set_command_time_limit(std::chrono::seconds(5));
  EXPECT_EQ(command_time_limit(), std::chrono::seconds(5));
  // A negative limit restores the default of 120 seconds. As the last call here, it also leaves
  // the setting clean for the tests that follow.
  set_command_time_limit(std::chrono::milliseconds(-1));
  EXPECT_EQ(command_time_limit(), std::chrono::seconds(120));
  // A limit of whole seconds is printed in seconds, others in milliseconds: 120 s stays "120 s",
  // while 1500 ms is not rounded to 1 or 2 seconds.
  EXPECT_EQ(time_limit_text({"lshw", "-json"}, std::chrono::seconds(120)),
            "Command 'lshw -json' did not finish within 120 s; it was stopped and the scan goes on without its output.");
  EXPECT_EQ(time_limit_text({"du", "/x"}, std::chrono::milliseconds(1500)),
            "Command 'du /x' did not finish within 1500 ms; it was stopped and the scan goes on without its output.");
}

// An entry in the list is run in place of the name without another search. No script called
// kv-alias exists, so the first answer can only come from kv-real.
TEST_F(RunCmd, CacheReplacesTheName) {
  fake_command("kv-real", {{"a", "real\n"}});
  command_check_list()["kv-alias"] = (bin() / "kv-real").string();
  EXPECT_EQ(run_cmd({"kv-alias", "a"}), "real\n");
  // An entry whose target has vanished is not resolved anew: the call gives "" and logs the
  // message. Other tests use such a dead entry to play a tool that is not installed.
  command_check_list()["kv-alias"] = (dir_.path() / "gone").string();
  EXPECT_EQ(run_cmd({"kv-alias", "a"}), "");
  EXPECT_TRUE(logged("[DEBUG] Missing required command while paring info."));
}

// ---------------------------------------------------------------- kernel

using Kernel = FakeHost;

// The kernel is one component put together from uname, the machine name, os-release and the image
// in the boot folder. The image, when it is there, becomes the evidence file and is tied to the
// component by a relationship.
TEST_F(Kernel, ReleaseImageAndArchitecture) {
  const std::string release = "4.18.0-305.el8.x86_64";
  // Only the first line of uname's output may end up in the version; the second would otherwise
  // also spoil the name of the image file.
  fake_command("uname", {{"-r", release + "\nsecond line\n"}});
  os_release("NAME=\"Rocky Linux\"\nVERSION=\"8.4 (Green Obsidian)\"\n");
  // The image is looked up as "vmlinuz-" plus the release. Its text is 18 bytes long, and 18 is
  // the size expected below: the kernel's evidence is measured from the file itself.
  const fs::path image = dir_.write("boot/vmlinuz-" + release, "kernel image bytes");
  ::chmod(image.c_str(), 0600);

  struct Case {
    std::string machine;
    Arch architecture;
    Compat compatibility;
  };
  // The release says x86_64 in all three rows while the machine name changes, so the architecture
  // can only come from the machine name. One that is not known, such as ppc64le, is recorded as
  // UNKNOWN and replaceable.
  for (const Case& c : std::vector<Case>{{"x86_64", Arch::X86_64, Compat::COMPATIBLE_REPLACEMENT},
                                         {"aarch64", Arch::AARCH64, Compat::FULLY_COMPATIBLE},
                                         {"ppc64le", Arch::UNKNOWN, Compat::COMPATIBLE_REPLACEMENT}}) {
    paths_.machine = c.machine;
    const Findings found = get_kernel_entity(paths_);
    ASSERT_EQ(found.artifacts.size(), 1u);
    const Component& kernel = found.artifacts[0];
    EXPECT_EQ(kernel.name, "kernel");
    EXPECT_EQ(kernel.category, CategoryEnum::OS);
    EXPECT_EQ(kernel.type, ComponentTypeEnum::LINUX_KERNEL);
    EXPECT_EQ(kernel.metadata_type, ComponentMetadataTypeEnum::OS_ENV_KERNEL);
    EXPECT_EQ(kernel.found_by, "get_kernel_entity");
    EXPECT_EQ(kernel.id.size(), 32u);
    const OsEnv& meta = os_env(kernel);
    EXPECT_EQ(meta.architecture, c.architecture) << c.machine;
    EXPECT_EQ(meta.compatibility, c.compatibility) << c.machine;
    EXPECT_EQ(meta.version, release);  // as uname -r prints it
    // The supplier is NAME and VERSION of os-release joined by a blank, with the quotes removed.
    EXPECT_EQ(meta.supplier, "Rocky Linux 8.4 (Green Obsidian)");
    EXPECT_EQ(meta.type, ComponentMetadataElementTypeEnum::COMMUNITY);
    EXPECT_EQ(meta.number, 1);
    ASSERT_EQ(found.files.size(), 1u);
    EXPECT_EQ(found.files[0].location.path, image.string());
    EXPECT_EQ(found.files[0].file_metadata->size, 18);
    EXPECT_EQ(found.files[0].file_metadata->mode, 600);
    ASSERT_EQ(found.relationships.size(), 1u);
    // The component is the parent and the evidence file the child. The child id has to be the
    // location id of the file entry, or the relationship would point at nothing.
    EXPECT_EQ(found.relationships[0].parent_id, kernel.id);
    EXPECT_EQ(found.relationships[0].child_id, found.files[0].location.id);
    EXPECT_EQ(found.relationships[0].type, RelationshipTypeEnum::EVIDENT_BY);
    EXPECT_EQ(found.relationships[0].category, CategoryEnum::OS);
  }
  EXPECT_TRUE(logged("[INFO] Parsing kernel info."));
}

// Only the component itself is certain. Without os-release the supplier is empty, and without an
// image there is neither a file nor a relationship.
TEST_F(Kernel, NoImageNoRelease) {
  fake_command("uname", {{"-r", "5.10.0-60.el9.aarch64\n"}});
  Findings found = get_kernel_entity(paths_);
  ASSERT_EQ(found.artifacts.size(), 1u);
  EXPECT_EQ(os_env(found.artifacts[0]).version, "5.10.0-60.el9.aarch64");
  EXPECT_EQ(os_env(found.artifacts[0]).supplier, "");
  EXPECT_TRUE(found.files.empty());
  EXPECT_TRUE(found.relationships.empty());

  // uname failing: a bare kernel without version, and still no file for "vmlinuz-".
  dir_.write("boot/vmlinuz-", "not this");
  fake_command("uname", {});
  command_check_list().clear();
  // A failing uname does not drop the kernel from the inventory: the component stays, with an
  // empty version.
  found = get_kernel_entity(paths_);
  ASSERT_EQ(found.artifacts.size(), 1u);
  EXPECT_EQ(os_env(found.artifacts[0]).version, "");
  EXPECT_EQ(found.files.size(), 1u);  // the image named by the empty release, as the path rule says
}

// ---------------------------------------------------------------- kernel modules

using KernelModules = FakeHost;

// Each line of kmod list gives a name and a size, and modinfo for that name gives the file, the
// author and the version magic. Lines that cannot be read are counted but yield no component.
TEST_F(KernelModules, ListingAndModinfo) {
  const fs::path ko = dir_.write("lib/modules/nf_tables.ko", "ko bytes");
  const fs::path ko2 = dir_.write("lib/modules/arm.ko", "arm");
  // Name and size are enough, as the generic_mod line shows. Six lines follow the heading, the
  // blank one included, which is the 6 in the log; the blank line and the size "abc" fail, which
  // leaves the 4 artifacts.
  fake_command("kmod", {{"list",
                         "Module                  Size  Used by\n"
                         "nf_tables             307200  0\n"
                         "arm_mod 4096 1 nf_tables\n"
                         "builtin_mod 100 0\n"
                         "generic_mod 200\n"
                         "\n"
                         "bad_size abc 0\n"}});
  // Of two author lines the last one becomes the supplier. The version is the first word of
  // vermagic, while the architecture is searched for in the text: "5.4-Generic" counts as
  // architecture-agnostic through "generic".
  fake_command("modinfo",
               {{"nf_tables",
                 "filename:       " + ko.string() + "\nauthor:         First Author\nlicense: GPL\n"
                 "author:         Patrick McHardy <kaber@trash.net>\n"
                 "vermagic:       6.1.0-18.x86_64 SMP preempt mod_unload modversions \nparm: x\n"},
                {"arm_mod", "filename: " + ko2.string() + "\nvermagic: 5.10.0-60.el9.aarch64 SMP mod_unload\n"},
                {"builtin_mod", "name: builtin_mod\nfilename: (builtin)\nvermagic: 5.4-Generic\n"},
                {"generic_mod", "filename: /nowhere/generic_mod.ko\n"}});

  const Findings found = get_kernel_module_entities();
  ASSERT_EQ(found.artifacts.size(), 4u);
  struct Expect {
    std::string name;
    Arch architecture;
    Compat compatibility;
    std::string version;
    std::string supplier;
  };
  const std::vector<Expect> expected = {
      {"nf_tables", Arch::X86_64, Compat::COMPATIBLE_REPLACEMENT, "6.1.0-18.x86_64",
       "Patrick McHardy <kaber@trash.net>"},
      {"arm_mod", Arch::AARCH64, Compat::FULLY_COMPATIBLE, "5.10.0-60.el9.aarch64", ""},
      {"builtin_mod", Arch::ARCHITECTURE_AGNOSTIC, Compat::FULLY_COMPATIBLE, "5.4-Generic", ""},
      // No version magic: empty architecture text, unknown and replaceable.
      {"generic_mod", Arch::UNKNOWN, Compat::COMPATIBLE_REPLACEMENT, "", ""},
  };
  // The order of the listing is kept, so the expected rows can be compared by position.
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const Component& module = found.artifacts[i];
    EXPECT_EQ(module.name, expected[i].name);
    EXPECT_EQ(module.type, ComponentTypeEnum::LINUX_KERNEL_MODULE);
    EXPECT_EQ(module.metadata_type, ComponentMetadataTypeEnum::OS_ENV_KERNEL_MODULE);
    EXPECT_EQ(module.found_by, "get_kernel_module_entities");
    EXPECT_EQ(module.category, CategoryEnum::OS);
    const OsEnv& meta = os_env(module);
    EXPECT_EQ(meta.architecture, expected[i].architecture) << module.name;
    EXPECT_EQ(meta.compatibility, expected[i].compatibility) << module.name;
    EXPECT_EQ(meta.version, expected[i].version) << module.name;
    EXPECT_EQ(meta.supplier, expected[i].supplier) << module.name;
    EXPECT_EQ(meta.type, ComponentMetadataElementTypeEnum::COMMUNITY);
  }
  // Only the modules whose file exists have evidence, sized by the listing.
  ASSERT_EQ(found.files.size(), 2u);
  EXPECT_EQ(found.files[0].location.path, ko.string());
  // The size is the one kmod reports for the module in memory; the file on disk has 8 bytes.
  EXPECT_EQ(found.files[0].file_metadata->size, 307200);
  EXPECT_EQ(found.files[0].file_metadata->check_sum.value, gen_text_sha256("ko bytes"));
  EXPECT_EQ(found.files[1].file_metadata->size, 4096);
  // Modules without evidence have no relationship, so relationship i belongs to file i, not in
  // general to artifact i. They agree here because the two modules with files come first in the
  // listing.
  ASSERT_EQ(found.relationships.size(), 2u);
  EXPECT_EQ(found.relationships[0].parent_id, found.artifacts[0].id);
  EXPECT_EQ(found.relationships[1].parent_id, found.artifacts[1].id);
  EXPECT_EQ(found.relationships[1].child_id, found.files[1].location.id);

  EXPECT_TRUE(logged("[INFO] Parsing kernel modules."));
  EXPECT_TRUE(logged("[INFO] 6 kernel modules in total, please wait."));
  // The summary is a warning because 4 of 6 is incomplete. The next test pins that it is not
  // written when every line was read.
  EXPECT_TRUE(logged("[WARNING] Parsing succeed for 4 kernel modules in total."));
}

TEST_F(KernelModules, NoFailureNoSummaryWarning) {
  fake_command("kmod", {{"list", "Module Size Used by\none 10 0\n"}});
  // modinfo fails for each module here. The module is still reported, with its details empty, and
  // does not count as a failure, so there is no summary warning.
  fake_command("modinfo", {});
  const Findings found = get_kernel_module_entities();
  ASSERT_EQ(found.artifacts.size(), 1u);
  EXPECT_EQ(os_env(found.artifacts[0]).version, "");
  EXPECT_TRUE(logged("[INFO] 1 kernel modules in total, please wait."));
  EXPECT_EQ(log().find("Parsing succeed for"), std::string::npos);
}

TEST_F(KernelModules, FailingOrMissingKmod) {
  // The failing case runs first and leaves its kmod script on PATH. The second case gets past that
  // script through a dead entry in the command list, which is used without a search.
  for (const bool missing : {false, true}) {
    command_check_list().clear();
    if (missing) command_check_list()["kmod"] = (dir_.path() / "no-kmod").string();  // vanished since resolved
    else fake_command("kmod", {});  // kmod list exits 1, as without /proc/modules
    const Findings found = get_kernel_module_entities();
    EXPECT_TRUE(found.artifacts.empty());
    EXPECT_TRUE(found.files.empty());
    EXPECT_TRUE(logged("[WARNING] Fail to parse kernel modules."));
  }
}

// ---------------------------------------------------------------- packages

using Packages = FakeHost;

// The type defaults to COMMUNITY, so just the rows with a commercial license have to name one.
struct PackageExpect {
  std::string name, version;
  Arch architecture;
  Compat compatibility;
  std::int64_t size;
  std::string supplier;
  ComponentMetadataElementTypeEnum type = ComponentMetadataElementTypeEnum::COMMUNITY;
};

// The artifacts in listing order, each tied to the one database record.
void expect_packages(const Findings& found, const std::vector<PackageExpect>& expected, ComponentTypeEnum type,
                     ComponentMetadataTypeEnum metadata_type, const std::string& found_by) {
  // A failed ASSERT returns from this helper only, not from the calling test. That is why the
  // callers check the number of files again before they index files[0].
  ASSERT_EQ(found.artifacts.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const Component& pkg = found.artifacts[i];
    const OsPkg& meta = os_pkg(pkg);
    EXPECT_EQ(pkg.name, expected[i].name) << i;
    EXPECT_EQ(pkg.type, type);
    EXPECT_EQ(pkg.metadata_type, metadata_type);
    EXPECT_EQ(pkg.found_by, found_by);
    EXPECT_EQ(pkg.category, CategoryEnum::OS);
    EXPECT_EQ(meta.version, expected[i].version) << i;
    EXPECT_EQ(meta.architecture, expected[i].architecture) << i;
    EXPECT_EQ(meta.compatibility, expected[i].compatibility) << i;
    EXPECT_EQ(meta.size, expected[i].size) << i;
    EXPECT_EQ(meta.supplier, expected[i].supplier) << i;
    EXPECT_EQ(meta.type, expected[i].type) << i;
  }
  // All packages share one evidence file, the package database, so there is one file but as many
  // relationships as packages.
  ASSERT_EQ(found.files.size(), 1u);
  ASSERT_EQ(found.relationships.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(found.relationships[i].parent_id, found.artifacts[i].id);
    EXPECT_EQ(found.relationships[i].child_id, found.files[0].location.id);
    EXPECT_EQ(found.relationships[i].type, RelationshipTypeEnum::EVIDENT_BY);
    EXPECT_EQ(found.relationships[i].category, CategoryEnum::OS);
  }
}

// This is the slower way: rpm -qa lists the names and rpm -qi is asked once for each. The details
// are read by field, and the license text decides whether a package is commercial.
TEST_F(Packages, Rpm) {
  os_release("NAME=\"Rocky Linux\"\nID_LIKE=\"rhel centos fedora\"\n");
  dir_.write("varlib/rpm/rpmdb.sqlite", "db");
  // Of the three files in the folder this one is to be chosen. Upper-case letters sort before
  // lower-case ones, so "Packages" comes ahead of "packages.old" whatever order the file system
  // returns.
  const fs::path db = dir_.write("varlib/rpm/Packages", "packages db");
  dir_.write("varlib/rpm/packages.old", "older");
  // du is answered for this path alone; a call for one of the neighbouring files would exit 1 and
  // the size below would not match.
  fake_command("du", {{db.string(), "4321\t" + db.string() + "\n"}});
  const std::string bash_info =
      "Name        : bash\nVersion     : 5.1.8\nRelease     : 6.el9\nArchitecture: x86_64\n"
      "Install Date: Mon\nSize        : 7738634\nLicense     : GPLv3+\nSignature   : RSA\n"
      "Vendor      : Rocky Enterprise Software Foundation\nURL: https://www.gnu.org/software/bash\n";
  // Just the bare "-qa" is answered. The single query for all packages passes a format as well,
  // gets exit status 1 here and so gives way to the queries per package. The last name listed has
  // no details at all.
  fake_command("rpm", {{"-qa", "bash-5.1.8-6.el9.x86_64\nkey\nvendor-tool\nno-arch\ntzdata\nunknown-pkg\n"},
                       {"-qi bash-5.1.8-6.el9.x86_64", bash_info},
                       {"-qi key", "Name : gpg-pubkey\nVersion : 1a2b\nArchitecture: (none)\nSize : 0\nLicense : pubkey\n"
                                   "Vendor : (none)\n"},
                       {"-qi vendor-tool", "Name: vt\nEpoch: 2\nVersion: 1.0\nRelease: 3\nArchitecture: aarch64\n"
                                           "Size: 12\nLicense: Property of Example Corp\nVendor: Example\n"},
                       {"-qi no-arch", "Name: na\nVersion: 2.0\nSize: 50\nLicense: Property\nVendor: V\n"},
                       {"-qi tzdata", "Name: tzdata\nVersion: 2024a\nArchitecture: noarch\nSize: x\n"
                                      "License: Proprietary\nVendor: R\n"}});

  const Findings found = get_rpm_deb_entities(paths_);
  using T = ComponentMetadataElementTypeEnum;
  // The version is put together as rpm prints it: epoch 2, version 1.0 and release 3 give
  // "2:1.0-3". A license containing "property", in any letter case, marks a package as commercial.
  // An absent architecture is replaceable, while the printed "(none)" asks for validation.
  const std::vector<PackageExpect> expected = {
      {"bash", "5.1.8-6.el9", Arch::X86_64, Compat::COMPATIBLE_REPLACEMENT, 7738634,
       "Rocky Enterprise Software Foundation", T::COMMUNITY},
      {"gpg-pubkey", "1a2b", Arch::UNKNOWN, Compat::COMPATIBLE_VALIDATE, 0, "(none)", T::COMMUNITY},
      {"vt", "2:1.0-3", Arch::AARCH64, Compat::FULLY_COMPATIBLE, 12, "Example", T::COMMERCIAL_CORPORATION},
      // No Architecture line: only the architecture stays empty.
      {"na", "2.0", Arch::UNKNOWN, Compat::COMPATIBLE_REPLACEMENT, 50, "V", T::COMMERCIAL_CORPORATION},
      // "Proprietary" does not contain "property"; a size that is no number is 0.
      {"tzdata", "2024a", Arch::ARCHITECTURE_AGNOSTIC, Compat::FULLY_COMPATIBLE, 0, "R", T::COMMUNITY},
      // Details that cannot be read: an empty artifact.
      {"", "", Arch::UNKNOWN, Compat::COMPATIBLE_REPLACEMENT, 0, "", T::COMMUNITY},
  };
  expect_packages(found, expected, ComponentTypeEnum::RPM, ComponentMetadataTypeEnum::OS_ENV_PKG_RPM,
                  "get_rpm_entities");
  // The database: first matching name in a fixed (sorted) order, sized by du.
  ASSERT_EQ(found.files.size(), 1u);
  EXPECT_EQ(found.files[0].location.path, db.string());
  EXPECT_EQ(found.files[0].file_metadata->size, 4321 * 1024);  // du counts kibibytes
  EXPECT_TRUE(logged("[INFO] Parsing rpm packages."));
  // The count is of names listed, so it includes the package whose details could not be read.
  EXPECT_TRUE(logged("[INFO] 6 rpm packages in total, please wait."));
}

// The Debian counterpart: dpkg -l lists the packages and dpkg -s is asked once for each. It
// differs from rpm in its heading, in the unit of the size and in having no license to judge by.
TEST_F(Packages, Deb) {
  os_release("PRETTY_NAME=\"Ubuntu 22.04\"\nID=ubuntu\nID_LIKE=Debian\n");
  // Only the entry named exactly "status" is the database; status-old and available lie beside it
  // to show that a similar name is not enough.
  const fs::path status = dir_.write("varlib/dpkg/status", "Package: x\n");
  dir_.write("varlib/dpkg/status-old", "old");
  dir_.write("varlib/dpkg/available", "");
  fake_command("du", {{status.string(), "12\t" + status.string() + "\n"}});
  const std::string header =
      "Desired=Unknown/Install/Remove/Purge/Hold\n| Status=Not/Inst/Conf-files/Unpacked/halF-conf/Half-inst\n"
      "|/ Err?=(none)/Reinst-required (Status,Err: uppercase=bad)\n||/ Name Version Architecture Description\n"
      "+++-====-=======-============-===========\n";
  // The listed name is passed on as it stands, with its architecture: "libc6:amd64". The recorded
  // name and version come from the details, not the listing, so libc6 gets 2.36-9+deb12u4 where
  // the listing has just 2.36-9.
  fake_command("dpkg",
               {{"-l", header + "ii  libc6:amd64 2.36-9 amd64 GNU C Library\nii  vim 2:9.0.1378-2 amd64 Vi\n"
                                "ii  tzdata 2024a-0 all time zone\nii  arm-tool 1.0 arm64 cross\n"
                                "ii  libc6-arm64-cross 2.36-8cross1 all cross libc\n"},
                {"-s libc6:amd64", "Package: libc6\nStatus: install ok installed\nPriority: optional\n"
                                   "Installed-Size: 12990\nMaintainer: GNU Libc Maintainers <d@l.org>\n"
                                   "Architecture: amd64\nMulti-Arch: same\nVersion: 2.36-9+deb12u4\n"},
                {"-s vim", "Package: vim\nInstalled-Size: 4021\nMaintainer: Debian Vim\nArchitecture: amd64\n"
                           "Version: 2:9.0.1378-2\n"},
                {"-s tzdata", "Package: tzdata\nInstalled-Size: 3.5\nMaintainer: GNU\nArchitecture: all\n"
                              "Version: 2024a-0+deb12u1\n"},
                {"-s arm-tool", "Package: arm-tool\nInstalled-Size: 8\nMaintainer: M\nArchitecture: arm64\n"
                                "Version: 1.0\n"},
                // No Installed-Size line: the fields after it are still read.
                {"-s libc6-arm64-cross", "Package: libc6-arm64-cross\nStatus: install ok installed\n"
                                         "Maintainer: GNU Libc\nArchitecture: all\nVersion: 2.36-8cross1\n"}});

  const Findings found = get_rpm_deb_entities(paths_);
  // Installed-Size is in kibibytes: 12990 becomes 13301760 bytes. The value 3.5 is no whole number
  // and gives 0. An "arm64" in the package name has no influence: libc6-arm64-cross is judged by
  // its architecture "all".
  const std::vector<PackageExpect> expected = {
      {"libc6", "2.36-9+deb12u4", Arch::X86_64, Compat::COMPATIBLE_REPLACEMENT, 12990 * 1024,
       "GNU Libc Maintainers <d@l.org>"},
      {"vim", "2:9.0.1378-2", Arch::X86_64, Compat::COMPATIBLE_REPLACEMENT, 4021 * 1024, "Debian Vim"},  // with its epoch
      {"tzdata", "2024a-0+deb12u1", Arch::ARCHITECTURE_AGNOSTIC, Compat::FULLY_COMPATIBLE, 0, "GNU"},
      {"arm-tool", "1.0", Arch::AARCH64, Compat::FULLY_COMPATIBLE, 8 * 1024, "M"},
      {"libc6-arm64-cross", "2.36-8cross1", Arch::ARCHITECTURE_AGNOSTIC, Compat::FULLY_COMPATIBLE, 0, "GNU Libc"},
  };
  expect_packages(found, expected, ComponentTypeEnum::DEB, ComponentMetadataTypeEnum::OS_ENV_PKG_DEB,
                  "get_deb_entities");
  ASSERT_EQ(found.files.size(), 1u);
  EXPECT_EQ(found.files[0].location.path, status.string());
  EXPECT_EQ(found.files[0].file_metadata->size, 12 * 1024);
  EXPECT_TRUE(logged("[INFO] Parsing deb packages."));
  EXPECT_TRUE(logged("[INFO] 5 deb packages in total, please wait."));
}

// One query for all packages; the per-package commands are not asked at all.
TEST_F(Packages, OneQuery) {
  // Each case brings the os-release line that picks the package system, the command with its first
  // argument, and the answer expected of it.
  struct Case {
    const char* os;
    const char* command;
    const char* first;
    std::string output;
    std::vector<PackageExpect> expected;
    ComponentTypeEnum type;
  };
  using T = ComponentMetadataElementTypeEnum;
  // Fields are separated by tabs: name, version, architecture, size and supplier, with the license
  // as a sixth for rpm. An empty size gives 0. Debian's sizes are kibibytes, so 91838 becomes
  // 94042112, while rpm's 7738634 is already in bytes.
  const std::vector<Case> cases = {
      {"ID=debian\n", "dpkg-query", "-W",
       "mariadb-server-core\t1:10.11.19-0+deb12u1\tamd64\t91838\tDebian MySQL Maintainers <m@d.org>\n"
       "libc6-arm64-cross\t2.36-8cross1\tall\t\tGNU Libc Maintainers <g@d.org>\n"
       "arm-tool\t1.0\tarm64\t8\tM: with colon\n",
       {{"mariadb-server-core", "1:10.11.19-0+deb12u1", Arch::X86_64, Compat::COMPATIBLE_REPLACEMENT, 91838 * 1024,
         "Debian MySQL Maintainers <m@d.org>"},
        {"libc6-arm64-cross", "2.36-8cross1", Arch::ARCHITECTURE_AGNOSTIC, Compat::FULLY_COMPATIBLE, 0,
         "GNU Libc Maintainers <g@d.org>"},
        {"arm-tool", "1.0", Arch::AARCH64, Compat::FULLY_COMPATIBLE, 8 * 1024, "M: with colon"}},
       ComponentTypeEnum::DEB},
      {"ID=rocky\n", "rpm", "-qa",
       "bash\t5.1.8-6.el9\tx86_64\t7738634\tRocky\tGPLv3+\ngpg-pubkey\t1a2b-5c6d\t(none)\t0\t(none)\tpubkey\n"
       "vt\t2:1.0-3\taarch64\t12\tExample\tProperty of Example\n",
       {{"bash", "5.1.8-6.el9", Arch::X86_64, Compat::COMPATIBLE_REPLACEMENT, 7738634, "Rocky"},
        {"gpg-pubkey", "1a2b-5c6d", Arch::UNKNOWN, Compat::COMPATIBLE_VALIDATE, 0, "(none)"},
        {"vt", "2:1.0-3", Arch::AARCH64, Compat::FULLY_COMPATIBLE, 12, "Example", T::COMMERCIAL_CORPORATION}},
       ComponentTypeEnum::RPM},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    // Both cases run on the same host, so commands resolved for the first are forgotten before the
    // second sets up its own.
    command_check_list().clear();
    os_release(c.os);
    fake_any(c.command, c.first, c.output);
    // Per-package queries would answer differently: they must not be used.
    fake_command("dpkg", {{"-l", "1\n2\n3\n4\n5\nii other 1 all x\n"}, {"-s other", "Package: other\n"}});
    // The database has to be written under the folder of the package system in use. The Debian one
    // is still there in the rpm case and must not be taken for it.
    const fs::path db = dir_.write(c.type == ComponentTypeEnum::DEB ? "varlib/dpkg/status" : "varlib/rpm/Packages", "db");
    fake_command("du", {{db.string(), "3\t" + db.string() + "\n"}});
    const Findings found = get_rpm_deb_entities(paths_);
    const bool deb = c.type == ComponentTypeEnum::DEB;
    expect_packages(found, c.expected, c.type,
                    deb ? ComponentMetadataTypeEnum::OS_ENV_PKG_DEB : ComponentMetadataTypeEnum::OS_ENV_PKG_RPM,
                    deb ? "get_deb_entities" : "get_rpm_entities");
    ASSERT_EQ(found.files.size(), 1u);
    EXPECT_EQ(found.files[0].file_metadata->size, 3 * 1024);
    // The line ends without "please wait", which belongs to the slow way. Together with the
    // packages found, this shows that the one query was used.
    EXPECT_TRUE(logged(std::string("[INFO] 3 ") + (deb ? "deb" : "rpm") + " packages in total."));
  }
}

// A one-query answer that is not in the format asked for falls back to the per-package queries.
TEST_F(Packages, MalformedOneQueryFallsBack) {
  os_release("ID=debian\n");
  // The command succeeds, so it is the missing tabs, not the exit status, that must set off the
  // fallback.
  fake_any("dpkg-query", "-W", "no tabs here\n");
  fake_command("dpkg", {{"-l", "1\n2\n3\n4\n5\nii pkg 1 all x\n"}, {"-s pkg", "Package: pkg\nVersion: 1:2.0\n"}});
  const Findings found = get_rpm_deb_entities(paths_);
  ASSERT_EQ(found.artifacts.size(), 1u);
  EXPECT_EQ(found.artifacts[0].name, "pkg");
  EXPECT_EQ(os_pkg(found.artifacts[0]).version, "1:2.0");
  // The "please wait" ending is written by the queries per package, so it shows which way the
  // answer was obtained.
  EXPECT_TRUE(logged("[INFO] 1 deb packages in total, please wait."));
}

// The packages and the evidence for them are independent: whatever goes wrong with the database,
// the package is still reported and only the file and its relationship are left out.
TEST_F(Packages, NoDatabaseOrNoListing) {
  os_release("ID=debian\n");
  // dpkg-query still fails as set up by the fixture, so these answers are the ones used. The first
  // five lines take the place of the heading.
  fake_command("dpkg", {{"-l", "1\n2\n3\n4\n5\nii pkg 1 all x\n"}, {"-s pkg", "Package: pkg\n"}});
  Findings found = get_rpm_deb_entities(paths_);  // no varlib/dpkg folder
  ASSERT_EQ(found.artifacts.size(), 1u);
  EXPECT_EQ(found.artifacts[0].name, "pkg");
  EXPECT_TRUE(found.files.empty());
  EXPECT_TRUE(found.relationships.empty());

  fs::create_directories(dir_.path() / "varlib/dpkg/info");  // no entry named status
  found = get_rpm_deb_entities(paths_);
  EXPECT_TRUE(found.files.empty());

  // A database gone since it was listed is one failure entry, not a size of 0.
  const fs::path gone = dir_.path() / "varlib/dpkg/status";
  // A link to nowhere is listed by the folder but cannot be followed, so it behaves like a
  // database removed between the listing and the look at it.
  fs::create_symlink(dir_.path() / "nowhere", gone);
  // Failure entries are collected for the whole process. They are cleared before the call so that
  // exactly one can be expected, and again afterwards so that none reaches another test.
  ExceptionInfos::reset();
  found = get_rpm_deb_entities(paths_);
  EXPECT_EQ(found.artifacts.size(), 1u);
  const auto infos = ExceptionInfos::get_exception_infos();
  ASSERT_EQ(infos.size(), 1u);
  EXPECT_EQ(infos[0].name, gone.string());
  EXPECT_NE(infos[0].description.find("No such file or directory"), std::string::npos) << infos[0].description;
  ExceptionInfos::reset();
  fs::remove(gone);

  // A changed os-release is enough to switch to rpm; the dpkg answers are still in place and must
  // not be used.
  os_release("ID=fedora\n");  // rpm: not installed here
  // The dead entry keeps both the fixture and an rpm on the host from being run.
  command_check_list()["rpm"] = (dir_.path() / "no-rpm").string();
  found = get_rpm_deb_entities(paths_);
  EXPECT_TRUE(found.artifacts.empty());
  EXPECT_TRUE(logged("[WARNING] Fail to parse rpm packages."));
}

// ---------------------------------------------------------------- whole inventory

TEST_F(FakeHost, OsInfoOrderAndLog) {
  os_release("ID_LIKE=debian\n");
  fake_command("uname", {{"-r", "6.1.0-18-amd64\n"}});
  fake_command("kmod", {{"list", "Module Size Used by\nloop 32768 0\n"}});
  fake_command("modinfo", {{"loop", "vermagic: 6.1.0-18-amd64 SMP\n"}});
  fake_command("dpkg", {{"-l", "1\n2\n3\n4\n5\nii pkg 1 all x\n"}, {"-s pkg", "Package: pkg\n"}});
  const Findings found = get_os_info(paths_);
  // One artifact from each step, joined in the order the steps ran.
  ASSERT_EQ(found.artifacts.size(), 3u);
  EXPECT_EQ(found.artifacts[0].type, ComponentTypeEnum::LINUX_KERNEL);
  EXPECT_EQ(found.artifacts[1].type, ComponentTypeEnum::LINUX_KERNEL_MODULE);
  EXPECT_EQ(found.artifacts[2].type, ComponentTypeEnum::DEB);
  const std::string text = log();
  const auto start = text.find("[INFO] Start parsing OS info ...\n");
  const auto kernel = text.find("Parsing kernel info.");
  const auto modules = text.find("Parsing kernel modules.");
  const auto packages = text.find("Parsing deb packages.");
  const auto end = text.find("[INFO] Parsing OS info succeed.\n");
  // Only the two ends need a check of their own. A middle line that is absent gives npos, the
  // largest value, and then the comparison with the next position fails by itself.
  ASSERT_NE(start, std::string::npos);
  ASSERT_NE(end, std::string::npos);
  EXPECT_LT(start, kernel);
  EXPECT_LT(kernel, modules);
  EXPECT_LT(modules, packages);
  EXPECT_LT(packages, end);
}

// ---------------------------------------------------------------- package origin

TEST(PackageOrigin, DebVersionOrder) {
  struct Case {
    const char* a;
    const char* b;
    int sign;
  };
  // Runs of digits are compared as numbers: u4 comes before u14, although the character 4 sorts
  // after 1. A version without an epoch has epoch 0, so "1:1.0" is above "2.0" and "0:2.0" equals
  // it. Leading zeros do not count.
  for (const Case& c : std::vector<Case>{{"1.0", "1.0", 0},
                                         {"1.0-1", "1.0-2", -1},
                                         {"1.0~rc1", "1.0", -1},  // a tilde sorts before the end
                                         {"1:1.0", "2.0", 1},     // the epoch first
                                         {"0:2.0", "2.0", 0},
                                         {"1.10", "1.9", 1},  // digits as numbers
                                         {"1.0a", "1.0", 1},
                                         {"1.0+b1", "1.0", 1},
                                         {"1.0a", "1.0+", -1},  // letters before other signs
                                         {"2.36-9+deb12u4", "2.36-9+deb12u14", -1},
                                         {"1.20.1-2+deb12u3", "1.20.1-2+deb12u5", -1},
                                         {"007", "7", 0}}) {
    const int got = compare_deb_versions(c.a, c.b);
    // The function promises a sign and no particular number, so the result is reduced to -1, 0 or
    // 1 before comparing.
    EXPECT_EQ((got > 0) - (got < 0), c.sign) << c.a << " vs " << c.b;
    // Swapping the arguments has to flip the sign; a comparison that treats its two sides
    // differently would pass one direction and fail this one.
    const int back = compare_deb_versions(c.b, c.a);
    EXPECT_EQ((back > 0) - (back < 0), -c.sign) << c.b << " vs " << c.a;
  }
}

// package_verdict joins two facts, the architecture and whether the package was installed from a
// local file. The second matters only when the first calls for a replacement.
TEST(PackageOrigin, OneVerdictByArchitectureAndOrigin) {
  struct Case {
    const char* architecture;
    bool local;
    Compat verdict;
    const char* reason;  // none for a compatible package
  };
  const char* local = "installed locally; no repository builds it for aarch64";
  // Advice to install the aarch64 build makes no sense if no repository has the package, so amd64
  // turns from replacement to validation once it is local. Packages for "all" or arm64 stay
  // compatible, and an unknown architecture keeps its own reason even when local.
  for (const Case& c : std::vector<Case>{{"amd64", false, Compat::COMPATIBLE_REPLACEMENT,
                                          "package built for amd64: install its aarch64 build"},
                                         {"amd64", true, Compat::COMPATIBLE_VALIDATE, local},
                                         {"x86_64", true, Compat::COMPATIBLE_VALIDATE, local},
                                         {"all", true, Compat::FULLY_COMPATIBLE, nullptr},
                                         {"noarch", true, Compat::FULLY_COMPATIBLE, nullptr},
                                         {"arm64", true, Compat::FULLY_COMPATIBLE, nullptr},
                                         {"(none)", true, Compat::COMPATIBLE_VALIDATE,
                                          "package for the architecture \"(none)\", which is not known: check "
                                          "whether an aarch64 build exists"}}) {
    const PackageVerdict verdict = package_verdict(c.architecture, c.local);
    EXPECT_EQ(verdict.compatibility, c.verdict) << c.architecture << c.local;
    EXPECT_EQ(verdict.reason.has_value(), c.reason != nullptr) << c.architecture << c.local;
    // The reason is read only if it is there; a missing one was already reported by the check
    // above.
    if (c.reason != nullptr && verdict.reason) {
      EXPECT_EQ(*verdict.reason, c.reason);
    }
  }
}

// A list written as apt keeps it: compressed by libarchive with the filter given.
void write_compressed(const fs::path& path, const std::string& text, int (*add_filter)(archive*)) {
  std::unique_ptr<archive, decltype(&archive_write_free)> writer(archive_write_new(), archive_write_free);
  // The raw format adds no archive structure: the file holds just the compressed bytes of its
  // single entry, as a plain .lz4 or .gz file does.
  ASSERT_EQ(archive_write_set_format_raw(writer.get()), ARCHIVE_OK);
  ASSERT_EQ(add_filter(writer.get()), ARCHIVE_OK) << archive_error_string(writer.get());
  ASSERT_EQ(archive_write_open_filename(writer.get(), path.c_str()), ARCHIVE_OK);
  std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(), archive_entry_free);
  archive_entry_set_pathname(entry.get(), "data");
  // The raw format accepts only a regular file as its entry, so the type must be set before the
  // header is written. The path name is not stored.
  archive_entry_set_filetype(entry.get(), AE_IFREG);
  archive_entry_set_size(entry.get(), static_cast<la_int64_t>(text.size()));
  ASSERT_EQ(archive_write_header(writer.get(), entry.get()), ARCHIVE_OK);
  ASSERT_EQ(archive_write_data(writer.get(), text.data(), text.size()), static_cast<la_ssize_t>(text.size()));
  // Closing writes out what the filter still holds. It is done by hand so that an error is seen;
  // the deleter frees the writer without looking at the result.
  ASSERT_EQ(archive_write_close(writer.get()), ARCHIVE_OK);
}

// One package entry as apt lists it, closed by a blank line. The last line begins with a blank and
// so continues the description: its "Version: 99" must not be taken for the version.
std::string stanza(const std::string& name, const std::string& version, const std::string& architecture) {
  return "Package: " + name + "\nSource: src\nVersion: " + version + "\nInstalled-Size: 10\nArchitecture: " +
         architecture + "\nDescription: one line\n continued: Version: 99\n\n";
}

using PackageOrigins = FakeHost;

// A package counts as offered if a list has its name for its architecture at the installed version
// or a newer one. One that is not offered was installed from a local file, which changes the
// verdict for packages built for another processor.
TEST_F(PackageOrigins, DebPackagesNoListOffersAreInstalledLocally) {
  os_release("ID=debian\n");
  // A plain list, an lz4 one as this machine keeps them, a gzip one, and files
  // that are no lists of packages.
  dir_.write("apt-lists/deb.debian.org_debian_dists_bookworm_main_binary-amd64_Packages",
             stanza("bash", "5.2.15-2+b8", "amd64") + stanza("krb5-locales", "1.20.1-2+deb12u5", "all"));
  // The two compressed lists hold packages that the plain one lacks, so libc6 would turn local if
  // lz4 lists were passed over. libfoo is offered for i386 only.
  write_compressed(paths_.apt_lists_dir / "security_dists_bookworm-security_main_binary-amd64_Packages.lz4",
                   stanza("libc6", "2.36-9+deb12u14", "amd64") + stanza("libfoo", "1.0", "i386"),
                   archive_write_add_filter_lz4);
  write_compressed(paths_.apt_lists_dir / "updates_main_binary-amd64_Packages.gz",
                   stanza("nodejs", "18.19.0+dfsg-6~deb12u2", "amd64"), archive_write_add_filter_gzip);
  // Packages that appear in a translation file must not count as offered. The entry for tool has
  // the right name, version and architecture, so only the file's name can rule it out.
  dir_.write("apt-lists/deb.debian.org_debian_dists_bookworm_main_i18n_Translation-en", stanza("tool", "1.0", "amd64"));
  dir_.write("apt-lists/lock", "");
  // Traced for three rows: libc6 at u4 is below the u14 on offer, so it is an upgrade and not
  // local. nodejs at 20.20.2 is above the 18.19.0 on offer, so no repository can have supplied it.
  // kubectl is in no list at all.
  fake_any("dpkg-query", "-W",
           "bash\t5.2.15-2+b8\tamd64\t7000\tM\n"                     // offered: as before
           "libc6\t2.36-9+deb12u4\tamd64\t12990\tM\n"                 // a newer one is offered: an upgrade
           "krb5-locales\t1.20.1-2+deb12u3\tall\t1\tM\n"
           "nodejs\t20.20.2-1nodesource1\tamd64\t9\tNodeSource\n"      // newer than any list has
           "libfoo\t1.0\tamd64\t3\tM\n"                               // only another architecture is offered
           "tool\t1.0\tamd64\t3\tVendor\n"                            // named in a translation only
           "google-cloud-cli-java\t528.0.0-0\tall\t5\tGoogle\n"       // local, but for every processor
           "kubectl\t1:528.0.0-0\tamd64\t5\tGoogle\n");
  const Findings found = get_rpm_deb_entities(paths_);
  struct Expect {
    const char* name;
    Compat verdict;
    bool local;
  };
  // The last column says whether the local origin shows in the reason. It is false for
  // google-cloud-cli-java, though no list offers it, because a package for every processor is
  // compatible wherever it came from.
  const std::vector<Expect> expected = {
      {"bash", Compat::COMPATIBLE_REPLACEMENT, false},  {"libc6", Compat::COMPATIBLE_REPLACEMENT, false},
      {"krb5-locales", Compat::FULLY_COMPATIBLE, false}, {"nodejs", Compat::COMPATIBLE_VALIDATE, true},
      {"libfoo", Compat::COMPATIBLE_VALIDATE, true},     {"tool", Compat::COMPATIBLE_VALIDATE, true},
      {"google-cloud-cli-java", Compat::FULLY_COMPATIBLE, false}, {"kubectl", Compat::COMPATIBLE_VALIDATE, true},
  };
  ASSERT_EQ(found.artifacts.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const OsPkg& meta = os_pkg(found.artifacts[i]);
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(found.artifacts[i].name, expected[i].name);
    EXPECT_EQ(meta.compatibility, expected[i].verdict);
    // The expected reason follows from the row: the local text, none for a compatible package, or
    // otherwise the advice to install the aarch64 build.
    const std::string reason = expected[i].local ? "installed locally; no repository builds it for aarch64"
                               : expected[i].verdict == Compat::FULLY_COMPATIBLE
                                   ? ""
                                   : "package built for amd64: install its aarch64 build";
    EXPECT_EQ(meta.reason.value_or(""), reason);
  }
  // The notice belongs to a machine without lists; with lists at hand it must not appear.
  EXPECT_EQ(log().find("not told apart"), std::string::npos);
}

// Without lists, "not offered" would hold for every package and turn them all local. The origin is
// therefore left open and the verdict rests on the architecture alone.
TEST_F(PackageOrigins, NoListsKeepTheVerdictsAndSaySoOnce) {
  os_release("ID=debian\n");
  // An apt folder that has never been updated still holds a "partial" folder and a lock file;
  // neither may count as a list.
  fs::create_directories(paths_.apt_lists_dir / "partial");
  dir_.write("apt-lists/lock", "");
  fake_any("dpkg-query", "-W", "vendor-tool\t1.0\tamd64\t3\tVendor\nother\t2.0\tamd64\t3\tM\n");
  const Findings found = get_rpm_deb_entities(paths_);
  ASSERT_EQ(found.artifacts.size(), 2u);
  for (const Component& package : found.artifacts) {
    EXPECT_EQ(os_pkg(package).compatibility, Compat::COMPATIBLE_REPLACEMENT) << package.name;
    EXPECT_EQ(os_pkg(package).reason.value_or(""), "package built for amd64: install its aarch64 build")
        << package.name;
  }
  const std::string line =
      "No package lists of the configured repositories on this machine: packages installed from local files are not "
      "told apart.";
  EXPECT_TRUE(logged("[INFO] " + line));
  const std::string text = log();
  // Equal first and last positions mean a single occurrence. They would also agree if the line
  // were absent, both being npos, which the check before this one rules out.
  EXPECT_EQ(text.find(line), text.rfind(line));  // once, not once per package

  // A list that cannot be read counts as none.
  dir_.write("apt-lists/broken_Packages.lz4", "not lz4 at all");
  ::chmod((paths_.apt_lists_dir / "broken_Packages.lz4").c_str(), 0644);
  // The result without a value means "nothing known", which differs from lists that were read but
  // do not offer the package. The broken file ends in "_Packages.lz4", so its content and not its
  // name makes it unusable.
  EXPECT_FALSE(RepositoryOffers::from_apt_lists(paths_.apt_lists_dir, {{"vendor-tool", "amd64", "1.0"}}).has_value());
}

// For rpm the origin comes from dnf's own records instead of repository lists: an installed
// package whose source is "@commandline" was installed from a file.
TEST_F(PackageOrigins, RpmPackagesDnfRemembersFromAFile) {
  os_release("ID=rocky\n");
  fake_any("rpm", "-qa",
           "bash\t5.1.8-6.el9\tx86_64\t7738634\tRocky\tGPLv3+\n"
           "vendor-agent\t1:3.2-1\tx86_64\t100\tVendor\tProprietary\n"
           "vendor-docs\t3.2-1\tnoarch\t100\tVendor\tProprietary\n"
           "gpg-pubkey\t1a2b-5c6d\t(none)\t0\t(none)\tpubkey\n"
           "by-rpm\t1.0-1\tx86_64\t1\tX\tMIT\n");
  // dnf 4 ends each line itself and leaves the escape as it is.
  fake_any("dnf", "-q",
           "bash x86_64 5.1.8-6.el9 baseos\\n\nvendor-agent x86_64 1:3.2-1 @commandline\\n\n"
           "vendor-docs noarch 0:3.2-1 @commandline\\n\nby-rpm x86_64 1.0-1 @System\\n\n");
  const Findings found = get_rpm_deb_entities(paths_);
  ASSERT_EQ(found.artifacts.size(), 5u);
  // Only vendor-agent becomes local. vendor-docs also came from a file but is noarch, so it stays
  // compatible. "@System" for by-rpm does not say it came from a file, so the verdict by
  // architecture stays. gpg-pubkey is validated for its "(none)" architecture.
  const std::vector<Compat> verdicts = {Compat::COMPATIBLE_REPLACEMENT, Compat::COMPATIBLE_VALIDATE,
                                        Compat::FULLY_COMPATIBLE, Compat::COMPATIBLE_VALIDATE,
                                        Compat::COMPATIBLE_REPLACEMENT};
  for (std::size_t i = 0; i < verdicts.size(); ++i) {
    EXPECT_EQ(os_pkg(found.artifacts[i]).compatibility, verdicts[i]) << found.artifacts[i].name;
    // Every verdict but a compatible one says why; the local package its origin.
    EXPECT_EQ(os_pkg(found.artifacts[i]).reason.has_value(), verdicts[i] != Compat::FULLY_COMPATIBLE)
        << found.artifacts[i].name;
    if (i == 1) {
      EXPECT_EQ(os_pkg(found.artifacts[i]).reason.value_or(""), LOCAL_PACKAGE_REASON);
    }
  }

  // Without dnf nothing is told apart, and the log says so.
  command_check_list().clear();
  // A dnf that fails stands for one that is absent. This replaces the script written above, while
  // the rpm answers stay, so the same five packages are judged again.
  fake_command("dnf", {});
  const Findings again = get_rpm_deb_entities(paths_);
  // vendor-agent falls back to the verdict by architecture, since its origin is no longer known.
  EXPECT_EQ(os_pkg(again.artifacts[1]).compatibility, Compat::COMPATIBLE_REPLACEMENT);
  EXPECT_TRUE(logged("[INFO] No dnf records on this machine: packages installed from local files are not told apart."));
}

}  // namespace
}  // namespace kavrin
