#pragma once
// Whether a binary built for another machine has an aarch64 build beside it,
// as packages that ship several machines lay them out: the same name under an
// aarch64 or arm64 folder (lib/aarch64/, prebuilds/linux-arm64/), a folder or
// file name with the machine in it (…-manylinux_2_17_aarch64/,
// _x.cpython-311-aarch64-linux-gnu.so next to its x86_64 twin).
#include <optional>
#include <string>
#include <vector>

namespace kavrin::native {

// The paths where a twin of the absolute path would lie, nearest first.
std::vector<std::string> aarch64_twin_candidates(const std::string& path);

// The first candidate that is a regular file (links followed) holding an
// aarch64 ELF binary, or none.
std::optional<std::string> aarch64_twin(const std::string& path);

}  // namespace kavrin::native
