/*
 * Matches command-line words against a table of option specs and collects the values under each
 * spec's dest name. parse() is strict: looks_like_option() tells options from values, resolve()
 * finds the spec and any attached value, and check_value() tests what was read. The first
 * malformed option throws, while words that fit nowhere are gathered and reported at the end.
 * parse_known_flags() is the tolerant pass, and usage() builds its text from the same table.
 */
#include "options/arg_parser.h"

#include <cctype>

#include "base/text_util.h"

namespace kavrin {

namespace {

bool is_negative_number(const std::string& word) {
  // "-5" and "-.5" are values, not options (no option of ours looks like that).
  if (word.size() < 2 || word[0] != '-') return false;
  // Digits before a dot are optional, but a dot must be followed by digits: "-5.5" and "-.5" count
  // as numbers, "-5." and "-1e3" do not.
  std::size_t i = 1;
  bool digits = false;
  while (i < word.size() && std::isdigit(static_cast<unsigned char>(word[i]))) { ++i; digits = true; }
  if (i < word.size() && word[i] == '.') {
    ++i;
    bool frac = false;
    while (i < word.size() && std::isdigit(static_cast<unsigned char>(word[i]))) { ++i; frac = true; }
    digits = frac;
  }
  return digits && i == word.size();
}

std::string quote(const std::string& text) { return "'" + text + "'"; }

std::optional<long long> parse_int(const std::string& raw) {
  std::string text = py_strip(raw);
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  // The cap is 18 digits because long long holds any 18-digit number, so the loop below cannot
  // overflow. Empty text or a lone sign is refused too.
  if (i == text.size() || text.size() - i > 18) return std::nullopt;
  long long value = 0;
  for (; i < text.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return negative ? -value : value;
}

}  // namespace

// A missing option and a flag both give an empty list, so use has() to tell them apart. The static
// list keeps the returned reference valid.
const std::vector<std::string>& ParsedArgs::values(const std::string& dest) const {
  static const std::vector<std::string> none;
  auto it = values_.find(dest);
  return it == values_.end() ? none : it->second;
}

std::optional<std::string> ParsedArgs::value(const std::string& dest) const {
  auto it = values_.find(dest);
  if (it == values_.end() || it->second.empty()) return std::nullopt;
  return it->second.back();
}

void ArgParser::add_option(OptionSpec spec) { specs_.push_back(std::move(spec)); }

const OptionSpec* ArgParser::find(const std::string& name) const {
  for (const auto& spec : specs_)
    if (spec.short_name == name || spec.long_name == name) return &spec;
  return nullptr;
}

// The order of attempts matters: the whole word goes first, so "-cf" is found as itself and not as
// "-c" with the value "f". Then "-d=/opt" splits at the first '='. A word such as "-d/a=b" fails
// that split, since "-d/a" is no option, and ends as "-d" with "/a=b".
std::optional<ArgParser::Resolved> ArgParser::resolve(const std::string& word) const {
  if (const OptionSpec* spec = find(word)) return Resolved{spec, word, std::nullopt};
  auto eq = word.find('=');
  if (eq != std::string::npos) {
    std::string name = word.substr(0, eq);
    if (const OptionSpec* spec = find(name)) return Resolved{spec, name, word.substr(eq + 1)};
  }
  // "-d/opt": a one-letter option with its value attached.
  if (word.size() > 2 && word[0] == '-' && word[1] != '-') {
    std::string name = word.substr(0, 2);
    if (const OptionSpec* spec = find(name)) return Resolved{spec, name, word.substr(2)};
  }
  return std::nullopt;
}

bool ArgParser::looks_like_option(const std::string& word) const {
  if (word.size() < 2 || word[0] != '-') return false;
  if (is_negative_number(word)) return false;
  // A dash word with a space inside is a value unless it resolves, so free text can follow an
  // option, while "--output=/my dir" still starts one.
  if (word.find(' ') != std::string::npos && !resolve(word)) return false;
  return true;
}

std::string ArgParser::display_name(const OptionSpec& spec) {
  std::string name = spec.short_name;
  if (!spec.long_name.empty()) name += (name.empty() ? "" : "/") + spec.long_name;
  return name;
}

std::string ArgParser::check_value(const OptionSpec& spec, const std::string& value) const {
  std::string stored = value;
  if (spec.type == ArgType::INT) {
    auto number = parse_int(value);
    if (!number) throw ArgParseError("argument " + display_name(spec) + ": invalid int value: " + quote(value));
    // Storing the number in plain form makes the choice test independent of spelling: "+02"
    // becomes "2" and matches the choice "2".
    stored = std::to_string(*number);
  }
  if (!spec.choices.empty()) {
    bool found = false;
    for (const auto& choice : spec.choices) found = found || choice == stored;
    if (!found) {
      std::vector<std::string> shown;
      for (const auto& choice : spec.choices) shown.push_back(spec.type == ArgType::INT ? choice : quote(choice));
      std::string what = spec.type == ArgType::INT ? stored : quote(stored);
      throw ArgParseError("argument " + display_name(spec) + ": invalid choice: " + what + " (choose from " +
                          join(shown, ", ") + ")");
    }
  }
  return stored;
}

ParsedArgs ArgParser::parse(const std::vector<std::string>& words) const {
  ParsedArgs result;
  std::vector<std::string> extras;
  bool only_values = false;  // after "--" nothing is an option
  std::size_t i = 0;
  auto is_value_word = [&](std::size_t k) { return only_values || !looks_like_option(words[k]); };

  while (i < words.size()) {
    const std::string& word = words[i];
    if (!only_values && word == "--") {
      only_values = true;
      ++i;
      continue;
    }
    // Every word after "--" lands here, and since there are no positional arguments, such words
    // make the parse fail at the end.
    if (only_values || !looks_like_option(word)) {
      extras.push_back(word);
      ++i;
      continue;
    }
    auto resolved = resolve(word);
    if (!resolved) {
      extras.push_back(word);
      ++i;
      continue;
    }
    const OptionSpec& spec = *resolved->spec;
    ++i;
    std::vector<std::string> values;
    if (spec.nargs == Nargs::FLAG) {
      if (resolved->explicit_value)
        throw ArgParseError("argument " + display_name(spec) + ": ignored explicit argument " +
                            quote(*resolved->explicit_value));
      result.values_[spec.dest] = {};
      // Returning here skips the extras check, so such a flag works even among unknown words; a
      // malformed option before it has already thrown.
      if (spec.stops_parsing) {
        result.stopped_by_ = spec.dest;
        return result;
      }
      continue;
    }
    // An attached value is the only one taken: in "-d=/a /b" the "/b" is left over and reported as
    // unrecognized.
    if (resolved->explicit_value) {
      values.push_back(*resolved->explicit_value);
    } else if (spec.nargs == Nargs::ONE) {
      if (i >= words.size() || !is_value_word(i))
        throw ArgParseError("argument " + display_name(spec) + ": expected one argument");
      values.push_back(words[i++]);
    } else {
      while (i < words.size() && is_value_word(i)) values.push_back(words[i++]);
      if (values.empty()) throw ArgParseError("argument " + display_name(spec) + ": expected at least one argument");
    }
    for (auto& value : values) value = check_value(spec, value);
    // Assigning replaces, so of "-d /a -d /b" only "/b" is kept.
    result.values_[spec.dest] = std::move(values);
  }
  if (!extras.empty()) throw ArgParseError("unrecognized arguments: " + join(extras, " "));
  return result;
}

// Only whole words equal to a flag's name count, and stopped_by() stays unset.
ParsedArgs ArgParser::parse_known_flags(const std::vector<std::string>& words) const {
  ParsedArgs result;
  for (const auto& word : words) {
    if (word == "--") break;
    const OptionSpec* spec = find(word);
    if (spec && spec->nargs == Nargs::FLAG) result.values_[spec->dest] = {};
  }
  return result;
}

std::string ArgParser::usage() const {
  std::string head = "usage: " + prog_;
  std::string indent(head.size() + 1, ' ');
  std::vector<std::string> parts;
  for (const auto& spec : specs_) {
    std::string name = spec.short_name.empty() ? spec.long_name : spec.short_name;
    std::string meta = spec.metavar;
    if (!spec.choices.empty()) meta = "{" + join(spec.choices, ",") + "}";
    std::string part = "[" + name;
    if (spec.nargs == Nargs::ONE) part += " " + meta;
    if (spec.nargs == Nargs::ONE_OR_MORE) part += " " + meta + " [" + meta + " ...]";
    parts.push_back(part + "]");
  }
  std::string text = head;
  std::size_t line_len = text.size();
  for (const auto& part : parts) {
    // Lines are kept to 79 columns. With the program name "kavrin" the head has 13 characters, so
    // continuation lines start with 13 blanks and each part brings its own space. The second test
    // prevents a break on a line that holds no part yet.
    if (line_len + 1 + part.size() > 79 && line_len > indent.size()) {
      text += "\n" + indent.substr(0, indent.size() - 1);
      line_len = indent.size() - 1;
    }
    text += " " + part;
    line_len += 1 + part.size();
  }
  return text;
}

std::string ArgParser::error_text(const std::string& message) const { return prog_ + ": error: " + message; }

}  // namespace kavrin
