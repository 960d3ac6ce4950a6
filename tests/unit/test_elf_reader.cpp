// The in-process ELF reader against readelf and nm: on every library of this
// machine, on libraries compiled for three machines, and on broken files.
#include <elf.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/process_runner.h"
#include "base/text_util.h"
#include "base/unique_fd.h"
#include "collector/elf/elf_reader.h"
#include "collector/java/parser/java_shared_object_parser.h"
#include "elf_image_fixtures.h"
#include "native_library_fixtures.h"
#include "test_support.h"

namespace kavrin {
namespace {

namespace fs = std::filesystem;
using testing_native::build_library;
using testing_native::Target;

struct Reading {
  std::optional<elf::ElfFile> file;
  UniqueFd fd;
};

// Opens path for the in-process reader; the file stays open with the reading.
Reading open_elf(const fs::path& path) {
  Reading reading;
  reading.fd = UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!reading.fd.open()) return reading;
  struct stat st {};
  if (::fstat(reading.fd.get(), &st) != 0) return reading;
  reading.file = elf::ElfFile::open(elf::file_source(reading.fd.get(), static_cast<std::uint64_t>(st.st_size)));
  return reading;
}

std::optional<std::vector<std::string>> sorted(std::optional<std::vector<std::string>> names) {
  if (names) std::sort(names->begin(), names->end());
  return names;
}

// Both readings of one library must agree wherever the in-process one answers.
// Returns whether it answered for both the machine and the symbols.
bool expect_same_as_commands(const fs::path& path) {
  SCOPED_TRACE(path.string());
  const Reading reading = open_elf(path);
  if (!reading.file) return false;
  bool answered = true;
  if (const std::optional<std::string> machine = elf::machine_name(reading.file->machine())) {
    EXPECT_EQ(*machine, JavaSharedObjectParser::get_file_machine_with_readelf(path.string()).machine);
  } else {
    answered = false;
  }
  const std::optional<std::vector<std::string>> in_process = sorted(elf::jni_symbols(*reading.file));
  if (in_process) {
    EXPECT_EQ(in_process, sorted(JavaSharedObjectParser::read_jni_symbols_with_nm(path.string())));
  } else {
    answered = false;
  }
  return answered;
}

TEST(ElfReader, EveryLibraryOfThisMachineReadsAsReadelfAndNmReadIt) {
  for (const char* folder : {"/usr/lib/x86_64-linux-gnu", "/usr/aarch64-linux-gnu/lib"}) {
    SCOPED_TRACE(folder);
    ASSERT_TRUE(fs::is_directory(folder));
    std::vector<fs::path> libraries;
    for (const fs::directory_entry& entry :
         fs::recursive_directory_iterator(folder, fs::directory_options::skip_permission_denied)) {
      if (entry.is_symlink() || !entry.is_regular_file()) continue;
      const std::string name = entry.path().filename().string();
      if (ends_with(name, ".so") || name.find(".so.") != std::string::npos) libraries.push_back(entry.path());
    }
    ASSERT_GT(libraries.size(), 0U);
    // nm on a thousand libraries is the slow part: two workers share them.
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> answered{0};
    const auto work = [&] {
      for (std::size_t i = next++; i < libraries.size(); i = next++)
        if (expect_same_as_commands(libraries[i])) ++answered;
    };
    std::thread helper(work);
    work();
    helper.join();
    // The reader is only worth having when it answers for nearly every library.
    EXPECT_GE(answered * 100, libraries.size() * 95) << answered << " of " << libraries.size();
  }
}

// Every kind of symbol nm classes differently: global, weak and indirect
// functions, a local function, data, a weak object, a common symbol.
constexpr const char* KINDS_SOURCE = R"(
int Java_a_B_global(void) { return 1; }
__attribute__((weak)) int Java_a_B_weak(void) { return 2; }
static int impl(void) { return 3; }
static int (*resolve(void))(void) { return impl; }
int Java_a_B_indirect(void) __attribute__((ifunc("resolve")));
static int Java_a_B_local(void) { return 4; }
int Java_a_B_data = 5;
__attribute__((weak)) int Java_a_B_weak_data = 6;
int JNI_OnLoad(void* vm, void* reserved) { (void)vm; (void)reserved; return Java_a_B_local(); }
__attribute__((visibility("hidden"))) int Java_a_B_hidden(void) { return 7; }
)";

