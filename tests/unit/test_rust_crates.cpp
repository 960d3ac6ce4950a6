// The crate list cargo-auditable puts in a Rust binary: a section added to a
// binary compiled here, and damaged, hostile and foreign section contents.
#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/process_runner.h"
#include "collector/native/rust_crates.h"
#include "test_support.h"

namespace kavrin {
namespace {

namespace fs = std::filesystem;
using Crates = std::optional<std::vector<std::string>>;

// Produces a complete zlib stream, with header and check value. compressBound gives the worst-case
// size for the buffer, compress2 then overwrites size with the length really used, and the final
// resize cuts off the unused tail.
std::string deflate(const std::string& text) {
  uLongf size = compressBound(static_cast<uLong>(text.size()));
  std::string out(size, '\0');
  EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(text.data()),
                      static_cast<uLong>(text.size()), 9),
            Z_OK);
  out.resize(size);
  return out;
}

// Covers the kinds of entry that matter: serde has no kind and is kept like the runtime crate
// libc, the root crate vendord is kept too, and cc is a build dependency that must be missing from
// the expected lists.
const std::string DEPENDENCIES = R"({"packages":[
  {"name":"vendord","version":"0.3.1","source":"local","root":true,"dependencies":[1,2]},
  {"name":"serde","version":"1.0.188","source":"crates.io","dependencies":[]},
  {"name":"libc","version":"0.2.148","source":"crates.io","kind":"runtime"},
  {"name":"cc","version":"1.0.83","source":"crates.io","kind":"build"}]})";

Crates read_binary(const fs::path& path) {
  const std::string bytes = test::read_file(path);
  const std::optional<elf::ElfFile> file = elf::ElfFile::open_loadable(elf::memory_source(bytes));
  // A file that does not open as loadable ELF gives nullopt, the same answer as a section that
  // cannot be read.
  if (!file) return std::nullopt;
  return native::rust_crates(*file);
}

TEST(RustCrates, SectionAddedToACompiledBinary) {
  test::ScratchDir scratch("kavrin_rust");
  const fs::path c_file = scratch.write("main.c", "int main(void) { return 0; }\n");
  const fs::path plain = scratch.path() / "plain";
  ASSERT_TRUE(run_process({"gcc", "-o", plain.string(), c_file.string()}, {std::chrono::minutes(2), std::nullopt}).ok());
  // A binary without the section gives an empty list, not nullopt. Callers can thus tell "no crate
  // data" from "crate data that cannot be read".
  EXPECT_EQ(read_binary(plain), Crates(std::vector<std::string>{}));

  struct Case {
    std::string name;
    std::string section;
    Crates want;
  };
  const std::vector<Case> cases = {
      {"crate list", deflate(DEPENDENCIES),
       std::vector<std::string>{"vendord@0.3.1", "serde@1.0.188", "libc@0.2.148"}},
      {"not compressed", DEPENDENCIES, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path data = scratch.write(c.name + ".bin", c.section);
    const fs::path audited = scratch.path() / (c.name + ".exe");
    // objcopy writes a new file and leaves plain as it is, so each case adds its section to the
    // same untouched binary.
    const ProcessResult objcopy = run_process({"objcopy", "--add-section", ".dep-v0=" + data.string(),
                                               plain.string(), audited.string()},
                                              {std::chrono::minutes(2), std::nullopt});
    ASSERT_TRUE(objcopy.ok()) << objcopy.err;
    EXPECT_EQ(read_binary(audited), c.want);
  }
}

TEST(RustCrates, SectionContents) {
  std::string compressed_bomb;
  {
    // Compresses to a few KiB and inflates past the limit.
    std::string huge = R"({"packages":[],"pad":")" + std::string(native::MAX_RUST_CRATE_DATA, ' ') + "\"}";
    compressed_bomb = deflate(huge);
  }
  const std::string good = deflate(DEPENDENCIES);
  struct Case {
    std::string name;
    std::string section;
    Crates want;
  };
  // An empty package list is a valid answer, while damaged or misshapen data gives nullopt.
  // Cutting 2 bytes removes half of the 4-byte Adler-32 value at the end: the crate data is
  // complete, yet the stream must be refused. A bad package entry likewise gives nullopt, not an
  // empty list.
  const std::vector<Case> cases = {
      {"crate list", good, std::vector<std::string>{"vendord@0.3.1", "serde@1.0.188", "libc@0.2.148"}},
      {"no packages", deflate(R"({"packages":[]})"), std::vector<std::string>{}},
      {"empty section", "", std::nullopt},
      {"stream cut short", good.substr(0, good.size() / 2), std::nullopt},
      {"stream without its check value", good.substr(0, good.size() - 2), std::nullopt},
      {"corrupted stream", [&] {
         std::string bad = good;
         // XOR with a nonzero value changes the byte whatever it was, so the stream is sure to
         // differ from the good one.
         bad[bad.size() / 2] = static_cast<char>(bad[bad.size() / 2] ^ 0x5a);
         return bad;
       }(),
       std::nullopt},
      {"inflates past the limit", compressed_bomb, std::nullopt},
      {"not JSON", deflate("packages: []"), std::nullopt},
      {"JSON of another shape", deflate(R"({"crates":[]})"), std::nullopt},
      {"packages not a list", deflate(R"({"packages":{"name":"a"}})"), std::nullopt},
      {"a package without a version", deflate(R"({"packages":[{"name":"a"}]})"), std::nullopt},
      {"a package without a name", deflate(R"({"packages":[{"name":"","version":"1"}]})"), std::nullopt},
      {"a version that is not text", deflate(R"({"packages":[{"name":"a","version":1}]})"), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(native::rust_crates_from_section(c.section), c.want);
  }
  // The compressed input is under a hundredth of the limit, so checking the section's own size
  // would not catch it; the limit has to apply to the inflated data.
  EXPECT_LT(compressed_bomb.size(), native::MAX_RUST_CRATE_DATA / 100);
}

}  // namespace
}  // namespace kavrin
