#include "collector/java/classfile/java_class_parser.h"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <memory>

#include "collector/java/classfile/class_file_unpacker.h"
#include "collector/java/classfile/java_class_info.h"
#include "error/os_error.h"
#include "log/logger_generator.h"

namespace kavrin {

JavaClassFile JavaClassParser::parse_java_class_file(const std::string& file_path) {
  JavaClassFile result;
  result.path = file_path;
  std::error_code ec;
  const std::filesystem::file_status status = std::filesystem::status(file_path, ec);
  if (!std::filesystem::exists(status)) {
    LoggerGenerator::warn("File not found. Real_path:" + file_path + ".", LoggerGenerator::LOG_FILE);
    return result;
  }

  // A folder opens as a stream but fails on its first read; say so plainly.
  if (std::filesystem::is_directory(status)) throw OsError(EISDIR, file_path);

  // One buffered front-to-back pass; the buffer must outlive the stream.
  constexpr std::size_t BUFFER_SIZE = 64 * 1024;
  const auto buffer = std::make_unique<char[]>(BUFFER_SIZE);
  std::filebuf file;
  file.pubsetbuf(buffer.get(), BUFFER_SIZE);
  errno = 0;
  if (file.open(file_path, std::ios::in | std::ios::binary) == nullptr) throw OsError(errno != 0 ? errno : EIO, file_path);

  JavaClassInfo info;
  ClassFileUnpacker unpacker(file);
  info.unpack(unpacker);

  // Many native methods may share one long name; bound what they add up to.
  std::size_t total = 0;
  for (const auto& method : info.methods) {
    if (!method.is_native()) continue;
    result.native_methods.push_back(method.get_method_descriptor());
    result.native_methods_name.push_back(method.get_method_name());
    result.native_methods_descriptor.push_back(method.get_descriptor());
    total += result.native_methods.back().size() + result.native_methods_name.back().size() +
             result.native_methods_descriptor.back().size();
    if (total > JavaMethodInfo::MAX_TEXT_BYTES)
      throw ClassFileError("native method texts exceed " + std::to_string(JavaMethodInfo::MAX_TEXT_BYTES) + " bytes");
  }
  if (!result.native_methods.empty()) {
    // The class's own name only serves the JNI symbol names; a class that
    // does not name itself keeps its methods and finds no symbol.
    try {
      if (info.constant_pool->entry(info.this_class).tag == ConstantPool::CONSTANT_CLASS)
        result.class_name = info.constant_pool->deref_text(info.this_class);
    } catch (const std::exception&) {
      result.class_name.clear();
    }
  }
  return result;
}

}  // namespace kavrin
