/*
 * Checks how lscpu and lshw output becomes component records for processor, memory and disks, each
 * with a compatibility verdict. The fixture tests mostly write shell scripts that replay recorded
 * text, put their folder first on PATH and then call the collector, so the same code runs as with
 * real commands. The verdict, the command check list and the log carry over from one call to the
 * next, so they have to be reset wherever a case must not see the one before it. The plain tests
 * feed text straight to the steps underneath: cutting JSON, locating a parse failure, naming a bus
 * and converting sizes.
 */
#include "collector/hardware/hardware_info.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/process_runner.h"
#include "base/text_util.h"
#include "collector/hardware/lshw_json.h"
#include "collector/os/run_cmd.h"
#include "log/logger_generator.h"
#include "test_support.h"

namespace kavrin {
namespace {

namespace fs = std::filesystem;

// The tests count this exact text in the log, since it is the visible trace of lshw output that
// could not be used.
constexpr const char* kUnsupported = "[WARNING] Unsupported json format occurred while parsing memory and disk info.";
// The verdict expected for x86_64 and amd64. The other architectures tried here, aarch64 and
// riscv64, get kFully.
const std::string kReplacement = "可兼容";
const std::string kFully = "已兼容";

// Counts matches that do not overlap, since the search goes on behind the one just found. The part
// must not be empty: the position would then stand still and the loop would not end.
std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// std::get throws if the component carries another kind of metadata, which fails the test. The
// reference points into the component, so it must not be kept longer than the component lives.
const HardwareEnv& env_of(const Component& component) { return std::get<HardwareEnv>(component.metadata); }

// Each test gets scratch space, a log of its own and a PATH whose first
// folder holds the scripted stand-ins for lscpu, lshw and arch.
class HardwareTest : public testing::Test {
 protected:
  // The check list and the verdict live outside the fixture, so they are cleared before the test
  // as well as after it; a test then does not depend on what ran earlier in the process.
  void SetUp() override {
    fs::create_directories(root_ / "bin");
    command_check_list().clear();
    HardwareCompatibility::reset();
    start_log("20260101000000");
  }
  void TearDown() override {
    log_.reset();
    command_check_list().clear();
    HardwareCompatibility::reset();
  }

  // A new log file, in a folder of its own.
  void start_log(const std::string& time) {
    // emplace() destroys the previous capture before it constructs the new one, so two are not
    // open at once. The time is also part of the folder name.
    log_.emplace(root_ / ("logs" + time), LoggerGenerator::DEBUG, time);
  }
  std::string log_text() const { return log_->text(); }

  // The new value is built from the saved PATH and not from the current one, so calling this once
  // per case does not pile up copies of the folder. A test that does not call it runs the host's
  // own commands.
  void use_fixtures() { path_.set(test::path_with_first(root_ / "bin", path_.saved())); }

  // A script that prints the recorded output for each argument list it
  // knows and fails for any other.
  void script(const std::string& name, const std::map<std::string, std::string>& outputs) {
    // "$*" joins the arguments with single spaces, so the key "-c memory -json" matches that call
    // word for word and an empty key matches a call without arguments.
    std::string body = "#!/bin/sh\ncase \"$*\" in\n";
    int n = 0;
    for (const auto& [args, output] : outputs) {
      // The output goes to a file of its own and is printed by cat, so quotes, dollar signs and
      // newlines in it do not pass through the shell's parser.
      const fs::path data = root_ / (name + std::to_string(n++) + ".out");
      test::write_file(data, output);
      body += "  \"" + args + "\") exec /bin/cat '" + data.string() + "' ;;\n";
    }
    // An empty map leaves just this branch, so the command exists but fails on each call. That is
    // how the tests play a command that gives no answer.
    body += "  *) echo \"no record of $*\" >&2; exit 1 ;;\nesac\n";
    scratch_.write(fs::path("bin") / name, body, fs::perms::owner_all);
  }
  void lscpu(const std::string& output) { script("lscpu", {{"", output}}); }
  void lshw(const std::map<std::string, std::string>& outputs) { script("lshw", outputs); }

