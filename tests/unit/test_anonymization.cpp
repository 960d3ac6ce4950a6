// Masking of configuration file copies: every line operation as one table,
// and the writing of the copy.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "collector/profile/anonymization.h"
#include "collector/profile/profile_files.h"
#include "test_support.h"

namespace kavrin {
namespace {

using test::ScratchDir;

// Drives the masking functions with lines that hold invented credentials and compares the results
// exactly, so separators, quotes, indentation and line feeds count as much as the six asterisks.
// Functions that work on one line run from a table of LineCase rows; those that take a vector
// change it in place, because a value or a comment can span several lines, and have their own
// tests. The last tests go one step further and save copies below a scratch report folder,
// checking their content, their modes and what is left after a failed write.
struct LineCase {
  const char* name;
  // A plain function pointer, so the lambdas in the table can't capture anything: key, value and
  // separator are literals inside each lambda, and only the line arrives as the argument.
  std::string (*operation)(const std::string&);
  // Carries its own line ending where the case has one. The row without a line feed checks that
  // masking the last line of a file doesn't add one.
  std::string line;
  std::string expected;
};

// Key and value are passed apart from the line, as a parser would have read them; the line is the
// text that gets rewritten. YAML rows call the function directly, because their separator is ":"
// and their key may be a flattened path of which the line shows only the last part.
std::string properties_line(const std::string& key, const std::string& value, const std::string& line) {
  return profile_line_anonymization(key, value, line, "=");
}

// The table is a function-local static, built on the first call and alive until the program ends,
// so the returned reference stays valid.
const std::vector<LineCase>& line_cases() {
  static const std::vector<LineCase> cases = {
      {"data source password key", [](const std::string& l) { return properties_line("spring.datasource.password", "s3cr3t", l); },
       "spring.datasource.password=s3cr3t\n", "spring.datasource.password=******\n"},
      {"query with user and password",
       [](const std::string& l) { return properties_line("spring.datasource.url", "jdbc:mysql://db:3306/app?user=root&password=pw1", l); },
       "spring.datasource.url=jdbc:mysql://db:3306/app?user=root&password=pw1\n",
       "spring.datasource.url=jdbc:mysql://db:3306/app?user=******&password=******\n"},
      {"last line ends in a password parameter",
       [](const std::string& l) { return properties_line("db.url", "jdbc:x://h/d?a=1&password=tail9", l); },
       "db.url=jdbc:x://h/d?a=1&password=tail9", "db.url=jdbc:x://h/d?a=1&password=******"},
      {"yaml value under a flattened key",
       [](const std::string& l) { return profile_line_anonymization("spring.datasource.password", "s3", l, ":"); },
       "    password: s3\n", "    password: ******\n"},
      {"yaml list item under a sensitive key",
       [](const std::string& l) { return profile_line_anonymization("app.tokens", "s3", l, ":"); }, "  - s3\n",
       "  - ******\n"},
      {"capitalised key (case-insensitive)",
       [](const std::string& l) { return properties_line("db.Password", "Abc", l); }, "db.Password=Abc\n",
       "db.Password=******\n"},
      {"words beyond password",
       [](const std::string& l) { return properties_line("jwt.secret", "k3y", l); }, "jwt.secret=k3y\n",
       "jwt.secret=******\n"},
      {"api-key spelled with an underscore",
       [](const std::string& l) { return properties_line("vendor.API_KEY", "zz9", l); }, "vendor.API_KEY=zz9\n",
       "vendor.API_KEY=******\n"},
      {"passwd", [](const std::string& l) { return properties_line("ldap.passwd", "pp", l); }, "ldap.passwd=pp\n",
       "ldap.passwd=******\n"},
      {"URL user and password before the host",
       [](const std::string& l) { return properties_line("spring.data.mongodb.uri", "mongodb://app:m0ng0@h:27017/db", l); },
       "spring.data.mongodb.uri=mongodb://app:m0ng0@h:27017/db\n", "spring.data.mongodb.uri=mongodb://******@h:27017/db\n"},
      {"already masked value stays",
       [](const std::string& l) { return properties_line("password", "******", l); }, "password=******\n",
       "password=******\n"},
      {"no word, no parameter: unchanged",
       [](const std::string& l) { return properties_line("server.port", "8080", l); }, "server.port=8080\n",
       "server.port=8080\n"},
      {"empty value: unchanged", [](const std::string& l) { return properties_line("password", "", l); },
       "password=\n", "password=\n"},
      {"comment cut behind password", [](const std::string& l) { return line_comment_anonymization(l); },
       "# default password is abc\n", "# default password******\n"},
      {"comment after a value", [](const std::string& l) { return line_comment_anonymization(l); },
       "key=value # user comment\n", "key=value # user******\n"},
      {"comment naming user then password is cut behind user",
       [](const std::string& l) { return line_comment_anonymization(l); }, "# user admin password x\n",
       "# user******\n"},
      {"key anonymization without separator", [](const std::string& l) { return key_anonymization(l, ":", "v"); },
       "- v\n", "- ******\n"},
      {"key anonymization only behind the separator",
       [](const std::string& l) { return key_anonymization(l, "=", "pw"); }, "pw=pw\n", "pw=******\n"},
      {"value anonymization keeps the & and the line feed",
       [](const std::string& l) { return value_anonymization(l, "password"); }, "u?password=a&b=c\n",
       "u?password=******&b=c\n"},
      {"xml property named password",
       [](const std::string& l) { return xml_line_anonymization(l, "password"); },
       "<property name=\"password\" value=\"abc\"/>\n", "<property name=\"password\" value=\"******\"/>\n"},
      {"xml resource with user name and password attributes",
       [](const std::string& l) {
         // Each word runs over the result of the word before it, so a later word has to leave
         // masks already written as they are. Both credential attributes end up masked while
         // url="x" is kept.
         std::string out = l;
         for (const std::string& w : SENSITIVE_WORD_LIST) out = xml_line_anonymization(out, w);
         return out;
       },
       "<Resource username=\"app\" password=\"pw\" url=\"x\"/>\n",
       "<Resource username=\"******\" password=\"******\" url=\"x\"/>\n"},
      {"xml quoted value ending in a password parameter",
       [](const std::string& l) { return xml_line_anonymization(l, "password"); },
       "<p url=\"jdbc:m://h/d?password=abc&\"/>\n", "<p url=\"jdbc:m://h/d?password=******\"/>\n"},
      {"xml name holding the word, other case",
       [](const std::string& l) { return xml_line_anonymization(l, "password"); },
       "<property name=\"jdbc.Password\" value=\"abc\"/>\n", "<property name=\"jdbc.Password\" value=\"******\"/>\n"},
  };
  return cases;
}

TEST(Anonymization, EveryLineCase) {
  // EXPECT_EQ lets the loop go on after a failed row, so one run reports every broken case by its
  // name.
  for (const LineCase& c : line_cases()) EXPECT_EQ(c.operation(c.line), c.expected) << c.name;
}

TEST(Anonymization, XmlComments) {
  // The cut runs from behind the sensitive word to just before the closer. In the third line "db
  // user is root" becomes "db user******", while the blank, the closer and the elements on both
  // sides stay, so the copy is still well-formed markup.
  std::vector<std::string> lines = {"<!-- password: hunter2 -->\n", "<!--password: hunter2 -->\n",
                                    "<a/> <!-- db user is root --> <b/>\n"};
  xml_comment_anonymization(lines);
  EXPECT_EQ(lines[0], "<!-- password****** -->\n");
  EXPECT_EQ(lines[1], "<!--password****** -->\n");  // no blank after the opener
  EXPECT_EQ(lines[2], "<a/> <!-- db user****** --> <b/>\n");
}

TEST(Anonymization, ShownValuesMatchTheCopy) {
  // The one-letter value gives the same six asterisks as a long one, so the mask doesn't show the
  // length of what it hides.
  EXPECT_EQ(shown_value("spring.datasource.password", "x"), "******");
  EXPECT_EQ(shown_value("db.url", "jdbc:x://h/d?user=a&password=b"), "jdbc:x://h/d?user=******&password=******");
  EXPECT_EQ(shown_value("cache.uri", "redis://:r3d1s@h:6379"), "redis://******@h:6379");
  EXPECT_EQ(shown_value("server.port", "8080"), "8080");
  // An empty value stays empty even under a sensitive key, so a reader can still tell an unset
  // password from a masked one.
  EXPECT_EQ(shown_value("password", ""), "");
  // The attribute called "value" says nothing sensitive itself; its sibling name="dbPassword"
  // decides. That is why the whole attribute list is passed along with the attribute to show.
  const std::vector<std::pair<std::string, std::string>> attributes = {{"name", "dbPassword"}, {"value", "v"}};
  EXPECT_EQ(shown_xml_attribute(attributes, "value", "v"), "******");
  // The sibling name is now "url", so the value is not masked whole and only its password
  // parameter is. The result is built from the third argument, not from the "u" in the list.
  EXPECT_EQ(shown_xml_attribute({{"name", "url"}, {"value", "u"}}, "value", "jdbc:x://h?password=p"),
            "jdbc:x://h?password=******");
}

// The one URL masking every reader calls: any scheme, the two drivers'
// own credential forms, every credential parameter however separated.
TEST(Anonymization, UrlCredentialsInAnyScheme) {
  // Pairs of input and expected text. A parameter's value ends at "&", "&amp;", ";" or "#", and
  // that delimiter is kept. The Oracle form has its credentials between "thin:" and "@", so
  // "thin:@db" has none and stays. A user name without a password is masked for jdbc:mysql but
  // kept for ssh. In "q=passport" the parameter's name is what counts, so a value that resembles a
  // sensitive word is left alone.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"amqp://guest:Gu3st@mq:5672/vh", "amqp://******@mq:5672/vh"},
      {"ldaps://:bindpw@ldap", "ldaps://******@ldap"},
      {"jdbc:mysql://root@db/app", "jdbc:mysql://******@db/app"},
      {"jdbc:oracle:thin:scott/tiger@db:1521:orcl", "jdbc:oracle:thin:******@db:1521:orcl"},
      {"jdbc:oracle:thin:@db:1521:orcl", "jdbc:oracle:thin:@db:1521:orcl"},
      {"https://h/api?x=1&pwd=p1&y=2", "https://h/api?x=1&pwd=******&y=2"},
      {"https://h/api;password=p2", "https://h/api;password=******"},
      {"jdbc:sqlserver://db;user=sa;Password=p3;encrypt=true", "jdbc:sqlserver://db;user=******;Password=******;encrypt=true"},
      {"https://h/api?access_token=t1#top", "https://h/api?access_token=******#top"},
      {"<p url=\"jdbc:postgresql://pg/a?user=u&amp;password=p4\"/>", "<p url=\"jdbc:postgresql://pg/a?user=******&amp;password=******\"/>"},
      {"https://h/search?q=passport&page=2", "https://h/search?q=passport&page=2"},
      {"ssh://git@host/repo", "ssh://git@host/repo"},
      {"mailto:a@b.example", "mailto:a@b.example"},
  };
  for (const auto& [url, masked] : cases) EXPECT_EQ(url_credential_anonymization(url), masked) << url;
}

// A sensitive key's value is masked whole, however it is written.
// Properties keys read as Java reads them; what is not a sensitive key's value stays.
TEST(Anonymization, PropertiesValuesFollowTheKeyGrammar) {
  struct Case {
    // May hold several lines in one string; it is split before masking and also labels a failure.
    std::string text;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"a.password=x\n", "a.password=******\n"},
      {"  a.password  :  x y\n", "  a.password  :  ******\n"},
      {"a.password\tx\n", "a.password\t******\n"},
      {"app.db.pass=x\nDB_PASS x\nldap-pass:x\n", "app.db.pass=******\nDB_PASS ******\nldap-pass:******\n"},
      {"a.pass\\u0077ord=x\n", "a.pass\\u0077ord=******\n"},
      {"a.pass\\\n   word = x\nport=1\n", "a.pass\\\n   word = ******\nport=1\n"},
      {"a.secret=x\\\n  y\\\n  z\nport=1\n", "a.secret=******\n  ******\n  ******\nport=1\n"},
      // An escaped blank or separator belongs to the key.
      {"my\\ secret x\n", "my\\ secret ******\n"},
      {"a\\=password=x\n", "a\\=password=******\n"},
      // Not a sensitive key: untouched.
      {"a.passive=x\nbypass.mode=on\nport=8080\nhint=password\n", "a.passive=x\nbypass.mode=on\nport=8080\nhint=password\n"},
      {"# password=x\n! token x\n", "# password=x\n! token x\n"},
      {"a.password=\n", "a.password=\n"},
  };
  for (const Case& c : cases) {
    // The pieces keep their line feeds, which is why joining them below without a separator gives
    // the full text back. The masking needs all lines at once, since a key or a value can continue
    // on the next one.
    std::vector<std::string> lines = split_text_lines(c.text);
    properties_anonymization(lines);
    std::string masked;
    for (const std::string& line : lines) masked += line;
    EXPECT_EQ(masked, c.expected) << c.text;
  }
}

