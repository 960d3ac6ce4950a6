#include "collector/java/classfile/java_class_parser.h"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>

#include "base/text_util.h"

#include "collector/java/classfile/class_file_unpacker.h"
#include "collector/java/classfile/java_class_info.h"
#include "collector/java/classfile/java_member_info.h"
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

// The in-memory reader: the pool is walked once to note where each entry
// lies, fields and attributes are skipped by their lengths, and only the
// entries named by native methods, the class name and the library names are
// decoded. It fails exactly where the full decoder above fails, so the two
// give the same answer for every input.
class ClassBytesReader {
 public:
  // A pool entry: its tag (zero for slot 0 and the slot after a long or
  // double) and where its body starts, after the tag.
  struct Slot {
    std::size_t offset = 0;
    std::uint8_t tag = 0;
  };

  ClassBytesReader(std::string_view bytes, std::vector<Slot>& slots, std::vector<std::uint16_t>& strings)
      : bytes_(bytes), slots_(slots), strings_(strings) {}

  JavaClassFile read(JavaClassFile result) {
    if (u1() != 0xCA || u1() != 0xFE || u1() != 0xBA || u1() != 0xBE) throw ClassFileError("Not a Java class file");
    skip(4);
    read_pool();
    skip(2);  // access flags
    const std::uint16_t this_class = u2();
    skip(2);  // super class
    skip(std::size_t{2} * u2());
    const std::uint16_t field_count = u2();
    for (std::uint32_t k = 0; k < field_count; ++k) {
      skip(6);
      skip_attributes(nullptr);
    }
    const std::uint16_t method_count = u2();
    std::size_t total = 0;
    for (std::uint32_t k = 0; k < method_count; ++k) {
      const std::uint16_t flags = u2();
      const std::uint16_t name_index = u2();
      const std::uint16_t descriptor_index = u2();
      const bool native = (flags & JavaMethodInfo::ACC_NATIVE) != 0;
      std::optional<std::string_view> exceptions;
      skip_attributes(native ? &exceptions : nullptr);
      if (!native) continue;
      natives_.push_back({flags, name_index, descriptor_index, exceptions});
    }
    // Decoded once the table has been read whole, as the full decoder does.
    for (const NativeMethod& method : natives_) {
      std::string name = text_at(method.name_index, 0);
      std::string descriptor = text_at(method.descriptor_index, 0);
      result.native_methods.push_back(method_text(method.flags, name, descriptor, exception_names(method.exceptions)));
      result.native_methods_name.push_back(std::move(name));
      result.native_methods_descriptor.push_back(std::move(descriptor));
      total += result.native_methods.back().size() + result.native_methods_name.back().size() +
               result.native_methods_descriptor.back().size();
      if (total > JavaMethodInfo::MAX_TEXT_BYTES)
        throw ClassFileError("native method texts exceed " + std::to_string(JavaMethodInfo::MAX_TEXT_BYTES) +
                             " bytes");
    }
    if (loads_library_) result.loaded_libraries = library_names();
    if (!result.native_methods.empty()) {
      try {
        if (slot(this_class).tag == ConstantPool::CONSTANT_CLASS) result.class_name = text_at(this_class, 0);
      } catch (const ClassFileError&) {
        result.class_name.clear();
      }
    }
    return result;
  }

 private:
  struct NativeMethod {
    std::uint16_t flags;
    std::uint16_t name_index;
    std::uint16_t descriptor_index;
    std::optional<std::string_view> exceptions;  // the last Exceptions attribute's body
  };

  [[noreturn]] static void short_file() { throw ClassFileError("unpack file error"); }

