// The document root with one artifact of every kind, against its expected
// text; and the rules of the dictionary form.
#include "format/kavrin_json/kavrin_entity.h"

#include "format/kavrin_json/findings.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "test_support.h"

namespace kavrin {
namespace {

using Arch = ComponentMetadataElementArchitectureEnum;
using Compat = ComponentMetadataElementCompatibilityEnum;
using Kind = ComponentMetadataElementTypeEnum;
using MType = ComponentMetadataTypeEnum;
using CType = ComponentTypeEnum;

// Fills the six fields that several metadata kinds share. The architecture is taken as EnumText,
// so a caller may pass a member or raw text such as "noarch".
template <class M>
M metadata(EnumText<Arch> arch, Compat compat, std::int64_t number, std::string supplier, Kind kind,
           std::string version) {
  M m;
  m.architecture = std::move(arch);
  m.compatibility = compat;
  m.number = number;
  m.supplier = std::move(supplier);
  m.type = kind;
  m.version = std::move(version);
  return m;
}

// Hardware needs its own builder: its architecture has another enumeration, its size is text, and
// no version is set.
HardwareEnv hardware(EnumText<ComponentMetadataElementHardwareArchitectureEnum> arch, std::int64_t number,
                     std::string supplier, std::string size) {
  HardwareEnv m;
  m.architecture = std::move(arch);
  m.compatibility = Compat::FULLY_COMPATIBLE;
  m.number = number;
  m.supplier = std::move(supplier);
  m.type = Kind::COMMERCIAL_CORPORATION;
  m.size = std::move(size);
  return m;
}

// The metadata argument is a variant, so each kind built above can be passed directly and converts
// on the way in.
Component component(CategoryEnum category, std::string found_by, ComponentMetadata meta, MType mtype,
                    std::string name, CType type, std::string id) {
  Component c;
  c.category = category;
  c.found_by = std::move(found_by);
  c.metadata = std::move(meta);
  c.metadata_type = mtype;
  c.name = std::move(name);
  c.type = type;
  c.id = std::move(id);
  return c;
}

// The child comes before the parent in the arguments. Both are plain strings, so swapping them
// would compile and show up only in the written document.
Relationship relation(CategoryEnum category, std::string child, std::string parent, RelationshipTypeEnum type) {
  Relationship r;
  r.category = category;
  r.child_id = std::move(child);
  r.parent_id = std::move(parent);
  r.type = type;
  return r;
}

// Returned by value, so a test may change or extend its own copy. Positions matter: other tests
// pick out artifacts 4 (CPU), 9 (rpm) and 11 (profile) and files 0 to 2 by index, and the written
// text is compared with a fixture. A new entry in the middle shifts these indexes, and any change
// here needs the fixture to follow.
KavrinEntity every_kind() {
  KavrinEntity root;
  root.annotations.command = CommandEnum::SBOM;
  root.annotations.config_file_path = "/opt/kavrin/resources/kavrin_default.conf";
  root.annotations.exception_info = "";
  root.annotations.output_path = "/tmp/out";
  root.annotations.template_path = "/opt/kavrin/template/stmt_template_default.csv";
  // A fixed time keeps the document the same from run to run; without one the program's start time
  // would be written.
  root.annotations.timestamp = "1700000000";
  root.node_info.arch = ArchEnum::X86_64;
  root.node_info.os_name = OsNameEnum::LINUX;
  root.node_info.host_ip = "10.0.0.5";
  root.node_info.hostname = "db-01";
  Workspace ws;
  ws.id = "r1";
  ws.path = "/opt";
  root.roots.push_back(ws);
  // The ids refer to the artifacts and files added below: a1, a3 and p1 are artifacts, f1 is the
  // jar.
  root.artifact_relationships = {
      relation(CategoryEnum::MIDDLEWARE, "a1", "a3", RelationshipTypeEnum::CONTAINS),
      relation(CategoryEnum::APP_JAVA, "f1", "a1", RelationshipTypeEnum::EVIDENT_BY),
      relation(CategoryEnum::MIDDLEWARE, "p1", "a3", RelationshipTypeEnum::CONTAINED_BY)};

  auto java = metadata<JavaApp>(Arch::ARCHITECTURE_AGNOSTIC, Compat::FULLY_COMPATIBLE, 1,
                                "Apache Software Foundation", Kind::COMMUNITY, "5.3.1");
  java.purl = "pkg:maven/org.springframework/spring-core@5.3.1";
  // "noarch" and, further down, "all" are the package systems' own words, passed as raw text to
  // show that the document keeps them.
  auto rpm = metadata<OsPkg>("noarch", Compat::FULLY_COMPATIBLE, 1, "Red Hat", Kind::COMMERCIAL_CORPORATION,
                             "2.17-326.el7");
  // This size is a number, while a hardware size is text such as "2.50GHz"; the dictionary test
  // checks that both keep their type.
  rpm.size = 12345;
  auto deb = metadata<OsPkg>("all", Compat::FULLY_COMPATIBLE, 1, "Debian", Kind::COMMUNITY, "1.2.3");
  Profile profile;
  profile.modify_path = "/tmp/out/source/profiles/server.xml";
  MigrationConfig port;
  port.rule_id = "tomcat-001";
  port.row_num = 12;
  port.key = "port";
  port.value = "8080";
  // The second entry is left at its defaults, so the document shows both a filled and an untouched
  // record.
  profile.migration_configs = {port, MigrationConfig{}};

  root.artifacts = {
      component(CategoryEnum::MIDDLEWARE, "java-archive", java, MType::JAVA_JAR, "spring-core", CType::JAVA_ARCHIVE,
                "a1"),
      component(CategoryEnum::RUNTIME_JAVA, "binary_parser",
                metadata<JavaRuntimeEnv>(Arch::X86_64, Compat::COMPATIBLE_REPLACEMENT, 1, "Oracle",
                                         Kind::COMMERCIAL_CORPORATION, "1.8.0_392"),
                MType::JAVA_RUNTIME_BINARY_ORACLE, "JDK", CType::BINARY, "a2"),
      component(CategoryEnum::MIDDLEWARE, "binary_parser",
                metadata<Middleware>(Arch::X86_64, Compat::FULLY_COMPATIBLE, 1, "Apache", Kind::COMMUNITY, "9.0.80"),
                MType::MIDDLEWARE_WEB_TOMCAT, "tomcat", CType::BINARY, "a3"),
      component(CategoryEnum::DATABASE, "binary_parser",
                metadata<Database>(Arch::AARCH64, Compat::INCOMPATIBLE, 1, "Oracle", Kind::COMMERCIAL_CORPORATION,
                                   "8.0.35"),
                MType::DATABASE_MYSQL, "mysql", CType::BINARY, "a4"),
      // The processor's architecture is the system's own text, not a member.
      component(CategoryEnum::HARDWARE, "get_hardware_info",
                hardware("Intel(R) Xeon(R) \"Gold\" 6248", 2, "GenuineIntel", "2.50GHz"), MType::HARDWARE_CPU, "CPU",
                CType::HARDWARE, "a5"),
      component(CategoryEnum::HARDWARE, "get_hardware_info",
                hardware(ComponentMetadataElementHardwareArchitectureEnum::UNKNOWN, 4, "", "34359738368"),
                MType::HARDWARE_MEMORY, "MEMORY", CType::HARDWARE, "a6"),
      component(CategoryEnum::HARDWARE, "get_hardware_info",
                hardware(ComponentMetadataElementHardwareArchitectureEnum::SSD, 1, "", "512110190592"),
                MType::HARDWARE_DISK, "DISK", CType::HARDWARE, "a7"),
      component(CategoryEnum::OS, "get_kernel_entity",
                metadata<OsEnv>(Arch::X86_64, Compat::FULLY_COMPATIBLE, 1, "Debian", Kind::COMMUNITY,
                                "6.1.0-18-amd64"),
                MType::OS_ENV_KERNEL, "kernel", CType::LINUX_KERNEL, "a8"),
      component(CategoryEnum::OS, "get_kernel_module_entities",
                metadata<OsEnv>(Arch::X86_64, Compat::COMPATIBLE_VALIDATE, 1, "", Kind::UNKNOWN, "1.0"),
                MType::OS_ENV_KERNEL_MODULE, "ext4", CType::LINUX_KERNEL_MODULE, "a9"),
      component(CategoryEnum::OS, "get_rpm_entities", rpm, MType::OS_ENV_PKG_RPM, "glibc-common", CType::RPM, "a10"),
      component(CategoryEnum::OS, "get_deb_entities", deb, MType::OS_ENV_PKG_DEB, "tzdata", CType::DEB, "a11"),
      component(CategoryEnum::MIDDLEWARE, "tomcat_rules.json", profile, MType::MIDDLEWARE_WEB_TOMCAT_PROFILES,
                "server.xml", CType::PROFILES, "p1"),
  };

  File jar;
  // The empty braces leave the leading part of the location at its default; id and path follow.
  // The compact form below writes just these two.
  jar.location = {{}, "f1", "/opt/tomcat/lib/spring-core-5.3.1.jar"};
  jar.type = FileTypeEnum::ARCHIVE;
  FileMetadataEntry full;
  full.check_sum.alg = CheckSumAlgorithmEnum::SHA256;
  // Starts with 32 times "a", turns each odd position into "b", then doubles the text: "abab..."
  // with 64 characters, the length of a SHA-256 sum in hex.
  full.check_sum.value = std::string(32, 'a');
  for (std::size_t i = 1; i < full.check_sum.value.size(); i += 2) full.check_sum.value[i] = 'b';
  full.check_sum.value += full.check_sum.value;
  full.size = 1024;
  full.group_id = 0;
  // Set but empty, which is not the same as absent: the dictionary test expects this key to be
  // there with empty text.
  full.link_destination = "";
  full.mime_type = "application/java-archive";
  // The leading zero makes this octal: a regular file with permissions 644, which is 33188 in
  // decimal.
  full.mode = 0100644;
  full.user_id = 1000;
  jar.file_metadata = full;
  File link;
  // Holds non-ASCII letters, a tab, a quote and a backslash, so the writer has to escape the last
  // three and leave the letters as they are.
  link.location = {{}, "f2", "/opt/数据/lib\tx\"q\\.so"};
  link.type = FileTypeEnum::BINARY;
  FileMetadataEntry bare;
  // Only the algorithm and the type are set. The checksum value and the size show their defaults,
  // and the other fields stay absent.
  bare.check_sum.alg = CheckSumAlgorithmEnum::SHA1;
  bare.type = FileMetadataEntryTypeEnum::SYMBOLIC_LINK;
  link.file_metadata = bare;
  // Gets no file metadata at all, for the case where the whole key must be missing.
  File dir;
  dir.location = {{}, "f3", "/opt/app"};
  dir.type = FileTypeEnum::DIRECTORY;
  root.files = {jar, link, dir};
  return root;
}

std::string golden() {
  return test::read_file(std::string(KAVRIN_SOURCE_DIR) + "/tests/fixtures/document_every_kind.json");
}

TEST(KavrinEntity, DocumentWithEveryKindOfArtifactIsWrittenByteForByte) {
  const std::string text = get_json_str(every_kind());
  const std::string expected = golden();
  // Stops at an empty fixture, where a comparison of the full document would only print a long
  // difference.
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(text, expected);
  // And a JSON parser reads it back to the same tree.
  auto parsed = nlohmann::ordered_json::parse(text);
  // The index 4 is the CPU entry. Its quotes are escaped in the text and must come back unescaped
  // after parsing.
  EXPECT_EQ(parsed["artifacts"][4]["metadata"]["architecture"], "Intel(R) Xeon(R) \"Gold\" 6248");
  EXPECT_EQ(parsed["files"][1]["location"]["path"], "/opt/数据/lib\tx\"q\\.so");
  // nlohmann::json sorts object keys, so this compares the content of the two trees without regard
  // to member order.
  EXPECT_EQ(nlohmann::json::parse(text), nlohmann::json::parse(expected));
}

TEST(KavrinEntity, CompactFormIsOneSortedLine) {
  // Copies the element out of the temporary root, so the file outlives it.
  const File link = every_kind().files[1];
  // Keys are in camel case and sorted at every level, which puts fileMetadata before location and
  // type. The tab is written as \t and the Chinese letters stay as UTF-8. Fields that were never
  // set, such as the mode and the MIME type, do not appear.
  EXPECT_EQ(get_json_str(link, false),
            "{\"fileMetadata\": {\"checkSum\": {\"alg\": \"SHA1\", \"value\": \"\"}, \"size\": 0, \"type\": \"l\"}, "
            "\"location\": {\"id\": \"f2\", \"path\": \"/opt/数据/lib\\tx\\\"q\\\\.so\"}, \"type\": \"BINARY\"}");
}

TEST(KavrinEntity, DictionaryFormKeepsDeclarationOrderAndFieldNames) {
  const KavrinEntity root = every_kind();
  // Without the second argument the keys keep their field names with underscores.
  auto dict = get_cls_dict(root);
  std::vector<std::string> keys;
  for (const auto& [key, value] : dict.items()) keys.push_back(key);
  // The order is that of declaration, not of the alphabet: "schema" stands before
  // "artifact_relationships". An ordered dictionary is needed for this, since a plain
  // nlohmann::json object would sort the keys.
  EXPECT_EQ(keys, (std::vector<std::string>{"annotations", "descriptor", "node_info", "roots", "schema",
                                            "artifact_relationships", "artifacts", "files"}));
  EXPECT_EQ(dict["node_info"]["host_ip"], "10.0.0.5");
  // A profile has only its own two fields; a hardware record keeps the
  // redeclared architecture in first place.
  auto profile = dict["artifacts"][11]["metadata"];
  // Entry 11 is the profile: the modified path and its list of settings are all it holds, with no
  // architecture or version.
  EXPECT_EQ(profile.size(), 2u);
  EXPECT_EQ(profile.begin().key(), "modify_path");
  auto cpu = dict["artifacts"][4]["metadata"];
  EXPECT_EQ(cpu.begin().key(), "architecture");
  EXPECT_TRUE(cpu["size"].is_string());
  EXPECT_TRUE(dict["artifacts"][9]["metadata"]["size"].is_number_integer());
  // Absent fields are left out; empty text stays.
  auto bare = dict["files"][1]["file_metadata"];
  // The three are the checksum, the size and the type. The directory, entry 2, has no such record
  // at all.
  EXPECT_EQ(bare.size(), 3u);
  EXPECT_FALSE(dict["files"][2].contains("file_metadata"));
  EXPECT_EQ(dict["files"][0]["file_metadata"]["link_destination"], "");
  EXPECT_EQ(dict["annotations"]["exception_info"], "");
}

TEST(KavrinEntity, EmptyRootWritesEmptyListsAndConstants) {
  KavrinEntity root;
  // A fresh Annotations with nothing set, so what appears below comes from defaults alone.
  root.annotations = Annotations{};
  // The second argument asks for camel-case keys. Empty lists must come out as arrays, not be left
  // out or written as null.
  auto dict = get_cls_dict(root, true);
  EXPECT_EQ(dict["artifacts"], nlohmann::ordered_json::array());
  EXPECT_EQ(dict["schema"]["url"], "schema/json/kavrin-schema-24.0.RC2.json");
  EXPECT_EQ(dict["descriptor"]["name"], "kavrin");
  // Without a given time the annotations carry the program's start time.
  EXPECT_EQ(dict["annotations"]["timestamp"], program_start_timestamp());
  // The timestamp is the single entry: unset fields are left out, whereas the empty exception text
  // set in the test above was kept.
  EXPECT_EQ(dict["annotations"].size(), 1u);
  const std::string text = get_json_str(root);
  // In the indented form an empty list stays on one line as [], with no line break inside the
  // brackets.
  EXPECT_NE(text.find("\"artifactRelationships\": [],\n"), std::string::npos);
  // The text ends with the closing brace and has no newline after it.
  EXPECT_EQ(text.back(), '}');
}

TEST(KavrinEntity, StreamedTextComesInBoundedPiecesAndEqualsTheWholeText) {
  KavrinEntity root = every_kind();
  const Component java = root.artifacts[0];
  // 6000 more copies make the document large enough that the writer has to hand it over in several
  // pieces.
  for (int i = 0; i < 6000; ++i) root.artifacts.push_back(java);
  std::string joined;
  std::size_t pieces = 0;
  std::size_t largest = 0;
  // Each piece is only a view, so the callback copies it into the joined text before returning.
  write_json_str(root, true, [&](std::string_view piece) {
    ++pieces;
    largest = std::max(largest, piece.size());
    joined.append(piece);
  });
  EXPECT_EQ(joined, get_json_str(root));
  EXPECT_GT(pieces, 2u);
  // The bound is 2 << 20 = 2097152 bytes. Without it, a writer that passed on nearly the whole
  // text at once could still satisfy the equality above.
  EXPECT_LT(largest, std::size_t{2} << 20);
}

// Findings gathered part by part keep the order of the parts, whether the
// list they go into is empty or not.
TEST(Findings, AppendKeepsPartOrder) {
  // Puts the same name into all three lists, so one index can later be checked across artifacts,
  // files and relationships.
  auto part = [](const std::string& name) {
    Findings f;
    Component c;
    c.name = name;
    f.artifacts.push_back(c);
    File file;
    file.location.path = "/" + name;
    f.files.push_back(file);
    Relationship r;
    r.parent_id = name;
    f.relationships.push_back(r);
    return f;
  };
  // Empty parts are appended first and in the middle: they must add nothing and must not disturb
  // the order a, b, c.
  Findings all;
  all.append(Findings{});
  all.append(part("a"));
  all.append(part("b"));
  all.append(Findings{});
  all.append(part("c"));
  ASSERT_EQ(all.artifacts.size(), 3u);
  ASSERT_EQ(all.files.size(), 3u);
  ASSERT_EQ(all.relationships.size(), 3u);
  const std::vector<std::string> names = {"a", "b", "c"};
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(all.artifacts[i].name, names[i]);
    EXPECT_EQ(all.files[i].location.path, "/" + names[i]);
    EXPECT_EQ(all.relationships[i].parent_id, names[i]);
  }
  // A large scan's lists are appended to, never moved: that is what keeps
  // them from being resident twice.
  const Component* first = &all.artifacts.front();
  const Relationship* first_relationship = &all.relationships.front();
  for (int i = 0; i < 200; ++i) all.append(part("more"));
  EXPECT_EQ(&all.artifacts.front(), first);
  EXPECT_EQ(&all.relationships.front(), first_relationship);
}

TEST(KavrinEntity, KeyConversion) {
  struct Case {
    const char* in;
    const char* out;
  };
  // The first part is kept as it is, and each later part gets a capital with the rest in lower
  // case, so "x_ABC" gives "xAbc". A letter after a digit starts a new capital too: "v4addr"
  // becomes "V4Addr". Empty parts vanish, so "a__b" gives "aB", and the empty first part of
  // "_lead" leaves "Lead".
  for (const auto& c : {Case{"artifact_relationships", "artifactRelationships"}, Case{"check_sum", "checkSum"},
                        Case{"host_ip", "hostIp"}, Case{"name", "name"}, Case{"x_abc", "xAbc"}, Case{"x_ABC", "xAbc"},
                        Case{"x_v4addr", "xV4Addr"}, Case{"a__b", "aB"}, Case{"_lead", "Lead"}})
    EXPECT_EQ(convert_underscore_to_camelcase(c.in), c.out) << c.in;
}

TEST(KavrinEntity, EnumerationsHaveTheirExactValues) {
  // The count changes with any added or removed member, so such a change has to be made here as
  // well.
  EXPECT_EQ(enum_count<ComponentMetadataTypeEnum>(), 58u);
  EXPECT_EQ(enum_value(ComponentMetadataTypeEnum::JAVA_JAR), "JAVA_JAR");
  EXPECT_EQ(enum_value(ComponentMetadataTypeEnum::APP_JAVA_PROFILES), "APP_JAVA_PROFILES");
  EXPECT_EQ(enum_value(ComponentMetadataTypeEnum::MIDDLEWARE_WEB_APUSIC_APPLICATION_SERVER_PROFILES),
            "MIDDLEWARE_WEB_APUSIC_APPLICATION_SERVER_PROFILES");
  // Every database and middleware member has its profile member, in the same order.
  std::vector<std::string> profiles;
  // Walks from the first database member to the last middleware one by number, so the range must
  // stay without gaps or foreign members. The k-th name with "_PROFILES" added must then be the
  // member at DATABASE_OTHER_PROFILES + k.
  for (std::size_t i = static_cast<std::size_t>(MType::DATABASE_OTHER);
       i <= static_cast<std::size_t>(MType::MIDDLEWARE_WEB_APUSIC_APPLICATION_SERVER); ++i)
    profiles.push_back(std::string(enum_value(static_cast<MType>(i))) + "_PROFILES");
  for (std::size_t k = 0; k < profiles.size(); ++k)
    EXPECT_EQ(enum_value(static_cast<MType>(static_cast<std::size_t>(MType::DATABASE_OTHER_PROFILES) + k)),
              profiles[k]);
  EXPECT_EQ(enum_value(FileMetadataEntryTypeEnum::LOCAL_SOCKET_FILE), "s");
  EXPECT_EQ(enum_value(ComponentMetadataElementHardwareArchitectureEnum::STAT), "STAT");
  EXPECT_EQ(enum_value(Compat::COMPATIBLE_VALIDATE), "待确认");
  EXPECT_EQ(enum_value(OsNameEnum::WINDOWS), "Windows");
  // The lookup goes by the written value, not by the member's name, so "COMMUNITY" finds nothing.
  EXPECT_EQ(enum_from_value<Kind>("开源"), Kind::COMMUNITY);
  EXPECT_EQ(enum_from_value<Kind>("COMMUNITY"), std::nullopt);
  // Text that matches no member is kept as it is and simply has no member.
  EnumText<Arch> plain("sparc");
  EXPECT_EQ(plain.member(), std::nullopt);
  EXPECT_TRUE(EnumText<Arch>(Arch::X86) == Arch::X86);
  // A field holds a shared text: copies, reassignment and texts built at run
  // time must still compare and read back by their letters.
  EnumText<Arch> copy = plain;
  // Reassigning the original must leave the copy at "sparc", although both held the same text a
  // moment ago.
  plain = Arch::AARCH64;
  EXPECT_EQ(copy.text(), "sparc");
  EXPECT_EQ(plain.text(), "aarch64");
  // Joined at run time, so the letters are the same but not the storage; comparing addresses would
  // fail here.
  EXPECT_TRUE(copy == EnumText<Arch>(std::string("spar") + "c"));
  EXPECT_FALSE(copy == EnumText<Arch>("mips"));
  EXPECT_TRUE(EnumText<Arch>(std::string("x86")) == Arch::X86);
  EXPECT_EQ(EnumText<Arch>(std::string("x86")).member(), Arch::X86);
  // "x86" is a prefix of "x86_64", so the comparison must take in the whole text.
  EXPECT_FALSE(EnumText<Arch>("x86_64") == Arch::X86);
}

TEST(KavrinEntity, ArchitectureMapping) {
  struct Case {
    const char* in;
    Arch out;
  };
  // Input is trimmed and its case ignored: " NoArch " counts as "noarch". Anything not recognised,
  // blank text included, becomes UNKNOWN instead of an error.
  for (const auto& c : {Case{" NoArch ", Arch::ARCHITECTURE_AGNOSTIC}, Case{"generic", Arch::ARCHITECTURE_AGNOSTIC},
                        Case{"ALL", Arch::ARCHITECTURE_AGNOSTIC}, Case{"i686", Arch::X86}, Case{"x86_32", Arch::X86},
                        Case{"AMD64", Arch::X86_64}, Case{"Intel 64", Arch::X86_64}, Case{"arm64", Arch::AARCH64},
                        Case{"ppc64le", Arch::UNKNOWN}, Case{"  ", Arch::UNKNOWN}, Case{"--", Arch::UNKNOWN},
                        Case{"other", Arch::UNKNOWN}})
    EXPECT_EQ(get_component_metadata_element_architecture_enum(c.in), c.out) << c.in;
  EXPECT_EQ(get_component_metadata_element_architecture_enum(), Arch::UNKNOWN);
}

TEST(KavrinEntity, MetadataVersionIsAbsentOnlyForProfiles) {
  KavrinEntity root = every_kind();
  for (auto& artifact : root.artifacts) {
    // The pointer is null when the kind has no version field. Hardware records set no version, yet
    // they must give a pointer, so null does not mean an empty version.
    bool is_profile = std::holds_alternative<Profile>(artifact.metadata);
    EXPECT_EQ(metadata_version(artifact) == nullptr, is_profile) << artifact.name;
  }
}

// A native binary's record: its fields after the inherited ones, the Go
// build information an object or absent, the crate list always a list.
TEST(KavrinEntity, NativeBinaryRecordHasItsKeysAndShapes) {
  EXPECT_EQ(enum_value(CategoryEnum::NATIVE_BINARY), "NATIVE_BINARY");
  // The index plus one equals the count only for the last member, so this pins NATIVE_BINARY to
  // the end. A member added after it would fail here.
  EXPECT_EQ(static_cast<std::size_t>(CategoryEnum::NATIVE_BINARY) + 1, enum_count<CategoryEnum>());
  EXPECT_EQ(enum_value(MType::NATIVE_BINARY), "NATIVE_BINARY");
  EXPECT_EQ(static_cast<std::size_t>(MType::NATIVE_BINARY) + 1, enum_count<MType>());
  // Appending moved no earlier member.
  EXPECT_EQ(enum_value(CategoryEnum::OS), "OS");
  EXPECT_EQ(enum_value(static_cast<CategoryEnum>(5)), "OS");

  auto go = metadata<NativeBinary>(Arch::X86_64, Compat::INCOMPATIBLE, 1, "", Kind::UNKNOWN, "");
  go.reason = "x86-64 machine code; no aarch64 build found on this server";
  go.elf_type = "executable";
  go.statically_linked = true;
  go.owner_kind = "application";
  go.owner = "/opt/vendor";
  // The build information is optional and must be given a value before its fields can be set.
  go.go = GoBuildInfo{};
  go.go->version = "go1.19.8";
  go.go->main_module = "example.com/x";
  go.go->goarch = "amd64";
  // Not in alphabetical order, so the text below shows that sorting applies to keys and leaves the
  // items of a list as they were.
  go.rust_crates = {"serde@1.0.188", "libc@0.2.147"};
  const Component binary = component(CategoryEnum::NATIVE_BINARY, "native-binary-cataloger", go, MType::NATIVE_BINARY,
                                     "vendord", CType::BINARY, "n1");
  // The interpreter, owner version, supplier and purl were never filled or are empty, and still
  // appear as empty text. The reason appears because it was set; the library below leaves it unset
  // and loses the key.
  EXPECT_EQ(get_json_str(binary, false),
            "{\"category\": \"NATIVE_BINARY\", \"foundBy\": \"native-binary-cataloger\", \"id\": \"n1\", "
            "\"metadata\": {\"architecture\": \"x86_64\", \"compatibility\": \"不兼容\", \"elfType\": \"executable\", "
            "\"go\": {\"goarch\": \"amd64\", \"mainModule\": \"example.com/x\", \"version\": \"go1.19.8\"}, "
            "\"interpreter\": \"\", \"number\": 1, \"owner\": \"/opt/vendor\", \"ownerKind\": \"application\", "
            "\"ownerVersion\": \"\", \"purl\": \"\", "
            "\"reason\": \"x86-64 machine code; no aarch64 build found on this server\", "
            "\"rustCrates\": [\"serde@1.0.188\", \"libc@0.2.147\"], \"staticallyLinked\": true, \"supplier\": \"\", "
            "\"type\": \"--\", \"version\": \"\"}, \"metadataType\": \"NATIVE_BINARY\", \"name\": \"vendord\", "
            "\"type\": \"BINARY\"}");

  // Without Go build information the key is absent; no crates is an empty list.
  auto library = metadata<NativeBinary>(Arch::AARCH64, Compat::FULLY_COMPATIBLE, 1, "", Kind::UNKNOWN, "2.1.0");
  library.elf_type = "shared library";
  library.interpreter = "";
  library.owner_kind = "python";
  library.owner = "simplejson";
  library.owner_version = "2.1.0";
  library.purl = "pkg:pypi/simplejson@2.1.0";
  auto dict = get_cls_dict(library);
  std::vector<std::string> keys;
  for (const auto& [key, value] : dict.items()) keys.push_back(key);
  // The six inherited fields come first, then the record's own. "go" and "reason" are missing
  // because neither was set, while the empty interpreter and the unset crate list remain.
  EXPECT_EQ(keys, (std::vector<std::string>{"architecture", "compatibility", "number", "supplier", "type", "version",
                                            "elf_type", "statically_linked", "interpreter", "owner_kind", "owner",
                                            "owner_version", "rust_crates", "purl"}));
  EXPECT_EQ(dict["rust_crates"], nlohmann::ordered_json::array());
  EXPECT_EQ(dict["statically_linked"], false);
  EXPECT_EQ(dict["purl"], "pkg:pypi/simplejson@2.1.0");
  // The same record inside a component, now with camel-case keys, which shows that the conversion
  // reaches into the nested metadata.
  auto camel = get_cls_dict(component(CategoryEnum::NATIVE_BINARY, "native-binary-cataloger", library,
                                      MType::NATIVE_BINARY, "_speedups.so", CType::BINARY, "n2"),
                            true);
  EXPECT_FALSE(camel["metadata"].contains("go"));
  EXPECT_EQ(camel["metadata"]["ownerKind"], "python");
  EXPECT_EQ(camel["metadata"]["elfType"], "shared library");
  EXPECT_FALSE(camel["metadata"].contains("reason"));
  Component versioned = component(CategoryEnum::NATIVE_BINARY, "", library, MType::NATIVE_BINARY, "x", CType::BINARY, "");
  // An assertion, since the next line dereferences the pointer.
  ASSERT_NE(metadata_version(versioned), nullptr);
  EXPECT_EQ(*metadata_version(versioned), "2.1.0");
}

}  // namespace
}  // namespace kavrin
