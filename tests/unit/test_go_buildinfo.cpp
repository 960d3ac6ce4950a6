// The Go build information reader: executables built here by the Go
// toolchain for two machines, blobs of the older pointer layout in every
// byte order and word size, and damaged or hostile blobs.
#include <elf.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/process_runner.h"
#include "base/unique_fd.h"
#include "collector/native/go_buildinfo.h"
#include "elf_image_fixtures.h"
#include "go_fixtures.h"
#include "test_support.h"

namespace kavrin {
namespace {

namespace fs = std::filesystem;
using testing_elf::build_image;
using testing_elf::data_address;
using testing_elf::ImageSpec;
using testing_go::build_go;
using testing_go::go_version;

// The length is given by hand so the string holds exactly the 14 magic bytes. Offsets 14 and 15 of
// a blob are then free for the pointer size and the flags, which header() and pointer_blob()
// append straight after it.
const std::string MAGIC("\xff Go buildinf:", 14);
// Any 16 bytes frame the module text; the reader only checks the line end.
const std::string FRAME_START(16, 'S');
const std::string FRAME_END(16, 'E');

// Each text passed here ends in a newline, which then stands just before the 16 closing bytes.
// MODINFO without a frame has the b of its last build line in that place, the 17th byte from the
// end, so its module text is not accepted.
std::string framed(const std::string& text) { return FRAME_START + text + FRAME_END; }

const std::string MODINFO =
    "path\texample.com/tool/cmd\nmod\texample.com/tool\tv1.2.3\th1:abc=\n"
    "dep\tgolang.org/x/sys\tv0.1.0\th1:def=\nbuild\t-compiler=gc\nbuild\tGOARCH=arm64\nbuild\tGOOS=linux\n";

// An image that does not open and an image without a usable blob both come back as nullopt, so a
// test that expects nothing cannot tell the two apart.
std::optional<GoBuildInfo> read_bytes(const std::string& bytes) {
  const std::optional<elf::ElfFile> file = elf::ElfFile::open_loadable(elf::memory_source(bytes));
  if (!file) return std::nullopt;
  return native::go_buildinfo(*file);
}

std::optional<GoBuildInfo> read_path(const fs::path& path) { return read_bytes(test::read_file(path)); }

// Seven bits go into each byte, lowest group first, and the high bit says that more follow. 1000
// becomes 0xE8 0x07: the low seven bits 0x68 with the high bit set, then 7. Zero skips the loop
// and still gives one byte.
std::string uvarint(std::uint64_t value) {
  std::string out;
  while (value >= 0x80) {
    out += static_cast<char>((value & 0x7f) | 0x80);
    value >>= 7;
  }
  out += static_cast<char>(value);
  return out;
}

// Magic, pointer size and flags fill the first 16 bytes; zeros pad the rest, because the inline
// strings start at offset 32 whatever the pointer size.
std::string header(unsigned pointer_size, unsigned flags) {
  std::string h = MAGIC;
  h += static_cast<char>(pointer_size);
  h += static_cast<char>(flags);
  h.resize(32, '\0');
  return h;
}

// Flag value 2 selects the inline layout, where each string follows its own varint length. An
// empty modinfo still writes its zero length byte.
std::string inline_blob(const std::string& version, const std::string& modinfo) {
  return header(8, 2) + uvarint(version.size()) + version + uvarint(modinfo.size()) + modinfo;
}

std::string word(std::uint64_t value, unsigned size, bool big_endian) {
  testing_elf::Writer w(big_endian);
  w.put(value, size);
  return w.bytes;
}

// The pointer layout: the header's two pointers lead to string headers
// {data, length}, which lead to the bytes; all loaded at address.
std::string pointer_blob(const std::string& version, const std::string& modinfo, unsigned p, bool big_endian,
                         std::uint64_t address) {
  // With p = 8 the string headers lie at offsets 32 and 48 and the version text at 64; with p = 4
  // they lie at 32 and 40 and the text at 48. The appends below must keep this order, or the
  // stored addresses point at the wrong bytes.
  const std::uint64_t version_header = address + 32;
  const std::uint64_t modinfo_header = version_header + 2 * p;
  const std::uint64_t version_bytes = modinfo_header + 2 * p;
  const std::uint64_t modinfo_bytes = version_bytes + version.size();
  std::string blob = MAGIC;
  blob += static_cast<char>(p);
  blob += static_cast<char>(big_endian ? 1 : 0);
  blob += word(version_header, p, big_endian) + word(modinfo_header, p, big_endian);
  // Two 8-byte pointers already end at offset 32, but two 4-byte ones end at 24, so the resize
  // adds eight zero bytes there.
  blob.resize(32, '\0');
  blob += word(version_bytes, p, big_endian) + word(version.size(), p, big_endian);
  blob += word(modinfo_bytes, p, big_endian) + word(modinfo.size(), p, big_endian);
  return blob + version + modinfo;
}

ImageSpec image_with(bool is64, bool big_endian, std::string blob, bool with_sections = true) {
  ImageSpec spec;
  spec.is64 = is64;
  spec.big_endian = big_endian;
  spec.with_section_table = with_sections;
  spec.sections.push_back({".go.buildinfo", std::move(blob)});
  return spec;
}

TEST(GoBuildInfo, ExecutablesTheToolchainBuildsForEachMachine) {
  struct Case {
    std::string goarch;
    std::uint16_t machine;
    bool is64;
    bool big_endian;
  };
  // Both word sizes in both byte orders, as the toolchain lays them out.
  const std::vector<Case> cases = {
      {"amd64", EM_X86_64, true, false},
      {"arm64", EM_AARCH64, true, false},
      {"386", EM_386, false, false},
      {"s390x", EM_S390, true, true},
      {"mips", EM_MIPS, false, true},
  };
  test::ScratchDir scratch("kavrin_go");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.goarch);
    const fs::path binary = build_go(scratch.path(), c.goarch);
    // An empty path ends the whole test, not just this round, so the architectures after it are
    // not tried either.
    if (binary.empty()) return;
    std::string bytes = test::read_file(binary);
    const std::optional<elf::ElfFile> file = elf::ElfFile::open(elf::memory_source(bytes));
    ASSERT_TRUE(file);
    EXPECT_EQ(file->machine(), c.machine);
    EXPECT_EQ(file->is64(), c.is64);
    EXPECT_EQ(file->big_endian(), c.big_endian);
    const std::optional<GoBuildInfo> info = native::go_buildinfo(*file);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->version, go_version());
    EXPECT_EQ(info->main_module, "example.com/hello");
    EXPECT_EQ(info->goarch, c.goarch);

