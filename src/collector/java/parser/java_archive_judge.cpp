#include "collector/java/parser/java_archive_judge.h"

#include <unordered_set>

#include "base/text_util.h"
#include "collector/compatibility/judge_compatibility_util.h"
#include "collector/java/classfile/jni_name.h"
#include "collector/java/parser/java_shared_object_parser.h"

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
  for (const Lists& lists : {Lists{replaceable.user_set, black.user_set, white.user_set},
                             Lists{replaceable.build_in, black.build_in, white.build_in}}) {
    if (has_native_methods) {
      if (Util::judge_compatibility_by_whitelist(lists.replaceable, name, version))
        return {Compatibility::COMPATIBLE_REPLACEMENT, false};
      if (Util::judge_compatibility_by_software_list(lists.black, name, version))
        return {Compatibility::INCOMPATIBLE, false};
    }
    if (Util::judge_compatibility_by_software_list(lists.white, name, version))
      return {Compatibility::FULLY_COMPATIBLE, true};
  }
  return {has_native_methods ? Compatibility::COMPATIBLE_VALIDATE : Compatibility::FULLY_COMPATIBLE, false};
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

NativeJudgement JavaArchiveJudge::judge_compatibility_by_native(Compatibility compatibility,
                                                                std::vector<JavaClassFile> classes,
                                                                const SoNativeDic& so_native_dic,
                                                                const SoNativeDic& own_natives,
                                                                const std::vector<std::string>& loaded_libraries,
                                                                const std::string& archive_path) {
  if (compatibility != Compatibility::COMPATIBLE_VALIDATE) return {compatibility, std::move(classes)};
  const std::filesystem::path archive_real =
      archive_path.empty() ? std::filesystem::path() : real_location(archive_path);
  // The archive's own libraries first: they are the ones it loads.
  const std::vector<const SoNativeDic*> tables{&own_natives, &so_native_dic};
  const std::vector<const NativeFunctionEntries*> registering_candidates =
      registering_libraries(own_natives, so_native_dic, loaded_libraries);
  Compatibility verdict = Compatibility::FULLY_COMPATIBLE;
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
      if (entry) {
        text += ": implemented by " + entry->so_path + " (" + architecture_text(*entry) + ")";
      } else if (registering) {
        // Registered at load time, so invisible in the symbols: the library
        // that registers natives, of the archive or loaded by it, and names
        // this class implements it.
        entry = registering;
        text += ": registered by " + entry->so_path + " (" + architecture_text(*entry) + ")";
      } else {
        text += ": not found";
        verdict = Compatibility::COMPATIBLE_VALIDATE;
        continue;
      }
      if (entry->architecture != Architecture::AARCH64) verdict = Compatibility::COMPATIBLE_VALIDATE;
    }
  }
  return {verdict, std::move(classes)};
}

std::string JavaArchiveJudge::architecture_text(const NativeFunctionEntry& entry) {
  if (entry.architecture == Architecture::UNKNOWN && !entry.machine.empty()) return entry.machine;
  return std::string(enum_value(entry.architecture));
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
  for (const SoftwareComponentPtr& record : records) {
    if (!record || children.count(record->id) == 0) continue;
    verdict = more_severe(verdict, record->compatibility);
    if (verdict == Compatibility::INCOMPATIBLE) break;
  }
  directory.compatibility = verdict;
  return verdict;
}

}  // namespace kavrin
