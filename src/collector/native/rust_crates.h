#pragma once
// The crates a Rust binary was built from, as cargo-auditable records them:
// a zlib-compressed JSON document in the ".dep-v0" section.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "collector/elf/elf_reader.h"

namespace kavrin::native {

// The most bytes the crate list may take, compressed or not: real lists are
// a few KiB, so anything near this is a hostile section, not a dependency tree.
inline constexpr std::uint64_t MAX_RUST_CRATE_DATA = 8 * 1024 * 1024;

// "name@version" of every crate compiled into the binary, in the order the
// list gives them; build-script dependencies (kind "build") run only while
// building and are left out. Empty when the binary has no ".dep-v0" section;
// none when it has one that is not a readable crate list (damaged, over the
// limit, not the JSON cargo-auditable writes).
std::optional<std::vector<std::string>> rust_crates(const elf::ElfFile& file);
// The same from the section's bytes.
std::optional<std::vector<std::string>> rust_crates_from_section(std::string_view compressed);

}  // namespace kavrin::native
