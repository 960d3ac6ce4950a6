/*
 * Builds the sentence that explains a compatibility verdict from the names, versions and machine
 * strings the caller hands in. Only white_listed_fix consults shared state, the Java white lists
 * it loads first; the other functions just assemble text. The release it finds fits the
 * fixed_release argument of black_list_reason, and the text of native_release fits the release
 * argument of native_machine_reason. Functions that are given a fully compatible verdict and have
 * nothing to explain return an empty string, which reason_if_any turns into no reason at all.
 */
#include "collector/compatibility/verdict_reason.h"

#include <algorithm>
#include <vector>

namespace kavrin {

namespace {

using Compat = ComponentMetadataElementCompatibilityEnum;

// The trailing space belongs to the value: callers append the list's name directly, as in "your "
// + "black list".
std::string list_owner(bool user_list) { return user_list ? "your " : "the built-in "; }

// Turns a rule into a version that can be shown: "6.0.35*" becomes "6.0.35". One star at the end
// is dropped and a star elsewhere stays. The empty test must come first, since back() on an empty
// view is undefined.
std::string without_star(std::string_view rule) {
  if (!rule.empty() && rule.back() == '*') rule.remove_suffix(1);
  return std::string(rule);
}

}  // namespace

std::string verdict_phrase(Compat compatibility) {
  switch (compatibility) {
    case Compat::FULLY_COMPATIBLE:
      return "compatible";
    case Compat::COMPATIBLE_REPLACEMENT:
      return "compatible after replacement";
    case Compat::INCOMPATIBLE:
      return "incompatible";
    // Takes COMPATIBLE_VALIDATE and also a value this switch does not list, so an unexpected
    // verdict reads as unconfirmed, not as compatible.
    default:
      return "to be confirmed";
  }
}

std::string named_release(std::string_view name, std::string_view version) {
  std::string text(name);
  // The space is added together with the version, so an unknown version leaves no trailing blank
  // in the sentence around it.
  if (!version.empty()) text.append(" ").append(version);
  return text;
}

std::string white_listed_fix(std::string_view name, std::string_view version) {
  // Must run before the dereference below: the optional stays empty until the lists are loaded,
  // and dereferencing an empty one is undefined.
  JudgeCompatibilityUtil::init_java_rules();
  const auto& white = *JudgeCompatibilityUtil::JAVA_WHITELIST_RULES;
  // The user's list is searched first and ends the search if it yields anything. For version 1.0,
  // a user entry 2.0 is returned even when the built-in list holds 1.5.
  for (const ExactVersionRules* rules : {&white.user_set, &white.build_in}) {
    std::string lowest;
    for (const std::string& listed : JudgeCompatibilityUtil::listed_versions(*rules, name)) {
      // The comparison is "at least", so a listed release equal to the current one is skipped as
      // well and is never offered as its own replacement.
      if (JudgeCompatibilityUtil::compare_version(version, listed)) continue;  // not later
      // Keeps the minimum by version parts, not by text: after 1.10.0, a listed 1.3.0 takes its
      // place because 1.10.0 >= 1.3.0.
      if (lowest.empty() || JudgeCompatibilityUtil::compare_version(lowest, listed)) lowest = listed;
    }
    if (!lowest.empty()) return lowest;
  }
  return "";
}

std::string black_list_reason(std::string_view name, std::string_view version, bool user_list,
                              std::string_view fixed_release) {
  std::string text = named_release(name, version) + " is on " + list_owner(user_list) +
                     "black list: its native part has no aarch64 build";
  // The release is quoted as given, without comparing it to version here; an empty one drops the
  // whole replacement clause.
  if (!fixed_release.empty())
    text += "; replace with ≥ " + std::string(fixed_release) + " (on the white list)";
  return text;
}

std::string replaceable_list_reason(std::string_view name, std::string_view version, bool user_list) {
  return named_release(name, version) + " is on " + list_owner(user_list) +
         "replaceable list: its native part is built for other machines; replace it with its aarch64 build";
}

// Cuts the name and parameter list out of the method's text and puts the dotted class name before
// it. For class "com/x/Y", method "z" and text "public native int z(int)", the search finds "z("
// at 18 and ")" at 23, so six characters, "z(int)", are kept.
std::string native_method_name(std::string_view class_name, std::string_view method_name,
                               std::string_view method_text) {
  std::string owner(class_name);
  std::replace(owner.begin(), owner.end(), '/', '.');
  // The fallback when the text does not hold the method in the expected form: the name with empty
  // parentheses, which then says nothing about its parameters.
  std::string signature = std::string(method_name) + "()";
  // The text reads "<flags> <return type> name(params) [throws ...]".
  const std::string opening = std::string(method_name) + "(";
  // The parenthesis is part of the search because a bare name could match inside the return type:
  // "get" also occurs in "Widget get(int)".
  const std::size_t start = method_text.find(opening);
  if (start != std::string_view::npos) {
    // Searching from start finds the end of this parameter list and leaves out a throws clause
    // behind it.
    const std::size_t end = method_text.find(')', start);
    if (end != std::string_view::npos) signature = std::string(method_text.substr(start, end - start + 1));
  }
  return owner.empty() ? signature : owner + "." + signature;
}

std::string native_implemented_reason(std::string_view method, std::string_view library,
                                      std::string_view architecture) {
  return "native method " + std::string(method) + " is implemented only by " + std::string(library) + " (" +
         std::string(architecture) + ")";
}

std::string native_not_found_reason(std::string_view method) {
  return "native method " + std::string(method) + " is implemented by no library in the scanned folders";
}

std::string contains_reason(std::string_view name, std::string_view version, Compat compatibility) {
  return "contains " + named_release(name, version) + " (" + verdict_phrase(compatibility) + ")";
}

std::string library_reason(std::string_view name, std::string_view architecture, bool replaceable) {
  // Only this sentence carries the file name; the other one describes the library by its machine
  // alone.
  if (replaceable)
    return std::string(architecture) + " library " + std::string(name) +
           " is on the replaceable list: an aarch64 build of it exists; use that build";
  return std::string(architecture) + " library no OS package installed, outside any Java runtime";
}

std::string unresolved_link_reason(std::string_view target) {
  return "link to " + std::string(target) + ", which was not judged on its own: its architecture is unknown";
}

std::string hardware_reason(Compat compatibility) {
  if (compatibility == Compat::FULLY_COMPATIBLE) return "";
  return "hardware of an x86 server: the move replaces it with an aarch64 machine (size it from these figures)";
}

std::string installation_reason(std::string_view name, std::string_view version, bool version_known,
                                std::string_view minimum, std::string_view architecture, Compat compatibility) {
  if (compatibility == Compat::FULLY_COMPATIBLE) return "";
  const std::string software(name);
  // An unreadable version is reported before a missing rule, so when both hold the reader learns
  // about the version.
  if (!version_known)
    return "the version of " + software + " could not be read, so the middleware white list cannot judge it";
  if (minimum.empty())
    return software + " is not on the middleware white list: no release of it is known to run on aarch64";
  const std::string lowest = without_star(minimum);
  // The verdict is taken as proof that the version is below the minimum; no comparison happens
  // here, so the caller must have made it with the same rule. With rule "6.0.35*" and version
  // 6.0.20, the text says "older than 6.0.35" and "replace with ≥ 6.0.35".
  if (compatibility == Compat::INCOMPATIBLE)
    return named_release(name, version) + " is older than " + lowest +
           ", the first release the middleware white list knows on aarch64: replace with ≥ " + lowest;
  const std::string listed = named_release(name, version) + " runs on aarch64 (middleware white list: ≥ " + lowest + ")";
  // "--" counts as an unknown machine just like an empty string; without this test it would be
  // printed as the name of an architecture.
  if (architecture.empty() || architecture == "--")
    return listed + ", but the machine of its files is not known: install its aarch64 build, or confirm this one runs "
                    "there";
  return listed + ", but its binary is " + std::string(architecture) + ", not aarch64: install its aarch64 build";
}

std::string os_architecture_reason(std::string_view what, std::string_view architecture, Compat compatibility) {
  const std::string subject = std::string(what);
  switch (compatibility) {
    case Compat::FULLY_COMPATIBLE:
      return "";
    case Compat::COMPATIBLE_REPLACEMENT:
      return subject + " built for " + std::string(architecture) + ": install its aarch64 build";
    // Also takes INCOMPATIBLE, which therefore gets the same wording as an architecture that is
    // not known.
    default:
      return subject + " for the architecture \"" + std::string(architecture) +
             "\", which is not known: check whether an aarch64 build exists";
  }
}

std::string native_machine_reason(std::string_view machine, std::string_view release) {
  std::string text = std::string(machine) + " machine code; no aarch64 build found on this server";
  if (!release.empty()) text += "; look for an aarch64 build of " + std::string(release);
  return text;
}

std::string native_twin_reason(std::string_view machine, std::string_view twin) {
  return std::string(machine) + " machine code; replace it with the aarch64 build at " + std::string(twin);
}

std::string native_release(std::string_view kind, std::string_view name, std::string_view version,
                           std::string_view tag) {
  // A kind outside this chain still gives a readable phrase, "the package ...". Each branch ends
  // in a space because the release is appended directly.
  std::string what = kind == "python" ? "the Python distribution "
                     : kind == "node" ? "the Node package "
                     : kind == "ruby" ? "the Ruby gem "
                     : kind == "perl" ? "the Perl module "
                     : kind == "php"  ? "the PHP extension "
                     : kind == "lua"  ? "the Lua module "
                                      : "the package ";
  what += named_release(name, version);
  if (!tag.empty()) what += " (" + std::string(tag) + ")";
  return what;
}

std::string native_member_reason(std::string_view what, std::string_view name, std::string_view dir,
                                 Compat compatibility) {
  if (compatibility == Compat::FULLY_COMPATIBLE) return "";
  return verdict_phrase(compatibility) + ": part of the " + std::string(what) + " " + std::string(name) + " at " +
         std::string(dir) + ", judged with it";
}

std::string native_header_reason() {
  return "the file begins like an ELF binary but its header cannot be read, so its machine is not known";
}

}  // namespace kavrin
