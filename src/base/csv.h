#pragma once
// CSV with Python's csv module semantics (excel dialect): the template and
// statement files are read and written by that contract.
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kavrin {

using CsvRow = std::vector<std::string>;

// Input the reader refuses, as csv.Error would (a field over the limit).
class CsvError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// csv.reader over a file opened with newline='': a blank line is an empty
// row; quoted fields may hold commas, doubled quotes and line ends;
// skip_initial_space drops blanks right after a delimiter.
// Throws CsvError on input it refuses.
std::vector<CsvRow> read_csv(std::string_view text, bool skip_initial_space = false);

// csv.writer with QUOTE_MINIMAL and "\r\n" line ends: one row with its ending.
std::string write_csv_row(const CsvRow& row);

}  // namespace kavrin
