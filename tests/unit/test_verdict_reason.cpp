/*
 * Pins the exact wording of the sentences that explain a compatibility verdict, and the choice of
 * release offered as a replacement. The first test is a table: each row calls a builder with
 * literal arguments and holds the complete expected text, so a change of wording or punctuation in
 * a builder has to be matched here. The second writes small white lists to a scratch folder,
 * points JudgeCompatibilityUtil at them and queries white_listed_fix. Those list folders are
 * static state, so they are set before the first query and reset at the end.
 */
#include "collector/compatibility/verdict_reason.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "collector/compatibility/judge_compatibility_util.h"
#include "test_support.h"

namespace fs = std::filesystem;
using namespace kavrin;

namespace {

using C = ComponentMetadataElementCompatibilityEnum;

// One text per rule, as an engineer reads it.
TEST(VerdictReason, EachRuleSaysWhatDecidedAndTheEvidence) {
  struct Case {
    // Printed only when the row fails; the builders have all run by then, because got is filled
    // while the table is built.
    const char* label;
    std::string got;
    std::string expected;
  };
  // Neighbouring rows vary the arguments to show which part of a sentence each one controls. An
  // empty fixed release drops the whole "replace with" clause, an empty version drops the version
  // and its space, and a minimum such as "6.0.35*" is printed without the asterisk. A method name
  // gets dots for slashes and keeps its parameter types, but loses modifiers, return type and
  // throws clause.
  const std::vector<Case> cases = {
      {"black list with a fixed release", black_list_reason("jna", "4.0.0", false, "4.4.0"),
       "jna 4.0.0 is on the built-in black list: its native part has no aarch64 build; replace with ≥ 4.4.0 (on the "
       "white list)"},
      {"the user's black list, no fixed release known", black_list_reason("foo", "1", true, ""),
       "foo 1 is on your black list: its native part has no aarch64 build"},
      {"replaceable list", replaceable_list_reason("leveldbjni-all", "1.8", false),
       "leveldbjni-all 1.8 is on the built-in replaceable list: its native part is built for other machines; replace "
       "it with its aarch64 build"},
      {"native method of another machine",
       native_implemented_reason(native_method_name("com/x/Y", "z", "public static native int z(int) throws a.B"),
                                 "lib/libfoo.so", "x86_64"),
       "native method com.x.Y.z(int) is implemented only by lib/libfoo.so (x86_64)"},
      {"native method nobody implements", native_not_found_reason(native_method_name("p/A", "gone", "native void gone()")),
       "native method p.A.gone() is implemented by no library in the scanned folders"},
      {"a method text without its name keeps the bare name", native_method_name("", "m", "odd"), "m()"},
      {"contained", contains_reason("rocksdbjni", "6.0.1", C::INCOMPATIBLE), "contains rocksdbjni 6.0.1 (incompatible)"},
      {"contained, no version", contains_reason("libx.so", "", C::COMPATIBLE_VALIDATE),
       "contains libx.so (to be confirmed)"},
      {"library by its machine", library_reason("libfoo.so", "x86_64", false),
       "x86_64 library no OS package installed, outside any Java runtime"},
      {"replaceable library", library_reason("libsnappyjava.so", "x86_64", true),
       "x86_64 library libsnappyjava.so is on the replaceable list: an aarch64 build of it exists; use that build"},
      {"link without a judged target", unresolved_link_reason("/opt/a/libx.so.1"),
       "link to /opt/a/libx.so.1, which was not judged on its own: its architecture is unknown"},
      {"installation below the list's minimum",
       installation_reason("tomcat", "6.0.20", true, "6.0.35*", "x86_64", C::INCOMPATIBLE),
       "tomcat 6.0.20 is older than 6.0.35, the first release the middleware white list knows on aarch64: replace "
       "with ≥ 6.0.35"},
      {"installation not listed", installation_reason("weblogic", "12", true, "", "x86_64", C::INCOMPATIBLE),
       "weblogic is not on the middleware white list: no release of it is known to run on aarch64"},
      {"installation of another machine",
       installation_reason("openjdk", "17.0.2", true, "1.8*", "x86_64", C::COMPATIBLE_REPLACEMENT),
       "openjdk 17.0.2 runs on aarch64 (middleware white list: ≥ 1.8), but its binary is x86_64, not aarch64: "
       "install its aarch64 build"},
      {"installation whose files name no machine",
       installation_reason("Jetty", "9.4.57", true, "9.0.0*", "--", C::COMPATIBLE_REPLACEMENT),
       "Jetty 9.4.57 runs on aarch64 (middleware white list: ≥ 9.0.0), but the machine of its files is not known: "
       "install its aarch64 build, or confirm this one runs there"},
      {"installation without a version", installation_reason("jdk", "", false, "1.8*", "x86_64", C::COMPATIBLE_VALIDATE),
       "the version of jdk could not be read, so the middleware white list cannot judge it"},
      {"compatible installation: no reason", installation_reason("redis", "7", true, "4.0.0*", "aarch64",
                                                                  C::FULLY_COMPATIBLE),
       ""},
      {"package of another machine", os_architecture_reason("package", "amd64", C::COMPATIBLE_REPLACEMENT),
       "package built for amd64: install its aarch64 build"},
      {"module of no known architecture", os_architecture_reason("kernel module", "(none)", C::COMPATIBLE_VALIDATE),
       "kernel module for the architecture \"(none)\", which is not known: check whether an aarch64 build exists"},
      {"compatible kernel: no reason", os_architecture_reason("kernel", "aarch64", C::FULLY_COMPATIBLE), ""},
  };
  // EXPECT keeps going after a mismatch, so one wrong sentence does not hide the rows behind it.
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected) << c.label;
  // The builders return an empty string when there is nothing to explain, as in the fully
  // compatible rows; here that becomes an absent optional.
  EXPECT_FALSE(reason_if_any("").has_value());
  EXPECT_EQ(reason_if_any("x").value_or(""), "x");
}

