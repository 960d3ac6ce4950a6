// Any bytes as a zip archive: pre-check, then extraction into a scratch folder.
#include "archive_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return kavrin::fuzz::fuzz_archive(data, size, kavrin::ArchiveKind::ZIP);
}
