#pragma once
// The native methods of one class file.
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

namespace kavrin {

struct JavaClassFile {
  std::string path;
  std::vector<std::string> native_methods;       // method texts
  std::vector<std::string> native_methods_name;  // simple names, same order
  std::string class_name;                              // internal form ("demo/Foo"); empty when unreadable
  std::vector<std::string> native_methods_descriptor;  // raw descriptors ("(I)V"), same order
  // Libraries the class may load by name: the string constants that look
  // like a library name, in a class whose pool names "loadLibrary".
  std::vector<std::string> loaded_libraries;

  bool operator==(const JavaClassFile&) const = default;
};

class JavaClassParser {
 public:
  JavaClassParser() = delete;

  // A missing file is logged and gives empty lists. A file that cannot be
  // decoded throws ClassFileError; one that cannot be opened throws OsError.
  static JavaClassFile parse_java_class_file(const std::string& file_path);
  // The same for a class file's bytes already in memory; path is what the
  // result names. Throws ClassFileError when they cannot be decoded. Only
  // what the answer needs is decoded; for any bytes the answer (or the
  // failure) is that of parse_java_class_stream over them.
  static JavaClassFile parse_java_class_bytes(std::string_view bytes, const std::string& path);
  // The whole-table decoder over a stream read front to back; result
  // brings the path the answer names.
  static JavaClassFile parse_java_class_stream(std::streambuf& source, JavaClassFile result);
};

}  // namespace kavrin
