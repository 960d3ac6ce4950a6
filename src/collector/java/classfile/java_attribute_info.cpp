#include "collector/java/classfile/java_attribute_info.h"

namespace kavrin {

void JavaAttributeInfo::unpack(ClassFileUnpacker& unpacker, std::shared_ptr<const ConstantPool> pool) {
  static const RecordLayout& U2 = RecordLayout::get(">H");
  static const RecordLayout& U2U4 = RecordLayout::get(">HI");
  pool_ = std::move(pool);
  attributes_.clear();
  const auto count = unpacker.unpack_struct(U2).u(0);
  for (std::uint64_t k = 0; k < count; ++k) {
    const auto head = unpacker.unpack_struct(U2U4);
    const std::string& name = pool_->utf8_at(static_cast<std::size_t>(head.u(0)));
    attributes_.insert_or_assign(std::string_view(name), unpacker.read(static_cast<std::size_t>(head.u(1))));
  }
}

const std::string* JavaAttributeInfo::get(std::string_view name) const {
  const auto it = attributes_.find(name);
  return it == attributes_.end() ? nullptr : &it->second;
}

}  // namespace kavrin