// nm's lines of one table as (name without version, type letter), sorted;
// the letters other than the function classes fold into '-'.
std::vector<std::pair<std::string, char>> nm_table(const fs::path& path, bool dynamic) {
  std::vector<std::string> argv{"nm"};
  if (dynamic) argv.emplace_back("-D");
  argv.insert(argv.end(), {"--defined-only", path.string()});
  const ProcessResult result = run_process(argv);
  EXPECT_TRUE(result.ok()) << result.err;
  std::vector<std::pair<std::string, char>> table;
  for (const std::string& line : test::split_lines(result.out)) {
    const std::vector<std::string> fields = py_split(line);
    if (fields.size() < 3) continue;
    const char letter = std::string("TWi").find(fields[1][0]) != std::string::npos ? fields[1][0] : '-';
    table.emplace_back(fields[2].substr(0, fields[2].find('@')), letter);
  }
  std::sort(table.begin(), table.end());
  return table;
}

std::optional<std::vector<std::pair<std::string, char>>> reader_table(const elf::ElfFile& file, bool dynamic) {
  const std::optional<std::vector<elf::Symbol>> symbols = file.defined_symbols(dynamic);
  if (!symbols) return std::nullopt;
  std::vector<std::pair<std::string, char>> table;
  for (const elf::Symbol& symbol : *symbols)
    table.emplace_back(symbol.name, std::string("TWi").find(symbol.type) != std::string::npos ? symbol.type : '-');
  std::sort(table.begin(), table.end());
  return table;
}

TEST(ElfReader, SymbolClassesMatchNmOnLibrariesOfThreeMachines) {
  test::ScratchDir dir("kavrin_elf");
  struct Case {
    Target target;
    bool stripped;
    std::string machine;
  };
  for (const Case& c : std::vector<Case>{{Target::X86_64, false, "Advanced Micro Devices X86-64"},
                                         {Target::X86_64, true, "Advanced Micro Devices X86-64"},
                                         {Target::AARCH64, false, "AArch64"},
                                         {Target::AARCH64, true, "AArch64"},
                                         {Target::ARM32, false, "ARM"}}) {
    const std::string name = std::string("libkinds_") + testing_native::compiler_of(c.target) +
                             (c.stripped ? "_s" : "") + ".so";
    SCOPED_TRACE(name);
    const fs::path library = build_library(dir.path(), name, KINDS_SOURCE, c.target, c.stripped);
    const Reading reading = open_elf(library);
    ASSERT_TRUE(reading.file);
    EXPECT_EQ(elf::machine_name(reading.file->machine()), c.machine);
    const auto dynamic = reader_table(*reading.file, true);
    ASSERT_TRUE(dynamic);
    EXPECT_EQ(*dynamic, nm_table(library, true));
    // The exported kinds are all there; the local and hidden ones are not.
    const std::optional<std::vector<std::string>> names = sorted(elf::jni_symbols(*reading.file));
    EXPECT_EQ(names, (std::vector<std::string>{"JNI_OnLoad", "Java_a_B_global", "Java_a_B_indirect", "Java_a_B_weak"}));
    EXPECT_EQ(names, sorted(JavaSharedObjectParser::read_jni_symbols_with_nm(library.string())));
    if (!c.stripped && c.target == Target::X86_64) {
      const auto full = reader_table(*reading.file, false);
      ASSERT_TRUE(full);
      EXPECT_EQ(*full, nm_table(library, false));
    }
  }
}

