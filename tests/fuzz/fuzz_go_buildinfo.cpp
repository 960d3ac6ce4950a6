// Any bytes as a Go build information blob, in a small executable of either
// word size and byte order, with or without its section table; or any bytes
// as a whole file. The reader answers or refuses, and never reads outside
// the bytes it was given.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "collector/native/go_buildinfo.h"
#include "collector/native/rust_crates.h"
#include "elf_image_fixtures.h"

using namespace kavrin;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const unsigned mode = data[0];
  const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string bytes;
  if ((mode & 0x8) != 0) {
    bytes = rest;
  } else {
    testing_elf::ImageSpec spec;
    spec.is64 = (mode & 0x1) == 0;
    spec.big_endian = (mode & 0x2) != 0;
    spec.with_section_table = (mode & 0x4) == 0;
    spec.sections.push_back({".go.buildinfo", rest});
    bytes = testing_elf::build_image(spec);
  }
  const std::optional<elf::ElfFile> file = elf::ElfFile::open_loadable(elf::memory_source(bytes));
  if (!file) return 0;
  (void)native::go_buildinfo(*file);
  (void)native::rust_crates(*file);
  return 0;
}
