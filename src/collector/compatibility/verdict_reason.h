#pragma once
// The words of every verdict's reason, one function per rule, so that each
// rule reads the same wherever it decides: the rule that decided and the
// evidence, in words an engineer can act on.
#include <optional>
#include <string>
#include <string_view>

#include "collector/compatibility/judge_compatibility_util.h"
#include "format/kavrin_json/enums.h"

namespace kavrin {

// How a reason names a verdict: "compatible", "compatible after
// replacement", "to be confirmed" or "incompatible".
std::string verdict_phrase(ComponentMetadataElementCompatibilityEnum compatibility);

// The reason as a record stores it: none for an empty text.
inline std::optional<std::string> reason_if_any(std::string text) {
  if (text.empty()) return std::nullopt;
  return text;
}

// "name version", or the name alone when the version is not known.
std::string named_release(std::string_view name, std::string_view version);

// The lowest release of a name the white list (the user's, then the built-in
// one) holds that is later than version; empty when it holds none.
std::string white_listed_fix(std::string_view name, std::string_view version);

// A Java archive with native methods on the black list, naming the release to
// move to when the white list knows one.
std::string black_list_reason(std::string_view name, std::string_view version, bool user_list,
                              std::string_view fixed_release);
// A Java archive with native methods on the replaceable list.
std::string replaceable_list_reason(std::string_view name, std::string_view version, bool user_list);

// One native method (its text as the class file gives it, "public native
// int z(int)") of a class (JNI form com/x/Y) as "com.x.Y.z(int)".
std::string native_method_name(std::string_view class_name, std::string_view method_name,
                               std::string_view method_text);
// A native method only a library of another architecture implements.
std::string native_implemented_reason(std::string_view method, std::string_view library,
                                      std::string_view architecture);
// A native method no library found implements.
std::string native_not_found_reason(std::string_view method);

// What a record holds decided its verdict: "contains rocksdbjni 6.0.1 (incompatible)".
std::string contains_reason(std::string_view name, std::string_view version,
                            ComponentMetadataElementCompatibilityEnum compatibility);

// A native library judged by its machine alone (no OS package installed it,
// it lies in no Java runtime): on the replaceable list or not.
std::string library_reason(std::string_view name, std::string_view architecture, bool replaceable);

// A link whose final target has no record of its own, so nothing says what
// the target is.
std::string unresolved_link_reason(std::string_view target);

// An installation judged by the middleware white list and its binary's
// architecture; empty for a compatible one. minimum is the list's rule
// ("6.0.35*"), empty when the list does not name the software.
std::string installation_reason(std::string_view name, std::string_view version, bool version_known,
                                std::string_view minimum, std::string_view architecture,
                                ComponentMetadataElementCompatibilityEnum compatibility);

// A kernel, kernel module or OS package judged by its architecture; empty
// for a compatible one. what names the record ("kernel", "kernel module",
// "package").
std::string os_architecture_reason(std::string_view what, std::string_view architecture,
                                   ComponentMetadataElementCompatibilityEnum compatibility);

// Processor, memory and disks share the processor's verdict: an x86 server's
// hardware stays behind, so the reason says what replaces it; empty for a
// compatible one.
std::string hardware_reason(ComponentMetadataElementCompatibilityEnum compatibility);
// A native binary no package, runtime or installation answers for, built for
// another machine than aarch64 ("x86-64", "ARM", ...): incompatible unless a
// twin was found. A release names the ecosystem package it came with
// ("the Python distribution numpy 1.26.4 (cp311-cp311-manylinux_2_17_x86_64)"),
// empty when none.
std::string native_machine_reason(std::string_view machine, std::string_view release);
// The same binary with an aarch64 build of it at twin.
std::string native_twin_reason(std::string_view machine, std::string_view twin);
// How a native binary's reason names the ecosystem release it came with:
// kind "python", "node", "ruby", "perl", "php" or "lua"; tag the build's own
// tags, empty for none.
std::string native_release(std::string_view kind, std::string_view name, std::string_view version,
                           std::string_view tag);
// A native binary inside a Java runtime or an installation, judged with it:
// what is "Java runtime" or "installation"; empty for a compatible one.
std::string native_member_reason(std::string_view what, std::string_view name, std::string_view dir,
                                 ComponentMetadataElementCompatibilityEnum compatibility);
// A file with the ELF magic whose header cannot be read: its machine is not known.
std::string native_header_reason();

}  // namespace kavrin