// A minimal ELF file: header, a null section and the section-name table.
std::string minimal_elf(std::uint16_t machine) {
  const std::string names("\0.shstrtab\0", 11);
  Elf64_Ehdr header{};
  std::memcpy(header.e_ident, ELFMAG, SELFMAG);
  header.e_ident[EI_CLASS] = ELFCLASS64;
  header.e_ident[EI_DATA] = ELFDATA2LSB;
  header.e_ident[EI_VERSION] = EV_CURRENT;
  header.e_type = ET_DYN;
  header.e_machine = machine;
  header.e_version = EV_CURRENT;
  header.e_ehsize = sizeof(Elf64_Ehdr);
  header.e_shoff = sizeof(Elf64_Ehdr) + names.size();
  header.e_shentsize = sizeof(Elf64_Shdr);
  header.e_shnum = 2;
  header.e_shstrndx = 1;
  Elf64_Shdr sections[2]{};
  sections[1].sh_name = 1;
  sections[1].sh_type = SHT_STRTAB;
  sections[1].sh_offset = sizeof(Elf64_Ehdr);
  sections[1].sh_size = names.size();
  std::string bytes(reinterpret_cast<const char*>(&header), sizeof header);
  bytes += names;
  bytes.append(reinterpret_cast<const char*>(sections), sizeof sections);
  return bytes;
}

TEST(ElfReader, MachineNamesAreReadelfsOwn) {
  test::ScratchDir dir("kavrin_elf");
  for (const std::uint16_t machine : {EM_386, EM_X86_64, EM_AARCH64, EM_ARM, EM_PPC, EM_PPC64, EM_S390, EM_RISCV,
                                      EM_MIPS, EM_SPARCV9, EM_IA_64}) {
    SCOPED_TRACE(machine);
    const fs::path file = test::write_file(dir.path() / ("m" + std::to_string(machine) + ".so"), minimal_elf(machine));
    const std::optional<std::string> name = elf::machine_name(machine);
    ASSERT_TRUE(name);
    EXPECT_EQ(*name, JavaSharedObjectParser::get_file_machine_with_readelf(file.string()).machine);
    EXPECT_EQ(JavaSharedObjectParser::get_file_machine(file.string()).machine, *name);
    // No symbol table at all: left to nm, which says so.
    EXPECT_FALSE(elf::jni_symbols(*elf::ElfFile::open(elf::memory_source(test::read_file(file)))));
  }
  EXPECT_FALSE(elf::machine_name(EM_NONE));
}

