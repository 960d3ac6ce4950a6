#pragma once
// Symbolic links: the chain they lead through and their finding records.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "collector/java/model/software_component.h"

namespace kavrin {

// Follows the link at archive_path, shown as content_path, to its end: the
// chain text ("a > b > c", content paths) and the last archive path. A
// relative target stays inside the content path's folder; an absolute one is
// taken as it is, so a link extracted from an archive may lead to a file of
// the host. A path met before (after normalisation) ends the chain there.
std::pair<std::string, std::string> get_soft_link_path(const std::string& archive_path,
                                                       const std::string& content_path);

// Why the end of a link chain must never be opened: a device, a FIFO or a
// socket, or a file of a kernel pseudo file system (/proc/self/mem is the
// scanner's own memory). None for anything else, a missing end included.
// Nothing is opened to tell.
std::optional<std::string> refused_link_end(const std::string& final_path);

// A link is the file it reaches: it takes the name, version, supplier, purl,
// architecture and verdict of the record found at the end of its chain.
void take_target_attributes(SoftwareComponent& link, const SoftwareComponent& target);

class SoftLinkParser {
 public:
  SoftLinkParser() = delete;

  // The record of the link, with the size and SHA-256 of the file it reaches;
  // none when that file is missing, is not a regular file, is refused (see
  // refused_link_end) or is not binary.
  // Throws OsError when the reached file exists but cannot be read.
  static SoftwareComponentPtr parse_soft_link(const std::string& archive_path, const std::string& content_path,
                                              std::optional<std::int64_t> check_sum);
};

}  // namespace kavrin