TEST(Anonymization, XmlCommentsOverSeveralLines) {
  // Whether a comment is open has to carry over from line to line, yet each line is cut behind its
  // own sensitive word. "old" has none and stays. In the fourth line password="" stands before the
  // opener, outside any comment, so it must survive although it holds the word.
  std::vector<std::string> lines = {"<a/><!-- old\n", "  password=x y\n", "  token: z -->\n",
                                    "<b password=\"\"/> <!--\n", "  db password=q --> <c/>\n", "<d/>\n"};
  xml_comment_anonymization(lines);
  EXPECT_EQ(lines, (std::vector<std::string>{"<a/><!-- old\n", "  password******\n", "  token****** -->\n",
                                             "<b password=\"\"/> <!--\n", "  db password****** --> <c/>\n",
                                             "<d/>\n"}));
}

TEST(Anonymization, WholeValuesOfSensitiveKeys) {
  struct Case {
    const char* what;
    std::vector<std::string> lines;
    std::size_t line;
    const char* separator;
    std::vector<std::string> expected;
  };
  // With "=", a value continues while its line ends in an odd number of backslashes; two are one
  // escaped backslash, so "after=1" is left alone. With ":", the block marker itself is replaced,
  // and the block runs on over blank lines until a line is indented no deeper than the key, here "
  // user: x". Blank lines stay blank, and a carriage return before the line feed is kept.
  const std::vector<Case> cases = {
      {"a hash inside a properties value", {"db.password=abc#SECRET1\n", "next=1\n"}, 1, "=",
       {"db.password=******\n", "next=1\n"}},
      {"properties continuation lines", {"my.token = SECRET2 \\\n", "   SECRET3 \\\n", "  SECRET4\n", "after=1\n"}, 1, "=",
       {"my.token = ******\n", "   ******\n", "  ******\n", "after=1\n"}},
      {"an even number of backslashes ends the value", {"pwd=a\\\\\n", "after=1"}, 1, "=", {"pwd=******\n", "after=1"}},
      {"a YAML literal block", {"db:\n", "  password: |\n", "    SECRET5\n", "\n", "    SECRET6\n", "  user: x\n"}, 2, ":",
       {"db:\n", "  password: ******\n", "    ******\n", "\n", "    ******\n", "  user: x\n"}},
      {"a YAML block whose value starts below its key", {"password: >-\n", "  SECRET7\n", "other: 1\n"}, 2, ":",
       {"password: ******\n", "  ******\n", "other: 1\n"}},
      {"a YAML quoted value with escapes", {"  username: \"a\\\"SECRET8\"\r\n"}, 1, ":", {"  username: ******\r\n"}},
      {"a line out of range changes nothing", {"a=b\n"}, 3, "=", {"a=b\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A copy, because the masking changes the vector in place and the table is const.
    std::vector<std::string> lines = c.lines;
    whole_value_anonymization(lines, c.line, c.separator);
    EXPECT_EQ(lines, c.expected);
  }
}

TEST(Anonymization, ValueChildrenOfSensitiveProperties) {
  // The text is passed whole because the value element can stand on a later line than the property
  // that names it. Blanks around the value are kept, and the third case is masked although its
  // outer element is never closed. A self-closed property has no children, so the value element
  // after it does not belong to it.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"<property name=\"password\">\n  <value>XS1</value>\n</property>\n",
       "<property name=\"password\">\n  <value>******</value>\n</property>\n"},
      {"<property name=\"dbToken\"><value>XS2</value></property>", "<property name=\"dbToken\"><value>******</value></property>"},
      {"<constructor-arg index=\"1\" name=\"api_key\">\n<value type=\"java.lang.String\">\n  XS3\n</value>",
       "<constructor-arg index=\"1\" name=\"api_key\">\n<value type=\"java.lang.String\">\n  ******\n</value>"},
      // not sensitive, self-closed, or a value outside the element: unchanged
      {"<property name=\"url\"><value>jdbc:x</value></property>", "<property name=\"url\"><value>jdbc:x</value></property>"},
      {"<property name=\"password\" ref=\"p\"/>\n<value>kept</value>", "<property name=\"password\" ref=\"p\"/>\n<value>kept</value>"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(xml_value_element_anonymization(text), expected) << text;
}

TEST(Anonymization, SaveFileIsNewAndOwnerReadOnly) {
  ScratchDir report;
  const auto copy = report.path() / "source/profiles/app_java/spring_boot/application.yml";
  // The folders below the report don't exist yet: the call makes them from the relative path in
  // the last argument.
  save_file("a: ******\n", copy, report.path(), "source/profiles/app_java/spring_boot");
  EXPECT_EQ(test::read_file(copy), "a: ******\n");
  // Read-only for the owner and closed to everyone else. The folders are checked at the top and at
  // the deepest level, since an intermediate folder could otherwise get wider default permissions.
  EXPECT_EQ(test::mode_of(copy), 0400u);
  EXPECT_EQ(test::mode_of(report.path() / "source"), 0700u);
  EXPECT_EQ(test::mode_of(report.path() / "source/profiles/app_java/spring_boot"), 0700u);
  // Never replaces what is there.
  EXPECT_THROW(save_file("other", copy, report.path(), "source/profiles/app_java/spring_boot"), std::exception);
  // Read again after the exception: a refused save must not have truncated or changed the first
  // copy either.
  EXPECT_EQ(test::read_file(copy), "a: ******\n");
}

TEST(Anonymization, ACopyCutShortIsNotLeftBehind) {
  ScratchDir report;
  const auto copy = report.path() / "source/profiles/app_java/spring_boot/application.yml";
  {
    // The limit of 16 bytes is below the 100 to be written, so the file can be created and the
    // failure comes during the write. The inner block ends the limit's lifetime before the checks
    // that follow.
    test::FileSizeLimit limit(16);
    EXPECT_THROW(save_file(std::string(100, 'a'), copy, report.path(), "source/profiles/app_java/spring_boot"),
                 std::system_error);
  }
  // Only the partial file goes; the folders made for it remain.
  EXPECT_FALSE(std::filesystem::exists(copy));
  EXPECT_TRUE(std::filesystem::is_directory(copy.parent_path()));
}

TEST(Anonymization, XmlFileIsMaskedAndSaved) {
  ScratchDir report;
  const auto copy = report.path() / "source/profiles/app_java/spring/beans.xml";
  // Three rules meet in one file: a comment cut behind its word, a value masked because of its
  // sibling name, and URL credentials masked under a name that isn't sensitive. The last line has
  // no line feed, and the copy must not gain one.
  xml_file_anonymization({"<!-- password: top -->\n", "<property name=\"password\" value=\"pw\"/>\n",
                          "<property name=\"url\" value=\"jdbc:mysql://root:rootpw@db/app\"/>"},
                         copy, report.path(), "source/profiles/app_java/spring");
  EXPECT_EQ(test::read_file(copy),
            "<!-- password****** -->\n<property name=\"password\" value=\"******\"/>\n"
            "<property name=\"url\" value=\"jdbc:mysql://******@db/app\"/>");
}

}  // namespace
}  // namespace kavrin