// Broken files are refused in-process and read as the commands read them:
// the same names (or none) and the same machine, never a read past the end.
TEST(ElfReader, BrokenFilesAreLeftToTheCommands) {
  test::ScratchDir dir("kavrin_elf");
  const fs::path good = build_library(dir.path(), "libgood.so", KINDS_SOURCE, Target::X86_64);
  const std::string bytes = test::read_file(good);
  Elf64_Ehdr header{};
  std::memcpy(&header, bytes.data(), sizeof header);
  const auto with_header = [&](auto change) {
    Elf64_Ehdr patched = header;
    change(patched);
    std::string out = bytes;
    std::memcpy(out.data(), &patched, sizeof patched);
    return out;
  };
  const std::map<std::string, std::string> cases{
      {"libempty.so", ""},
      {"libscript.so", "/* GNU ld script */\nGROUP ( /lib/x86_64-linux-gnu/libc.so.6 )\n"},
      {"libident.so", bytes.substr(0, 10)},
      {"libheader.so", bytes.substr(0, 40)},
      {"libhalf.so", bytes.substr(0, bytes.size() / 2)},
      {"libnotable.so", bytes.substr(0, header.e_shoff + sizeof(Elf64_Shdr) * 3)},
      {"libpastend.so", with_header([&](Elf64_Ehdr& h) { h.e_shoff = bytes.size() - sizeof(Elf64_Shdr); })},
      {"libwrapped.so", with_header([](Elf64_Ehdr& h) { h.e_shoff = ~std::uint64_t{0} - 8; })},
      {"libmany.so", with_header([](Elf64_Ehdr& h) { h.e_shnum = 0xffff; })},
      {"libnames.so", with_header([](Elf64_Ehdr& h) { h.e_shstrndx = static_cast<std::uint16_t>(h.e_shnum + 1); })},
      {"libentsize.so", with_header([](Elf64_Ehdr& h) { h.e_shentsize = 1; })},
  };
  for (const auto& [name, content] : cases) {
    SCOPED_TRACE(name);
    const fs::path path = test::write_file(dir.path() / name, content);
    EXPECT_FALSE(elf::ElfFile::open(elf::memory_source(content)));
    EXPECT_FALSE(open_elf(path).file);
    EXPECT_EQ(JavaSharedObjectParser::read_jni_symbols(path.string()),
              JavaSharedObjectParser::read_jni_symbols_with_nm(path.string()));
    const ElfMachine machine = JavaSharedObjectParser::get_file_machine(path.string());
    const ElfMachine by_readelf = JavaSharedObjectParser::get_file_machine_with_readelf(path.string());
    EXPECT_EQ(machine.machine, by_readelf.machine);
    EXPECT_EQ(machine.architecture, by_readelf.architecture);
  }
  // The intact library is read in-process, so the cases above test refusals.
  EXPECT_TRUE(open_elf(good).file);

  // A binary is run, not linked against: a broken section table costs its
  // sections only, a broken header or program header table the whole file.
  const std::map<std::string, bool> loadable{
      {"libempty.so", false},  {"libscript.so", false}, {"libident.so", false}, {"libheader.so", false},
      {"libhalf.so", true},    {"libnotable.so", true}, {"libpastend.so", true}, {"libwrapped.so", true},
      {"libmany.so", true},    {"libnames.so", true},   {"libentsize.so", true},
  };
  for (const auto& [name, opens] : loadable) {
    SCOPED_TRACE(name);
    const std::string content = cases.at(name);
    const std::optional<elf::ElfFile> file = elf::ElfFile::open_loadable(elf::memory_source(content));
    ASSERT_EQ(file.has_value(), opens);
    if (!file) continue;
    EXPECT_EQ(file->machine(), EM_X86_64);
    EXPECT_FALSE(file->segments().empty());
    EXPECT_TRUE(file->sections().empty());
  }
  const std::optional<elf::ElfFile> whole = elf::ElfFile::open_loadable(elf::memory_source(bytes));
  ASSERT_TRUE(whole);
  EXPECT_NE(whole->section(".dynsym"), nullptr);
  EXPECT_EQ(whole->section(".no-such-section"), nullptr);
}

TEST(ElfReader, ReadsByLoadAddress) {
  testing_elf::ImageSpec spec;
  spec.sections.push_back({".data", "0123456789abcdef"});
  for (const bool is64 : {true, false}) {
    for (const bool big_endian : {false, true}) {
      SCOPED_TRACE(std::to_string(is64) + std::to_string(big_endian));
      spec.is64 = is64;
      spec.big_endian = big_endian;
      const std::string image = testing_elf::build_image(spec);
      const std::optional<elf::ElfFile> file = elf::ElfFile::open(elf::memory_source(image));
      ASSERT_TRUE(file);
      EXPECT_EQ(file->is64(), is64);
      EXPECT_EQ(file->big_endian(), big_endian);
      ASSERT_EQ(file->segments().size(), 2u);
      const std::uint64_t at = testing_elf::data_address(spec);
      struct Case {
        std::uint64_t address;
        std::uint64_t size;
        std::optional<std::string> want;
      };
      const std::vector<Case> reads = {
          {at, 4, "0123"},
          {at + 12, 4, "cdef"},
          {at + 16, 0, ""},
          {at + 12, 5, std::nullopt},          // runs past the segment
          {at - 1, 2, std::nullopt},           // the end of the code segment and the data: two segments
          {at + 17, 1, std::nullopt},          // after every segment
          {spec.base - 1, 1, std::nullopt},    // before every segment
          {UINT64_MAX, 2, std::nullopt},       // wraps around
          {at, UINT64_MAX, std::nullopt},
      };
      for (const Case& c : reads) {
        SCOPED_TRACE(c.address - at);
        EXPECT_EQ(file->read_address(c.address, c.size), c.want);
      }
      const elf::Section* data = file->section(".data");
      ASSERT_NE(data, nullptr);
      EXPECT_EQ(data->address, at);
      EXPECT_EQ(file->read(data->offset, data->size), "0123456789abcdef");
    }
  }
}

