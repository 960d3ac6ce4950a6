/*
 * Builds a complete ELF image in memory from a short description, in either word size and byte
 * order. build_image lays out the section bytes and names first, because the header needs their
 * offsets, and then emits everything in file order through Writer. data_offset fixes where the
 * sections begin; build_image and data_address both use it, so a test can work out loaded
 * addresses without parsing the image.
 */
#pragma once
// Small ELF files written byte by byte, for readers that must cope with
// layouts no compiler at hand produces (other byte orders, 32-bit, an old
// toolchain's blobs) and with damage.
#include <elf.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kavrin::testing_elf {

struct ImageSection {
  std::string name;
  std::string bytes;
};

// The word size, byte order and machine are independent of each other; nothing checks that the
// machine fits the other two.
struct ImageSpec {
  bool is64 = true;
  bool big_endian = false;
  std::uint16_t machine = EM_X86_64;
  // Loaded at this address, in one writable segment after a code segment
  // that maps the headers.
  std::uint64_t base = 0x400000;
  // The writable segment's bytes; each section lies inside them, in order.
  std::vector<ImageSection> sections;
  // When false, the header's table offset, entry size, count and name index are all zero, and the
  // file ends after the section names.
  bool with_section_table = true;
};

// Where each section's bytes start inside the writable segment.
inline std::uint64_t data_offset(const ImageSpec& spec) {
  const std::uint64_t headers = spec.is64 ? sizeof(Elf64_Ehdr) + 2 * sizeof(Elf64_Phdr)
                                          : sizeof(Elf32_Ehdr) + 2 * sizeof(Elf32_Phdr);
  // Rounds up to 16. For 64-bit, 64 + 2 * 56 = 176 is already a multiple; for 32-bit, 52 + 2 * 32
  // = 116 becomes 128.
  return (headers + 15) / 16 * 16;
}

// The address the first section's first byte is loaded at.
inline std::uint64_t data_address(const ImageSpec& spec) { return spec.base + data_offset(spec); }

class Writer {
 public:
  explicit Writer(bool big_endian) : big_endian_(big_endian) {}
  // Writes the low bytes of the value and drops the rest; the width must not exceed 8. With width
  // 2, 0x0102 comes out as 01 02 in big-endian order and as 02 01 in little-endian order.
  void put(std::uint64_t value, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) {
      const std::size_t shift = 8 * (big_endian_ ? width - 1 - i : i);
      bytes.push_back(static_cast<char>((value >> shift) & 0xff));
    }
  }
  // Fills with zero bytes and never shortens, so a size already passed has no effect.
  void pad_to(std::uint64_t size) {
    if (bytes.size() < size) bytes.append(size - bytes.size(), '\0');
  }
  std::string bytes;

 private:
  bool big_endian_;
};

