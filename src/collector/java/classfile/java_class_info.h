#pragma once
// One class file read up to the end of its method table.
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "collector/java/classfile/class_file_unpacker.h"
#include "collector/java/classfile/constant_pool.h"
#include "collector/java/classfile/java_member_info.h"

namespace kavrin {

class JavaClassInfo {
 public:
  JavaClassInfo();

  // Magic, version, pool, class flags and indices, interfaces, fields and
  // methods. The class attributes and anything after them are never read.
  void unpack(ClassFileUnpacker& unpacker);

  std::array<unsigned char, 4> magic{};
  std::array<unsigned char, 4> version{};  // minor u2, major u2, kept raw
  std::shared_ptr<const ConstantPool> constant_pool;
  std::uint16_t access_flags = 0;
  std::uint16_t this_class = 0;
  std::uint16_t super_class = 0;
  std::vector<std::uint16_t> interfaces;
  std::vector<JavaFieldInfo> fields;
  std::vector<JavaMethodInfo> methods;
};

}  // namespace kavrin
