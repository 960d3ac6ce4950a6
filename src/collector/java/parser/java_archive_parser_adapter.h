#pragma once
// The Java analysis' handling of one indexed file.
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "collector/java/model/so_native_dic.h"
#include "collector/java/model/software_component.h"

namespace kavrin {

// The records a parser found and the relationships that hang them in place.
using PackagesAndRelationships = std::pair<std::vector<SoftwareComponentPtr>, std::vector<SoftwareRelationship>>;

// So far only the top-level library and link handling; the rest comes later.
class JavaArchiveParserAdapter {
 public:
  // tmp_dir: where archives are extracted; output_dir: where native function
  // info files go; so_native_dic must outlive the adapter.
  JavaArchiveParserAdapter(std::filesystem::path tmp_dir, std::filesystem::path output_dir,
                           const SoNativeDic& so_native_dic);

  // A .so file found by the index that is not itself a link: at most one
  // record, hung from its installation or else from parent_package.
  PackagesAndRelationships parse_java_shared_object(const std::string& file_path,
                                                    const SoftwareComponent& parent_package);

  // Any indexed file that is a link: at most one record, hung like a library.
  PackagesAndRelationships parse_soft_link(const std::string& file_path, const SoftwareComponent& parent_package);

 private:
  std::filesystem::path tmp_dir_;
  std::filesystem::path output_dir_;
  const SoNativeDic& so_native_dic_;
};

}  // namespace kavrin
