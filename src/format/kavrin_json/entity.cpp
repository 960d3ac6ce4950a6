#include "format/kavrin_json/entity.h"

#include <mutex>
#include <unordered_map>

namespace kavrin {

namespace {
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
}  // namespace

std::string convert_underscore_to_camelcase(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  std::size_t start = 0;
  bool first_part = true;
  while (true) {
    std::size_t end = name.find('_', start);
    std::string_view part = name.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (first_part) {
      out.append(part);
    } else {
      // Title case: a letter after a non-letter is upper, any other lower.
      bool after_letter = false;
      for (char c : part) {
        if (is_letter(c)) out += after_letter ? lower(c) : upper(c);
        else out += c;
        after_letter = is_letter(c);
      }
    }
    if (end == std::string_view::npos) break;
    first_part = false;
    start = end + 1;
  }
  return out;
}

namespace detail {

const std::string& dict_key(const char* name, bool camel) {
  // Field names are string literals: one conversion per name and thread.
  thread_local std::unordered_map<const char*, std::pair<std::string, std::string>> cache;
  auto it = cache.find(name);
  if (it == cache.end()) it = cache.emplace(name, std::pair{std::string(name), convert_underscore_to_camelcase(name)}).first;
  return camel ? it->second.second : it->second.first;
}

}  // namespace detail

}  // namespace kavrin