  void need(std::size_t count) const {
    if (bytes_.size() - at_ < count) short_file();
  }
  void skip(std::size_t count) {
    need(count);
    at_ += count;
  }
  std::uint8_t u1() {
    need(1);
    return static_cast<std::uint8_t>(bytes_[at_++]);
  }
  std::uint16_t u2() {
    need(2);
    const auto value = static_cast<std::uint16_t>((static_cast<std::uint8_t>(bytes_[at_]) << 8) |
                                                  static_cast<std::uint8_t>(bytes_[at_ + 1]));
    at_ += 2;
    return value;
  }
  std::uint32_t u4() {
    const std::uint32_t high = u2();
    return (high << 16) | u2();
  }
  std::uint16_t u2_at(std::size_t offset) const {
    return static_cast<std::uint16_t>((static_cast<std::uint8_t>(bytes_[offset]) << 8) |
                                      static_cast<std::uint8_t>(bytes_[offset + 1]));
  }

  void read_pool() {
    const std::uint16_t count = u2();
    slots_.assign(1, Slot{});
    strings_.clear();
    for (std::uint32_t index = 1; index < count; ++index) {
      const std::uint8_t kind = u1();
      slots_.push_back({at_, kind});
      switch (kind) {
        case ConstantPool::CONSTANT_UTF8: {
          const std::uint16_t length = u2();
          need(length);
          if (!loads_library_ && utf8_is(bytes_.substr(at_, length), "loadLibrary")) loads_library_ = true;
          at_ += length;
          break;
        }
        case ConstantPool::CONSTANT_INTEGER:
        case ConstantPool::CONSTANT_FLOAT: skip(4); break;
        case ConstantPool::CONSTANT_LONG:
        case ConstantPool::CONSTANT_DOUBLE:
          skip(8);
          if (index + 1 < count) {
            slots_.push_back(Slot{});
            ++index;
          }
          break;
        case ConstantPool::CONSTANT_STRING:
          skip(2);
          strings_.push_back(static_cast<std::uint16_t>(index));
          break;
        case ConstantPool::CONSTANT_CLASS:
        case ConstantPool::CONSTANT_METHOD_TYPE:
        case ConstantPool::CONSTANT_MODULE:
        case ConstantPool::CONSTANT_PACKAGE: skip(2); break;
        case ConstantPool::CONSTANT_FIELDREF:
        case ConstantPool::CONSTANT_METHODREF:
        case ConstantPool::CONSTANT_INTERFACE_METHODREF:
        case ConstantPool::CONSTANT_NAME_AND_TYPE:
        case ConstantPool::CONSTANT_DYNAMIC:
        case ConstantPool::CONSTANT_INVOKE_DYNAMIC: skip(4); break;
        case ConstantPool::CONSTANT_METHOD_HANDLE: skip(3); break;
        default: throw ClassFileError("unknown constant type " + std::to_string(kind));
      }
    }
  }

  // Whether a UTF-8 entry's raw bytes decode to text. Decoding only drops or
  // shortens bytes, and leaves ASCII alone.
  static bool utf8_is(std::string_view raw, std::string_view text) {
    if (raw == text) return true;
    if (raw.size() <= text.size()) return false;
    for (const char c : raw)
      if (static_cast<unsigned char>(c) >= 0x80 || c == '\0') return ConstantPool::decode_utf8(raw) == text;
    return false;
  }

  // The slot of a pool index, failing as the pool's entry() does.
  const Slot& slot(std::size_t index) const {
    if (index == 0) throw ClassFileError("Requested const 0");
    if (index >= slots_.size()) throw ClassFileError("constant pool index out of range: " + std::to_string(index));
    const Slot& s = slots_[index];
    if (s.tag == ConstantPool::PLACEHOLDER) throw ClassFileError("Unknown constant pool type ");
    return s;
  }

  std::string_view utf8_bytes(const Slot& s) const { return bytes_.substr(s.offset + 2, u2_at(s.offset)); }