  // The order of these members matters. root_ is initialized from scratch_, so scratch_ must come
  // first; log_ comes last and is destroyed first, while the folder that holds its file still
  // exists.
  const test::ScratchDir scratch_{"kavrin_hardware"};
  const fs::path root_ = scratch_.path();
  const test::EnvGuard path_{"PATH"};
  std::optional<test::LogCapture> log_;
};

// ---------------------------------------------------------------- recorded outputs

constexpr const char* kLscpuX86 = R"(Architecture:                    x86_64
CPU op-mode(s):                  32-bit, 64-bit
CPU(s):                          8
On-line CPU(s) list:             0-7
Vendor ID:                       GenuineIntel
Model name:                      Intel(R) Xeon(R) Gold 6148 CPU @ 2.40GHz
CPU(s) scaling MHz:              62%
CPU max MHz:                     3700.0000
NUMA node0 CPU(s):               0-7
)";

// The tree layout of newer versions: indented lines belong to the line above.
constexpr const char* kLscpuAarch64 = R"(Architecture:           aarch64
  CPU op-mode(s):       64-bit
  Byte Order:           Little Endian
CPU(s):                 4
  On-line CPU(s) list:  0-3
Vendor ID:              HiSilicon
  Model name:           Kunpeng-920
    Model:              0
)";

// Two banks of 4 GiB, an empty slot, a SCSI controller with three disks.
constexpr const char* kTreeWithSizes = R"({
  "id" : "host",
  "class" : "system",
  "children" : [
    {
      "id" : "core",
      "class" : "bus",
      "children" : [
        {"id" : "firmware", "class" : "memory", "version" : "1.16.2", "vendor" : "SeaBIOS", "size" : 131072},
        {"id" : "memory", "class" : "memory", "children" : [
          {"id" : "bank:0", "class" : "memory", "size" : 4294967296},
          {"id" : "bank:1", "class" : "memory", "size" : 4294967296},
          {"id" : "bank:2", "class" : "memory", "description" : "empty"}
        ]},
        {"id" : "scsi0", "class" : "storage", "version" : "2.0", "vendor" : "LSI", "children" : [
          {"id" : "disk:0", "class" : "disk", "size" : 500107862016},
          {"id" : "disk:1", "class" : "disk", "size" : 0},
          {"id" : "disk:2", "class" : "disk", "size" : 1000204886016},
          {"id" : "cdrom", "class" : "disk"}
        ]}
      ]
    }
  ]
})";

// What a non-root user sees: the nodes without their sizes.
constexpr const char* kTreeWithoutSizes = R"({
  "id" : "host",
  "class" : "system",
  "children" : [
    {"id" : "core", "class" : "bus", "children" : [
      {"id" : "memory", "class" : "memory", "description" : "System memory"},
      {"id" : "scsi0", "class" : "storage", "children" : [{"id" : "disk", "class" : "disk"}]}
    ]}
  ]
})";

// Disks only below the PCI bridges; the disk holding volumes is counted,
// the one without a children key is not.
constexpr const char* kTreeBelowPci = R"({
  "id" : "host",
  "class" : "system",
  "children" : [
    {"id" : "core", "class" : "bus", "children" : [
      {"id" : "memory", "class" : "memory", "children" : [{"id" : "bank:0", "class" : "memory", "size" : 17179869184}]},
      {"id" : "pci", "class" : "bridge", "children" : [
        {"id" : "pci:0", "class" : "bridge", "children" : [
          {"id" : "ide", "class" : "storage", "version" : "31", "vendor" : "Intel", "children" : [
            {"id" : "disk", "class" : "disk", "size" : 240057409536,
             "children" : [{"id" : "volume:0", "class" : "volume", "size" : 1048576}]},
            {"id" : "disk:1", "class" : "disk", "size" : 1000},
            {"id" : "cdrom", "class" : "disk"}
          ]}
        ]}
      ]}
    ]}
  ]
})";

// Older versions: two objects printed one after another. Only the second
// has a size, so the repaired text holds both and the later keys win.
constexpr const char* kMemoryObjectsOneAfterAnother = R"({
  "id" : "firmware",
  "class" : "memory",
  "description" : "BIOS"
}
{
  "id" : "memory",
  "class" : "memory",
  "units" : "bytes",
  "size" : 8589934592
}
)";

// A list whose objects are split as "}," and "{": the cut takes the second.
constexpr const char* kDiskListOfTwo = R"([
  {
    "id" : "cdrom",
    "class" : "disk",
    "size" : 1
  },
  {
    "id" : "disk",
    "class" : "disk",
    "vendor" : "ATA",
    "size" : 256060514304,
    "configuration" : {
      "sectorsize" : "512"
    }
  }
]
)";