    // The same binary with its section table gone (e_shoff, e_shnum and
    // e_shstrndx zero): the blob is found by its magic at the start of the
    // writable data.
    const std::size_t shoff = c.is64 ? 40 : 32;
    // e_shnum and e_shstrndx are neighbours of two bytes each, so one 4-byte fill clears both.
    // e_shoff is as wide as an address, hence 8 or 4 bytes. Zeros read the same in either byte
    // order.
    const std::size_t shnum = c.is64 ? 60 : 48;
    std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(shoff),
              bytes.begin() + static_cast<std::ptrdiff_t>(shoff + (c.is64 ? 8 : 4)), '\0');
    std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(shnum), bytes.begin() + static_cast<std::ptrdiff_t>(shnum + 4),
              '\0');
    const std::optional<elf::ElfFile> stripped = elf::ElfFile::open_loadable(elf::memory_source(bytes));
    ASSERT_TRUE(stripped);
    // With no sections left, a result below cannot have come from looking up the section name.
    EXPECT_TRUE(stripped->sections().empty());
    const std::optional<GoBuildInfo> found = native::go_buildinfo(*stripped);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->main_module, "example.com/hello");
    EXPECT_EQ(found->goarch, c.goarch);
  }
}

TEST(GoBuildInfo, NotGoExecutablesGiveNone) {
  test::ScratchDir scratch("kavrin_go");
  const fs::path c_file = scratch.write("main.c", "int main(void) { return 0; }\n");
  const fs::path out = scratch.path() / "c-program";
  // The compile has to succeed first, or the refusal below would say nothing about a real C
  // program.
  ASSERT_TRUE(run_process({"gcc", "-o", out.string(), c_file.string()}, {std::chrono::minutes(2), std::nullopt}).ok());
  EXPECT_FALSE(read_path(out));
  EXPECT_FALSE(read_bytes(build_image(ImageSpec{})));
}

