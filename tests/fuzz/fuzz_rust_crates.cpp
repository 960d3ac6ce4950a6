// Any bytes as the crate-list section, or as the JSON inside it: the reader
// answers or refuses, within its size limit.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "collector/native/rust_crates.h"

using namespace kavrin;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  if ((data[0] & 0x1) == 0) {
    (void)native::rust_crates_from_section(rest);
    return 0;
  }
  // Compressed here, so the runs reach the JSON reading.
  uLongf length = compressBound(static_cast<uLong>(rest.size()));
  std::string compressed(length, '\0');
  if (compress(reinterpret_cast<Bytef*>(compressed.data()), &length, reinterpret_cast<const Bytef*>(rest.data()),
               static_cast<uLong>(rest.size())) != Z_OK)
    return 0;
  compressed.resize(length);
  (void)native::rust_crates_from_section(compressed);
  return 0;
}