// An object cut short: the parser fails where a property name must follow.
constexpr const char* kDiskCutShort = R"({
  "id" : "disk",
  "class" : "disk",
  "logicalname" : "/dev/sda",
  "size" : 500107862016,
  "capabilities" : {
    "partitioned" : "Partitioned disk",
)";

// One object and no size. Whether the memory record gets a size then depends on the plain text
// output: 16GiB where a case provides it, an empty size and a count of 0 where it does not.
constexpr const char* kMemoryWithoutSize = R"([
  {
    "id" : "memory",
    "class" : "memory",
    "description" : "System memory"
  }
]
)";

// Two blocks have a size line. The memory's 16GiB, 17179869184 bytes, must be taken, and not the
// 96KiB of the cache below it.
constexpr const char* kMemoryText = R"(  *-memory
       description: System memory
       physical id: 0
       size: 16GiB
  *-cache
       size: 96KiB
)";

// ---------------------------------------------------------------- the real host

TEST_F(HardwareTest, RealHostCommands) {
  // use_fixtures() is not called, so the real lscpu and lshw answer. nproc and uname give the
  // expected count and machine name independently of them.
  const ProcessResult nproc = run_process({"nproc", "--all"});
  const ProcessResult machine = run_process({"uname", "-m"});
  ASSERT_TRUE(nproc.ok() && machine.ok());
  const std::vector<Component> found = get_hardware_info();
  ASSERT_FALSE(found.empty());
  ASSERT_EQ(found.front().name, "CPU");
  const HardwareEnv& cpu = env_of(found.front());
  EXPECT_EQ(std::to_string(cpu.number), py_strip(nproc.out));
  EXPECT_EQ(cpu.architecture.text(), py_strip(machine.out));
  const std::string arch = py_strip(machine.out);
  // The verdict follows from the machine name alone and must be the same in each record found.
  const std::string expected = arch.find("x86") != std::string::npos ? kReplacement : kFully;
  for (const Component& component : found) {
    SCOPED_TRACE(component.name);
    EXPECT_EQ(env_of(component).compatibility.text(), expected);
  }
  // As root, lshw sees the memory on this machine; its size is a byte count.
  if (::geteuid() == 0) {
    // The size check asserts this count first because found[1] is read next; a machine that yields
    // just the processor would otherwise be indexed past its end.
    ASSERT_GE(found.size(), 2u);
    EXPECT_EQ(found[1].name, "MEMORY");
    const std::string& size = env_of(found[1]).size;
    ASSERT_FALSE(size.empty());
    EXPECT_EQ(size.find_first_not_of("0123456789"), std::string::npos) << size;
    EXPECT_NE(size, "0");
  }
  const std::string log = log_text();
  EXPECT_NE(log.find("[INFO] Start parsing hardware info ..."), std::string::npos) << log;
  EXPECT_NE(log.find("[INFO] Parsing hardware info succeed."), std::string::npos) << log;
}

// ---------------------------------------------------------------- processor

