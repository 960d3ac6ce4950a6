#pragma once
// The Maven descriptors chosen for one Java archive.
#include <optional>
#include <string>
#include <vector>

namespace kavrin {

struct JavaPomProperties {
  std::string path;  // content path of the pom.properties file
  std::string group_id;
  std::string artifact_id;
  std::string version;
};

struct JavaPomParent {
  std::string group_id;
  std::string artifact_id;
  std::string version;
};

// One entry of a descriptor's dependency lists ("groupId", "artifactId",
// "version"; empty when absent).
struct JavaPomDependency {
  std::string group_id;
  std::string artifact_id;
  std::string version;

  bool operator==(const JavaPomDependency&) const = default;
};

struct JavaPomProject {
  std::string name;
  std::string path;  // content path of the pom.xml file
  std::optional<JavaPomParent> parent;
  std::string group_id;
  std::string artifact_id;
  std::string version;
  std::vector<JavaPomDependency> dependencies;
};

}  // namespace kavrin
