/*
 * Finds the Go build blob in an ELF file and turns its two strings, toolchain version and module
 * information, into a GoBuildInfo. go_buildinfo picks the region, searches its start for the
 * aligned magic, and lets a flag in the 32-byte header choose between strings that follow the
 * header and strings reached through pointers. Both go to parse_go_modinfo, which strips the
 * framing and reads the lines. A length or read that fails on the way gives none, so the caller
 * cannot tell damage from a binary that is not Go.
 */
#include "collector/native/go_buildinfo.h"

#include <elf.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/text_util.h"

namespace kavrin::native {

namespace {

constexpr std::string_view MAGIC("\xff Go buildinf:", 14);
constexpr std::uint64_t HEADER_SIZE = 32;
constexpr std::uint64_t ALIGN = 16;
constexpr unsigned char FLAG_BIG_ENDIAN = 0x1;
constexpr unsigned char FLAG_INLINE = 0x2;
// Versions are short ("go1.21.3", "devel go1.22-abc Tue …"): a long one is damage.
constexpr std::uint64_t MAX_VERSION = 4096;

// The file bytes the blob lies in: where they start and how many there are.
struct Region {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
};

std::optional<Region> blob_region(const elf::ElfFile& file) {
  // A NOBITS section has no bytes in the file, so its offset is of no use; the first writable,
  // non-executable load segment is taken instead.
  if (const elf::Section* section = file.section(".go.buildinfo");
      section != nullptr && section->type != SHT_NOBITS)
    return Region{section->offset, section->size};
  for (const elf::Segment& segment : file.segments())
    if (segment.type == PT_LOAD && (segment.flags & (PF_X | PF_W)) == PF_W)
      return Region{segment.offset, segment.file_size};
  return std::nullopt;
}

// An inline string: its length as an unsigned varint, then its bytes, all
// within the region; moves at past it.
std::optional<std::string> inline_string(const elf::ElfFile& file, const Region& region, std::uint64_t& at,
                                         std::uint64_t limit) {
  std::uint64_t length = 0;
  for (unsigned shift = 0;; shift += 7) {
    // Each byte brings seven bits, the low ones first: 0x85 0x01 gives 5 + 128 = 133. Ten bytes
    // cover 64 bits, so a longer number is refused.
    if (shift > 63 || at >= region.size) return std::nullopt;
    const std::optional<std::string> byte = file.read(region.offset + at, 1);
    if (!byte) return std::nullopt;
    ++at;
    const auto value = static_cast<unsigned char>((*byte)[0]);
    length |= static_cast<std::uint64_t>(value & 0x7f) << shift;
    if ((value & 0x80) == 0) break;
  }
  // at never exceeds region.size here, so the subtraction cannot wrap, whereas at + length could.
  if (length > limit || length > region.size - at) return std::nullopt;
  std::optional<std::string> text = file.read(region.offset + at, length);
  if (text) at += length;
  return text;
}

// A string through a pointer to its header {data pointer, length}.
std::optional<std::string> pointed_string(const elf::ElfFile& file, std::uint64_t header, std::size_t pointer_size,
                                          bool big_endian, std::uint64_t limit) {
  const std::optional<std::string> fields = file.read_address(header, 2 * pointer_size);
  if (!fields) return std::nullopt;
  const std::uint64_t data = elf::decode_unsigned(*fields, 0, pointer_size, big_endian);
  const std::uint64_t length = elf::decode_unsigned(*fields, pointer_size, pointer_size, big_endian);
  if (length > limit) return std::nullopt;
  // The data pointer of an empty string need not lead anywhere, so it is not followed.
  if (length == 0) return std::string();
  return file.read_address(data, length);
}

}  // namespace

GoBuildInfo parse_go_modinfo(std::string_view version, std::string_view modinfo) {
  GoBuildInfo info;
  info.version = decode_utf8_dropping(version);
  // The text sits between two 16-byte sentinels, the last ending a line;
  // anything else is not module information.
  if (modinfo.size() < 33 || modinfo[modinfo.size() - 17] != '\n') return info;
  // Cuts 16 bytes of framing from each end. At the minimum of 33 bytes one is left, the newline at
  // index 33 - 17 = 16.
  const std::string text = decode_utf8_dropping(modinfo.substr(16, modinfo.size() - 32));
  for (const std::string& line : split_universal_lines(text)) {
    std::vector<std::string> fields;
    std::size_t from = 0;
    for (std::size_t tab; (tab = line.find('\t', from)) != std::string::npos; from = tab + 1)
      fields.push_back(line.substr(from, tab - from));
    fields.push_back(line.substr(from));
    // The first mod line and the first GOARCH line win. The fields "build" and "GOARCH=amd64" give
    // amd64.
    if (fields.size() >= 2 && fields[0] == "mod" && info.main_module.empty()) info.main_module = fields[1];
    if (fields.size() >= 2 && fields[0] == "build" && starts_with(fields[1], "GOARCH=") && info.goarch.empty())
      info.goarch = fields[1].substr(7);
  }
  return info;
}

std::optional<GoBuildInfo> go_buildinfo(const elf::ElfFile& file) {
  const std::optional<Region> region = blob_region(file);
  if (!region || region->size < HEADER_SIZE) return std::nullopt;
  // Bounds only the search for the magic; inline strings are checked against the whole region and
  // may run past this window.
  const std::uint64_t window = std::min(region->size, GO_BUILDINFO_SEARCH);
  const std::optional<std::string> head = file.read(region->offset, window);
  if (!head) return std::nullopt;
  std::uint64_t at = 0;
  for (;; at += ALIGN) {
    at = head->find(MAGIC, at);
    if (at == std::string::npos || head->size() - at < HEADER_SIZE) return std::nullopt;
    // The blob is aligned; an unaligned match is data that happens to spell it.
    if (at % ALIGN == 0) break;
    // A match at 20 is rounded down to 16, and the loop's step then makes it 32, the next aligned
    // place.
    at = at - at % ALIGN;
  }
  const std::string_view header = std::string_view(*head).substr(at, HEADER_SIZE);
  const auto pointer_size = static_cast<unsigned char>(header[14]);
  const auto flags = static_cast<unsigned char>(header[15]);
  std::optional<std::string> version;
  std::optional<std::string> modinfo;
  if ((flags & FLAG_INLINE) != 0) {
    std::uint64_t next = at + HEADER_SIZE;
    version = inline_string(file, *region, next, MAX_VERSION);
    // next was moved past the version by the call above, so the two strings must be read in this
    // order.
    if (version) modinfo = inline_string(file, *region, next, MAX_GO_MODINFO);
  } else {
    if (pointer_size != 4 && pointer_size != 8) return std::nullopt;
    const bool big_endian = (flags & FLAG_BIG_ENDIAN) != 0;
    const std::uint64_t version_header = elf::decode_unsigned(header, 16, pointer_size, big_endian);
    // With 8-byte pointers the two lie in header bytes 16 to 23 and 24 to 31, which just fills the
    // 32.
    const std::uint64_t modinfo_header = elf::decode_unsigned(header, 16 + pointer_size, pointer_size, big_endian);
    version = pointed_string(file, version_header, pointer_size, big_endian, MAX_VERSION);
    if (version) modinfo = pointed_string(file, modinfo_header, pointer_size, big_endian, MAX_GO_MODINFO);
  }
  // Empty module information is accepted: parse_go_modinfo then returns the version alone.
  if (!version || !modinfo || version->empty()) return std::nullopt;
  return parse_go_modinfo(*version, *modinfo);
}

}  // namespace kavrin::native
