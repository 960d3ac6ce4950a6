#include "collector/java/parser/java_archive_judge.h"

#include <algorithm>
#include <optional>
#include <unordered_set>

#include "base/text_util.h"
#include "collector/compatibility/judge_compatibility_util.h"
#include "collector/compatibility/verdict_reason.h"
#include "collector/java/classfile/jni_name.h"
#include "collector/java/parser/java_shared_object_parser.h"
#include "collector/os/package_owners.h"
#include "collector/util/category_util.h"

namespace kavrin {

namespace {

using Compatibility = ComponentMetadataElementCompatibilityEnum;
using Architecture = ComponentMetadataElementArchitectureEnum;

}  // namespace

ListJudgement JavaArchiveJudge::judge_compatibility(const SoftwareComponent& package, bool has_native_methods) {
  using Util = JudgeCompatibilityUtil;
  Util::init_java_rules();
  const auto& replaceable = *Util::JAVA_REPLACEABLE_RULES;
  const auto& black = *Util::JAVA_BLACKLIST_RULES;
  const auto& white = *Util::JAVA_WHITELIST_RULES;
  const std::string& name = package.name;
  const std::string& version = package.version;

  struct Lists {
    const MinimumVersionRules& replaceable;
    const ExactVersionRules& black;
    const ExactVersionRules& white;
  };
  // The user's lists first: any match there wins over every built-in list.
  bool user_list = true;
  for (const Lists& lists : {Lists{replaceable.user_set, black.user_set, white.user_set},
                             Lists{replaceable.build_in, black.build_in, white.build_in}}) {
    if (has_native_methods) {
      if (Util::judge_compatibility_by_whitelist(lists.replaceable, name, version))
        return {Compatibility::COMPATIBLE_REPLACEMENT, false, replaceable_list_reason(name, version, user_list)};
      if (Util::judge_compatibility_by_software_list(lists.black, name, version))
        return {Compatibility::INCOMPATIBLE, false,
                black_list_reason(name, version, user_list, white_listed_fix(name, version))};
    }
    user_list = false;
    if (Util::judge_compatibility_by_software_list(lists.white, name, version))
      return {Compatibility::FULLY_COMPATIBLE, true, ""};
  }
  return {has_native_methods ? Compatibility::COMPATIBLE_VALIDATE : Compatibility::FULLY_COMPATIBLE, false, ""};
}

NativeFunctionEntryPtr JavaArchiveJudge::find_implementation(const JavaClassFile& java_class, std::size_t method,
                                                             const std::vector<const SoNativeDic*>& tables,
                                                             const std::filesystem::path& archive_real) {
  if (java_class.class_name.empty() || method >= java_class.native_methods_name.size()) return nullptr;
  const std::string& name = java_class.native_methods_name[method];
  std::vector<std::string> symbols{jni_short_name(java_class.class_name, name)};
  if (method < java_class.native_methods_descriptor.size())
    symbols.push_back(jni_long_name(java_class.class_name, name, java_class.native_methods_descriptor[method]));
  NativeFunctionEntryPtr chosen;
  for (const std::string& symbol : symbols) {
    for (const SoNativeDic* table : tables) {
      const auto found = table->find(symbol);
      if (found == table->end()) continue;
      if (NativeFunctionEntryPtr arm = nearest_library(found->second, archive_real, true)) return arm;
      if (!chosen) chosen = nearest_library(found->second, archive_real, false);
    }
  }
  return chosen;
}

std::vector<const NativeFunctionEntries*> JavaArchiveJudge::registering_libraries(
    const SoNativeDic& own_natives, const SoNativeDic& so_native_dic, const std::vector<std::string>& loaded_libraries) {
  std::vector<const NativeFunctionEntries*> found;
  const std::string prefix = on_load_key("");
  for (const auto& [name, entries] : own_natives)
    if (starts_with(name, prefix)) found.push_back(&entries);
  for (const std::string& library : loaded_libraries) {
    const auto at = so_native_dic.find(on_load_key("lib" + library + ".so"));
    if (at != so_native_dic.end()) found.push_back(&at->second);
  }
  return found;
}

NativeFunctionEntryPtr JavaArchiveJudge::find_registering(const std::vector<const NativeFunctionEntries*>& libraries,
                                                          const std::string& class_name,
                                                          const std::filesystem::path& archive_real) {
  NativeFunctionEntryPtr chosen;
  for (const NativeFunctionEntries* entries : libraries) {
    if (chosen && chosen->architecture == Architecture::AARCH64) break;
    // A library registers only the classes it names.
    NativeFunctionEntries naming;
    for (const NativeFunctionEntryPtr& entry : *entries)
      if (entry && names_class(*entry, class_name)) naming.push_back(entry);
    if (NativeFunctionEntryPtr arm = nearest_library(naming, archive_real, true)) {
      chosen = std::move(arm);
    } else if (!chosen) {
      chosen = nearest_library(naming, archive_real, false);
    }
  }
  return chosen;
}

namespace {

// The verdict and reason of the Java runtime whose folder holds the path;
// none outside a runtime, or for one registered without a verdict.
std::optional<LibraryVerdict> runtime_verdict(const std::string& path) {
  CategoryEnum category = CategoryEnum::APP_JAVA;
  const InstallDir* installation = CategoryUtil::enclosing_installation(path, &category);
  if (installation == nullptr || category != CategoryEnum::RUNTIME_JAVA || !installation->compatibility)
    return std::nullopt;
  const Compatibility verdict = *installation->compatibility;
  return LibraryVerdict{verdict, verdict == Compatibility::FULLY_COMPATIBLE
                                     ? "compatible: part of the Java runtime at " + installation->dir
                                     : "part of the Java runtime at " + installation->dir + ", judged with that runtime"};
}

std::optional<LibraryVerdict> package_verdict(const std::string& path) {
  const OwningPackagePtr owner = PackageOwners::owner_of(path);
  if (!owner) return std::nullopt;
  OwnedVerdict owned = owned_file_verdict(*owner);
  return LibraryVerdict{owned.compatibility, std::move(owned.reason)};
}

// The final target of a link record's chain ("a > b > c" gives c).
std::string final_target(const SoftwareComponent& record) {
  if (!record.file.file_metadata || !record.file.file_metadata->link_destination) return "";
  const std::string& chain = *record.file.file_metadata->link_destination;
  const std::size_t last = chain.rfind('>');
  return py_strip(last == std::string::npos ? chain : chain.substr(last + 1));
}

}  // namespace

LibraryVerdict JavaArchiveJudge::library_verdict(const NativeFunctionEntry& entry) {
  if (entry.architecture == Architecture::AARCH64) return {Compatibility::FULLY_COMPATIBLE, ""};
  // Only a library on disk has an owner; one inside an archive names its
  // path through the archive, which no package lists.
  if (auto owned = package_verdict(entry.so_path)) return std::move(*owned);
  if (auto runtime = runtime_verdict(entry.so_path)) return std::move(*runtime);
  return {Compatibility::COMPATIBLE_VALIDATE, ""};
}

bool JavaArchiveJudge::judge_by_owner(SoftwareComponent& record) {
  const bool link = record.found_by == "java-soft-link";
  // Libraries, and links of any kind: a link to an archive is the package's
  // too until its target's record, when there is one, replaces its verdict.
  if (record.metadata_type != ComponentMetadataTypeEnum::JAVA_SO_FILE && !link) return false;
  // An aarch64 library runs there whoever installed it.
  if (!link && record.architecture == Architecture::AARCH64) return false;
  std::optional<LibraryVerdict> verdict = package_verdict(record.file.location.path);
  // A link no package lists (one update-alternatives made, or made by hand)
  // leads to what its target's package gives.
  if (!verdict && link) {
    const std::string target = final_target(record);
    if (!target.empty() && target != record.file.location.path) verdict = package_verdict(target);
  }
  if (!verdict && record.metadata_type == ComponentMetadataTypeEnum::JAVA_SO_FILE)
    verdict = runtime_verdict(record.file.location.path);
  if (!verdict) return false;
  record.compatibility = verdict->compatibility;
  record.reason = std::move(verdict->reason);
  return true;
}

NativeJudgement JavaArchiveJudge::judge_compatibility_by_native(Compatibility compatibility,
                                                                std::vector<JavaClassFile> classes,
                                                                const SoNativeDic& so_native_dic,
                                                                const SoNativeDic& own_natives,
                                                                const std::vector<std::string>& loaded_libraries,
                                                                const std::string& archive_path) {
  if (compatibility != Compatibility::COMPATIBLE_VALIDATE) {
    NativeJudgement unchanged;
    unchanged.compatibility = compatibility;
    unchanged.classes = std::move(classes);
    return unchanged;
  }
  const std::filesystem::path archive_real =
      archive_path.empty() ? std::filesystem::path() : real_location(archive_path);
  // The archive's own libraries first: they are the ones it loads.
  const std::vector<const SoNativeDic*> tables{&own_natives, &so_native_dic};
  const std::vector<const NativeFunctionEntries*> registering_candidates =
      registering_libraries(own_natives, so_native_dic, loaded_libraries);
  Compatibility verdict = Compatibility::FULLY_COMPATIBLE;
  NativeJudgement judged;
  std::vector<std::string> reasons;  // one per package that decided, in the order met
  std::size_t unresolved = 0;        // methods left to be confirmed by no package's word
  for (JavaClassFile& java_class : classes) {
    NativeFunctionEntryPtr registering;
    bool registering_sought = false;
    for (std::size_t i = 0; i < java_class.native_methods.size(); ++i) {
      NativeFunctionEntryPtr entry = find_implementation(java_class, i, tables, archive_real);
      std::string& text = java_class.native_methods[i];
      if (!entry && !registering_sought) {
        registering = find_registering(registering_candidates, java_class.class_name, archive_real);
        registering_sought = true;
      }
      const std::string method_text = text;  // before it is completed
      if (entry) {
        text += ": implemented by " + entry->so_path + " (" + architecture_text(*entry) + ")";
      } else if (registering) {
        // Registered at load time, so invisible in the symbols: the library
        // that registers natives, of the archive or loaded by it, and names
        // this class implements it.
        entry = registering;
        text += ": registered by " + entry->so_path + " (" + architecture_text(*entry) + ")";
      } else {
        if (unresolved++ == 0)
          judged.evidence = native_not_found_reason(
              native_method_name(java_class.class_name, java_class.native_methods_name.size() > i
                                                            ? java_class.native_methods_name[i]
                                                            : std::string(),
                                 text));
        text += ": not found";
        verdict = Compatibility::COMPATIBLE_VALIDATE;
        continue;
      }
      LibraryVerdict library = library_verdict(*entry);
      if (library.reason.empty() && library.compatibility != Compatibility::FULLY_COMPATIBLE &&
          unresolved++ == 0)
        judged.evidence = native_implemented_reason(
            native_method_name(java_class.class_name,
                               java_class.native_methods_name.size() > i ? java_class.native_methods_name[i]
                                                                         : std::string(),
                               method_text),
            entry->so_path, architecture_text(*entry));
      ++judged.resolved;
      judged.resolved_compatibility = more_severe(judged.resolved_compatibility, library.compatibility);
      verdict = more_severe(verdict, library.compatibility);
      if (!library.reason.empty()) {
        library.reason = "native methods implemented by " + entry->so_path + ", " + library.reason;
        if (std::find(reasons.begin(), reasons.end(), library.reason) == reasons.end())
          reasons.push_back(std::move(library.reason));
      }
    }
  }
  if (unresolved > 1)
    judged.evidence += " (and " + std::to_string(unresolved - 1) + " more native method" +
                       (unresolved > 2 ? "s" : "") + " alike)";
  judged.compatibility = verdict;
  judged.classes = std::move(classes);
  for (const std::string& reason : reasons) judged.reason += (judged.reason.empty() ? "" : "; ") + reason;
  return judged;
}

std::string JavaArchiveJudge::architecture_text(const NativeFunctionEntry& entry) {
  if (entry.architecture == Architecture::UNKNOWN && !entry.machine.empty()) return entry.machine;
  return std::string(enum_value(entry.architecture));
}

const SoftwareComponent* JavaArchiveJudge::deciding_finding(const std::vector<SoftwareComponentPtr>& findings) {
  const std::set<std::string> compatible_so = get_compatible_so(findings);
  const Compatibility verdict = judge_pkg_compatibility(findings, compatible_so);
  if (verdict == Compatibility::FULLY_COMPATIBLE) return nullptr;
  for (const SoftwareComponentPtr& finding : findings)
    if (finding && compatible_so.count(finding->name) == 0 && finding->compatibility == verdict) return finding.get();
  return nullptr;
}

std::set<std::string> JavaArchiveJudge::get_compatible_so(const std::vector<SoftwareComponentPtr>& findings) {
  std::set<std::string> names;
  for (const SoftwareComponentPtr& finding : findings)
    if (finding && ends_with(finding->name, ".so") && finding->compatibility == Compatibility::FULLY_COMPATIBLE)
      names.insert(finding->name);
  return names;
}

Compatibility JavaArchiveJudge::judge_pkg_compatibility(const std::vector<SoftwareComponentPtr>& findings,
                                                        const std::set<std::string>& compatible_so) {
  Compatibility verdict = Compatibility::FULLY_COMPATIBLE;
  for (const SoftwareComponentPtr& finding : findings) {
    if (!finding || compatible_so.count(finding->name) != 0) continue;
    verdict = more_severe(verdict, finding->compatibility);
  }
  return verdict;
}

Compatibility JavaArchiveJudge::judge_compatibility_by_pkg(Compatibility own,
                                                           const std::vector<SoftwareComponentPtr>& findings) {
  if (findings.empty()) return own;
  return more_severe(own, judge_pkg_compatibility(findings, get_compatible_so(findings)));
}

Compatibility JavaArchiveJudge::update_compatibility_by_child(SoftwareComponent& directory,
                                                              const std::vector<SoftwareComponentPtr>& records,
                                                              const std::vector<SoftwareRelationship>& relationships) {
  std::unordered_set<std::string> children;
  for (const SoftwareRelationship& relationship : relationships)
    if (relationship.relationship_type == RelationshipTypeEnum::CONTAINS && relationship.parent == directory.id)
      children.insert(relationship.child);
  Compatibility verdict = Compatibility::FULLY_COMPATIBLE;
  const SoftwareComponent* decided = nullptr;  // the first child of the verdict reached
  for (const SoftwareComponentPtr& record : records) {
    if (!record || children.count(record->id) == 0) continue;
    if (more_severe(verdict, record->compatibility) != verdict) decided = record.get();
    verdict = more_severe(verdict, record->compatibility);
    if (verdict == Compatibility::INCOMPATIBLE) break;
  }
  directory.compatibility = verdict;
  directory.reason =
      decided == nullptr ? std::string() : contains_reason(decided->name, decided->version, verdict);
  return verdict;
}

}  // namespace kavrin
