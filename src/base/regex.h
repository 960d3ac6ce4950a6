#pragma once
// PCRE2 behind a small wrapper: UTF + UCP mode (Python 3 semantics for \w \d
// \s on text), JIT where available, named groups.
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavrin {

class RegexMatch {
 public:
  // Group 0 is the whole match. An unmatched group gives empty text.
  std::string group(std::size_t index = 0) const;
  std::string group(std::string_view name) const;
  bool has_group(std::size_t index) const;  // the group took part in the match
  std::size_t start(std::size_t index = 0) const;
  std::size_t end(std::size_t index = 0) const;
  std::size_t group_count() const;  // number of capture groups, not counting 0

 private:
  friend class Regex;
  std::string subject_;
  std::vector<std::ptrdiff_t> offsets_;  // pairs; -1 for unset groups
  std::vector<std::pair<std::string, std::size_t>> names_;
};

class Regex {
 public:
  enum Flags : unsigned {
    NONE = 0,
    IGNORECASE = 1u << 0,
    MULTILINE = 1u << 1,
    DOTALL = 1u << 2,
    BYTES = 1u << 3,  // no UTF mode: the subject is raw bytes
    // Compiled for this object alone: a pattern built from scanned text
    // (a value, a name) is not kept for the rest of the run.
    ONCE = 1u << 4,
  };

  // Accepts Python-flavoured patterns (translate_python_pattern is applied).
  // Throws std::invalid_argument with PCRE2's message when it does not compile.
  explicit Regex(std::string_view pattern, unsigned flags = NONE);
  ~Regex();
  Regex(Regex&&) noexcept;
  Regex& operator=(Regex&&) noexcept;
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;

  std::optional<RegexMatch> search(std::string_view subject, std::size_t pos = 0) const;
  std::optional<RegexMatch> match(std::string_view subject, std::size_t pos = 0) const;      // anchored at pos
  std::optional<RegexMatch> fullmatch(std::string_view subject) const;                       // whole subject
  std::vector<RegexMatch> finditer(std::string_view subject) const;
  // Python re.sub with a function: every non-overlapping match replaced.
  std::string sub(const std::function<std::string(const RegexMatch&)>& repl, std::string_view subject) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The text as a literal regular expression (Python's re.escape).
std::string regex_escape(std::string_view text);

// Python re syntax to PCRE2 syntax, for the constructs PCRE2 reads differently
// (for example "{,n}" -> "{0,n}").
std::string translate_python_pattern(std::string_view pattern);

}  // namespace kavrin
