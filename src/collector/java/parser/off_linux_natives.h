#pragma once
// Native code that only loads on macOS or Windows: it never runs on the
// aarch64 Linux target, so it cannot make an archive "to be confirmed" there.
#include <string>
#include <string_view>
#include <vector>

#include "collector/java/classfile/java_class_parser.h"

namespace kavrin {

// A library file for macOS or Windows (.dylib, .jnilib, .dll, any case).
bool is_off_linux_library(std::string_view path);
// A library file Linux loads (.so, or a versioned .so.N).
bool is_linux_library(std::string_view path);

// Classes of the families whose natives exist only for macOS or Windows
// (netty's kqueue transport and macOS DNS resolver, log4j 1.2's NT event
// logger), also when shaded below another package.
bool loads_only_off_linux(std::string_view class_name);

struct OffLinuxNatives {
  std::vector<JavaClassFile> classes;  // set aside, their method texts marked
  std::string reason;                  // empty when none was set aside
};

// Moves out of classes those whose natives only load off Linux: every class
// when the archive bundles libraries and all of them are for macOS or
// Windows, else the classes of the families above. Their method texts get
// ": loads only on macOS or Windows".
OffLinuxNatives set_aside_off_linux(std::vector<JavaClassFile>& classes,
                                    const std::vector<std::string>& bundled_libraries);

}  // namespace kavrin