// The release to move to is the lowest white-listed one after the judged
// version; the user's white list first.
TEST(VerdictReason, FixedReleaseFromTheWhiteList) {
  // Declared before log, whose path lies inside it: locals are destroyed in reverse order, so the
  // capture ends first.
  const test::ScratchDir dir{"kavrin_verdict_reason"};
  const test::LogCapture log{dir.path() / "logs"};
  // The releases are out of order, so the right one has to be found by comparing versions and not
  // by position. Rule b stands in both files with different releases to show which file wins.
  dir.write("builtin/java_white_software_list.json",
            R"({"rules": {"jna": {"versionRule": "5.13.0|4.4.0|3.0|5.0.0"}, "b": {"versionRule": "1.0"}}})");
  dir.write("extend/java_white_software_list.json", R"({"rules": {"b": {"versionRule": "2.0|1.5"}}})");
  JudgeCompatibilityUtil::reset();
  JudgeCompatibilityUtil::set_list_folders_for_test(dir.path() / "builtin", dir.path() / "extend");
  // Above 4.0.0 the list has 4.4.0, 5.0.0 and 5.13.0; the lowest of them is taken, and 3.0 is no
  // candidate.
  EXPECT_EQ(white_listed_fix("jna", "4.0.0"), "4.4.0");
  // The name is matched without regard to case, and 4.5 has already passed 4.4.0.
  EXPECT_EQ(white_listed_fix("JNA", "4.5"), "5.0.0");
  // Only a strictly later release counts, so the highest listed one yields an empty string, which
  // black_list_reason accepts as "no fixed release".
  EXPECT_EQ(white_listed_fix("jna", "5.13.0"), "");
  // The lists are not merged: 1.0 from the built-in list would be the lower release above 0.9.
  EXPECT_EQ(white_listed_fix("b", "0.9"), "1.5");  // the user's list speaks first
  EXPECT_EQ(white_listed_fix("unlisted", "1"), "");
  // Later tests in this process must not keep reading from this test's folders. Failed EXPECTs do
  // not leave the function, so this line is still reached.
  JudgeCompatibilityUtil::reset();
}

}  // namespace
