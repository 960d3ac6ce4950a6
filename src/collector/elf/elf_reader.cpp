/*
 * Decodes ELF headers, segments, sections and symbols straight from a ByteSource, for both classes
 * and both byte orders. ElfFile::open checks the identification bytes, then loads the program
 * headers and the section table; defined_symbols later reads a symbol table through them and gives
 * nm-style letters, which jni_symbols filters. read_header is a separate, lighter path that never
 * touches sections and supplies what elf_type_name and statically_linked need. Ranges are checked
 * against the source's size before they are read, and a symbol table that cannot be interpreted
 * with certainty gives nullopt, not a partial list.
 */
#include "collector/elf/elf_reader.h"

#include <elf.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace kavrin::elf {

namespace {

// Section tables and string tables larger than this are not libraries a JVM
// loads; refusing them keeps a hostile header from asking for gigabytes.
constexpr std::uint64_t MAX_TABLE_BYTES = std::uint64_t{1} << 30;
// A dynamic segment holds a few dozen entries.
constexpr std::uint64_t MAX_DYNAMIC_BYTES = std::uint64_t{1} << 20;

// Ties a buffer to its byte order, so that the parsing code below names only an offset and a width
// for each field.
class Decoder {
 public:
  Decoder(std::string_view bytes, bool big_endian) : bytes_(bytes), big_endian_(big_endian) {}
  // Callers check the layout size first; out-of-range reads cannot happen.
  std::uint64_t get(std::size_t at, std::size_t width) const {
    return decode_unsigned(bytes_, at, width, big_endian_);
  }

 private:
  // A view, not a copy: the string that was read must outlive the decoder, so each one is built
  // beside the local string it decodes.
  std::string_view bytes_;
  bool big_endian_;
};

// Written with a subtraction because offset + size could wrap around in 64 bits. For a file of 100
// bytes, offset 90 with size 20 fails since 20 > 10. The first test keeps the subtraction from
// going below zero; an empty range at the very end passes.
bool in_file(std::uint64_t offset, std::uint64_t size, std::uint64_t file_size) {
  return offset <= file_size && size <= file_size - offset;
}

// nm prints names as they stand; anything a line split or a locale could
// change is left to nm itself.
bool plain_name(std::string_view name) {
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    // Accepts 0x21 to 0x7e, so blanks, control characters and non-ASCII bytes are refused.
    if (byte <= 0x20 || byte >= 0x7f) return false;
  }
  return true;
}

// The section names nm classes by name before looking at the flags.
std::optional<char> class_by_name(std::string_view name) {
  static constexpr std::pair<std::string_view, char> table[] = {
      {".drectve", 'i'}, {".edata", 'e'}, {".idata", 'i'}, {".pdata", 'p'}};
  for (const auto& [prefix, type] : table) {
    if (name.substr(0, prefix.size()) != prefix) continue;
    // The prefix must be the whole name or be followed by a dot, a dollar sign or a digit:
    // ".pdata.f" and ".pdata2" match, ".pdatax" does not.
    if (name.size() == prefix.size() || std::string_view(".$0123456789").find(name[prefix.size()]) != std::string_view::npos)
      return type;
  }
  return std::nullopt;
}


// The class and byte order of an ELF file; none for anything else.
struct Ident {
  bool is64 = false;
  bool big_endian = false;
};
// Both results steer every later read: the class fixes field offsets and widths, the byte order
// how they are decoded. Any other value is refused, as nothing after it could be interpreted. A
// source shorter than the identification bytes fails the read and gives none too.
std::optional<Ident> read_ident(const ByteSource& source) {
  const std::optional<std::string> ident = source.read(0, EI_NIDENT);
  if (!ident || std::memcmp(ident->data(), ELFMAG, SELFMAG) != 0) return std::nullopt;
  const auto file_class = static_cast<unsigned char>((*ident)[EI_CLASS]);
  const auto data = static_cast<unsigned char>((*ident)[EI_DATA]);
  if ((file_class != ELFCLASS32 && file_class != ELFCLASS64) || (data != ELFDATA2LSB && data != ELFDATA2MSB))
    return std::nullopt;
  return Ident{file_class == ELFCLASS64, data == ELFDATA2MSB};
}