TEST(GoBuildInfo, PointerLayoutInEveryByteOrderAndWordSize) {
  struct Case {
    bool is64;
    bool big_endian;
  };
  for (const Case c : {Case{true, false}, Case{true, true}, Case{false, false}, Case{false, true}}) {
    SCOPED_TRACE(std::to_string(c.is64 ? 64 : 32) + (c.big_endian ? " big" : " little"));
    // The blob stores absolute addresses, and data_address() needs the spec to work them out. So
    // the section goes in empty first and gets its bytes afterwards.
    ImageSpec spec = image_with(c.is64, c.big_endian, "");
    spec.sections[0].bytes =
        pointer_blob("go1.16.15", framed(MODINFO), c.is64 ? 8 : 4, c.big_endian, data_address(spec));
    // The blob is built once, for the address worked out with the section table present, and
    // serves both rounds. Leaving the table out must therefore not move the data.
    for (const bool sections : {true, false}) {
      spec.with_section_table = sections;
      const std::optional<GoBuildInfo> info = read_bytes(build_image(spec));
      ASSERT_TRUE(info);
      EXPECT_EQ(info->version, "go1.16.15");
      EXPECT_EQ(info->main_module, "example.com/tool");
      EXPECT_EQ(info->goarch, "arm64");
    }
  }
}

TEST(GoBuildInfo, InlineLayoutAndModuleText) {
  struct Case {
    std::string name;
    std::string blob;
    std::optional<GoBuildInfo> want;
  };
  const auto info = [](std::string version, std::string module, std::string goarch) {
    GoBuildInfo i;
    i.version = std::move(version);
    i.main_module = std::move(module);
    i.goarch = std::move(goarch);
    return std::optional<GoBuildInfo>(i);
  };
  std::string long_module = "mod\texample.com/big\t(devel)\t\n";
  // Each line is 33 bytes plus the digits of i, 72,890 bytes in all, which puts the GOARCH line
  // beyond the first 65,536 bytes.
  for (int i = 0; i < 2000; ++i) long_module += "dep\texample.com/dep" + std::to_string(i) + "\tv1.0.0\th1:x=\n";
  long_module += "build\tGOARCH=riscv64\n";
  // In the look-alike case the false magic starts at offset 3, and 3 + 14 + 15 = 32 bytes precede
  // the real blob, so that one is aligned to 16. Eight filler bytes alone leave the magic at
  // offset 8, where it is not accepted.
  const std::vector<Case> cases = {
      {"whole", inline_blob("go1.21.3", framed(MODINFO)), info("go1.21.3", "example.com/tool", "arm64")},
      {"module text past the first 64 KiB", inline_blob("go1.22.0", framed(long_module)),
       info("go1.22.0", "example.com/big", "riscv64")},
      {"no module text: built outside a module", inline_blob("go1.20", ""), info("go1.20", "", "")},
      {"module text without its frame", inline_blob("go1.20", MODINFO), info("go1.20", "", "")},
      {"no mod line", inline_blob("go1.20", framed("path\tcommand-line-arguments\nbuild\tGOARCH=386\n")),
       info("go1.20", "", "386")},
      {"a GOARCH line of a dependency's settings is not the build's",
       inline_blob("go1.20", framed("mod\tm\tv1\t\ndep\tGOARCH=s390x\tv1\t\n")), info("go1.20", "m", "")},
      {"bytes that are not UTF-8 are dropped", inline_blob("go1.20\xff", framed("mod\tex\xfe.com/a\tv1\t\n")),
       info("go1.20", "ex.com/a", "")},
      {"the magic not on a 16-byte boundary is data", std::string(8, 'x') + inline_blob("go1.20", ""), std::nullopt},
      {"aligned after an unaligned look-alike", std::string(3, 'x') + MAGIC + std::string(15, 'y') + inline_blob("go1.19", ""),
       info("go1.19", "", "")},
      {"empty version", inline_blob("", framed(MODINFO)), std::nullopt},
      {"header cut short", MAGIC + std::string(1, '\x08'), std::nullopt},
      {"version length past the section", header(8, 2) + uvarint(1000) + "go1.20", std::nullopt},
      {"varint that never ends", header(8, 2) + std::string(12, '\xff'), std::nullopt},
      {"hostile version length", header(8, 2) + uvarint(std::uint64_t{1} << 40) + "go", std::nullopt},
      {"module length past the section", header(8, 2) + uvarint(4) + "go12" + uvarint(1 << 20) + "mod", std::nullopt},
      {"module length over the limit", header(8, 2) + uvarint(4) + "go12" + uvarint(native::MAX_GO_MODINFO + 1),
       std::nullopt},
  };
  // The inline layout reads the same in every word size and byte order.
  for (const bool is64 : {true, false}) {
    // inline_blob() writes pointer size 8 and flag 2 for every image, so the 32-bit and big-endian
    // rounds also show that the pointer size byte does not matter in this layout.
    for (const bool big_endian : {false, true}) {
      for (const Case& c : cases) {
        SCOPED_TRACE(c.name + (is64 ? " 64" : " 32") + (big_endian ? " big" : " little"));
        const std::optional<GoBuildInfo> got = read_bytes(build_image(image_with(is64, big_endian, c.blob)));
        ASSERT_EQ(got.has_value(), c.want.has_value());
        // The assertion above made both sides agree, so an empty result here was the expected one
        // and there is nothing to compare.
        if (!got) continue;
        EXPECT_EQ(got->version, c.want->version);
        EXPECT_EQ(got->main_module, c.want->main_module);
        EXPECT_EQ(got->goarch, c.want->goarch);
      }
    }
  }
}

