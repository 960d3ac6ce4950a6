#pragma once
// Reads what the Java analysis needs of a native library (its machine and the
// names of its exported functions) without starting readelf or nm. Libraries
// come from any archive on a server, so every offset is checked against the
// file before it is read. Whatever the reader is not sure to read the way the
// commands do, it refuses, and the caller falls back to the commands.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavrin::elf {

// Random access to the bytes of one file: `read` gives exactly `size` bytes
// from `offset`, or nothing.
struct ByteSource {
  std::uint64_t size = 0;
  std::function<std::optional<std::string>(std::uint64_t offset, std::uint64_t size)> read;
};

ByteSource memory_source(std::string_view bytes);

// The unsigned number of width bytes (at most 8) at offset at, in the byte
// order given; the caller has checked that the bytes are there.
std::uint64_t decode_unsigned(std::string_view bytes, std::size_t at, std::size_t width, bool big_endian);

// What readelf prints on its Machine line for a machine number; none for a
// machine this reader does not name (the caller asks readelf).
std::optional<std::string> machine_name(std::uint16_t machine);

struct Symbol {
  std::string name;  // up to the first '@', as nm's versioned names are cut
  char type = '?';   // nm's type letter
};

// A program header: how the loader maps part of the file.
struct Segment {
  std::uint32_t type = 0;
  std::uint32_t flags = 0;
  std::uint64_t offset = 0;
  std::uint64_t address = 0;
  std::uint64_t file_size = 0;
  std::uint64_t memory_size = 0;
};

struct Section {
  std::string name;
  std::uint32_t type = 0;
  std::uint64_t flags = 0;
  std::uint64_t address = 0;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  std::uint32_t link = 0;
  std::uint64_t entsize = 0;
};

class ElfFile {
 public:
  // None when the bytes are not a well-formed ELF file: header, program
  // headers, section table and section-name table all inside the file.
  static std::optional<ElfFile> open(ByteSource source);
  // The same for a binary that is run rather than linked against: a section
  // table that is absent or malformed (stripped by sstrip, damaged) leaves
  // the file with no sections, since the loader never reads them; header and
  // program headers must still be sound.
  static std::optional<ElfFile> open_loadable(ByteSource source);

  std::uint16_t machine() const { return machine_; }
  bool is64() const { return is64_; }
  bool big_endian() const { return big_endian_; }
  const std::vector<Segment>& segments() const { return segments_; }
  const std::vector<Section>& sections() const { return sections_; }
  // The first section of that name, or none.
  const Section* section(std::string_view name) const;
  // Exactly size bytes of the file from offset, or none.
  std::optional<std::string> read(std::uint64_t offset, std::uint64_t size) const;
  // Exactly size bytes from a virtual address, through the loadable segment
  // whose file bytes hold all of them; none when no segment does.
  std::optional<std::string> read_address(std::uint64_t address, std::uint64_t size) const;

  // The symbols nm --defined-only prints of the dynamic (or static) table,
  // in table order; none when a table is malformed, a name is not plain
  // printable ASCII, or a symbol lies in a section nm would class otherwise.
  // An absent table gives an empty list.
  std::optional<std::vector<Symbol>> defined_symbols(bool dynamic) const;

 private:
  static std::optional<ElfFile> open_file(ByteSource source, bool need_sections);
  bool read_sections(std::uint64_t shoff, std::uint64_t shentsize, std::uint64_t shnum, std::uint64_t shstrndx);

  ByteSource source_;
  bool is64_ = false;
  bool big_endian_ = false;
  std::uint16_t machine_ = 0;
  std::vector<Segment> segments_;
  std::vector<Section> sections_;
};

// The JNI exports of a library under the rule of the command-based reading:
// exported functions (T, W, i) named "Java_..." or "JNI_OnLoad" of the dynamic
// table, or of the static table when the dynamic one prints no symbol. None
// when the file is refused or neither table prints a symbol.
std::optional<std::vector<std::string>> jni_symbols(const ElfFile& file);

// A source over an open file, read with pread; the descriptor must outlive it.
ByteSource file_source(int fd, std::uint64_t size);

// What the file header and the program headers say of a file, read without
// the section table: enough to tell an executable from a library, and what
// loads it, from the first few hundred bytes.
struct ElfHeader {
  std::uint16_t type = 0;  // e_type: ET_EXEC, ET_DYN, ET_REL, ET_CORE, ...
  std::uint16_t machine = 0;
  bool is64 = false;
  bool big_endian = false;
  std::string interpreter;  // PT_INTERP's path; empty when none
  bool dynamic = false;     // a PT_DYNAMIC segment
  bool pie_flag = false;    // DF_1_PIE in the dynamic segment
  bool needs_libraries = false;  // a DT_NEEDED entry in the dynamic segment
  bool soname = false;           // a DT_SONAME entry: others link against it
};

// None when the header is not a well-formed ELF header, or its program
// headers lie outside the file.
std::optional<ElfHeader> read_header(const ByteSource& source);

// "executable", "position-independent executable", "shared library",
// "relocatable", "core" or "unknown".
std::string elf_type_name(const ElfHeader& header);
// Loaded without any shared library: no dynamic segment, or a static PIE
// (no interpreter, nothing needed).
bool statically_linked(const ElfHeader& header);

}  // namespace kavrin::elf