// The program headers the file header h names; none when the table lies
// outside the file or its entries have another size.
std::optional<std::vector<Segment>> read_segments(const ByteSource& source, const Ident& ident, const Decoder& h) {
  // The field positions differ by class because addresses and offsets are 4 bytes wide in one and
  // 8 in the other. h must cover the complete file header, since no bounds are checked here.
  const std::uint64_t phoff = ident.is64 ? h.get(32, 8) : h.get(28, 4);
  const std::uint64_t phentsize = ident.is64 ? h.get(54, 2) : h.get(42, 2);
  const std::uint64_t phnum = ident.is64 ? h.get(56, 2) : h.get(44, 2);
  std::vector<Segment> segments;
  // No program headers is a valid answer, usual for relocatable objects, and differs from nullopt.
  // It is settled before the entry size is checked, which may be 0 in such files.
  if (phnum == 0) return segments;
  // The product cannot overflow, as both factors are 16-bit fields: at most 65535 entries of 56
  // bytes, under 4 MiB, so this table needs no size limit of its own.
  if (phentsize != (ident.is64 ? sizeof(Elf64_Phdr) : sizeof(Elf32_Phdr)) ||
      !in_file(phoff, phnum * phentsize, source.size))
    return std::nullopt;
  const std::optional<std::string> table = source.read(phoff, phnum * phentsize);
  if (!table) return std::nullopt;
  const Decoder p(*table, ident.big_endian);
  for (std::uint64_t i = 0; i < phnum; ++i) {
    const std::size_t at = static_cast<std::size_t>(i * phentsize);
    Segment segment;
    segment.type = static_cast<std::uint32_t>(p.get(at, 4));
    if (ident.is64) {
      // The 64-bit layout holds the flags right after the type, the 32-bit layout after the memory
      // size. The physical address is skipped in both.
      segment.flags = static_cast<std::uint32_t>(p.get(at + 4, 4));
      segment.offset = p.get(at + 8, 8);
      segment.address = p.get(at + 16, 8);
      segment.file_size = p.get(at + 32, 8);
      segment.memory_size = p.get(at + 40, 8);
    } else {
      segment.offset = p.get(at + 4, 4);
      segment.address = p.get(at + 8, 4);
      segment.file_size = p.get(at + 16, 4);
      segment.memory_size = p.get(at + 20, 4);
      segment.flags = static_cast<std::uint32_t>(p.get(at + 24, 4));
    }
    segments.push_back(segment);
  }
  return segments;
}

}  // namespace

// Takes bytes from the most significant to the least, shifting the value up each time.
// Little-endian bytes 34 12 are read in the order 0x12, 0x34 and give 0x1234. The caller
// guarantees that at + width lies inside bytes and that width is at most 8; beyond that the high
// bytes would be shifted out.
std::uint64_t decode_unsigned(std::string_view bytes, std::size_t at, std::size_t width, bool big_endian) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < width; ++i) {
    // Without the cast, a byte of 0x80 or more could be sign-extended where char is signed, and
    // the OR would then set all the higher bits.
    const auto byte = static_cast<unsigned char>(bytes[at + (big_endian ? i : width - 1 - i)]);
    value = (value << 8) | byte;
  }
  return value;
}

// The reader captures the view, so the bytes must stay alive as long as the source or an ElfFile
// that took it over.
ByteSource memory_source(std::string_view bytes) {
  ByteSource source;
  source.size = bytes.size();
  source.read = [bytes](std::uint64_t offset, std::uint64_t size) -> std::optional<std::string> {
    // Needed before substr, which throws for an offset past the end and silently shortens a range
    // that runs over it.
    if (!in_file(offset, size, bytes.size())) return std::nullopt;
    return std::string(bytes.substr(offset, size));
  };
  return source;
}

