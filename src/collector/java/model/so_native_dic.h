#pragma once
// Which library on disk exports a JNI function, and its architecture.
#include <memory>
#include <string>
#include <unordered_map>

#include "format/kavrin_json/enums.h"

namespace kavrin {

struct NativeFunctionEntry {
  std::string so_path;  // as the file index found it
  ComponentMetadataElementArchitectureEnum architecture = ComponentMetadataElementArchitectureEnum::UNKNOWN;
  std::string machine;  // the machine's own text, shown when the architecture is UNKNOWN
};

// Exported JNI function name ("Java_..." in short or long form, or
// "JNI_OnLoad") to the entry of the library exporting it; all names of one
// library share one entry. The table of the libraries on disk is built once
// per run before any archive is parsed, then only read.
using SoNativeDic = std::unordered_map<std::string, std::shared_ptr<const NativeFunctionEntry>>;

}  // namespace kavrin
