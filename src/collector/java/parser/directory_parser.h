#pragma once
// The record standing for one scanned directory: the parent of whatever the
// Java analysis finds below it outside any installation.
#include <string>

#include "collector/java/model/software_component.h"

namespace kavrin {

class DirectoryParser {
 public:
  explicit DirectoryParser(std::string dir_path) : dir_path_(std::move(dir_path)) {}

  // Counts the files below the directory and totals their sizes.
  SoftwareComponentPtr parse() const;

 private:
  std::string dir_path_;
};

}  // namespace kavrin
