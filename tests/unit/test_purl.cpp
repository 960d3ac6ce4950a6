// Package URLs: the strict reader the scan tests check every purl with, and
// the builder that must only write what it accepts and reads back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/purl.h"
#include "purl_check.h"

namespace kavrin {
namespace {

using test::ParsedPurl;
using test::purl_error;

TEST(PurlCheck, AcceptsCanonicalPurls) {
  const std::vector<std::string> valid = {
      "pkg:maven/org.apache.commons/commons-lang3@3.12.0",
      "pkg:maven/commons-lang3@3.12.0",
      "pkg:maven/foo",
      "pkg:maven/g/caf%C3%A9@1.0",
      "pkg:deb/debian/bash@5.2.15-2%2Bb8?arch=amd64&distro=debian-12",
      "pkg:deb/debian/attr@1:2.4.47-2?arch=source",
      "pkg:rpm/fedora/curl@7.50.3-1.fc25?arch=i386&distro=fedora-25",
      "pkg:generic/x@1%20final#sub/path",
  };
  for (const std::string& purl : valid) EXPECT_EQ(purl_error(purl), "") << purl;
}

TEST(PurlCheck, RejectsWhatAConsumerCannotReadBack) {
  const std::vector<std::string> invalid = {
      "pkg:maven/Apache Software Foundation/ant-jsch@1.10.13",    // raw blanks
      "pkg:maven/Apache%20Software%20Foundation/ant-jsch@1.10.13",  // a display name, no group id
      "pkg:deb/debian/bash@5.2.15-2+b8?arch=amd64",               // raw "+"
      "pkg:deb/bash@5.2?arch=amd64",                               // no vendor
      "pkg:rpm/glibc@2.17",                                        // no vendor
      "pkg:deb/Debian/bash@5",                                     // vendor in capitals
      "pkg:deb/debian/Bash@5",                                     // name in capitals
      "pkg:maven/g/x@1?b=1&a=2",                                   // qualifiers out of order
      "pkg:maven/g/x@1?a=1&a=2",                                   // repeated key
      "pkg:maven/g/x@1?arch=",                                     // empty value
      "pkg:maven/g/x@1?Arch=x",                                    // key in capitals
      "pkg:maven/g/x@1?",                                          // empty qualifiers
      "pkg:maven/g/x@",                                            // empty version
      "pkg:maven/",                                                // no name
      "pkg:maven//x@1",                                            // empty namespace segment
      "pkg:maven/a/b/x@1",                                         // a group is one segment
      "pkg:/maven/x",                                              // slash after the scheme
      "maven/x",                                                   // no scheme
      "pkg:Maven/x",                                               // type in capitals
      "pkg:maven/g/x@1%3A2",                                       // needless escape
      "pkg:maven/g/x@1%2b",                                        // lower-case escape
      "pkg:maven/g/x@1%2",                                         // truncated escape
      "pkg:maven/g/x@%C3",                                         // not UTF-8 once decoded
      "pkg:maven/g/x@1.0 final",                                   // raw blank in a version
      "pkg:maven/g/x@1#",                                          // empty subpath
  };
  for (const std::string& purl : invalid) EXPECT_NE(purl_error(purl), "") << purl;
}

struct BuildCase {
  std::string type, namespace_, name, version;
  PurlQualifiers qualifiers;
  std::string expected;
};

TEST(Purl, EveryPartIsEncodedAndReadsBack) {
  const std::vector<BuildCase> cases = {
      {"deb", "debian", "bash", "5.2.15-2+b8", {{"arch", "amd64"}, {"distro", "debian-12"}},
       "pkg:deb/debian/bash@5.2.15-2%2Bb8?arch=amd64&distro=debian-12"},
      // The epoch's colon stays as it is.
      {"deb", "debian", "mariadb-server", "1:10.11.19-0+deb12u1", {{"arch", "amd64"}},
       "pkg:deb/debian/mariadb-server@1:10.11.19-0%2Bdeb12u1?arch=amd64"},
      // A "#" would start a subpath, a "@" a version, a "/" a segment.
      {"maven", "g", "x", "1.0#build", {}, "pkg:maven/g/x@1.0%23build"},
      {"maven", "", "a b", "1 /2@x", {}, "pkg:maven/a%20b@1%20%2F2%40x"},
      {"generic", "x/y", "n", "", {}, "pkg:generic/x%2Fy/n"},
      {"maven", "g", "caf\xC3\xA9", "1", {}, "pkg:maven/g/caf%C3%A9@1"},
      // Empty qualifiers are left out, the others sorted by key.
      {"rpm", "redhat", "glibc", "2.17", {{"distro", "redhat-7"}, {"arch", ""}},
       "pkg:rpm/redhat/glibc@2.17?distro=redhat-7"},
      {"rpm", "redhat", "glibc", "2.17", {{"distro", "redhat-7"}, {"arch", "x86_64"}},
       "pkg:rpm/redhat/glibc@2.17?arch=x86_64&distro=redhat-7"},
  };
  for (const BuildCase& c : cases) {
    SCOPED_TRACE(c.expected);
    const std::string purl = make_purl(c.type, c.namespace_, c.name, c.version, c.qualifiers);
    EXPECT_EQ(purl, c.expected);
    ParsedPurl parsed;
    ASSERT_EQ(purl_error(purl, &parsed), "");
    EXPECT_EQ(parsed.type, c.type);
    EXPECT_EQ(parsed.namespace_, c.namespace_.empty() ? std::vector<std::string>{}
                                                      : std::vector<std::string>{c.namespace_});
    EXPECT_EQ(parsed.name, c.name);
    EXPECT_EQ(parsed.version, c.version);
    EXPECT_TRUE(parsed.subpath.empty());
  }
}

TEST(Purl, NoNameNoPurl) { EXPECT_EQ(make_purl("maven", "g", "", "1.0"), ""); }

}  // namespace
}  // namespace kavrin