TEST_F(HardwareTest, CpuRecordFromLscpu) {
  struct Case {
    const char* name;
    std::string lscpu;
    std::string architecture;
    std::int64_t number;
    std::string supplier;
    std::string version;
    std::string size;
    std::string compatibility;
  };
  // Without a CPU(s) line the count is 1, as the riscv64 case shows. Of its two Hz lines the later
  // one wins, so the size is 100 and not 2.4 GHz, and letter case does not matter. A vendor line
  // without a colon leaves the supplier empty.
  const std::vector<Case> cases = {
      // The "CPU(s) scaling MHz" percentage is no count; the NUMA line does not begin with CPU(s).
      {"x86", kLscpuX86, "x86_64", 8, "GenuineIntel", "Intel(R) Xeon(R) Gold 6148 CPU @ 2.40GHz", "", kReplacement},
      // The indented model name belongs to the vendor and is not read.
      {"aarch64", kLscpuAarch64, "aarch64", 4, "HiSilicon", "", "", kFully},
      {"later lines win, no colon skipped",
       "Architecture: i686\nCPU(s): 2\nVendor ID AuthenticAMD\nArchitecture:  amd64  \nCPU(s): 3\n", "amd64", 3, "", "", "",
       kReplacement},
      {"a line beginning with Hz gives the size", "Architecture: riscv64\nhz: 2.4 GHz\nHZ rate: 100\n", "riscv64", 1, "", "", "100",
       kFully},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The verdict is kept once known. Without this reset the aarch64 case would still report what
    // the x86 case before it had found.
    HardwareCompatibility::reset();
    command_check_list().clear();
    lscpu(c.lscpu);
    script("arch", {});  // must not be needed while lscpu names the architecture
    use_fixtures();
    const Component cpu = get_cpu_info();
    EXPECT_EQ(cpu.name, "CPU");
    EXPECT_EQ(cpu.category, CategoryEnum::HARDWARE);
    EXPECT_EQ(cpu.type, ComponentTypeEnum::HARDWARE);
    EXPECT_EQ(cpu.metadata_type, ComponentMetadataTypeEnum::HARDWARE_CPU);
    EXPECT_EQ(cpu.found_by, "get_hardware_info");
    EXPECT_EQ(cpu.id.size(), 32u);
    const HardwareEnv& env = env_of(cpu);
    EXPECT_EQ(env.architecture.text(), c.architecture);
    EXPECT_EQ(env.number, c.number);
    EXPECT_EQ(env.supplier, c.supplier);
    EXPECT_EQ(env.version, c.version);
    EXPECT_EQ(env.size, c.size);
    EXPECT_EQ(env.type, ComponentMetadataElementTypeEnum::COMMERCIAL_CORPORATION);
    EXPECT_EQ(env.compatibility.text(), c.compatibility);
    // Every verdict but a compatible one says why.
    EXPECT_EQ(env.reason.has_value(), c.compatibility == kReplacement) << c.name;
    if (env.reason) {
      EXPECT_NE(env.reason->find("aarch64 machine"), std::string::npos);
    }
  }
  EXPECT_NE(log_text().find("[INFO] Parsing CPU info."), std::string::npos);
}

TEST_F(HardwareTest, CompatibilityFallsBackToArchAndIsKeptOnceKnown) {
  script("lscpu", {});  // lscpu fails: count 1, no architecture
  script("arch", {});   // neither does arch tell anything
  use_fixtures();
  const Component blind = get_cpu_info();
  EXPECT_EQ(env_of(blind).number, 1);
  EXPECT_EQ(env_of(blind).architecture.text(), "");
  EXPECT_EQ(env_of(blind).compatibility.text(), "");

  // Nothing was kept, so the next request asks arch again.
  script("arch", {{"", "aarch64\n"}});
  // HardwareCompatibility is not reset here. The next check therefore passes only if the blind run
  // above left no verdict behind.
  command_check_list().clear();
  EXPECT_EQ(HardwareCompatibility::get().text(), kFully);
  // Once known it stays, whatever is asked later.
  EXPECT_EQ(HardwareCompatibility::get("x86_64").text(), kFully);
  // lscpu now names x86_64, yet the record must carry the verdict already kept from aarch64.
  lscpu(kLscpuX86);
  EXPECT_EQ(env_of(get_cpu_info()).compatibility.text(), kFully);
  HardwareCompatibility::reset();
  // After a reset the architecture passed in decides again, and the upper-case spelling counts as
  // amd64.
  EXPECT_EQ(HardwareCompatibility::get("AMD64").text(), kReplacement);
}

// ---------------------------------------------------------------- memory and disks