inline std::string build_image(const ImageSpec& spec) {
  const std::size_t word = spec.is64 ? 8 : 4;
  const std::uint64_t data_at = data_offset(spec);
  std::string data;
  std::vector<std::uint64_t> starts;
  for (const ImageSection& section : spec.sections) {
    while (data.size() % 16 != 0) data += '\0';
    // Each section starts on a multiple of 16: after a first section of 3 bytes, the second starts
    // at data_at + 16. The padding belongs to no section.
    starts.push_back(data_at + data.size());
    data += section.bytes;
  }
  // Offset 0 must be the empty name, which the null section uses. A first section ".data" is
  // therefore named at 1, and the next one at 7.
  std::string names(1, '\0');
  std::vector<std::uint32_t> name_at;
  for (const ImageSection& section : spec.sections) {
    name_at.push_back(static_cast<std::uint32_t>(names.size()));
    names += section.name + '\0';
  }
  const auto shstrtab_name = static_cast<std::uint32_t>(names.size());
  names += std::string(".shstrtab") + '\0';
  const std::uint64_t names_at = data_at + data.size();
  const std::uint64_t table_at = (names_at + names.size() + 15) / 16 * 16;
  // Two more than the caller's sections: the null entry in front and the name table at the end,
  // whose index is the count minus one.
  const std::uint64_t section_count = spec.sections.size() + 2;

  Writer w(spec.big_endian);
  w.bytes += std::string(ELFMAG, SELFMAG);
  w.bytes += static_cast<char>(spec.is64 ? ELFCLASS64 : ELFCLASS32);
  w.bytes += static_cast<char>(spec.big_endian ? ELFDATA2MSB : ELFDATA2LSB);
  w.bytes += static_cast<char>(EV_CURRENT);
  w.pad_to(EI_NIDENT);
  w.put(ET_EXEC, 2);
  w.put(spec.machine, 2);
  w.put(EV_CURRENT, 4);
  w.put(spec.base, word);                                    // entry
  w.put(spec.is64 ? sizeof(Elf64_Ehdr) : sizeof(Elf32_Ehdr), word);  // program headers
  w.put(spec.with_section_table ? table_at : 0, word);
  w.put(0, 4);                                               // flags
  w.put(spec.is64 ? sizeof(Elf64_Ehdr) : sizeof(Elf32_Ehdr), 2);
  w.put(spec.is64 ? sizeof(Elf64_Phdr) : sizeof(Elf32_Phdr), 2);
  w.put(2, 2);
  w.put(spec.with_section_table ? (spec.is64 ? sizeof(Elf64_Shdr) : sizeof(Elf32_Shdr)) : 0, 2);
  w.put(spec.with_section_table ? section_count : 0, 2);
  w.put(spec.with_section_table ? section_count - 1 : 0, 2);
  // The 64-bit program header has the flags in second place, the 32-bit one just before the
  // alignment. The address is base plus file offset, so base must be a multiple of 16 to agree
  // with the alignment of 16.
  const auto segment = [&](std::uint32_t flags, std::uint64_t offset, std::uint64_t size) {
    w.put(PT_LOAD, 4);
    if (spec.is64) {
      w.put(flags, 4);
      w.put(offset, 8);
      w.put(spec.base + offset, 8);
      w.put(spec.base + offset, 8);
      w.put(size, 8);
      w.put(size, 8);
      w.put(16, 8);
    } else {
      w.put(offset, 4);
      w.put(spec.base + offset, 4);
      w.put(spec.base + offset, 4);
      w.put(size, 4);
      w.put(size, 4);
      w.put(flags, 4);
      w.put(16, 4);
    }
  };
  segment(PF_R | PF_X, 0, data_at);
  segment(PF_R | PF_W, data_at, data.size());
  // Fills the gap left by the rounding in data_offset, 12 bytes for 32-bit and none for 64-bit.
  w.pad_to(data_at);
  w.bytes += data;
  w.bytes += names;
  if (!spec.with_section_table) return w.bytes;
  w.pad_to(table_at);
  const auto section_header = [&](std::uint32_t name, std::uint32_t type, std::uint64_t flags, std::uint64_t address,
                                  std::uint64_t offset, std::uint64_t size) {
    w.put(name, 4);
    w.put(type, 4);
    w.put(flags, word);
    w.put(address, word);
    w.put(offset, word);
    w.put(size, word);
    w.put(0, 4);  // link
    w.put(0, 4);  // info
    w.put(1, word);
    w.put(0, word);
  };
  section_header(0, SHT_NULL, 0, 0, 0, 0);
  // The headers follow the order of the sections, so name_at and starts are read by the same
  // index.
  for (std::size_t i = 0; i < spec.sections.size(); ++i)
    section_header(name_at[i], SHT_PROGBITS, SHF_ALLOC | SHF_WRITE, spec.base + starts[i], starts[i],
                   spec.sections[i].bytes.size());
  section_header(shstrtab_name, SHT_STRTAB, 0, 0, names_at, names.size());
  return w.bytes;
}

}  // namespace kavrin::testing_elf
