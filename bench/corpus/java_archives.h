#pragma once
// The Java side of the corpus: Maven-like artifacts and the members a jar,
// war, ear or Spring Boot jar is made of (manifest, Maven metadata, classes,
// resources, native libraries).
#include <atomic>
#include <cstddef>
#include <string>
#include <vector>

#include "archive_builders.h"
#include "corpus_random.h"

namespace kavrin::corpus {

struct Dependency {
  std::string group;
  std::string artifact;
  std::string version;  // may be a ${...} placeholder
  std::string property;  // the value of a placeholder other than ${project.version}
};

struct LibraryMember {
  std::string name;  // member name in the jar
  const std::string* bytes;
};

enum class ManifestStyle {
  MAVEN,        // Implementation-* keys
  BUNDLE,       // OSGi headers from the bundle plugin
  BARE,         // nothing that names the software
  LOCALISED,    // Eclipse style: %keys resolved from plugin.properties
};

struct Artifact {
  std::string group;
  std::string artifact;
  std::string version;
  std::string classifier;
  std::string title;   // human name
  std::string vendor;  // human vendor name
  std::string parent_group;
  std::string parent_artifact;
  std::string parent_version;
  bool inherit_group = false;    // pom.xml leaves them to the parent
  bool inherit_version = false;
  bool name_placeholder = false;  // <name>${project.artifactId}</name>
  std::vector<Dependency> dependencies;
  ManifestStyle manifest = ManifestStyle::MAVEN;
  bool pom = true;
  int classes = 30;
  double native_share = 0;        // share of ordinary classes given native methods
  std::vector<std::string> jni;   // JNI classes (native_libraries.h) it holds
  std::vector<LibraryMember> libraries;
  std::size_t payload = 0;        // bytes of data files, for the few big jars
  std::string package;            // internal name of its main package

  std::string file_name(const char* extension = ".jar") const;
  std::string label() const { return group + ':' + artifact + ':' + version + ':' + classifier; }
};

// Counts of what was generated, for the summary; shared by the workers.
struct ContentStats {
  std::atomic<std::size_t> classes{0};
  std::atomic<std::size_t> native_classes{0};
};

// Adds the members of one archive. Each takes the rng of the archive being
// built, so that the archive's bytes follow from its own seed.
class JarContent {
 public:
  JarContent(ZipBuilder& zip, Rng& rng, ContentStats& stats) : zip_(zip), rng_(rng), stats_(stats) {}

  void manifest(const Artifact& a, const std::vector<std::string>& extra_lines = {});
  // Classes below prefix (e.g. "BOOT-INF/classes/"); returns their names.
  std::vector<std::string> classes(const std::string& prefix, const std::string& package, int count, double native_share,
                                   const std::vector<std::string>& jni = {});
  void fixed_classes(const std::string& prefix, const std::vector<std::string>& names);
  // Text and binary files in proportion to the class bytes written so far.
  void resources(const std::string& prefix, const std::string& package);
  void payload(const std::string& prefix, std::size_t bytes);
  void libraries(const std::vector<LibraryMember>& members);
  void maven(const Artifact& a, const char* packaging = "jar");
  void text(const std::string& name, std::string data) { zip_.add(name, std::move(data), true); }

 private:
  ZipBuilder& zip_;
  Rng& rng_;
  ContentStats& stats_;
  std::size_t class_bytes_ = 0;
};

std::string pom_xml(const Artifact& a, Rng& rng, const char* packaging);
std::string make_version(Rng& rng);

}  // namespace kavrin::corpus
