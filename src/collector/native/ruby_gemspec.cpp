#include "collector/native/ruby_gemspec.h"

#include <cctype>
#include <filesystem>
#include <vector>

#include "base/purl.h"
#include "base/text_util.h"

namespace kavrin::native {

namespace fs = std::filesystem;

namespace {

// The text of a Ruby string literal at the start of value ("x", 'x', with
// or without .freeze after it); none for anything else.
std::optional<std::string> string_literal(std::string_view value) {
  if (value.empty() || (value.front() != '"' && value.front() != '\'')) return std::nullopt;
  const char quote = value.front();
  std::string text;
  for (std::size_t i = 1; i < value.size(); ++i) {
    const char c = value[i];
    if (c == quote) return text;
    if (c == '\\' && i + 1 < value.size()) {
      text += value[++i];
      continue;
    }
    text += c;
  }
  return std::nullopt;
}

// "<name>-<version>[-<platform>]": the version is the first dash-separated
// part after the name that starts with a digit.
void split_full_name(std::string_view full, GemSpecFields& fields) {
  std::size_t at = 0;
  while ((at = full.find('-', at)) != std::string_view::npos) {
    if (at + 1 < full.size() && std::isdigit(static_cast<unsigned char>(full[at + 1]))) break;
    ++at;
  }
  if (at == std::string_view::npos || at == 0) return;
  const std::string_view rest = full.substr(at + 1);
  const std::size_t platform = rest.find('-');
  if (fields.name.empty()) fields.name = std::string(full.substr(0, at));
  if (fields.version.empty()) fields.version = std::string(rest.substr(0, platform));
  if (fields.platform.empty() && platform != std::string_view::npos)
    fields.platform = std::string(rest.substr(platform + 1));
}

}  // namespace

GemSpecFields parse_gemspec(std::string_view text) {
  GemSpecFields fields;
  for (const std::string& raw : split_universal_lines(text)) {
    const std::string line = py_strip(raw);
    const std::size_t dot = line.find('.');
    const std::size_t equals = line.find('=');
    if (dot == std::string::npos || equals == std::string::npos || dot > equals) continue;
    // "s.name = ...", not "s.name == ..." nor "s.metadata = { "name" => ... }".
    if (equals + 1 < line.size() && line[equals + 1] == '=') continue;
    const std::string member = py_strip(line.substr(dot + 1, equals - dot - 1));
    std::string* field = member == "name"       ? &fields.name
                         : member == "version"  ? &fields.version
                         : member == "platform" ? &fields.platform
                                                : nullptr;
    if (field == nullptr || !field->empty()) continue;
    if (const std::optional<std::string> value = string_literal(py_strip(line.substr(equals + 1)))) *field = *value;
  }
  return fields;
}

std::optional<EcosystemOwner> RubyGemspec::owner_of(const std::string& path) {
  const fs::path file = fs::path(path).lexically_normal();
  std::vector<std::string> parts;
  for (const fs::path& part : file) parts.push_back(part.string());
  // Nearest gem folder first: a gem home may itself lie below a folder
  // named gems (/var/lib/gems/3.1.0/gems/x-1.0/).
  for (std::size_t i = parts.size(); i-- > 0;) {
    std::size_t full_at = 0;
    if (parts[i] == "gems") {
      full_at = i + 1;
    } else if (parts[i] == "extensions") {
      full_at = i + 3;  // extensions/<platform>/<ruby api>/<name>-<version>/
    } else {
      continue;
    }
    // The file must lie inside the gem's folder, not be the folder's name.
    if (full_at + 1 >= parts.size() || i == 0) continue;
    fs::path home;
    for (std::size_t k = 0; k < i; ++k) home /= parts[k];
    const std::string& full = parts[full_at];
    const std::string spec = (home / "specifications" / (full + ".gemspec")).string();
    auto [known, fresh] = gems_.try_emplace(spec);
    if (fresh) {
      const std::optional<std::string> text = read_package_metadata(spec);
      if (!text) continue;
      GemSpecFields fields = parse_gemspec(*text);
      split_full_name(full, fields);
      if (fields.name.empty()) continue;
      EcosystemOwner owner;
      owner.kind = "ruby";
      owner.name = fields.name;
      owner.version = fields.version;
      if (fields.platform != "ruby") owner.release_tag = fields.platform;
      owner.purl = make_purl("gem", "", owner.name, owner.version);
      owner.evidence = spec;
      known->second = std::move(owner);
    }
    if (known->second) return known->second;
  }
  return std::nullopt;
}

}  // namespace kavrin::native
