#pragma once
// The lists of software known to run on aarch64, not to run there, or to
// have a version that does, and the verdicts they give.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "format/kavrin_json/enums.h"

namespace kavrin {

// Name to the exact versions listed ("1.2.3|1.2.4").
using ExactVersionRules = std::map<std::string, std::vector<std::string>>;
// Name to the minimum-version rule text, "*" included ("1.1.1*").
using MinimumVersionRules = std::map<std::string, std::string>;

// The built-in lists and the user's lists are kept apart: a match in the
// user's lists wins over every built-in list.
template <class Rules>
struct JavaRuleSet {
  Rules build_in;
  Rules user_set;
};

class JudgeCompatibilityUtil {
 public:
  JudgeCompatibilityUtil() = delete;

  static constexpr std::string_view JAVA_WHITE_LIST_FILE = "java_white_software_list.json";
  static constexpr std::string_view JAVA_BLACK_LIST_FILE = "java_black_software_list.json";
  static constexpr std::string_view JAVA_REPLACEABLE_LIST_FILE = "java_replaceable_software_list.json";
  static constexpr std::string_view MIDDLEWARE_WHITE_LIST_FILE = "middleware_whitelist.json";

  // Absent until loaded; once loaded (even empty) never read again in a run.
  static inline std::optional<JavaRuleSet<ExactVersionRules>> JAVA_WHITELIST_RULES;
  static inline std::optional<JavaRuleSet<ExactVersionRules>> JAVA_BLACKLIST_RULES;
  static inline std::optional<JavaRuleSet<MinimumVersionRules>> JAVA_REPLACEABLE_RULES;
  // Built-in rules overlaid by the user's.
  static inline MinimumVersionRules MIDDLEWARE_WHITELIST_RULES;

  // Replaceable, white, then black list, each only when not yet loaded.
  static void init_java_rules();
  // The middleware white list, read again while it is empty.
  static void init_middleware_rules();

  // Never throw: a faulty file gives the rules read before the fault and one
  // warning "Failed to parse the file {path}. Exception: {e}".
  static ExactVersionRules get_software_rules(const std::filesystem::path& rules_path);
  static MinimumVersionRules get_black_white_list_rules(const std::filesystem::path& rules_path);

  // The name is lower-cased before the lookup.
  static bool judge_compatibility_by_software_list(const ExactVersionRules& rules, std::string_view name,
                                                   std::string_view version);
  static bool judge_compatibility_by_whitelist(const MinimumVersionRules& rules, std::string_view name,
                                               std::string_view version);

  // What the rules hold for the name (lower-cased as in the judgement):
  // the minimum rule text, or the listed versions; empty when none.
  static std::string minimum_rule(const MinimumVersionRules& rules, std::string_view name);
  static std::vector<std::string> listed_versions(const ExactVersionRules& rules, std::string_view name);

  // current >= minimum, part by part at "."; a part that is not all digits counts 0.
  static bool compare_version(std::string_view current, std::string_view minimum);

  // A native library: aarch64 is FULLY_COMPATIBLE; otherwise
  // COMPATIBLE_REPLACEMENT when a replaceable list (the user's, then the
  // built-in one) names the file name with version "0", else COMPATIBLE_VALIDATE.
  // Loads the Java lists when they are not loaded yet.
  static ComponentMetadataElementCompatibilityEnum judge_native_library(
      std::string_view file_name, ComponentMetadataElementArchitectureEnum architecture);

  // Tests: every list unloaded again, and the folders back below the install root.
  static void reset();
  // Test seam: read the lists from these folders instead.
  static void set_list_folders_for_test(const std::filesystem::path& builtin, const std::filesystem::path& extend);
};

// The more severe of two verdicts: INCOMPATIBLE, then COMPATIBLE_VALIDATE,
// then COMPATIBLE_REPLACEMENT, then FULLY_COMPATIBLE.
ComponentMetadataElementCompatibilityEnum more_severe(ComponentMetadataElementCompatibilityEnum a,
                                                      ComponentMetadataElementCompatibilityEnum b);

}  // namespace kavrin
