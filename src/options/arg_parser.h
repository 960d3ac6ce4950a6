#pragma once
// A small command-line parser of our own, in the manner users know from
// GNU-style tools: single-dash multi-letter options (-cf, -src), long options
// spelled in full (never abbreviated), values up to the next option.
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace kavrin {

enum class Nargs { FLAG, ONE, ONE_OR_MORE };
enum class ArgType { TEXT, INT };

struct OptionSpec {
  std::string short_name;             // "-d"
  std::string long_name;              // "--directory"
  std::string dest;                   // "directories"
  Nargs nargs = Nargs::ONE;
  ArgType type = ArgType::TEXT;
  std::vector<std::string> choices;   // empty: any value
  std::string metavar;                // shown in the usage line
  bool stops_parsing = false;         // a flag like --version: acted on as soon as it is met
};

// Malformed command line; what() is the problem without the program name.
class ArgParseError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class ParsedArgs {
 public:
  bool has(const std::string& dest) const { return values_.count(dest) != 0; }
  // Values of an option as given; a flag holds no values.
  const std::vector<std::string>& values(const std::string& dest) const;
  std::optional<std::string> value(const std::string& dest) const;
  // The flag that stopped parsing, if any.
  const std::optional<std::string>& stopped_by() const { return stopped_by_; }

 private:
  friend class ArgParser;
  std::map<std::string, std::vector<std::string>> values_;
  std::optional<std::string> stopped_by_;
};

class ArgParser {
 public:
  explicit ArgParser(std::string prog) : prog_(std::move(prog)) {}

  void add_option(OptionSpec spec);

  // Strict: every word must be understood; throws ArgParseError otherwise.
  ParsedArgs parse(const std::vector<std::string>& words) const;
  // Tolerant: picks out the known flags, ignores everything else, never throws.
  ParsedArgs parse_known_flags(const std::vector<std::string>& words) const;

  std::string usage() const;                              // "usage: kavrin [-h] ..."
  std::string error_text(const std::string& message) const;  // "kavrin: error: ..."

 private:
  struct Resolved {
    const OptionSpec* spec = nullptr;
    std::string used_name;
    std::optional<std::string> explicit_value;
  };
  const OptionSpec* find(const std::string& name) const;
  std::optional<Resolved> resolve(const std::string& word) const;
  bool looks_like_option(const std::string& word) const;
  static std::string display_name(const OptionSpec& spec);
  std::string check_value(const OptionSpec& spec, const std::string& value) const;

  std::string prog_;
  std::vector<OptionSpec> specs_;
};

}  // namespace kavrin