TEST_F(HardwareTest, InventoryFromLshwOutputs) {
  struct Expected {
    std::string name;
    std::string size;
    std::int64_t number;
    std::string architecture;
    std::string version;
    std::string supplier;
  };
  // The records are compared by position, so they must be listed as processor, memory, disk.
  // warnings is the exact number of unsupported-format lines in this case's own log.
  struct Case {
    const char* name;
    std::string lscpu;
    std::map<std::string, std::string> lshw;
    std::vector<Expected> records;
    std::size_t warnings;
  };
  // In the first tree, two banks of 4294967296 bytes add up to 8589934592 and the empty slot is
  // not counted. The disks give 500107862016 + 1000204886016 = 1500312748032 and a count of 2,
  // because neither a size of 0 nor a node without a size counts. Version and supplier of the
  // memory record come from the firmware node. A failing tree query costs one warning; if the
  // memory and disk queries fail too, there are three.
  const std::vector<Case> cases = {
      {"tree with sizes",
       kLscpuX86,
       {{"-json", kTreeWithSizes}},
       {{"CPU", "", 8, "x86_64", "Intel(R) Xeon(R) Gold 6148 CPU @ 2.40GHz", "GenuineIntel"},
        {"MEMORY", "8589934592", 2, "--", "1.16.2", "SeaBIOS"},
        {"DISK", "1500312748032", 2, "SCSI", "2.0", "LSI"}},
       0},
      {"disks below the PCI bridges",
       kLscpuAarch64,
       {{"-json", kTreeBelowPci}},
       {{"CPU", "", 4, "aarch64", "", "HiSilicon"},
        {"MEMORY", "17179869184", 1, "--", "", ""},
        {"DISK", "240057409536", 1, "IDE", "31", "Intel"}},
       0},
      {"older per-class outputs repaired and cut",
       kLscpuX86,
       {{"-json", kTreeWithoutSizes},
        {"-c memory -json", kMemoryObjectsOneAfterAnother},
        {"-c disk -json", kDiskListOfTwo}},
       {{"CPU", "", 8, "x86_64", "Intel(R) Xeon(R) Gold 6148 CPU @ 2.40GHz", "GenuineIntel"},
        {"MEMORY", "8589934592", 1, "--", "", ""},
        {"DISK", "256060514304", 1, "--", "", ""}},
       0},
      {"per-class output cut short, memory size from the text output",
       kLscpuX86,
       {{"-json", kTreeWithoutSizes},
        {"-c memory -json", kMemoryWithoutSize},
        {"-c memory", kMemoryText},
        {"-c disk -json", kDiskCutShort}},
       {{"CPU", "", 8, "x86_64", "Intel(R) Xeon(R) Gold 6148 CPU @ 2.40GHz", "GenuineIntel"},
        {"MEMORY", "17179869184", 1, "--", "", ""},
        {"DISK", "500107862016", 1, "--", "", ""}},
       0},
      {"no tree at all, per-class answers only",
       kLscpuX86,
       {{"-c memory -json", kMemoryWithoutSize}, {"-c disk -json", "[\n  {\n    \"id\" : \"disk\",\n    \"class\" : \"disk\"\n  }\n]\n"}},
       {{"CPU", "", 8, "x86_64", "Intel(R) Xeon(R) Gold 6148 CPU @ 2.40GHz", "GenuineIntel"},
        {"MEMORY", "", 0, "--", "", ""},
        {"DISK", "", 0, "--", "", ""}},
       1},
      {"missing lshw",
       kLscpuAarch64,
       {},
       {{"CPU", "", 4, "aarch64", "", "HiSilicon"}},
       3},
  };
  int run = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One digit completes the 14-digit time, which leaves room for ten cases. With a fresh log for
    // each case the warnings are counted from zero.
    start_log("2026010100000" + std::to_string(run++));
    HardwareCompatibility::reset();
    command_check_list().clear();
    lscpu(c.lscpu);
    lshw(c.lshw);
    use_fixtures();
    const std::vector<Component> found = get_hardware_info();
    // This must stop the test on a mismatch, because the loop below uses the same index for both
    // lists.
    ASSERT_EQ(found.size(), c.records.size());
    const std::string compatibility = env_of(found.front()).compatibility.text();
    // c.lscpu is a std::string, so this compares the text and not the pointers.
    EXPECT_EQ(compatibility, c.lscpu == kLscpuX86 ? kReplacement : kFully);
    for (std::size_t i = 0; i < found.size(); ++i) {
      const Expected& want = c.records[i];
      SCOPED_TRACE(want.name);
      const HardwareEnv& env = env_of(found[i]);
      EXPECT_EQ(found[i].name, want.name);
      EXPECT_EQ(found[i].category, CategoryEnum::HARDWARE);
      EXPECT_EQ(found[i].found_by, "get_hardware_info");
      EXPECT_EQ(env.size, want.size);
      EXPECT_EQ(env.number, want.number);
      EXPECT_EQ(env.architecture.text(), want.architecture);
      EXPECT_EQ(env.version, want.version);
      EXPECT_EQ(env.supplier, want.supplier);
      EXPECT_EQ(env.type, ComponentMetadataElementTypeEnum::COMMERCIAL_CORPORATION);
      EXPECT_EQ(env.compatibility.text(), compatibility);
    }
    // With no answer from lshw the processor is the sole record, and entries 1 and 2 do not exist.
    if (found.size() == 3) {
      EXPECT_EQ(found[1].metadata_type, ComponentMetadataTypeEnum::HARDWARE_MEMORY);
      EXPECT_EQ(found[2].metadata_type, ComponentMetadataTypeEnum::HARDWARE_DISK);
      EXPECT_NE(found[1].id, found[2].id);
    }
    const std::string log = log_text();
    EXPECT_EQ(count_of(log, kUnsupported), c.warnings) << log;
    EXPECT_NE(log.find("[INFO] Parsing memory info."), std::string::npos);
    EXPECT_NE(log.find("[INFO] Parsing disk info."), std::string::npos);
  }
}

