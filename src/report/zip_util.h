#pragma once
// Packing a folder into a zip archive of stored (uncompressed) entries.
#include <filesystem>
#include <string>

namespace kavrin {

// Every file below the folder, walked top-down, stored under
// "<prefix>/<path relative to the folder>"; folders get no entries of their
// own. The archive is created or replaced and is readable by its owner only.
// Throws OsError when the folder cannot be read or the archive written.
void zip_dir(const std::filesystem::path& archive, const std::filesystem::path& folder, const std::string& prefix);

}  // namespace kavrin
