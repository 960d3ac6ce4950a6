// Any bytes as a native library: the reader answers or refuses, and never
// reads outside the bytes it was given.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "collector/elf/elf_reader.h"

using namespace kavrin;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::optional<elf::ElfFile> file = elf::ElfFile::open(elf::memory_source(bytes));
  if (!file) return 0;
  (void)elf::machine_name(file->machine());
  (void)file->defined_symbols(true);
  (void)file->defined_symbols(false);
  (void)elf::jni_symbols(*file);
  return 0;
}
