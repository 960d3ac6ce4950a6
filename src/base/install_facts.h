#pragma once
// Facts about the installation that every part of the scanner needs.
#include <filesystem>
#include <string>

namespace kavrin {

inline constexpr const char* KAVRIN_VERSION = "24.0.RC2";

// The folder that holds the running executable; fixed data lies below it.
std::filesystem::path get_current_path();

constexpr bool is_windows() {
#ifdef _WIN32
  return true;
#else
  return false;
#endif
}

}  // namespace kavrin
