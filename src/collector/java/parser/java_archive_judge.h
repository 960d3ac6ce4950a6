#pragma once
// The verdicts of Java archives and scanned directories: by the lists, by the
// native libraries behind their native methods, and by what they contain.
#include <cstddef>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "collector/java/classfile/java_class_parser.h"
#include "collector/java/model/so_native_dic.h"
#include "collector/java/model/software_component.h"
#include "format/kavrin_json/enums.h"

namespace kavrin {

struct ListJudgement {
  ComponentMetadataElementCompatibilityEnum compatibility = ComponentMetadataElementCompatibilityEnum::FULLY_COMPATIBLE;
  bool white_listed = false;  // a white-listed archive is not looked into
  std::string reason;         // set when the black or replaceable list decided
};

struct NativeJudgement {
  ComponentMetadataElementCompatibilityEnum compatibility = ComponentMetadataElementCompatibilityEnum::FULLY_COMPATIBLE;
  std::vector<JavaClassFile> classes;  // method texts completed with where they are implemented
  // Of the methods some library implements: how many, and the most severe
  // verdict of those libraries (FULLY_COMPATIBLE when none).
  std::size_t resolved = 0;
  ComponentMetadataElementCompatibilityEnum resolved_compatibility =
      ComponentMetadataElementCompatibilityEnum::FULLY_COMPATIBLE;
  // Set when libraries of OS packages or Java runtimes decided: which, and
  // what to do.
  std::string reason;
  // The first native method that left the verdict to be confirmed and why
  // (no library implements it, or only one of another machine), with how
  // many more did; empty when none did.
  std::string evidence;
};

// The verdict a library on disk gives the native methods it implements: an
// aarch64 library FULLY_COMPATIBLE; one an OS package installed its
// package's verdict, one in a Java runtime's folder the runtime's, each with
// the reason; any other COMPATIBLE_VALIDATE.
struct LibraryVerdict {
  ComponentMetadataElementCompatibilityEnum compatibility = ComponentMetadataElementCompatibilityEnum::COMPATIBLE_VALIDATE;
  std::string reason;  // set when a package or a Java runtime decided
};

class JavaArchiveJudge {
 public:
  JavaArchiveJudge() = delete;

  // By name and version: the user's lists, then the built-in ones. The black
  // and replaceable lists only count for archives with native methods.
  // Loads the Java lists when they are not loaded yet.
  static ListJudgement judge_compatibility(const SoftwareComponent& package, bool has_native_methods);

  // Only a COMPATIBLE_VALIDATE verdict is refined: each native method is
  // looked up by its JNI symbol names (short form, then the long form with
  // its arguments), first among the archive's own libraries (own_natives),
  // then among those on disk; an aarch64 implementation is preferred, and of
  // several libraries exporting a name the one nearest the archive at
  // archive_path (its content path) is named. A method no library exports is
  // taken to be registered by the archive's library that exports JNI_OnLoad
  // and names the method's class (see find_registering). Its text gets
  // ": implemented by <path> (<architecture>)", ": registered by <path>
  // (<architecture>)" or ": not found"; an aarch64 implementation leaves the
  // archive FULLY_COMPATIBLE, one from an OS package gives that package's
  // verdict (library_verdict). Other verdicts leave the classes as they are.
  static NativeJudgement judge_compatibility_by_native(ComponentMetadataElementCompatibilityEnum compatibility,
                                                       std::vector<JavaClassFile> classes,
                                                       const SoNativeDic& so_native_dic,
                                                       const SoNativeDic& own_natives = {},
                                                       const std::vector<std::string>& loaded_libraries = {},
                                                       const std::string& archive_path = {});
  // The libraries that register natives themselves (export JNI_OnLoad) and
  // may serve an archive: its own, then those on disk it loads by name ("x"
  // for libx.so). Views into the two tables.
  static std::vector<const NativeFunctionEntries*> registering_libraries(
      const SoNativeDic& own_natives, const SoNativeDic& so_native_dic,
      const std::vector<std::string>& loaded_libraries);
  // Of those libraries, the one registering the natives of the class
  // (its JNI name): only one whose bytes name the class (names_class);
  // aarch64 preferred, then the one nearest the archive at archive_real (a
  // real_location). Null when there is none.
  static NativeFunctionEntryPtr find_registering(const std::vector<const NativeFunctionEntries*>& libraries,
                                                 const std::string& class_name,
                                                 const std::filesystem::path& archive_real = {});
  // The library exporting one native method of a class, chosen as above for
  // the archive at archive_real; null when none does.
  static NativeFunctionEntryPtr find_implementation(const JavaClassFile& java_class, std::size_t method,
                                                    const std::vector<const SoNativeDic*>& tables,
                                                    const std::filesystem::path& archive_real = {});
  // The verdict of one library for the natives it implements (above).
  static LibraryVerdict library_verdict(const NativeFunctionEntry& entry);

  // A library or link found on disk that an OS package installed takes the
  // package's verdict (a link no package lists, its final target's package);
  // a library inside a Java runtime's folder the runtime's. Sets verdict and
  // reason on the record and returns true when one decided; other records
  // are left alone.
  static bool judge_by_owner(SoftwareComponent& record);

  // The architecture as shown, or the machine's own text for another machine.
  static std::string architecture_text(const NativeFunctionEntry& entry);

  // The more severe of the archive's own verdict and that of its findings
  // (every depth, in the order they were returned).
  static ComponentMetadataElementCompatibilityEnum judge_compatibility_by_pkg(
      ComponentMetadataElementCompatibilityEnum own, const std::vector<SoftwareComponentPtr>& findings);
  // The finding that gives the findings' verdict (the first one of that
  // verdict that is not forgiven); null when every finding is compatible.
  static const SoftwareComponent* deciding_finding(const std::vector<SoftwareComponentPtr>& findings);
  // Names of the ".so" findings that are FULLY_COMPATIBLE.
  static std::set<std::string> get_compatible_so(const std::vector<SoftwareComponentPtr>& findings);
  // The most severe verdict of the findings, skipping those named like a
  // compatible library: an x86 copy is forgiven when an aarch64 copy of the
  // same file name is there too.
  static ComponentMetadataElementCompatibilityEnum judge_pkg_compatibility(
      const std::vector<SoftwareComponentPtr>& findings, const std::set<std::string>& compatible_so);

  // A scanned directory takes the most severe verdict of the records that a
  // CONTAINS relationship names as its children; FULLY_COMPATIBLE without
  // any. Sets it on the directory, with the first child of that verdict as
  // its reason, and returns it.
  static ComponentMetadataElementCompatibilityEnum update_compatibility_by_child(
      SoftwareComponent& directory, const std::vector<SoftwareComponentPtr>& records,
      const std::vector<SoftwareRelationship>& relationships);
};

}  // namespace kavrin
