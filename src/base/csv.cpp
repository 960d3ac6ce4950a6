#include "base/csv.h"

#include <stdexcept>

namespace kavrin {

namespace {

// The csv module's default field size limit, counted in characters.
constexpr std::size_t FIELD_LIMIT = 131072;

// The reader is the state machine of CPython's _csv module for the excel
// dialect (no escape character, doublequote on, strict off). Its behaviour in
// the corners, checked against Python 3.11:
//  - input is cut into lines the way readline() on a file opened with
//    newline='' cuts it ("\r\n", "\n" or "\r" ends a line); each line is fed
//    character by character and then an end-of-line mark;
//  - a quote opens a quoted field only at the start of a field; elsewhere it
//    is an ordinary character ('x"y"z' stays as it is);
//  - text after a closing quote is appended to the field ('"ab"c' -> 'abc');
//  - a quoted field may span lines, the line ends being kept;
//  - with strict off, input that ends inside a quoted field is not an error:
//    the field so far (possibly empty) closes the last row ('x,"ab' ->
//    ['x', 'ab']);
//  - a field longer than the module's limit is the one csv.Error left, since
//    a line end seen after a line end cannot occur with lines cut this way.
class CsvReader {
 public:
  explicit CsvReader(bool skip_initial_space) : skip_initial_space_(skip_initial_space) {}

  std::vector<CsvRow> read(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
      const std::size_t end = line_end(text, pos);
      for (std::size_t i = pos; i < end; ++i) process(text[i]);
      process_eol();
      pos = end;
    }
    // End of data inside a quoted field: non-strict csv keeps what it has.
    if (state_ == State::IN_QUOTED_FIELD) {
      save_field();
      finish_row();
    }
    return std::move(rows_);
  }

 private:
  enum class State { START_RECORD, START_FIELD, IN_FIELD, IN_QUOTED_FIELD, QUOTE_IN_QUOTED_FIELD, EAT_CRNL };

  static std::size_t line_end(std::string_view text, std::size_t pos) {
    const std::size_t nl = text.find_first_of("\r\n", pos);
    if (nl == std::string_view::npos) return text.size();
    if (text[nl] == '\r' && nl + 1 < text.size() && text[nl + 1] == '\n') return nl + 2;
    return nl + 1;
  }

  void add_char(char c) {
    // Characters, not bytes, count against the limit: skip UTF-8 continuations.
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
      if (field_chars_ >= FIELD_LIMIT)
        throw CsvError("field larger than field limit (" + std::to_string(FIELD_LIMIT) + ")");
      ++field_chars_;
    }
    field_ += c;
  }

  void save_field() {
    fields_.push_back(std::move(field_));
    field_.clear();
    field_chars_ = 0;
  }

  void finish_row() {
    rows_.push_back(std::move(fields_));
    fields_.clear();
    state_ = State::START_RECORD;
  }

  // A line end inside a line: the field ends and the rest of the line is eaten.
  void end_line_in_field() {
    save_field();
    state_ = State::EAT_CRNL;
  }

  void process(char c) {
    const bool line_break = c == '\n' || c == '\r';
    switch (state_) {
      case State::START_RECORD:
        if (line_break) {
          state_ = State::EAT_CRNL;
          return;
        }
        state_ = State::START_FIELD;
        [[fallthrough]];
      case State::START_FIELD:
        if (line_break) {
          end_line_in_field();
        } else if (c == '"') {
          state_ = State::IN_QUOTED_FIELD;
        } else if (c == ' ' && skip_initial_space_) {
          // blanks before a field are dropped
        } else if (c == ',') {
          save_field();
        } else {
          add_char(c);
          state_ = State::IN_FIELD;
        }
        return;
      case State::IN_FIELD:
        if (line_break) {
          end_line_in_field();
        } else if (c == ',') {
          save_field();
          state_ = State::START_FIELD;
        } else {
          add_char(c);
        }
        return;
      case State::IN_QUOTED_FIELD:
        if (c == '"')
          state_ = State::QUOTE_IN_QUOTED_FIELD;
        else
          add_char(c);
        return;
      case State::QUOTE_IN_QUOTED_FIELD:
        if (c == '"') {
          add_char(c);
          state_ = State::IN_QUOTED_FIELD;
        } else if (c == ',') {
          save_field();
          state_ = State::START_FIELD;
        } else if (line_break) {
          end_line_in_field();
        } else {
          add_char(c);
          state_ = State::IN_FIELD;
        }
        return;
      case State::EAT_CRNL:
        // Lines are cut at their first line end, so only the "\n" of "\r\n"
        // can follow here.
        return;
    }
  }

  void process_eol() {
    switch (state_) {
      case State::START_RECORD:
      case State::EAT_CRNL:
        finish_row();  // a blank line gives an empty row
        return;
      case State::START_FIELD:
      case State::IN_FIELD:
      case State::QUOTE_IN_QUOTED_FIELD:
        save_field();
        finish_row();
        return;
      case State::IN_QUOTED_FIELD:
        return;  // the field goes on in the next line
    }
  }

  bool skip_initial_space_;
  State state_ = State::START_RECORD;
  std::string field_;
  std::size_t field_chars_ = 0;
  CsvRow fields_;
  std::vector<CsvRow> rows_;
};

}  // namespace

std::vector<CsvRow> read_csv(std::string_view text, bool skip_initial_space) {
  return CsvReader(skip_initial_space).read(text);
}

std::string write_csv_row(const CsvRow& row) {
  std::string out;
  // csv.writer cannot tell a row of one empty field from an empty row unless
  // the field is quoted.
  if (row.size() == 1 && row[0].empty()) return "\"\"\r\n";
  for (std::size_t k = 0; k < row.size(); ++k) {
    if (k > 0) out += ',';
    const std::string& field = row[k];
    if (field.find_first_of(",\"\r\n") == std::string::npos) {
      out += field;
      continue;
    }
    out += '"';
    for (const char c : field) {
      if (c == '"') out += '"';
      out += c;
    }
    out += '"';
  }
  out += "\r\n";
  return out;
}

}  // namespace kavrin
