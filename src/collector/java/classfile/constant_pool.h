#pragma once
// The constant pool of a class file, indexed as in the file: slot 0 and the
// slot after every long or double hold placeholders.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "collector/java/classfile/class_file_unpacker.h"

namespace kavrin {

// What deref_constant gives: a text, an integer (integer and long entries,
// reference kinds, bootstrap indices), a floating value (float and double
// entries) or a pair of two such values.
struct ConstantValue {
  enum class Kind { TEXT, INTEGER, REAL, PAIR };
  Kind kind = Kind::TEXT;
  std::string text;
  std::int64_t integer = 0;
  double real = 0.0;
  std::vector<ConstantValue> pair;  // two values when kind is PAIR

  bool operator==(const ConstantValue&) const = default;
};

class ConstantPool {
 public:
  static constexpr std::uint8_t PLACEHOLDER = 0;
  static constexpr std::uint8_t CONSTANT_UTF8 = 1;
  static constexpr std::uint8_t CONSTANT_INTEGER = 3;
  static constexpr std::uint8_t CONSTANT_FLOAT = 4;
  static constexpr std::uint8_t CONSTANT_LONG = 5;
  static constexpr std::uint8_t CONSTANT_DOUBLE = 6;
  static constexpr std::uint8_t CONSTANT_CLASS = 7;
  static constexpr std::uint8_t CONSTANT_STRING = 8;
  static constexpr std::uint8_t CONSTANT_FIELDREF = 9;
  static constexpr std::uint8_t CONSTANT_METHODREF = 10;
  static constexpr std::uint8_t CONSTANT_INTERFACE_METHODREF = 11;
  static constexpr std::uint8_t CONSTANT_NAME_AND_TYPE = 12;
  static constexpr std::uint8_t CONSTANT_METHOD_HANDLE = 15;
  static constexpr std::uint8_t CONSTANT_METHOD_TYPE = 16;
  static constexpr std::uint8_t CONSTANT_DYNAMIC = 17;
  static constexpr std::uint8_t CONSTANT_INVOKE_DYNAMIC = 18;
  static constexpr std::uint8_t CONSTANT_MODULE = 19;
  static constexpr std::uint8_t CONSTANT_PACKAGE = 20;

  struct Entry {
    std::uint8_t tag = PLACEHOLDER;
    std::string text;          // UTF-8
    std::int64_t integer = 0;  // integer, long
    double real = 0.0;         // float, double
    std::uint32_t first = 0;   // the one index, or the first of two values
    std::uint32_t second = 0;
  };

  ConstantPool();

  // The u2 count and the entries for slots 1 to count-1.
  void unpack(ClassFileUnpacker& unpacker);

  std::size_t size() const noexcept { return entries_.size(); }
  const Entry& entry(std::size_t index) const;  // checked like deref_constant

  ConstantValue deref_constant(std::size_t index) const;
  // The text of a UTF-8 entry without copying it; fails like deref_constant,
  // and when the entry is of another kind.
  const std::string& utf8_at(std::size_t index) const;
  // A dereferenced value that must be a text (class names, descriptors).
  std::string deref_text(std::size_t index) const;

  // Standard UTF-8 first; otherwise C0 80 becomes NUL and what is still not
  // UTF-8 is dropped.
  static std::string decode_utf8(std::string_view bytes);

 private:
  ConstantValue deref(std::size_t index, int depth) const;

  std::vector<Entry> entries_;
};

}  // namespace kavrin
