/*
 * Splits a list of parsed classes into those that stay and those whose native code cannot load on
 * Linux. set_aside_off_linux first sorts the bundled library names by their endings, which decides
 * whether every class goes or just those that loads_only_off_linux recognises by package. It then
 * moves the classes, marks the method texts of the ones set aside and builds one sentence of
 * explanation from them.
 */
#include "collector/java/parser/off_linux_natives.h"

#include <array>

#include "base/text_util.h"

namespace kavrin {

namespace {

// Changes ASCII letters only, so other bytes and the locale play no part.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  return out;
}

std::string_view file_name(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Internal class-name packages, with their trailing "/".
constexpr std::array<std::string_view, 3> OFF_LINUX_FAMILIES = {
    "io/netty/channel/kqueue/",
    "io/netty/resolver/dns/macos/",
    "org/apache/log4j/nt/",
};

}  // namespace

bool is_off_linux_library(std::string_view path) {
  const std::string name = lower(file_name(path));
  return ends_with(name, ".dylib") || ends_with(name, ".jnilib") || ends_with(name, ".dll");
}

// The suffix test finds "libx.so", the search for ".so." finds "libx.so.1".
bool is_linux_library(std::string_view path) {
  const std::string name = lower(file_name(path));
  return ends_with(name, ".so") || name.find(".so.") != std::string::npos;
}

// For "shaded/io/netty/channel/kqueue/X" the family is found at 7 and the character before it is
// "/", so it matches; in "myio/netty/channel/kqueue/X" that character is "y" and the search goes
// on.
bool loads_only_off_linux(std::string_view class_name) {
  for (const std::string_view family : OFF_LINUX_FAMILIES) {
    // At the start, or below a shading prefix ("shaded/io/netty/...").
    for (std::size_t at = class_name.find(family); at != std::string_view::npos;
         at = class_name.find(family, at + 1))
      if (at == 0 || class_name[at - 1] == '/') return true;
  }
  return false;
}

OffLinuxNatives set_aside_off_linux(std::vector<JavaClassFile>& classes,
                                    const std::vector<std::string>& bundled_libraries) {
  OffLinuxNatives result;
  bool any_off_linux = false, any_linux = false;
  std::string example_library;
  for (const std::string& library : bundled_libraries) {
    if (is_linux_library(library)) any_linux = true;
    if (is_off_linux_library(library)) {
      if (!any_off_linux) example_library = std::string(file_name(library));
      any_off_linux = true;
    }
  }
  // One Linux library is enough to make this false, and so is an archive with no libraries at all;
  // then the package families alone decide.
  const bool all_off_linux = any_off_linux && !any_linux;
  std::vector<JavaClassFile> kept;
  for (JavaClassFile& java_class : classes) {
    if (!all_off_linux && !loads_only_off_linux(java_class.class_name)) {
      kept.push_back(std::move(java_class));
      continue;
    }
    // Marked before the move, since java_class is moved from afterwards.
    for (std::string& text : java_class.native_methods) text += ": loads only on macOS or Windows";
    result.classes.push_back(std::move(java_class));
  }
  // Both lists keep the original order; classes holds moved-from elements until this assignment.
  classes = std::move(kept);
  if (result.classes.empty()) return result;
  std::string count = std::to_string(result.classes.size()) + (result.classes.size() == 1 ? " class" : " classes");
  // With two classes set aside, the first being a/B, this reads "native methods of 2 classes (a/B,
  // ...) load only on macOS or Windows".
  result.reason = "native methods of " + count + " (" + result.classes.front().class_name +
                  (result.classes.size() > 1 ? ", ..." : "") + ") load only on macOS or Windows";
  if (all_off_linux) result.reason += ": the archive bundles only such libraries (" + example_library + ")";
  result.reason += "; judged without them";
  return result;
}

}  // namespace kavrin
