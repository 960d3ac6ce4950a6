#include "collector/java/classfile/java_class_info.h"

#include <algorithm>

namespace kavrin {

namespace {

constexpr std::array<unsigned char, 4> CLASS_MAGIC = {0xCA, 0xFE, 0xBA, 0xBE};

// Room for count items of at least min_bytes each, but never more than the
// rest of the file could hold.
std::size_t bounded_reserve(const ClassFileUnpacker& unpacker, std::uint64_t count, std::uint64_t min_bytes) {
  if (const auto left = unpacker.remaining()) count = std::min(count, *left / min_bytes);
  return static_cast<std::size_t>(count);
}

}  // namespace

JavaClassInfo::JavaClassInfo() : constant_pool(std::make_shared<const ConstantPool>()) {}

void JavaClassInfo::unpack(ClassFileUnpacker& unpacker) {
  static const RecordLayout& FOUR = RecordLayout::get(">BBBB");
  static const RecordLayout& U2 = RecordLayout::get(">H");
  static const RecordLayout& U2U2 = RecordLayout::get(">HH");

  const auto m = unpacker.unpack_struct(FOUR);
  for (std::size_t k = 0; k < 4; ++k) magic[k] = static_cast<unsigned char>(m.u(k));
  if (magic != CLASS_MAGIC) throw ClassFileError("Not a Java class file");

  const auto v = unpacker.unpack_struct(FOUR);
  for (std::size_t k = 0; k < 4; ++k) version[k] = static_cast<unsigned char>(v.u(k));

  auto pool = std::make_shared<ConstantPool>();
  pool->unpack(unpacker);
  constant_pool = pool;

  access_flags = static_cast<std::uint16_t>(unpacker.unpack_struct(U2).u(0));
  const auto indices = unpacker.unpack_struct(U2U2);
  this_class = static_cast<std::uint16_t>(indices.u(0));
  super_class = static_cast<std::uint16_t>(indices.u(1));

  const auto interface_count = unpacker.unpack_struct(U2).u(0);
  interfaces.clear();
  interfaces.reserve(bounded_reserve(unpacker, interface_count, 2));
  for (std::uint64_t k = 0; k < interface_count; ++k)
    interfaces.push_back(static_cast<std::uint16_t>(unpacker.unpack_struct(U2).u(0)));

  // A field or method takes at least eight bytes: three u2 and an attribute count.
  const auto field_count = unpacker.unpack_struct(U2).u(0);
  fields.clear();
  fields.reserve(bounded_reserve(unpacker, field_count, 8));
  for (std::uint64_t k = 0; k < field_count; ++k) fields.emplace_back().unpack(unpacker, constant_pool);

  const auto method_count = unpacker.unpack_struct(U2).u(0);
  methods.clear();
  methods.reserve(bounded_reserve(unpacker, method_count, 8));
  for (std::uint64_t k = 0; k < method_count; ++k) methods.emplace_back().unpack(unpacker, constant_pool);
}

}  // namespace kavrin
