#include "scan/classifier_rows.h"

#include <stdexcept>
#include <string>

#include "collector/binary/binary_classifiers.h"
#include "collector/java/parser/java_classifiers.h"

namespace kavrin {

std::vector<IndexRow> get_classifiers(std::string_view command, bool windows) {
  if (command != "stmt" && command != "sbom")
    throw std::invalid_argument("unknown command \"" + std::string(command) + "\"");
  std::vector<IndexRow> rows;
  auto add_binary = [&rows](const std::vector<BinaryClassifier>& table) {
    for (const BinaryClassifier& row : table) rows.push_back({row.package, row.file_glob});
  };
  auto add_java = [&rows](const std::vector<JavaClassifier>& table) {
    for (const JavaClassifier& row : table) rows.push_back({row.package, row.file_glob});
  };
  add_binary(windows ? win_binary_classifiers() : linux_binary_classifiers());
  if (command == "stmt" || !windows) add_binary(middleware_jar_classifiers());
  if (command == "sbom") {
    add_java(java_classifiers());
    add_java(java_hidden_classifiers());
  }
  return rows;
}

}  // namespace kavrin
