#pragma once
// Any bytes as an archive: the pre-check, then, when it passes, extraction
// of every member into a scratch folder. Nothing may crash or leak, and
// nothing may appear outside the extraction folder: the scratch folder holds
// the input, the extraction folder and a sibling folder that must stay empty.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "collector/archive/archive_writer.h"
#include "collector/archive/check_decompress_tool.h"
#include "error/os_error.h"

namespace kavrin::fuzz {

namespace fs = std::filesystem;

// libFuzzer ends the process without running destructors, so the folder is
// made below TMPDIR, which scripts/fuzz.sh empties after each run.
inline const fs::path& scratch() {
  static const fs::path folder = [] {
    std::string pattern = (fs::temp_directory_path() / "kavrin_fuzz_XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    return fs::path(pattern);
  }();
  return folder;
}

[[noreturn]] inline void escaped(const std::string& what) {
  std::fprintf(stderr, "written outside the extraction folder: %s\n", what.c_str());
  std::abort();
}

inline void check_nothing_outside(const fs::path& input) {
  for (const auto& entry : fs::directory_iterator(scratch())) {
    const fs::path& p = entry.path();
    if (p != input && p.filename() != "root" && p.filename() != "outside") escaped(p.string());
  }
  if (!fs::is_empty(scratch() / "outside")) escaped((scratch() / "outside").string());
}

inline int fuzz_archive(const std::uint8_t* data, std::size_t size, ArchiveKind kind) {
  const fs::path input = scratch() / (kind == ArchiveKind::ZIP ? "input.jar" : "input.tar.gz");
  const fs::path root = scratch() / "root";
  fs::remove_all(root);
  fs::create_directories(root);
  fs::create_directories(scratch() / "outside");
  {
    std::ofstream out(input, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  CheckDecompressTool tool(input);
  const bool passed = kind == ArchiveKind::ZIP ? tool.check_file_unzip() : tool.check_file_untar();
  // The same bytes held in memory, as a nested archive is, pass or fail alike
  // and are extracted member for member alike.
  const auto bytes_held = std::make_shared<const std::string>(reinterpret_cast<const char*>(data), size);
  CheckDecompressTool held(input, bytes_held);
  const bool held_passed = kind == ArchiveKind::ZIP ? held.check_file_unzip() : held.check_file_untar();
  if (held_passed != passed || held.failure() != tool.failure()) std::abort();
  if (passed) {
    try {
      ArchiveWriter from_file(kind, input, root / "file", RootFolder::ON_FIRST_WRITE);
      ArchiveWriter from_memory(kind, bytes_held, root / "memory", RootFolder::ON_FIRST_WRITE);
      for (;;) {
        const bool more = from_file.next();
        if (from_memory.next() != more) std::abort();
        if (!more) break;
        if (from_file.member().name != from_memory.member().name) std::abort();
        const auto file_failure = from_file.write(root / "file");
        const auto memory_failure = from_memory.write(root / "memory");
        if (file_failure.has_value() != memory_failure.has_value()) std::abort();
      }
      if (from_file.stream_error() != from_memory.stream_error()) std::abort();
    } catch (const OsError&) {
    }
  }
  if (passed) {
    try {
      ArchiveWriter writer(kind, input, root);
      // Every member twice: once at the root, once below a folder of its
      // check sum, as the extraction loop places same-named members.
      // A zip member is also read into memory, as classes are.
      std::string bytes;
      while (writer.next()) {
        (void)writer.write(root);
        if (kind == ArchiveKind::ZIP) (void)writer.read(root / "memory", &bytes);
        (void)writer.write(root / std::to_string(writer.member().check_sum));
      }
    } catch (const OsError&) {
      // An archive the writer cannot open is skipped by the caller.
    }
  }
  check_nothing_outside(input);
  fs::remove_all(root);
  return 0;
}

}  // namespace kavrin::fuzz
