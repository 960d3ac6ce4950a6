// Readers of configuration files: properties lines, YAML streams (hostile
// ones included) and the XML reader with line numbers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "collector/profile/profile_files.h"
#include "collector/profile/profile_parsers.h"
#include "collector/profile/xml_line_number_parser.h"
#include "log/logger_generator.h"
#include "test_support.h"

namespace kavrin {
namespace {

using test::ScratchDir;

struct Expected {
  std::string key;
  std::string value;
  std::size_t line;
};

// Compares by position, so the order of the entries counts as well as their content. The size
// check must stay an ASSERT: it leaves this helper before got[i] could run past the end. It does
// not end the calling test.
void expect_entries(const std::vector<ProfileEntry>& got, const std::vector<Expected>& want, const std::string& what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i].key, want[i].key) << what << " #" << i;
    EXPECT_EQ(got[i].value, want[i].value) << what << " #" << i;
    EXPECT_EQ(got[i].line, want[i].line) << what << " #" << i;
  }
}

TEST(PropertiesParser, LinesKeysAndComments) {
  const std::vector<std::string> lines = {"# comment\n", "a.b = 1\n", "=no key\n", "url=x#cut\n", "noequals\n",
                                          "  k=v=w  \n", "p:colon\n"};
  expect_entries(parse_properties_lines(lines), {{"a.b", "1", 2}, {"url", "x", 4}, {"k", "v=w", 6}},
                 "properties");
}

TEST(YamlParser, DocumentsListsEmptyValuesAndQuotes) {
  const std::string text =
      "spring:\n"                 // 1
      "  datasource:\n"           // 2
      "    password: s3\n"        // 3
      "    username:\n"           // 4
      "    url: \"jdbc:x\"\n"     // 5
      "  nothing: ~\n"            // 6
      "hosts:\n"                  // 7
      "  - a\n"                   // 8
      "  - b\n"                   // 9
      "anchor: &p shared\n"       // 10
      "alias: *p\n"               // 11
      "---\n"                     // 12
      "spring.profiles: prod\n"   // 13
      "last:\n";                  // 14
  expect_entries(parse_yaml_text(text, "application.yml"),
                 {{"spring.datasource.password", "s3", 3},
                  {"spring.datasource.username", "", 4},
                  {"spring.datasource.url", "jdbc:x", 5},
                  {"spring.nothing", "~", 6},
                  {"hosts", "a", 8},
                  {"hosts", "b", 9},
                  {"anchor", "shared", 10},
                  {"alias", "shared", 10},
                  {"spring.profiles", "prod", 13},
                  {"last", "", 14}},
                 "yaml");
}

TEST(YamlParser, AliasedMappingsAreWalkedAgain) {
  const std::string text = "base: &b\n  host: h\n  port: 1\ncopy: *b\n";
  expect_entries(parse_yaml_text(text, "x.yml"),
                 {{"base.host", "h", 2}, {"base.port", "1", 3}, {"copy.host", "h", 2}, {"copy.port", "1", 3}},
                 "aliases");
}

TEST(YamlParser, HostileFilesGiveNothing) {
  // The first level holds nine strings, and each of the ten levels b to k holds nine aliases of
  // the level before. Walked in full, k alone would give 9^11 strings, about 31 billion, so the
  // parser has to give up early for this test to end.
  std::string bomb = "a: &a [\"lol\",\"lol\",\"lol\",\"lol\",\"lol\",\"lol\",\"lol\",\"lol\",\"lol\"]\n";
  for (char c = 'b'; c <= 'k'; ++c) {
    const char prev = static_cast<char>(c - 1);
    // Starting from a std::string makes each + a concatenation. The first round yields "b: &b
    // [*a,*a, ...]" with nine aliases.
    bomb += std::string(1, c) + ": &" + c + " [";
    for (int i = 0; i < 9; ++i) bomb += std::string(i ? "," : "") + "*" + prev;
    bomb += "]\n";
  }
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"tab indentation", "a:\n\tb: 1\n"},
      {"unclosed quote", "a: \"open"},
      {"anchor to nowhere", "a: *nowhere\n"},
      {"billion laughs", bomb},
      {"top node is a list", "- a\n- b\n"},
  };
  // Bad input has to come back as an empty list: an exception would fail the test too.
  for (const auto& [name, text] : cases) EXPECT_TRUE(parse_yaml_text(text, "bad.yml").empty()) << name;
}