// The descriptor is borrowed: nothing here closes it, and it must stay open while the source is in
// use. size is the length measured by the caller and bounds each read.
ByteSource file_source(int fd, std::uint64_t size) {
  ByteSource source;
  source.size = size;
  source.read = [fd, size](std::uint64_t offset, std::uint64_t length) -> std::optional<std::string> {
    if (!in_file(offset, length, size)) return std::nullopt;
    // The range check above also limits this allocation to the size of the file, whatever length a
    // header claims.
    std::string out(length, '\0');
    std::size_t done = 0;
    // pread may deliver less than requested, so the loop continues behind the bytes it already
    // has. It takes its own offset and leaves the descriptor's file position alone.
    while (done < length) {
      const ssize_t got = ::pread(fd, out.data() + done, length - done, static_cast<off_t>(offset + done));
      if (got < 0 && errno == EINTR) continue;
      // A file that shrank since it was measured is refused, not read short.
      if (got <= 0) return std::nullopt;
      done += static_cast<std::size_t>(got);
    }
    return out;
  };
  return source;
}

// A machine without an entry gives nullopt, so callers must have their own wording for it.
std::optional<std::string> machine_name(std::uint16_t machine) {
  switch (machine) {
    case EM_386: return "Intel 80386";
    case EM_X86_64: return "Advanced Micro Devices X86-64";
    case EM_AARCH64: return "AArch64";
    case EM_ARM: return "ARM";
    case EM_PPC: return "PowerPC";
    case EM_PPC64: return "PowerPC64";
    case EM_S390: return "IBM S/390";
    case EM_RISCV: return "RISC-V";
    case EM_MIPS: return "MIPS R3000";
    case EM_SPARCV9: return "Sparc v9";
    case EM_IA_64: return "Intel IA-64";
    default: return std::nullopt;
  }
}

std::optional<ElfFile> ElfFile::open(ByteSource source) { return open_file(std::move(source), true); }

// Accepts a file whose section table is missing or unusable, as loading needs only the segments.
// read_address works on such a file, while section finds nothing and defined_symbols gives an
// empty list.
std::optional<ElfFile> ElfFile::open_loadable(ByteSource source) { return open_file(std::move(source), false); }

std::optional<ElfFile> ElfFile::open_file(ByteSource source, bool need_sections) {
  const std::optional<Ident> ident = read_ident(source);
  if (!ident) return std::nullopt;
  ElfFile file;
  file.is64_ = ident->is64;
  file.big_endian_ = ident->big_endian;
  const std::size_t header_size = file.is64_ ? sizeof(Elf64_Ehdr) : sizeof(Elf32_Ehdr);
  // Reading the complete header is what keeps the fixed offsets below in range: the last 64-bit
  // field ends at byte 64, the last 32-bit one used here at byte 52.
  const std::optional<std::string> header = source.read(0, header_size);
  if (!header) return std::nullopt;
  const Decoder h(*header, file.big_endian_);
  file.machine_ = static_cast<std::uint16_t>(h.get(18, 2));
  const std::uint64_t shoff = file.is64_ ? h.get(40, 8) : h.get(32, 4);
  const std::uint64_t shentsize = file.is64_ ? h.get(58, 2) : h.get(46, 2);
  const std::uint64_t shnum = file.is64_ ? h.get(60, 2) : h.get(48, 2);
  const std::uint64_t shstrndx = file.is64_ ? h.get(62, 2) : h.get(50, 2);
  std::optional<std::vector<Segment>> segments = read_segments(source, *ident, h);
  if (!segments) return std::nullopt;
  file.segments_ = std::move(*segments);
  // The order matters: read_segments above still needs the local source, and read_sections below
  // reads through source_.
  file.source_ = std::move(source);
  if (!file.read_sections(shoff, shentsize, shnum, shstrndx)) {
    if (need_sections) return std::nullopt;
    // A failed read_sections can leave entries without names or only part of the table, so they
    // are dropped and no lookup can work on half a list.
    file.sections_.clear();
  }
  return file;
}

