#pragma once
// The file patterns under which the scan's file index collects the archives,
// native libraries and class files that the Java analysis looks at.
#include <string>
#include <vector>

namespace kavrin {

struct JavaClassifier {
  std::string package;  // the key in the file index
  std::string file_glob;  // relative to a scanned directory
};

// Anywhere below a scanned directory outside hidden folders.
const std::vector<JavaClassifier>& java_classifiers();
// Below a hidden folder that sits directly in a scanned directory, which the
// plain rows never enter; keys are the plain keys with a "." in front.
const std::vector<JavaClassifier>& java_hidden_classifiers();

}  // namespace kavrin
