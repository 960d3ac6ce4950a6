/*
 * Recognises an interpreter's extension module from its path alone, without opening the file. The
 * normalized path is split into folders and the layouts are tried in the order Perl, PHP, Lua, the
 * first match giving the owner. Version, purl and release tag stay empty, as the path is not read
 * for them; the path itself is the evidence.
 */
#include "collector/native/language_module.h"

#include <filesystem>
#include <string_view>
#include <vector>

namespace kavrin::native {

namespace {

bool all_digits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// "5.4", "5.1": a Lua version folder.
bool lua_version(std::string_view text) {
  const std::size_t dot = text.find('.');
  return dot != std::string_view::npos && all_digits(text.substr(0, dot)) && all_digits(text.substr(dot + 1));
}

EcosystemOwner module(std::string kind, std::string name, const std::string& path) {
  EcosystemOwner owner;
  owner.kind = std::move(kind);
  owner.name = std::move(name);
  owner.evidence = path;
  return owner;
}

}  // namespace

std::optional<EcosystemOwner> language_module_of(const std::string& path) {
  const std::filesystem::path file = std::filesystem::path(path).lexically_normal();
  const std::string name = file.filename().string();
  // A bare ".so" has no stem to name a module by, and the size test also keeps size() - 3 from
  // wrapping.
  if (name.size() <= 3 || name.compare(name.size() - 3, 3, ".so") != 0) return std::nullopt;
  const std::string stem = name.substr(0, name.size() - 3);
  std::vector<std::string> folders;
  for (const auto& part : file.parent_path()) folders.push_back(part.string());
  const std::size_t n = folders.size();

  // Perl: <perl library>/auto/A/B/B.so is the module A::B, the last folder
  // named as the library.
  for (std::size_t a = 0; a + 1 < n; ++a) {
    // For /usr/lib/perl5/auto/Foo/Bar/Bar.so the last folder equals the stem, and joining the
    // folders after auto gives Foo::Bar.
    if (folders[a] != "auto" || folders[n - 1] != stem) continue;
    bool perl_tree = false;
    // Some folder above auto must start with "perl" or be site_perl; otherwise the match is passed
    // over and the search goes on.
    for (std::size_t k = 0; k < a; ++k) perl_tree = perl_tree || folders[k].rfind("perl", 0) == 0 || folders[k] == "site_perl";
    if (!perl_tree) continue;
    std::string module_name;
    for (std::size_t k = a + 1; k < n; ++k) module_name += (module_name.empty() ? "" : "::") + folders[k];
    return module("perl", module_name, path);
  }
  if (n >= 2) {
    const std::string& parent = folders[n - 1];
    const std::string& grand = folders[n - 2];
    // PHP: php/20220829/x.so, php/extensions/no-debug-non-zts-20220829/x.so, php/modules/x.so.
    if ((grand == "php" && (all_digits(parent) || parent == "modules")) ||
        (n >= 3 && folders[n - 3] == "php" && grand == "extensions"))
      return module("php", stem, path);
    // Lua: lua/5.4/x.so (a module a.b lies at lua/5.4/a/b.so; its top folder is named).
    for (std::size_t k = 0; k + 1 < n; ++k) {
      if (folders[k] != "lua" || !lua_version(folders[k + 1])) continue;
      std::string module_name;
      // lua/5.4/socket/core.so gives "socket." here and socket.core once the stem is added.
      for (std::size_t m = k + 2; m < n; ++m) module_name += folders[m] + ".";
      return module("lua", module_name + stem, path);
    }
  }
  return std::nullopt;
}

}  // namespace kavrin::native
