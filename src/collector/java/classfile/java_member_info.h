#pragma once
// Fields and methods of a class file.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "collector/java/classfile/class_file_unpacker.h"
#include "collector/java/classfile/constant_pool.h"
#include "collector/java/classfile/java_attribute_info.h"

namespace kavrin {

// "public static native boolean m(int,long[]) throws java.io.IOException":
// a method's text from its flags, name, descriptor and the internal names
// of the exceptions it declares. Fails (ClassFileError) on a descriptor that
// does not split.
std::string method_text(std::uint16_t access_flags, const std::string& name, const std::string& descriptor,
                        const std::vector<std::string>& exceptions);

class JavaFieldInfo {
 public:
  // Access flags, name index, descriptor index, attribute table.
  void unpack(ClassFileUnpacker& unpacker, std::shared_ptr<const ConstantPool> pool);

  std::uint16_t access_flags() const noexcept { return access_flags_; }
  std::uint16_t name_index() const noexcept { return name_index_; }
  std::uint16_t descriptor_index() const noexcept { return descriptor_index_; }
  const JavaAttributeInfo& attributes() const noexcept { return attributes_; }
  const ConstantPool& constant_pool() const { return *pool_; }

  // The raw body of the named attribute, or nullptr.
  const std::string* get_attribute(std::string_view name) const { return attributes_.get(name); }

 protected:
  std::uint16_t access_flags_ = 0;
  std::uint16_t name_index_ = 0;
  std::uint16_t descriptor_index_ = 0;
  JavaAttributeInfo attributes_;
  std::shared_ptr<const ConstantPool> pool_;
};

class JavaMethodInfo : public JavaFieldInfo {
 public:
  static constexpr std::uint16_t ACC_PUBLIC = 0x0001;
  static constexpr std::uint16_t ACC_PRIVATE = 0x0002;
  static constexpr std::uint16_t ACC_PROTECTED = 0x0004;
  static constexpr std::uint16_t ACC_STATIC = 0x0008;
  static constexpr std::uint16_t ACC_FINAL = 0x0010;
  static constexpr std::uint16_t ACC_SYNCHRONIZED = 0x0020;
  static constexpr std::uint16_t ACC_BRIDGE = 0x0040;
  static constexpr std::uint16_t ACC_VARARGS = 0x0080;
  static constexpr std::uint16_t ACC_NATIVE = 0x0100;
  static constexpr std::uint16_t ACC_ABSTRACT = 0x0400;
  static constexpr std::uint16_t ACC_STRICT = 0x0800;
  static constexpr std::uint16_t ACC_SYNTHETIC = 0x1000;

  // Texts built from a class are bounded: two bytes of an Exceptions
  // attribute can name a 64 KiB text, so a small hostile file could otherwise
  // expand into gigabytes. Real classes stay far below this.
  static constexpr std::size_t MAX_TEXT_BYTES = std::size_t{16} << 20;

  bool is_public() const noexcept { return has(ACC_PUBLIC); }
  bool is_private() const noexcept { return has(ACC_PRIVATE); }
  bool is_protected() const noexcept { return has(ACC_PROTECTED); }
  bool is_static() const noexcept { return has(ACC_STATIC); }
  bool is_final() const noexcept { return has(ACC_FINAL); }
  bool is_synchronized() const noexcept { return has(ACC_SYNCHRONIZED); }
  bool is_bridge() const noexcept { return has(ACC_BRIDGE); }
  bool is_varargs() const noexcept { return has(ACC_VARARGS); }
  bool is_native() const noexcept { return has(ACC_NATIVE); }
  bool is_abstract() const noexcept { return has(ACC_ABSTRACT); }
  bool is_strict() const noexcept { return has(ACC_STRICT); }
  bool is_synthetic() const noexcept { return has(ACC_SYNTHETIC); }

  // The flag words in their fixed order (not bit order).
  std::vector<std::string> get_access_flags() const;
  std::string get_method_name() const;
  std::string get_descriptor() const;
  std::string get_type_descriptor() const;                     // return part
  std::vector<std::string> get_arg_type_descriptors() const;  // parameters
  std::vector<std::string> get_input_parameter_type() const;
  std::string get_output_parameter_type() const;
  std::vector<std::string> get_exceptions() const;  // internal names; at most MAX_TEXT_BYTES in all
  std::vector<std::string> get_exception_info() const;
  // "public static native boolean m(int,long[]) throws java.io.IOException"
  std::string get_method_descriptor() const;

 private:
  bool has(std::uint16_t bit) const noexcept { return (access_flags_ & bit) != 0; }
};

}  // namespace kavrin
