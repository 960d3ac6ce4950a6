#include "collector/java/model/software_component.h"

#include <gtest/gtest.h>

#include "format/kavrin_json/identifiers.h"

namespace kavrin {
namespace {

SoftwareComponent record_at(const std::string& path, const std::string& check_sum) {
  SoftwareComponent record;
  record.file.location.path = path;
  record.file.file_metadata.emplace();
  record.file.file_metadata->check_sum.value = check_sum;
  return record;
}

TEST(SoftwareComponentSetId, SameMemberSameIdOtherChecksumOtherId) {
  SoftwareComponent a = record_at("/opt/app/x.war/WEB-INF/lib/y.jar", "12345");
  SoftwareComponent b = record_at("/opt/app/x.war/WEB-INF/lib/y.jar", "12345");
  SoftwareComponent c = record_at("/opt/app/x.war/WEB-INF/lib/y.jar", "54321");
  a.set_id();
  b.set_id();
  c.set_id();
  EXPECT_EQ(a.id, b.id);
  EXPECT_NE(a.id, c.id);
  EXPECT_EQ(a.id, gen_text_sha256("/opt/app/x.war/WEB-INF/lib/y.jar/12345"));
  EXPECT_EQ(a.id.size(), 64u);
}

TEST(SoftwareComponentSetId, EmptyChecksumDigestsPathAndSlash) {
  SoftwareComponent dir = record_at("/opt/app", "");
  dir.set_id();
  EXPECT_EQ(dir.id, gen_text_sha256("/opt/app/"));
  // Known digest of "abc", so the digest itself is checked and not only its use.
  EXPECT_EQ(gen_text_sha256("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(SoftwareComponentSetId, JavaPackageKeepsConstructionArguments) {
  JavaPackage package("pkg:maven/g/a@1", "/r/native.txt");
  package.file.location.path = "/a.jar";
  package.set_id();
  EXPECT_EQ(package.purl, "pkg:maven/g/a@1");
  EXPECT_EQ(package.native_method_path, "/r/native.txt");
  EXPECT_EQ(package.id, gen_text_sha256("/a.jar"));
}

}  // namespace
}  // namespace kavrin