// ---------------------------------------------------------------- JSON repair and cutting

TEST(LshwJson, CuttingStep) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t line;
    std::string cut;
  };
  // A line of 0 sets no limit, while 3 stops after the third line and keeps its trailing comma, so
  // that cut is not valid JSON yet. In the first case the size closes the object: the comma after
  // 5 goes, units is dropped and a bare brace is added. Without a size, the object ends at its own
  // closing brace and keeps that line's indentation.
  const std::vector<Case> cases = {
      {"the object closes after its first size", "[\n  {\n    \"id\" : \"a\",\n    \"size\" : 5,\n    \"units\" : \"bytes\"\n  }\n]",
       0, "{\n    \"id\" : \"a\",\n    \"size\" : 5\n}"},
      {"the second top-level object", "[\n  {\n    \"id\" : \"a\"\n  },\n  {\n    \"id\" : \"b\"\n  }\n]", 0,
       "{\n    \"id\" : \"b\"\n  }"},
      {"nested objects are kept whole", "{\n  \"id\" : \"a\",\n  \"c\" : {\n    \"x\" : 1\n  },\n  \"d\" : 2\n}", 0,
       "{\n  \"id\" : \"a\",\n  \"c\" : {\n    \"x\" : 1\n  },\n  \"d\" : 2\n}"},
      {"through line N only", "{\n  \"id\" : \"a\",\n  \"b\" : 1,\n  \"c\" : 2\n}", 3, "{\n  \"id\" : \"a\",\n  \"b\" : 1,"},
      {"blank lines and brackets are skipped", "\n[\n\n{\n\"size\" : 7,\n]\n", 0, "{\n\"size\" : 7\n}"},
      {"the lines run out", "{\n  \"id\" : \"a\"", 0, "{\n  \"id\" : \"a\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(get_half_json_info(split_universal_lines(c.text), c.line), c.cut);
  }
}

TEST(LshwJson, MemberNameExpectedFailures) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::size_t> line;
  };
  const std::vector<Case> cases = {
      {"trailing comma", "{\n  \"a\" : 1,\n}", 3},
      {"end of input after a comma", "{\n  \"a\" : 1,\n  \"b\" : {\n    \"c\" : 2,\n", 5},
      {"bare word as key", "{ x : 1 }", 1},
      {"single-quoted key", "{\n'a' : 1}", 2},
      {"missing colon", "{ \"a\" 1 }", std::nullopt},
      {"trailing comma in a list", "[1,\n]", std::nullopt},
      {"extra data", "{}\n{}", std::nullopt},
      {"unterminated key", "{ \"ab", std::nullopt},
      {"empty text", "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      const nlohmann::json parsed = nlohmann::json::parse(c.text);
      // Text that parses would skip the catch block and let the case pass unchecked, so reaching
      // this point has to count as a failure.
      ADD_FAILURE() << "parsed " << parsed.dump();
    } catch (const nlohmann::json::parse_error& error) {
      EXPECT_EQ(member_name_expected_line(error, c.text), c.line) << error.what();
    }
  }
}