bool ElfFile::read_sections(std::uint64_t shoff, std::uint64_t shentsize, std::uint64_t shnum,
                            std::uint64_t shstrndx) {
  const std::uint64_t want_shentsize = is64_ ? sizeof(Elf64_Shdr) : sizeof(Elf32_Shdr);
  // Extended numbering (e_shnum 0 with a section table, SHN_XINDEX) and any
  // table outside the file are left to the commands.
  if (shnum == 0 || shentsize != want_shentsize || shstrndx == SHN_UNDEF || shstrndx >= shnum) return false;
  if (!in_file(shoff, shnum * shentsize, source_.size)) return false;
  const std::optional<std::string> table = source_.read(shoff, shnum * shentsize);
  if (!table) return false;
  const Decoder t(*table, big_endian_);
  // Runs parallel to sections_, index for index. Names are resolved in a second pass because the
  // section that holds them can stand anywhere in the table.
  std::vector<std::uint32_t> name_offsets;
  for (std::uint64_t i = 0; i < shnum; ++i) {
    const std::size_t at = static_cast<std::size_t>(i * shentsize);
    Section section;
    std::uint32_t name = 0;
    if (is64_) {
      name = static_cast<std::uint32_t>(t.get(at, 4));
      section.type = static_cast<std::uint32_t>(t.get(at + 4, 4));
      section.flags = t.get(at + 8, 8);
      section.address = t.get(at + 16, 8);
      section.offset = t.get(at + 24, 8);
      section.size = t.get(at + 32, 8);
      section.link = static_cast<std::uint32_t>(t.get(at + 40, 4));
      section.entsize = t.get(at + 56, 8);
    } else {
      name = static_cast<std::uint32_t>(t.get(at, 4));
      section.type = static_cast<std::uint32_t>(t.get(at + 4, 4));
      section.flags = t.get(at + 8, 4);
      section.address = t.get(at + 12, 4);
      section.offset = t.get(at + 16, 4);
      section.size = t.get(at + 20, 4);
      section.link = static_cast<std::uint32_t>(t.get(at + 24, 4));
      section.entsize = t.get(at + 36, 4);
    }
    // Every section that occupies bytes must lie inside the file.
    if (i != 0 && section.type != SHT_NOBITS && section.type != SHT_NULL &&
        !in_file(section.offset, section.size, source_.size))
      return false;
    name_offsets.push_back(name);
    sections_.push_back(std::move(section));
  }
  const Section& names = sections_[shstrndx];
  // The string table is read whole into memory, hence the size limit as well as the type check.
  if (names.type != SHT_STRTAB || names.size > MAX_TABLE_BYTES) return false;
  const std::optional<std::string> strings = source_.read(names.offset, names.size);
  if (!strings) return false;
  for (std::size_t i = 0; i < sections_.size(); ++i) {
    if (name_offsets[i] >= strings->size()) {
      if (i == 0 && name_offsets[i] == 0) continue;
      return false;
    }
    // A name runs to its terminator: with the table "\0.text\0.data\0", offset 1 finds the zero at
    // 6 and gives ".text". A missing terminator makes the whole table unusable.
    const std::size_t end = strings->find('\0', name_offsets[i]);
    if (end == std::string::npos) return false;
    sections_[i].name = strings->substr(name_offsets[i], end - name_offsets[i]);
  }
  return true;
}

// The first section of that name wins. The pointer leads into sections_, so it must not outlive
// this object.
const Section* ElfFile::section(std::string_view name) const {
  for (const Section& candidate : sections_)
    if (candidate.name == name) return &candidate;
  return nullptr;
}

std::optional<std::string> ElfFile::read(std::uint64_t offset, std::uint64_t size) const {
  return source_.read(offset, size);
}