  // What the pool's deref_text gives: texts reached through single-index
  // entries, within the same depth; anything else fails.
  std::string text_at(std::size_t index, int depth) const {
    constexpr int MAX_DEREF_DEPTH = 6;
    if (depth > MAX_DEREF_DEPTH) throw ClassFileError("constant pool references nest too deep");
    const Slot& s = slot(index);
    switch (s.tag) {
      case ConstantPool::CONSTANT_UTF8: return ConstantPool::decode_utf8(utf8_bytes(s));
      case ConstantPool::CONSTANT_CLASS:
      case ConstantPool::CONSTANT_STRING:
      case ConstantPool::CONSTANT_METHOD_TYPE:
      case ConstantPool::CONSTANT_MODULE:
      case ConstantPool::CONSTANT_PACKAGE: return text_at(u2_at(s.offset), depth + 1);
      default: throw ClassFileError("constant " + std::to_string(index) + " does not name a text");
    }
  }

  // An attribute table; a name must be a text entry. With exceptions, the
  // body of the last attribute named "Exceptions" is kept.
  void skip_attributes(std::optional<std::string_view>* exceptions) {
    const std::uint16_t count = u2();
    for (std::uint32_t k = 0; k < count; ++k) {
      const std::uint16_t name_index = u2();
      const std::uint32_t length = u4();
      const Slot& s = slot(name_index);
      if (s.tag != ConstantPool::CONSTANT_UTF8)
        throw ClassFileError("constant " + std::to_string(name_index) + " is not a text");
      need(length);
      if (exceptions != nullptr && utf8_is(utf8_bytes(s), "Exceptions")) *exceptions = bytes_.substr(at_, length);
      at_ += length;
    }
  }

  std::vector<std::string> exception_names(const std::optional<std::string_view>& body) const {
    std::vector<std::string> names;
    if (!body) return names;
    if (body->size() < 2) short_file();
    const std::uint16_t count = u2_at(static_cast<std::size_t>(body->data() - bytes_.data()));
    if (count > body->size() / 2) throw ClassFileError("unpack file error");
    if (std::size_t{2} + std::size_t{2} * count > body->size()) short_file();
    names.reserve(count);
    std::size_t total = 0;
    const auto start = static_cast<std::size_t>(body->data() - bytes_.data()) + 2;
    for (std::size_t k = 0; k < count; ++k) {
      names.push_back(text_at(u2_at(start + 2 * k), 0));
      total += names.back().size();
      if (total > JavaMethodInfo::MAX_TEXT_BYTES)
        throw ClassFileError("exception names exceed " + std::to_string(JavaMethodInfo::MAX_TEXT_BYTES) + " bytes");
    }
    return names;
  }

  std::vector<std::string> library_names() const {
    constexpr std::size_t MAX_NAMES = 64;
    std::vector<std::string> names;
    for (const std::uint16_t k : strings_) {
      try {
        std::string text = text_at(k, 0);
        if (looks_like_library_name(text)) names.push_back(std::move(text));
      } catch (const ClassFileError&) {
        continue;
      }
      if (names.size() == MAX_NAMES) break;
    }
    return names;
  }

  std::string_view bytes_;
  std::size_t at_ = 0;
  std::vector<Slot>& slots_;
  std::vector<std::uint16_t>& strings_;
  std::vector<NativeMethod> natives_;
  bool loads_library_ = false;
};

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

  return parse_java_class_stream(file, std::move(result));
}

JavaClassFile JavaClassParser::parse_java_class_stream(std::streambuf& source, JavaClassFile result) {
  return native_methods_of(source, std::move(result));
}

JavaClassFile JavaClassParser::parse_java_class_bytes(std::string_view bytes, const std::string& path) {
  JavaClassFile result;
  result.path = path;
  // The pool's slots are kept per thread, so a member costs no allocation
  // beyond what it yields.
  thread_local std::vector<ClassBytesReader::Slot> slots;
  thread_local std::vector<std::uint16_t> strings;
  return ClassBytesReader(bytes, slots, strings).read(std::move(result));
}

}  // namespace kavrin