TEST_F(HardwareTest, RedirectParsesCutsOrWarns) {
  struct Case {
    const char* name;
    std::string text;
    bool cut;
    LshwJson result;
  };
  const std::vector<Case> cases = {
      {"a list gives its first element", "[{\"id\":\"a\"},{\"id\":\"b\"}]", false, {{"id", "a"}}},
      {"an empty list stays", "[]", false, LshwJson::array()},
      {"no cutting of the whole tree", "{\n  \"id\" : \"a\",\n  \"size\" : 5,\n  \"x\" : 1\n}", false,
       {{"id", "a"}, {"size", 5}, {"x", 1}}},
      {"cut after parsing", "{\n  \"id\" : \"a\",\n  \"size\" : 5,\n  \"x\" : 1\n}", true, {{"id", "a"}, {"size", 5}}},
      {"cut at the failing line", "{\n  \"id\" : \"a\",\n  \"size\" : 5,\n}", true, {{"id", "a"}, {"size", 5}}},
      {"a member name failure without cutting warns", "{\n  \"id\" : \"a\",\n}", false, nullptr},
      {"another failure warns", "{\n  \"id\" : \"a\"\n},\n{\n}", true, nullptr},
      {"the cut text fails again", "{\n  \"id\" : \"a\",\n  \"b\" : {\n    \"c\" : 1,\n}", true, nullptr},
  };
  // All cases write to one log, so the expected count is a running total that grows by one for
  // each null result.
  std::size_t warnings = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(redirect_lshw_json(c.text, c.cut), c.result);
    if (c.result.is_null()) ++warnings;
    EXPECT_EQ(count_of(log_text(), kUnsupported), warnings);
  }
}

TEST_F(HardwareTest, SeparateQueryMergesObjectsPrintedOneAfterAnother) {
  // The two objects are separated by a newline, spaces and a tab, and blank lines follow the last
  // one, so joining them must not depend on how the braces are indented.
  lshw({{"-c memory -json", "  {\n\"id\" : \"a\",\n\"v\" : 1\n}\n  \t{\n\"id\" : \"b\",\n\"w\" : 2\n}\n\n"}});
  use_fixtures();
  // The objects become one: id is in both and the later b wins, while v from the first and w from
  // the second both stay.
  EXPECT_EQ(get_lshw_separate_json("memory"), (LshwJson{{"id", "b"}, {"v", 1}, {"w", 2}}));
  EXPECT_EQ(count_of(log_text(), kUnsupported), 0u);
}

// ---------------------------------------------------------------- bus types and sizes

TEST(HardwareValues, BusTypeOfNodeIds) {
  // Names are found inside the id and without regard to letter case, so raid-ide is IDE. sata
  // contains none of the names, not even stat, and stays empty. Where an id holds two of them, as
  // fcscsi does, FC is expected.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"scsi0", "SCSI"}, {"ScSi", "SCSI"}, {"ide1", "IDE"},   {"stat", "STAT"}, {"sas:0", "SAS"},
      {"fc", "FC"},      {"SSD", "SSD"},   {"sata", ""},      {"nvme0", ""},    {"", ""},
      {"disk", ""},      {"raid-ide", "IDE"}, {"fcscsi", "FC"},
  };
  for (const auto& [id, bus] : cases) EXPECT_EQ(get_bus_type(id), bus) << id;
}

// GiB, MiB and KiB scale by powers of 1024, GB and MB by powers of 1000. Just the leading whole
// number counts, so 1.5GiB gives 1 x 1073741824, and text behind the first size is ignored. A unit
// that is not scaled, such as TiB or kB, leaves the bare digits, and text without digits comes
// back unchanged. The twenty nines exceed 64 bits, so that product has to be worked out in wider
// arithmetic.
TEST(HardwareValues, SizeConversion) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"8GiB", "8589934592"},
      {"500GB", "500000000000"},
      {"96KiB", "98304"},
      {"2TiB", "2"},
      {"512MiB", "536870912"},
      {"3MB", "3000000"},
      {"7kB", "7"},  // only a capital K is a unit
      {"25769803776", "25769803776"},
      {"GiB", "GiB"},
      {"", ""},
      {"1.5GiB", "1073741824"},
      {"16GiB\n  *-cache\n size: 96KiB", "17179869184"},
      {"0008KiB", "8192"},
      {"99999999999999999999GiB", "107374182399999999998926258176"},
  };
  for (const auto& [size, bytes] : cases) EXPECT_EQ(convert_memory_and_disk_size(size), bytes) << size;
}

}  // namespace
}  // namespace kavrin