// Maps a memory address to its place in the file through the loadable segments. With a segment at
// address 0x400000, offset 0x1000 and file size 0x500, address 0x400010 is 0x10 into it and is
// read at 0x1010. The range must fit in one segment; it is not pieced together from two.
std::optional<std::string> ElfFile::read_address(std::uint64_t address, std::uint64_t size) const {
  for (const Segment& segment : segments_) {
    if (segment.type != PT_LOAD || address < segment.address) continue;
    const std::uint64_t into = address - segment.address;
    // Measured against file_size, not memory_size: the part of a segment beyond its file size is
    // zero-filled at load time and has no bytes in the file.
    if (into > segment.file_size || size > segment.file_size - into) continue;
    if (segment.offset > UINT64_MAX - into) continue;
    return source_.read(segment.offset + into, size);
  }
  return std::nullopt;
}

std::optional<std::vector<Symbol>> ElfFile::defined_symbols(bool dynamic) const {
  const std::uint32_t wanted = dynamic ? SHT_DYNSYM : SHT_SYMTAB;
  const Section* table = nullptr;
  for (const Section& section : sections_) {
    if (section.type != wanted) continue;
    // Two tables of one kind: which one nm reads is not this reader's guess.
    if (table != nullptr) return std::nullopt;
    table = &section;
  }
  std::vector<Symbol> symbols;
  // An absent table gives an empty list, not nullopt: jni_symbols goes on to the other table after
  // the first and gives up after the second.
  if (table == nullptr) return symbols;
  const std::uint64_t entsize = is64_ ? sizeof(Elf64_Sym) : sizeof(Elf32_Sym);
  // Entries must have exactly the expected size, 24 or 16 bytes, and fill the table without a
  // remainder, so that each fixed offset in the loop stays inside it.
  if (table->entsize != entsize || table->size % entsize != 0 || table->size > MAX_TABLE_BYTES) return std::nullopt;
  // link is the index of the section holding this table's names; 0 is the reserved null section
  // and means there is none.
  if (table->link == 0 || table->link >= sections_.size()) return std::nullopt;
  const Section& string_section = sections_[table->link];
  if (string_section.type != SHT_STRTAB || string_section.size > MAX_TABLE_BYTES) return std::nullopt;
  const std::optional<std::string> bytes = source_.read(table->offset, table->size);
  const std::optional<std::string> strings = source_.read(string_section.offset, string_section.size);
  if (!bytes || !strings) return std::nullopt;
  const Decoder d(*bytes, big_endian_);
  // Starts at 1 because entry 0 of a symbol table is the reserved null symbol.
  for (std::uint64_t i = 1; i < table->size / entsize; ++i) {
    const std::size_t at = static_cast<std::size_t>(i * entsize);
    std::uint32_t name_offset = 0;
    unsigned char info = 0;
    std::uint16_t shndx = 0;
    if (is64_) {
      name_offset = static_cast<std::uint32_t>(d.get(at, 4));
      // The 64-bit layout puts info and section index right after the name, while the 32-bit
      // layout has value and size in between, hence 12 and 14 below.
      info = static_cast<unsigned char>(d.get(at + 4, 1));
      shndx = static_cast<std::uint16_t>(d.get(at + 6, 2));
    } else {
      name_offset = static_cast<std::uint32_t>(d.get(at, 4));
      info = static_cast<unsigned char>(d.get(at + 12, 1));
      shndx = static_cast<std::uint16_t>(d.get(at + 14, 2));
    }
    if (shndx == SHN_UNDEF) continue;
    // The 64-bit macros serve both classes, as the split is the same: type in the low four bits,
    // binding above. An info byte of 0x12 is binding 1, global, and type 2, a function.
    const unsigned type = ELF64_ST_TYPE(info);
    const unsigned bind = ELF64_ST_BIND(info);
    // Section and file symbols are debugging entries nm does not print.
    if (type == STT_SECTION || type == STT_FILE) continue;
    // One bad name offset rejects the whole table, since a list with gaps would look complete to
    // the caller.
    if (name_offset >= strings->size()) return std::nullopt;
    const std::size_t end = strings->find('\0', name_offset);
    if (end == std::string::npos) return std::nullopt;
    std::string name = strings->substr(name_offset, end - name_offset);
    // A nameless symbol prints no name field: not a symbol to the caller.
    if (name.empty()) continue;
    if (!plain_name(name)) return std::nullopt;
    // nm's mapping symbols of ARM ("$a", "$x", "$d") are filtered by target.
    if (name.front() == '$') return std::nullopt;

    const Section* section = nullptr;
    // Indices below the reserved range name a real section. Of the reserved ones only absolute and
    // common symbols are accepted, and for these section stays null.
    if (shndx < SHN_LORESERVE) {
      if (shndx >= sections_.size()) return std::nullopt;
      section = &sections_[shndx];
    } else if (shndx != SHN_ABS && shndx != SHN_COMMON) {
      return std::nullopt;
    }
    char letter = '?';
    // The order of these tests decides the letter: a weak indirect function is 'i', not 'W', and
    // the section is looked at only for plain global and local symbols.
    if (shndx == SHN_COMMON) {
      letter = 'C';
    } else if (type == STT_GNU_IFUNC) {
      letter = 'i';
    } else if (bind == STB_WEAK) {
      letter = type == STT_OBJECT ? 'V' : 'W';
    } else if (bind == STB_GNU_UNIQUE) {
      letter = 'u';
    } else if (bind == STB_GLOBAL || bind == STB_LOCAL) {
      char lower = '?';
      // Common symbols were settled above, so a null section can only mean an absolute symbol
      // here. This branch also protects the dereferences that follow.
      if (section == nullptr) {
        lower = 'a';
      } else if (const std::optional<char> by_name = class_by_name(section->name)) {
        lower = *by_name;
      } else if ((section->flags & SHF_EXECINSTR) != 0) {
        // Only ordinary code sections are classed the way nm is known to.
        if (section->type != SHT_PROGBITS) return std::nullopt;
        lower = 't';
      } else {
        lower = 'd';  // any other class; only the code classes matter here
      }
      // Global symbols take the upper-case letter and local ones keep the lower-case: 't' - 'a' +
      // 'A' is 'T'.
      letter = bind == STB_GLOBAL ? static_cast<char>(lower - 'a' + 'A') : lower;
    } else {
      return std::nullopt;
    }
    // Cuts off a symbol version: "f@V1" and "f@@V1" both become "f". Without an '@', find gives
    // npos and the name stays whole.
    name = name.substr(0, name.find('@'));
    symbols.push_back(Symbol{std::move(name), letter});
  }
  return symbols;
}