// Type, linking and interpreter from the program headers alone, for what
// each toolchain builds, and nothing from a header that lies.
TEST(ElfHeaderReader, KindLinkingAndInterpreterOfWhatTheToolchainsBuild) {
  test::ScratchDir scratch("kavrin_elf_header");
  // WITH_INTERP: a library that runs on its own too, as libc.so.6 does.
  const fs::path source = test::write_file(scratch.path() / "main.c",
                                           "#ifdef WITH_INTERP\n"
                                           "const char interp[] __attribute__((section(\".interp\"))) = "
                                           "\"/lib64/ld-linux-x86-64.so.2\";\n"
                                           "#endif\n"
                                           "int main(void) { return 0; }\n");
  struct Case {
    Target target;
    std::vector<std::string> flags;
    std::string type;
    bool statically;
    std::string interpreter;
    std::uint16_t machine;
  };
  const std::vector<Case> cases{
      {Target::X86_64, {"-pie", "-fPIE"}, "position-independent executable", false, "/lib64/ld-linux-x86-64.so.2", EM_X86_64},
      {Target::X86_64, {"-no-pie"}, "executable", false, "/lib64/ld-linux-x86-64.so.2", EM_X86_64},
      {Target::X86_64, {"-static"}, "executable", true, "", EM_X86_64},
      {Target::X86_64, {"-static-pie"}, "position-independent executable", true, "", EM_X86_64},
      {Target::X86_64, {"-shared", "-fPIC"}, "shared library", false, "", EM_X86_64},
      {Target::X86_64, {"-shared", "-fPIC", "-DWITH_INTERP", "-Wl,-soname,libself.so.1"}, "shared library", false,
       "/lib64/ld-linux-x86-64.so.2", EM_X86_64},
      {Target::X86_64, {"-c"}, "relocatable", false, "", EM_X86_64},
      {Target::AARCH64, {"-pie", "-fPIE"}, "position-independent executable", false, "/lib/ld-linux-aarch64.so.1", EM_AARCH64},
      {Target::AARCH64, {"-static"}, "executable", true, "", EM_AARCH64},
      {Target::AARCH64, {"-shared", "-fPIC"}, "shared library", false, "", EM_AARCH64},
  };
  int n = 0;
  for (const Case& c : cases) {
    const fs::path out = scratch.path() / ("out" + std::to_string(n++));
    std::vector<std::string> argv{testing_native::compiler_of(c.target)};
    argv.insert(argv.end(), c.flags.begin(), c.flags.end());
    argv.insert(argv.end(), {"-o", out.string(), source.string()});
    SCOPED_TRACE(py_list_repr(argv));
    const ProcessResult cc = run_process(argv, {std::chrono::minutes(2), std::nullopt});
    ASSERT_TRUE(cc.ok()) << cc.err;
    const std::string bytes = test::read_file(out);
    const std::optional<elf::ElfHeader> header = elf::read_header(elf::memory_source(bytes));
    ASSERT_TRUE(header);
    EXPECT_EQ(header->machine, c.machine);
    EXPECT_EQ(elf::elf_type_name(*header), c.type);
    EXPECT_EQ(elf::statically_linked(*header), c.statically);
    EXPECT_EQ(header->interpreter, c.interpreter);
    // Program headers cut off by the end of the file: no header at all.
    if (c.flags.front() != "-c") {
      EXPECT_FALSE(elf::read_header(elf::memory_source(std::string_view(bytes).substr(0, 80))));
    }
  }
  // Not an ELF file, an unknown class, a header cut short.
  for (const std::string& bad : {std::string("\x7f" "ELF"), std::string("\x7f" "ELF\x07\x01\x01") + std::string(60, '\0'),
                                 std::string("#!/bin/sh\n") + std::string(64, 'x')})
    EXPECT_FALSE(elf::read_header(elf::memory_source(bad)));
}

}  // namespace
}  // namespace kavrin
