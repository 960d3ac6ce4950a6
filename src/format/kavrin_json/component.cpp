#include "format/kavrin_json/component.h"

#include <algorithm>
#include <cctype>

namespace kavrin {

namespace {
template <class Result, class C>
Result version_of(C& component) {
  return std::visit(
      [](auto& metadata) -> Result {
        if constexpr (std::is_same_v<std::decay_t<decltype(metadata)>, Profile>) return nullptr;
        else return &metadata.version;
      },
      component.metadata);
}

std::string trimmed_lower(std::string_view text) {
  auto begin = text.find_first_not_of(" \t\n\r\f\v");
  if (begin == std::string_view::npos) return "";
  auto end = text.find_last_not_of(" \t\n\r\f\v");
  std::string out(text.substr(begin, end - begin + 1));
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}
}  // namespace

std::string* metadata_version(Component& component) { return version_of<std::string*>(component); }
const std::string* metadata_version(const Component& component) { return version_of<const std::string*>(component); }

ComponentMetadataElementArchitectureEnum get_component_metadata_element_architecture_enum(
    std::string_view architecture) {
  using E = ComponentMetadataElementArchitectureEnum;
  const std::string arch = trimmed_lower(architecture);
  for (const char* word : {"noarch", "generic", "all"})
    if (arch == word) return E::ARCHITECTURE_AGNOSTIC;
  for (const char* word : {"x86", "i386", "i486", "i586", "i686", "x86_32"})
    if (arch == word) return E::X86;
  for (const char* word : {"x86_64", "amd64", "em64t", "intel 64", "x64"})
    if (arch == word) return E::X86_64;
  for (const char* word : {"aarch64", "arm64"})
    if (arch == word) return E::AARCH64;
  return E::UNKNOWN;  // also empty, "unknown", "other", "-" and "--"
}

}  // namespace kavrin
