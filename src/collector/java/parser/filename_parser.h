#pragma once
// Name and version from an archive's file name, the last resort.
#include <string>

namespace kavrin {

class FilenameParser {
 public:
  explicit FilenameParser(std::string filename) : filename(std::move(filename)) {}

  // Fills name and version. "guava-r09.jar" gives guava and r09; a name with
  // no "-" before a version gives the whole file name and no version (logged
  // at debug level).
  void parse_filename();

  std::string filename;  // with extension
  std::string name;
  std::string version;
};

}  // namespace kavrin
