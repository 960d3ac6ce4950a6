#include "base/csv.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace kavrin {
namespace {

using Rows = std::vector<CsvRow>;

struct ReadCase {
  std::string text;
  Rows plain;               // skipinitialspace=False
  Rows skip_initial_space;  // skipinitialspace=True
};

// Every expectation is what Python 3.11 gives for
// list(csv.reader(io.StringIO(text, newline=''), skipinitialspace=...)).
const std::vector<ReadCase>& read_cases() {
  static const std::vector<ReadCase> cases = {
      {"", {}, {}},
      {"a", {{"a"}}, {{"a"}}},
      {"a,b\r\nc,d\r\n", {{"a", "b"}, {"c", "d"}}, {{"a", "b"}, {"c", "d"}}},
      {"a\nb", {{"a"}, {"b"}}, {{"a"}, {"b"}}},
      {"a\rb", {{"a"}, {"b"}}, {{"a"}, {"b"}}},
      {"\n", {{}}, {{}}},
      {"\r", {{}}, {{}}},
      {"\r\n\r\n", {{}, {}}, {{}, {}}},
      {"a\n\n", {{"a"}, {}}, {{"a"}, {}}},
      {"a\r\r\nb", {{"a"}, {}, {"b"}}, {{"a"}, {}, {"b"}}},
      {"a,\n", {{"a", ""}}, {{"a", ""}}},
      {",", {{"", ""}}, {{"", ""}}},
      {"a,b,\r", {{"a", "b", ""}}, {{"a", "b", ""}}},
      {"\"a,b\",c", {{"a,b", "c"}}, {{"a,b", "c"}}},
      {"\"a\"\"b\"", {{"a\"b"}}, {{"a\"b"}}},
      {"\"\"", {{""}}, {{""}}},
      {"\"\",\"\"", {{"", ""}}, {{"", ""}}},
      // A quote is special only at the start of a field.
      {"x\"y\"z", {{"x\"y\"z"}}, {{"x\"y\"z"}}},
      // Text after the closing quote is kept.
      {"\"ab\"c,d", {{"abc", "d"}}, {{"abc", "d"}}},
      {"\"ab\" ,d", {{"ab ", "d"}}, {{"ab ", "d"}}},
      {"\"a\"b\"c\"", {{"ab\"c\""}}, {{"ab\"c\""}}},
      // Line ends inside quotes belong to the field.
      {"\"a\r\nb\"\r\n", {{"a\r\nb"}}, {{"a\r\nb"}}},
      {"\"a\"\r", {{"a"}}, {{"a"}}},
      // The end of the data inside quotes closes the field (strict is off).
      {"\"abc", {{"abc"}}, {{"abc"}}},
      {"x,\"abc\n", {{"x", "abc\n"}}, {{"x", "abc\n"}}},
      {"\"a\n", {{"a\n"}}, {{"a\n"}}},
      {"\"", {{""}}, {{""}}},
      {"a,\"", {{"a", ""}}, {{"a", ""}}},
      // Blanks after a delimiter: kept, or dropped so that a quote opens.
      {" \"a\", b", {{" \"a\"", " b"}}, {{"a", "b"}}},
      {"a, \"b,c\"", {{"a", " \"b", "c\""}}, {{"a", "b,c"}}},
      {"  \n", {{"  "}}, {{""}}},
      {std::string("\0,a", 3), {{std::string(1, '\0'), "a"}}, {{std::string(1, '\0'), "a"}}},
      {"名称,版本\r\n中间件,1.0\r\n", {{"名称", "版本"}, {"中间件", "1.0"}}, {{"名称", "版本"}, {"中间件", "1.0"}}},
  };
  return cases;
}

TEST(CsvTest, ReaderMatchesPythonCsv) {
  for (const ReadCase& c : read_cases()) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    EXPECT_EQ(read_csv(c.text), c.plain);
    EXPECT_EQ(read_csv(c.text, false), c.plain);
    EXPECT_EQ(read_csv(c.text, true), c.skip_initial_space);
  }
}

TEST(CsvTest, FieldLimitIsCountedInCharacters) {
  // Python: 131072 characters pass, one more raises csv.Error.
  EXPECT_EQ(read_csv(std::string(131072, 'a')).at(0).at(0).size(), 131072u);
  EXPECT_THROW(read_csv(std::string(131073, 'a')), std::runtime_error);
  EXPECT_THROW(read_csv("\"" + std::string(131073, 'q') + "\""), std::runtime_error);

  std::string wide;
  for (int k = 0; k < 131072; ++k) wide += "é";  // two bytes each
  EXPECT_EQ(read_csv(wide).at(0).at(0), wide);
  EXPECT_THROW(read_csv(wide + "é"), std::runtime_error);
}

TEST(CsvTest, WriterMatchesPythonCsv) {
  // io.StringIO + csv.writer(...).writerow(row) in Python 3.11.
  const std::vector<std::pair<CsvRow, std::string>> cases = {
      {{}, "\r\n"},
      {{""}, "\"\"\r\n"},
      {{"", ""}, ",\r\n"},
      {{"x", ""}, "x,\r\n"},
      {{"a b"}, "a b\r\n"},
      {{" a"}, " a\r\n"},
      {{"\t"}, "\t\r\n"},
      {{"a,b"}, "\"a,b\"\r\n"},
      {{"a\"b"}, "\"a\"\"b\"\r\n"},
      {{"\""}, "\"\"\"\"\r\n"},
      {{"a\nb"}, "\"a\nb\"\r\n"},
      {{"a\rb"}, "\"a\rb\"\r\n"},
      {{"é,"}, "\"é,\"\r\n"},
      {{"1", "中文", "x y", "q\"", ""}, "1,中文,x y,\"q\"\"\",\r\n"},
  };
  for (const auto& [row, text] : cases) EXPECT_EQ(write_csv_row(row), text) << testing::PrintToString(row);
}

TEST(CsvTest, WrittenRowsReadBack) {
  const std::vector<CsvRow> rows = {
      {"plain", "with,comma", "with \"quotes\"", "multi\r\nline", "", " lead"},
      {""},
      {"a", ""},
  };
  std::string text;
  for (const CsvRow& row : rows) text += write_csv_row(row);
  EXPECT_EQ(read_csv(text), rows);
}

}  // namespace
}  // namespace kavrin
