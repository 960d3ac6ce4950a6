/*
 * Decides which registered installation a path belongs to by comparing it with the folders in
 * three static lists. The setters replace a whole list, enclosing_installation searches those that
 * are set, and allocate_category turns its answer into a category and a copied id.
 */
#include "collector/util/category_util.h"

namespace kavrin {

void CategoryUtil::set_middleware_list(std::vector<InstallDir> list) { MIDDLEWARE_LIST = std::move(list); }
void CategoryUtil::set_java_runtime_list(std::vector<InstallDir> list) { JAVA_RUNTIME_LIST = std::move(list); }
void CategoryUtil::set_database_list(std::vector<InstallDir> list) { DATABASE_LIST = std::move(list); }

// The result points into one of the static lists, so replacing or resetting that list leaves it
// dangling. For /opt/p/tomcat/lib/a.jar, with /opt/p and /opt/p/tomcat registered, the second
// wins.
const InstallDir* CategoryUtil::enclosing_installation(std::string_view path, CategoryEnum* category_out) {
  const std::pair<const std::optional<std::vector<InstallDir>>*, CategoryEnum> lists[] = {
      {&MIDDLEWARE_LIST, CategoryEnum::MIDDLEWARE},
      {&JAVA_RUNTIME_LIST, CategoryEnum::RUNTIME_JAVA},
      {&DATABASE_LIST, CategoryEnum::DATABASE},
  };
  // Installations nest (a Tomcat inside a product folder, a JDK bundled in
  // it): the innermost one, the longest folder, owns the path. Between
  // equally long folders the list order decides.
  const InstallDir* best = nullptr;
  // Stays in place when no folder matches, so category_out is written even when the result is
  // null.
  CategoryEnum best_category = CategoryEnum::APP_JAVA;
  for (const auto& [list, category] : lists) {
    if (!list->has_value()) continue;
    for (const InstallDir& install : **list)
      if (path.starts_with(install.dir) && (best == nullptr || install.dir.size() > best->dir.size())) {
        best = &install;
        best_category = category;
      }
  }
  if (category_out != nullptr) *category_out = best_category;
  return best;
}

std::pair<CategoryEnum, std::optional<std::string>> CategoryUtil::allocate_category(std::string_view path) {
  CategoryEnum category = CategoryEnum::APP_JAVA;
  const InstallDir* installation = enclosing_installation(path, &category);
  if (installation == nullptr) return {CategoryEnum::APP_JAVA, std::nullopt};
  return {category, installation->id};
}

void CategoryUtil::reset() {
  MIDDLEWARE_LIST.reset();
  JAVA_RUNTIME_LIST.reset();
  DATABASE_LIST.reset();
}

}  // namespace kavrin