// Asks the dynamic table first and turns to the full symbol table only if the first lists no
// defined symbol. Symbols without any JNI name among them give an empty list, which is a definite
// answer; nullopt means the question stays open.
std::optional<std::vector<std::string>> jni_symbols(const ElfFile& file) {
  for (const bool dynamic : {true, false}) {
    const std::optional<std::vector<Symbol>> symbols = file.defined_symbols(dynamic);
    if (!symbols) return std::nullopt;
    if (symbols->empty()) continue;
    std::vector<std::string> names;
    for (const Symbol& symbol : *symbols) {
      // Keeps global, weak and indirect functions. A local function, 't', is left out because it
      // cannot be found by name from outside the library, and data symbols are no entry points.
      if (symbol.type != 'T' && symbol.type != 'W' && symbol.type != 'i') continue;
      // rfind with position 0 tests the prefix only, without searching the rest. JNI_OnLoad must
      // match in full, so "JNI_OnLoad_x" is not taken.
      if (symbol.name.rfind("Java_", 0) == 0 || symbol.name == "JNI_OnLoad") names.push_back(symbol.name);
    }
    return names;
  }
  // Neither table prints a symbol: whether nm calls that a failure is its own word.
  return std::nullopt;
}

std::optional<ElfHeader> read_header(const ByteSource& source) {
  const std::optional<Ident> ident = read_ident(source);
  if (!ident) return std::nullopt;
  ElfHeader out;
  out.is64 = ident->is64;
  out.big_endian = ident->big_endian;
  const std::optional<std::string> header = source.read(0, out.is64 ? sizeof(Elf64_Ehdr) : sizeof(Elf32_Ehdr));
  if (!header) return std::nullopt;
  const Decoder h(*header, out.big_endian);
  out.type = static_cast<std::uint16_t>(h.get(16, 2));
  out.machine = static_cast<std::uint16_t>(h.get(18, 2));
  const std::optional<std::vector<Segment>> segments = read_segments(source, *ident, h);
  if (!segments) return std::nullopt;
  std::uint64_t dynamic_offset = 0;
  std::uint64_t dynamic_size = 0;
  for (const Segment& segment : *segments) {
    const std::uint32_t type = segment.type;
    const std::uint64_t offset = segment.offset;
    const std::uint64_t size = segment.file_size;
    if (type == PT_INTERP) {
      // A path, not a table: anything longer than a path can be is not one.
      if (size == 0 || size > PATH_MAX || !in_file(offset, size, source.size)) return std::nullopt;
      const std::optional<std::string> text = source.read(offset, size);
      if (!text) return std::nullopt;
      // The stored path ends with a zero byte, which is cut off; text without one is kept whole.
      out.interpreter = text->substr(0, text->find('\0'));
    } else if (type == PT_DYNAMIC) {
      // Set before the entries are read, so a dynamic segment that proves unreadable still counts
      // as present while the flags drawn from its entries stay false.
      out.dynamic = true;
      dynamic_offset = offset;
      dynamic_size = size;
    }
  }
  // The dynamic entries say whether a library without an interpreter is a
  // static PIE; a segment that cannot be read leaves it a library.
  const std::uint64_t entry = out.is64 ? 16 : 8;
  if (out.dynamic && dynamic_size <= MAX_DYNAMIC_BYTES && in_file(dynamic_offset, dynamic_size, source.size)) {
    if (const std::optional<std::string> entries = source.read(dynamic_offset, dynamic_size)) {
      const Decoder d(*entries, out.big_endian);
      // Each entry is a tag and a value of equal width, 8 + 8 or 4 + 4 bytes. An incomplete entry
      // at the end is ignored.
      for (std::uint64_t at = 0; at + entry <= dynamic_size; at += entry) {
        const std::uint64_t tag = d.get(static_cast<std::size_t>(at), entry / 2);
        const std::uint64_t value = d.get(static_cast<std::size_t>(at + entry / 2), entry / 2);
        // The null tag ends the list; what follows in the segment is padding and must not be read
        // as entries.
        if (tag == DT_NULL) break;
        if (tag == DT_NEEDED) out.needs_libraries = true;
        if (tag == DT_SONAME) out.soname = true;
        if (tag == DT_FLAGS_1 && (value & DF_1_PIE) != 0) out.pie_flag = true;
      }
    }
  }
  return out;
}

std::string elf_type_name(const ElfHeader& header) {
  switch (header.type) {
    case ET_EXEC: return "executable";
    case ET_DYN:
      // A library may carry an interpreter to run on its own (libc.so.6
      // does); what names itself for others to link against is a library
      // unless the linker marked it PIE.
      if (header.pie_flag) return "position-independent executable";
      // Without the PIE flag, an interpreter counts only if there is no soname. An object with
      // neither is called a shared library.
      return !header.interpreter.empty() && !header.soname ? "position-independent executable" : "shared library";
    case ET_REL: return "relocatable";
    case ET_CORE: return "core";
    default: return "unknown";
  }
}

bool statically_linked(const ElfHeader& header) {
  if (header.type != ET_EXEC && header.type != ET_DYN) return false;
  // Without a dynamic segment there is nothing for a dynamic linker to process.
  if (!header.dynamic) return true;
  // A static PIE does have a dynamic segment, for its own relocations, so all four signs are
  // required. A shared library that needs no others fails on the PIE flag, and an ET_EXEC file
  // with a dynamic segment fails on its type.
  return header.type == ET_DYN && header.pie_flag && header.interpreter.empty() && !header.needs_libraries;
}

}  // namespace kavrin::elf
