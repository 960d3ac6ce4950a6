#pragma once
// Spring XML bean definitions inside Java archives, matched against
// spring_scan_rule.json by attribute name or value.
#include <optional>

#include "collector/profile/spring_boot_scan_matcher.h"
#include "collector/profile/xml_line_number_parser.h"

namespace kavrin {

class SpringScanMatcher : public SpringBootScanMatcher {
 public:
  SpringScanMatcher();

 protected:
  bool is_profile(const std::filesystem::path& path) override;
  bool parse_and_match(const std::filesystem::path& path, std::vector<std::string>& lines,
                       std::vector<CandidateItem>& items) override;
  void masked_file(const std::filesystem::path& path, std::vector<std::string>& lines,
                   const std::filesystem::path& copy_path, const std::string& report_path) override;
};

}  // namespace kavrin
