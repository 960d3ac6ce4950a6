#pragma once
// The JNI side of the corpus: the classes that declare native methods and
// the shared libraries, compiled once per run for x86_64 and aarch64, that
// export (some of) them.
#include <string>
#include <vector>

#include "class_file_writer.h"

namespace kavrin::corpus {

struct JniClass {
  std::string name;  // internal name
  std::vector<NativeMethod> methods;
};

// Every class whose native methods some library may implement, and one
// whose methods no library does.
const std::vector<JniClass>& jni_classes();
const JniClass& jni_class(const std::string& name);

struct NativeLibrary {
  std::string key;            // short name used by the layout
  std::string x86_64_name;    // file name of the x86_64 build
  std::string aarch64_name;   // empty when there is no aarch64 build
  std::string x86_64;         // the bytes
  std::string aarch64;
};

// Compiles every library with gcc and aarch64-linux-gnu-gcc in a scratch
// folder; throws when a compiler is missing or fails.
std::vector<NativeLibrary> compile_native_libraries();

}  // namespace kavrin::corpus
