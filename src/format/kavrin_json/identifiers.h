#pragma once
// Identifiers and digests of the document model.
#include <filesystem>
#include <string>
#include <string_view>

namespace kavrin {

// A new random (version 4) UUID: 32 lower-case hexadecimal digits. Artifacts
// carry it while a scan works; StableIds gives them their lasting ids.
std::string gen_artifact_uuid();
// SHA-1 of the path text's bytes: 40 lower-case hexadecimal digits.
std::string gen_path_sha1(std::string_view path);
// SHA-256 of a text's bytes: 64 lower-case hexadecimal digits.
std::string gen_text_sha256(std::string_view text);
// SHA-256 of a file's content, read in pieces. Throws OsError when the file
// cannot be read.
std::string gen_file_sha256(const std::filesystem::path& file);
// One SHA-256 over the contents of every file under a folder, walked
// top-down without following links to folders; unreadable files are skipped
// with a warning.
std::string gen_dir_sha256(const std::filesystem::path& folder);

}  // namespace kavrin
