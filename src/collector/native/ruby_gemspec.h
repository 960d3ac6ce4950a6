#pragma once
// Which installed Ruby gem a file belongs to: gems/<name>-<version>/… and
// extensions/<platform>/<api>/<name>-<version>/… of a gem home, named by
// its specifications/<name>-<version>.gemspec.
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "collector/native/ecosystem_owner.h"

namespace kavrin::native {

// Name, version and platform from a gem specification's text as RubyGems
// writes it (s.name = "x".freeze); empty fields for what it does not set.
struct GemSpecFields {
  std::string name;
  std::string version;
  std::string platform;
};
GemSpecFields parse_gemspec(std::string_view text);

// One per run: each gemspec is read once. Not for use by two threads at once.
class RubyGemspec {
 public:
  std::optional<EcosystemOwner> owner_of(const std::string& path);

 private:
  std::unordered_map<std::string, std::optional<EcosystemOwner>> gems_;
};

}  // namespace kavrin::native
