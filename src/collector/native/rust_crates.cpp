/*
 * Reads the dependency list embedded in a Rust binary: rust_crates fetches the section's bytes,
 * and rust_crates_from_section inflates and parses them. The size is checked before the read,
 * before inflating and again as the output grows, so neither the stored nor the inflated bytes
 * pass the limit. The list is all or nothing: a malformed entry makes the result none, not a
 * shorter list that would look complete.
 */
#include "collector/native/rust_crates.h"

#include <zlib.h>

#include <climits>
#include <nlohmann/json.hpp>

namespace kavrin::native {

namespace {

// Inflates a zlib stream, giving up as soon as the output would pass the
// limit, so a small bomb costs no more than the limit.
std::optional<std::string> inflate_bounded(std::string_view compressed, std::uint64_t limit) {
  // uInt is narrower than size_t on 64-bit platforms, so the cast below would silently cut a
  // larger size.
  if (compressed.size() > UINT_MAX) return std::nullopt;
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) return std::nullopt;
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
  stream.avail_in = static_cast<uInt>(compressed.size());
  std::string out;
  char buffer[16384];
  int status = Z_OK;
  while (status == Z_OK) {
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = sizeof buffer;
    status = inflate(&stream, Z_NO_FLUSH);
    if (status != Z_OK && status != Z_STREAM_END) break;
    const std::size_t produced = sizeof buffer - stream.avail_out;
    // Checked before the append, so out itself never grows past the limit.
    if (out.size() + produced > limit) {
      // Any status other than Z_STREAM_END makes the result none; leaving by break still reaches
      // inflateEnd, which frees the stream's state.
      status = Z_MEM_ERROR;
      break;
    }
    out.append(buffer, produced);
    // No progress with input left means a truncated stream.
    if (status == Z_OK && produced == 0 && stream.avail_in == 0) status = Z_DATA_ERROR;
  }
  inflateEnd(&stream);
  if (status != Z_STREAM_END) return std::nullopt;
  return out;
}

}  // namespace

std::optional<std::vector<std::string>> rust_crates_from_section(std::string_view compressed) {
  if (compressed.size() > MAX_RUST_CRATE_DATA) return std::nullopt;
  const std::optional<std::string> text = inflate_bounded(compressed, MAX_RUST_CRATE_DATA);
  if (!text) return std::nullopt;
  const nlohmann::json document = nlohmann::json::parse(*text, nullptr, false);
  if (!document.is_object()) return std::nullopt;
  const auto packages = document.find("packages");
  if (packages == document.end() || !packages->is_array()) return std::nullopt;
  std::vector<std::string> crates;
  for (const nlohmann::json& package : *packages) {
    if (!package.is_object()) return std::nullopt;
    const auto name = package.find("name");
    const auto version = package.find("version");
    if (name == package.end() || version == package.end() || !name->is_string() || !version->is_string())
      return std::nullopt;
    const auto kind = package.find("kind");
    // Skipped only after the checks above, so a build dependency without a name or version still
    // voids the list.
    if (kind != package.end() && kind->is_string() && kind->get_ref<const std::string&>() == "build") continue;
    const std::string& name_text = name->get_ref<const std::string&>();
    if (name_text.empty()) return std::nullopt;
    crates.push_back(name_text + "@" + version->get_ref<const std::string&>());
  }
  return crates;
}

std::optional<std::vector<std::string>> rust_crates(const elf::ElfFile& file) {
  const elf::Section* section = file.section(".dep-v0");
  if (section == nullptr) return std::vector<std::string>{};
  if (section->size > MAX_RUST_CRATE_DATA) return std::nullopt;
  const std::optional<std::string> bytes = file.read(section->offset, section->size);
  if (!bytes) return std::nullopt;
  return rust_crates_from_section(*bytes);
}

}  // namespace kavrin::native
