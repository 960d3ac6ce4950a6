#pragma once
// Field and method descriptors of class files turned into Java type names.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kavrin {

class TypeConvert {
 public:
  TypeConvert() = delete;

  // "I" -> "int", "Ljava/lang/String;" -> "java.lang.String", "[[I" -> "int[][]";
  // a descriptor of no known kind gives "".
  static std::string convert_type(std::string_view descriptor);
  // Internal class names use "/" where Java source uses ".".
  static std::string convert_class_name(std::string_view internal_name);
  // The first descriptor of a sequence and the rest. Fails (ClassFileError
  // naming the text) on a character that cannot start a descriptor or on a
  // step that would consume nothing.
  static std::pair<std::string_view, std::string_view> split_one(std::string_view sequence);
  static std::vector<std::string> split_descriptors(std::string_view sequence);
  static std::vector<std::string> convert_types(std::string_view sequence);
};

}  // namespace kavrin
