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

namespace {

// "netty_transport_native_epoll", "snappyjava": what System.loadLibrary takes.
bool looks_like_library_name(const std::string& text) {
  if (text.empty() || text.size() > 128) return false;
  for (const char c : text)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
          c == '.' || c == '+'))
      return false;
  return true;
}

std::vector<std::string> library_names(const ConstantPool& pool) {
  constexpr std::size_t MAX_NAMES = 64;
  bool loads = false;
  std::vector<std::size_t> strings;
  for (std::size_t k = 1; k < pool.size(); ++k) {
    try {
      const ConstantPool::Entry& e = pool.entry(k);
      if (e.tag == ConstantPool::CONSTANT_UTF8 && e.text == "loadLibrary") loads = true;
      if (e.tag == ConstantPool::CONSTANT_STRING) strings.push_back(k);
    } catch (const ClassFileError&) {
      // placeholder slots after long and double entries
    }
  }
  std::vector<std::string> names;
  if (!loads) return names;
  for (const std::size_t k : strings) {
    try {
      std::string text = pool.deref_text(k);
      if (looks_like_library_name(text)) names.push_back(std::move(text));
    } catch (const ClassFileError&) {
      continue;
    }
    if (names.size() == MAX_NAMES) break;
  }
  return names;
}

JavaClassFile native_methods_of(std::streambuf& source, JavaClassFile result) {
  JavaClassInfo info;
  ClassFileUnpacker unpacker(source);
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
  result.loaded_libraries = library_names(*info.constant_pool);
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

}  // namespace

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

  return native_methods_of(file, std::move(result));
}

JavaClassFile JavaClassParser::parse_java_class_bytes(std::string_view bytes, const std::string& path) {
  JavaClassFile result;
  result.path = path;
  MemoryStreamBuf source(bytes);
  return native_methods_of(source, std::move(result));
}

}  // namespace kavrin
