#pragma once
// An attribute table of a field or method: name to raw body.
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "collector/java/classfile/class_file_unpacker.h"
#include "collector/java/classfile/constant_pool.h"

namespace kavrin {

class JavaAttributeInfo {
 public:
  JavaAttributeInfo() = default;

  // The u2 count and the attributes; a later attribute replaces an earlier
  // one of the same name.
  void unpack(ClassFileUnpacker& unpacker, std::shared_ptr<const ConstantPool> pool);

  // The raw body of the named attribute, or nullptr.
  const std::string* get(std::string_view name) const;
  std::size_t size() const noexcept { return attributes_.size(); }

 private:
  // Names are views of the pool's texts, which the pool pointer keeps alive:
  // a hostile class could otherwise make every method copy every long text.
  std::shared_ptr<const ConstantPool> pool_;
  std::map<std::string_view, std::string, std::less<>> attributes_;
};

}  // namespace kavrin
