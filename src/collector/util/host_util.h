#pragma once
// Host facts read through external commands, and the platform paths and
// names derived from them.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "format/kavrin_json/enums.h"

namespace kavrin {

// The host's address: first word of "hostname -I" that is not 127.0.0.1;
// "127.0.0.1" when there is none or the command fails (then a warning).
std::string get_host_ip();

// The output of "hostname" with its line ends removed; empty text (and a
// warning) when the command fails.
std::string get_hostname();

// A machine name ("x86_64", "AMD64", "aarch64", ...) compared in lower case;
// an unrecognised one gives the unknown-architecture text "--".
EnumText<ArchEnum> get_architecture_enum(std::string_view machine);

// The architecture "file -b" reports for a file; UNKNOWN (with a warning
// when the command is missing or fails) otherwise.
ComponentMetadataElementArchitectureEnum get_file_architecture_enum(const std::filesystem::path& path);

OsNameEnum get_os_name_enum();

// The cores this process may run on (its affinity mask), at least 1.
std::size_t usable_cores();

// <install root>/resources/kavrin/compatibility_builtin and .../compatibility_extend.
std::filesystem::path get_compatibility_builtin_path();
std::filesystem::path get_compatibility_extend_path();

}  // namespace kavrin