TEST(GoBuildInfo, HostilePointersAreRefused) {
  ImageSpec spec = image_with(true, false, "");
  const std::uint64_t at = data_address(spec);
  const std::string good = pointer_blob("go1.16", framed(MODINFO), 8, false, at);
  // The offsets count from the start of the blob: 16 and 24 are the header's pointers, 32 and 40
  // the version's address and length, 48 and 56 the module text's. Eight bytes replace eight, so
  // nothing behind them moves.
  const auto patched = [&](std::size_t offset, std::uint64_t value) {
    std::string blob = good;
    blob.replace(offset, 8, word(value, 8, false));
    return blob;
  };
  struct Case {
    std::string name;
    std::string blob;
  };
  // Each case breaks one thing. In the wrapping case a 16-byte string header at UINT64_MAX - 4
  // would end at address 11, so a plain end-of-range comparison would let it pass. The blob cut at
  // 40 bytes keeps the version's address but loses its length.
  const std::vector<Case> cases = {
      {"version header outside every segment", patched(16, 0x10)},
      {"module header past the end of the file", patched(24, at + (std::uint64_t{1} << 40))},
      {"version bytes outside the file", patched(32, 0xffffffffffff0000ULL)},
      {"address that wraps around", patched(16, UINT64_MAX - 4)},
      {"hostile version length", patched(40, std::uint64_t{1} << 62)},
      {"hostile module length", patched(56, native::MAX_GO_MODINFO + 1)},
      {"pointer size neither 4 nor 8", [&] {
         std::string blob = good;
         blob[14] = 3;
         return blob;
       }()},
      {"blob cut inside its string headers", good.substr(0, 40)},
  };
  // The unpatched blob has to be read, so that each refusal below comes from its patch and not
  // from the image around it.
  ASSERT_TRUE(read_bytes(build_image(image_with(true, false, good))));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(read_bytes(build_image(image_with(true, false, c.blob))));
  }
}

TEST(GoBuildInfo, TruncatedExecutablesNeverReadPastTheirEnd) {
  test::ScratchDir scratch("kavrin_go");
  const fs::path binary = build_go(scratch.path(), "amd64");
  if (binary.empty()) return;
  const std::string bytes = test::read_file(binary);
  const std::optional<elf::ElfFile> whole = elf::ElfFile::open(elf::memory_source(bytes));
  ASSERT_TRUE(whole);
  const elf::Section* section = whole->section(".go.buildinfo");
  ASSERT_NE(section, nullptr);
  // The uncut file must give a result first; otherwise the refusals below would prove nothing.
  ASSERT_TRUE(read_bytes(bytes));
  // Cuts inside the header, in the blob and just after it: the section
  // table and the rest of the data segment are gone, so nothing can be
  // read whole and every cut is refused (the sanitizers catch a read past
  // the end).
  for (const std::uint64_t cut : {std::uint64_t{100}, section->offset + 10, section->offset + 40,
                                  section->offset + section->size - 1, section->offset + section->size}) {
    SCOPED_TRACE(cut);
    // A cut at 100 keeps the 64-byte ELF header and little more. Ten bytes into the section is
    // still inside the 14-byte magic, and forty is eight bytes past the 32-byte blob header.
    EXPECT_FALSE(read_bytes(bytes.substr(0, cut)));
  }
}

}  // namespace
}  // namespace kavrin
