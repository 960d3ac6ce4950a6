#pragma once
// A file named "java" below a scanned folder is run once to learn which Java
// runtime it launches: its bytes do not tell the version reliably.
#include <string>
#include <string_view>

#include "collector/binary/binary_classifiers.h"

namespace kavrin {

// A runtime that is present but whose version could not be read.
inline constexpr std::string_view JDK_UNKNOW_VERSION = "unknow";

struct JavaRuntimeProbe {
  std::string version;  // empty: no usable launcher, skip the file
  std::string vendor;
  std::string vm_name;
};

// Runs the launcher with "-XshowSettings:properties -showversion" (no shell,
// 5-second limit that kills it) and reads java.version, java.vendor and
// java.vm.name from what it prints on standard error.
JavaRuntimeProbe java_runtime_version_matcher(const std::string& path);

// The row's package, supplier, metadata type and company type for the
// runtime kind the VM name gives.
void set_jdk_detail_info(BinaryClassifier& row, const std::string& vendor, const std::string& vm_name);

}  // namespace kavrin
