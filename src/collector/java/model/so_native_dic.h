#pragma once
// Which libraries export a JNI function, their architecture, and which of
// them serves a given archive.
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "format/kavrin_json/enums.h"

namespace kavrin {

struct NativeFunctionEntry {
  std::string so_path;  // as the file index found it
  ComponentMetadataElementArchitectureEnum architecture = ComponentMetadataElementArchitectureEnum::UNKNOWN;
  std::string machine;  // the machine's own text, shown when the architecture is UNKNOWN
  // so_path with its links resolved (real_location); nearness to an archive
  // is measured on it. so_path stands in when it is empty.
  std::string real_path = {};
  // The JNI class names ("com/x/Y") the library's bytes hold as strings,
  // sorted; read only for a library that registers natives itself, since a
  // registration names its class.
  std::vector<std::string> class_names = {};
};

// Whether a library that registers natives names the class (its JNI name,
// "com/x/Y") among its strings: the name itself, or a tail of it from a
// package boundary on (a relocated copy whose library prepends the new
// package at load time, as shaded netty builds do).
bool names_class(const NativeFunctionEntry& entry, std::string_view class_name);

// The JNI class names a library's bytes hold: strings ending in a zero byte
// made of Java name characters and "/", with at least one package part.
std::vector<std::string> jni_class_names_in(std::string_view bytes);

using NativeFunctionEntryPtr = std::shared_ptr<const NativeFunctionEntry>;

// Every library exporting one name, in the order found: several JDKs or
// builds for several machines export the same JNI functions, and which one
// serves an archive depends on the archive.
using NativeFunctionEntries = std::vector<NativeFunctionEntryPtr>;

// Exported JNI function name ("Java_..." in short or long form, or
// "JNI_OnLoad@<file name>") to the libraries exporting it; all names of one
// library share one entry. The table of the libraries on disk is built once
// per run before any archive is parsed, then only read.
using SoNativeDic = std::unordered_map<std::string, NativeFunctionEntries>;

// The path with its links resolved as far as it exists on disk, the rest
// (members inside an archive) kept as written, normalised.
std::filesystem::path real_location(const std::filesystem::path& path);

// Of the libraries, the one nearest the archive at archive_real (a
// real_location): the most leading folders in common with it, the later one
// found on a tie, so that each installation's archives name its own
// libraries. Only aarch64 libraries when aarch64_only. Null when none
// qualifies.
NativeFunctionEntryPtr nearest_library(const NativeFunctionEntries& libraries,
                                       const std::filesystem::path& archive_real, bool aarch64_only);

}  // namespace kavrin
