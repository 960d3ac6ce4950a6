#pragma once
// What the Go linker records in an executable: the toolchain's version, the
// main module and the build settings, in the ".go.buildinfo" blob. Both
// layouts are read: the one with pointers to string headers (before Go
// 1.18) and the one with the strings inline (1.18 on).
#include <cstdint>
#include <optional>
#include <string_view>

#include "collector/elf/elf_reader.h"
#include "format/kavrin_json/component.h"

namespace kavrin::native {

// How far into the data the blob is looked for when no section names it;
// the linker puts it at the start of the writable data.
inline constexpr std::uint64_t GO_BUILDINFO_SEARCH = 64 * 1024;
// The most bytes of module information read: a build with thousands of
// dependencies stays far below, a hostile length is refused.
inline constexpr std::uint64_t MAX_GO_MODINFO = 4 * 1024 * 1024;

// The build information of a Go executable, or none for a binary that is
// not one or whose blob is damaged (lengths or pointers outside the file).
std::optional<GoBuildInfo> go_buildinfo(const elf::ElfFile& file);

// The main module ("mod" line) and GOARCH ("build GOARCH=" line) of module
// information text as the blob holds it, framing included.
GoBuildInfo parse_go_modinfo(std::string_view version, std::string_view modinfo);

}  // namespace kavrin::native
