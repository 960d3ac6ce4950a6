#include "collector/java/parser/java_classifiers.h"

namespace kavrin {

const std::vector<JavaClassifier>& java_classifiers() {
  static const std::vector<JavaClassifier> table = {
      {".jar", "**/*.jar"},       {".war", "**/*.war"}, {".ear", "**/*.ear"},
      {".zip", "**/*.zip"},       {".tar", "**/*.tar"}, {".tar.gz", "**/*.tar.gz"},
      {".tgz", "**/*.tgz"},       {".tar.bz", "**/*.tar.bz"}, {".tar.bz2", "**/*.tar.bz2"},
      {".so", "**/*.so"},         {".class", "**/*.class"},
  };
  return table;
}

const std::vector<JavaClassifier>& java_hidden_classifiers() {
  static const std::vector<JavaClassifier> table = {
      {"..jar", ".*/**/*.jar"},         {"..war", ".*/**/*.war"}, {"..ear", ".*/**/*.ear"},
      {"..zip", ".*/**/*.zip"},         {"..tar", ".*/**/*.tar"}, {"..tar.gz", ".*/**/*.tar.gz"},
      {"..tgz", ".*/**/*.tgz"},         {"..tar.bz", ".*/**/*.tar.bz"}, {"..tar.bz2", ".*/**/*.tar.bz2"},
      {"..so", ".*/**/*.so"},           {"..class", ".*/**/*.class"},
  };
  return table;
}

}  // namespace kavrin