TEST(YamlParser, FileChecks) {
  ScratchDir dir;
  // The content is valid YAML, so the .txt ending alone keeps the file out.
  EXPECT_TRUE(parse_yaml_file(dir.write("a.txt", "a: 1\n")).empty());
  EXPECT_TRUE(parse_yaml_file(dir.path() / "missing.yml").empty());
  std::string large = "a: 1\n";
  // The padding is one long YAML comment after a valid line, so only the size, one byte over the
  // limit, can be the cause of the empty result.
  large.resize(MAX_PROFILE_FILE_SIZE + 1, '#');
  EXPECT_TRUE(parse_yaml_file(dir.write("large.yml", large)).empty());
  const auto fine = parse_yaml_file(dir.write("fine.yaml", "a: 1\n"));
  ASSERT_EQ(fine.size(), 1u);
  EXPECT_EQ(fine[0].value, "1");
}

TEST(XmlLineNumberParser, LinesNamesAndText) {
  const std::string text =
      "<?xml version=\"1.0\"?>\n"                                        // 1
      "<beans xmlns=\"http://www.springframework.org/schema/beans\"\n"  // 2
      "       xmlns:p=\"urn:p\">\n"                                     // 3
      "  <bean id=\"ds\" p:url=\"u\">\n"                                // 4
      "    <property name=\"password\"\n"                               // 5
      "              value=\"a&amp;b\"/>\n"                             // 6
      "    <description>text</description>\n"                           // 7
      "  </bean>\n"                                                     // 8
      "</beans>\n";                                                     // 9
  std::string error;
  const auto document = XMLLineNumberParser::parse(text, error);
  ASSERT_TRUE(document) << error;
  // Elements are stored in document order, which the indexes below rely on: beans 0, bean 1,
  // property 2, description 3.
  ASSERT_EQ(document->elements.size(), 4u);
  const XmlElement& root = document->root();
  EXPECT_EQ(root.tag, "beans");
  EXPECT_EQ(root.start_line_number, 2u);
  EXPECT_EQ(root.start_tag_end_line, 3u);
  EXPECT_EQ(root.end_line_number, 9u);
  const XmlElement& bean = document->elements[1];
  EXPECT_EQ(bean.start_line_number, 4u);
  EXPECT_EQ(bean.end_line_number, 8u);
  // An attribute with a prefix is looked up by its namespace in braces and its local name; the
  // prefix p plays no part. A null pointer means that there is no such attribute.
  ASSERT_NE(bean.attribute("{urn:p}url"), nullptr);
  const XmlElement& property = document->elements[2];
  EXPECT_EQ(property.start_line_number, 5u);
  EXPECT_EQ(property.start_tag_end_line, 6u);
  ASSERT_NE(property.attribute("value"), nullptr);
  EXPECT_EQ(*property.attribute("value"), "a&b");
  EXPECT_EQ(document->elements[3].text, "text");
}

TEST(XmlLineNumberParser, EntityDeclarationsAreRefused) {
  std::string error;
  EXPECT_FALSE(XMLLineNumberParser::parse("<!DOCTYPE a [<!ENTITY e \"boom\">]><a>&e;</a>", error));
  EXPECT_NE(error.find("entity declarations are not allowed"), std::string::npos) << error;
  EXPECT_FALSE(XMLLineNumberParser::parse("<a><b></a>", error));
  // An external DTD is named, never fetched.
  EXPECT_TRUE(XMLLineNumberParser::parse(
      "<!DOCTYPE mapper PUBLIC \"-//mybatis.org//DTD Mapper 3.0//EN\" "
      "\"http://mybatis.org/dtd/mybatis-3-mapper.dtd\">\n<mapper namespace=\"x\"/>",
      error))
      << error;
}

}  // namespace
}  // namespace kavrin
