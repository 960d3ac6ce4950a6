#pragma once
// Allocation of a found Java package to the middleware, Java runtime or
// database installation that encloses it. The lists are filled once per scan,
// before the Java analysis starts, and only read afterwards.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "format/kavrin_json/enums.h"

namespace kavrin {

// An installation folder and the artifact id of that installation.
struct InstallDir {
  std::string dir;
  std::string id;
  // The installation's own verdict, for what lies inside it; none when the
  // registering collector gave none.
  std::optional<ComponentMetadataElementCompatibilityEnum> compatibility = std::nullopt;

  bool operator==(const InstallDir&) const = default;
};

class CategoryUtil {
 public:
  CategoryUtil() = delete;

  // Absent until set; an absent list is skipped.
  static inline std::optional<std::vector<InstallDir>> MIDDLEWARE_LIST;
  static inline std::optional<std::vector<InstallDir>> JAVA_RUNTIME_LIST;
  static inline std::optional<std::vector<InstallDir>> DATABASE_LIST;

  static void set_middleware_list(std::vector<InstallDir> list);
  static void set_java_runtime_list(std::vector<InstallDir> list);
  static void set_database_list(std::vector<InstallDir> list);

  // The installation with the longest folder text that is a prefix of the
  // path (on a tie the first of middleware, Java runtimes, databases): its
  // category and id.
  // (APP_JAVA, no id) when none encloses it. The comparison is on plain text,
  // with no separator boundary: /opt/tomcat also claims /opt/tomcat2/x.
  static std::pair<CategoryEnum, std::optional<std::string>> allocate_category(std::string_view path);
  // The installation allocate_category picks for the path, with its
  // category; null when none encloses it.
  static const InstallDir* enclosing_installation(std::string_view path, CategoryEnum* category = nullptr);

  // Tests: all three lists absent again.
  static void reset();
};

}  // namespace kavrin
