// Any bytes as a class file: decoding may fail with ClassFileError, nothing else.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "collector/java/classfile/class_file_unpacker.h"
#include "collector/java/classfile/constant_pool.h"
#include "collector/java/classfile/java_class_info.h"
#include "collector/java/classfile/java_class_parser.h"
#include "collector/java/classfile/type_convert.h"

using namespace kavrin;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  // The descriptor routines on raw text, as a hostile descriptor would reach them.
  try {
    TypeConvert::convert_types(bytes);
  } catch (const ClassFileError&) {
  }
  (void)TypeConvert::convert_type(bytes);

  // The in-memory reader answers, or fails, as the full decoder does.
  std::optional<JavaClassFile> fast;
  std::optional<JavaClassFile> full;
  try {
    fast = JavaClassParser::parse_java_class_bytes(bytes, "x");
  } catch (const ClassFileError&) {
  }
  try {
    MemoryStreamBuf whole(bytes);
    full = JavaClassParser::parse_java_class_stream(whole, JavaClassFile{});
    full->path = "x";
  } catch (const ClassFileError&) {
  }
  if (fast != full) std::abort();

  MemoryStreamBuf buffer(bytes);
  ClassFileUnpacker unpacker(buffer);
  JavaClassInfo info;
  try {
    info.unpack(unpacker);
  } catch (const ClassFileError&) {
    return 0;
  }
  // Every pool entry and every method, native or not, as far as each decodes.
  for (std::size_t index = 0; index < info.constant_pool->size() + 1; ++index) {
    try {
      (void)info.constant_pool->deref_constant(index);
    } catch (const ClassFileError&) {
    }
  }
  for (const auto& method : info.methods) {
    try {
      (void)method.get_method_descriptor();
    } catch (const ClassFileError&) {
    }
  }
  return 0;
}
