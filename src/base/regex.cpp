#define PCRE2_CODE_UNIT_WIDTH 8
#include "base/regex.h"

#include <pcre2.h>

#include <algorithm>
#include <mutex>
#include <unordered_map>
#include <cctype>
#include <stdexcept>

#include "base/text_util.h"

namespace kavrin {

// RegexMatch keeps only the span of the subject that its groups cover, not the
// whole subject: finditer over a large file would otherwise copy the file once
// per match. offsets_ holds the group pairs as offsets into the original
// subject, followed by one more element: the offset at which subject_ starts.

std::size_t RegexMatch::group_count() const { return (offsets_.size() - 1) / 2 - 1; }

bool RegexMatch::has_group(std::size_t index) const {
  return index <= group_count() && offsets_[2 * index] >= 0;
}

std::string RegexMatch::group(std::size_t index) const {
  if (index > group_count()) throw std::out_of_range("no such group: " + std::to_string(index));
  if (!has_group(index)) return {};
  const auto base = offsets_.back();
  const auto begin = offsets_[2 * index];
  const auto end = offsets_[2 * index + 1];
  return subject_.substr(static_cast<std::size_t>(begin - base), static_cast<std::size_t>(end - begin));
}

std::string RegexMatch::group(std::string_view name) const {
  // Several entries share a name only with (?J); the one that matched wins.
  bool known = false;
  for (const auto& [group_name, index] : names_) {
    if (group_name != name) continue;
    known = true;
    if (has_group(index)) return group(index);
  }
  if (!known) throw std::out_of_range("no such group: " + std::string(name));
  return {};
}

// An unset group has neither start nor end: npos stands for Python's -1.
std::size_t RegexMatch::start(std::size_t index) const {
  if (index > group_count()) throw std::out_of_range("no such group: " + std::to_string(index));
  return has_group(index) ? static_cast<std::size_t>(offsets_[2 * index]) : std::string::npos;
}

std::size_t RegexMatch::end(std::size_t index) const {
  if (index > group_count()) throw std::out_of_range("no such group: " + std::to_string(index));
  return has_group(index) ? static_cast<std::size_t>(offsets_[2 * index + 1]) : std::string::npos;
}

namespace {

struct CodeFree {
  void operator()(pcre2_code* p) const { pcre2_code_free(p); }
};
struct CompileContextFree {
  void operator()(pcre2_compile_context* p) const { pcre2_compile_context_free(p); }
};
struct MatchContextFree {
  void operator()(pcre2_match_context* p) const { pcre2_match_context_free(p); }
};
struct MatchDataFree {
  void operator()(pcre2_match_data* p) const { pcre2_match_data_free(p); }
};
struct JitStackFree {
  void operator()(pcre2_jit_stack* p) const { pcre2_jit_stack_free(p); }
};

using CodePtr = std::unique_ptr<pcre2_code, CodeFree>;
using MatchDataPtr = std::unique_ptr<pcre2_match_data, MatchDataFree>;

std::string error_text(int code) {
  PCRE2_UCHAR buffer[256];
  if (pcre2_get_error_message(code, buffer, sizeof buffer) < 0) return "PCRE2 error " + std::to_string(code);
  return std::string(reinterpret_cast<const char*>(buffer));
}

// The JIT stack that PCRE2 uses by default (32 KiB on the machine stack) is
// too small for patterns with deep backtracking; each thread gets a larger
// one of its own, since a JIT stack must not be shared between threads.
pcre2_match_context* thread_match_context() {
  struct Resources {
    std::unique_ptr<pcre2_match_context, MatchContextFree> context{pcre2_match_context_create(nullptr)};
    std::unique_ptr<pcre2_jit_stack, JitStackFree> stack{pcre2_jit_stack_create(32 * 1024, 1024 * 1024, nullptr)};
    Resources() {
      if (!context) throw std::bad_alloc();
      if (stack) pcre2_jit_stack_assign(context.get(), nullptr, stack.get());
    }
  };
  thread_local Resources resources;
  return resources.context.get();
}

bool is_hex_digits(std::string_view s, std::size_t pos, std::size_t count) {
  if (pos + count > s.size()) return false;
  return std::all_of(s.begin() + static_cast<std::ptrdiff_t>(pos), s.begin() + static_cast<std::ptrdiff_t>(pos + count),
                     [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
}

// A compiled pattern. It is only read once made, so one copy serves every
// Regex of the same pattern and flags, in every thread.
struct Compiled {
  CodePtr code;
  std::vector<std::pair<std::string, std::size_t>> names;
};

// The rule files' expressions are built again for every archive and file;
// compiling (and JIT-compiling) them each time cost more than matching.
class CompiledCache {
 public:
  std::shared_ptr<const Compiled> find(const std::string& key) {
    std::lock_guard lock(mutex_);
    const auto it = entries_.find(key);
    return it == entries_.end() ? nullptr : it->second;
  }
  void keep(const std::string& key, std::shared_ptr<const Compiled> compiled) {
    // A bound all the same, should scanned text reach it without ONCE.
    constexpr std::size_t MAX_ENTRIES = 4096;
    std::lock_guard lock(mutex_);
    if (entries_.size() < MAX_ENTRIES) entries_.emplace(key, std::move(compiled));
  }

 private:
  std::mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<const Compiled>> entries_;
};

CompiledCache& compiled_cache() {
  static CompiledCache cache;
  return cache;
}

std::shared_ptr<const Compiled> compile(std::string_view pattern, unsigned flags, bool utf);

}  // namespace

struct Regex::Impl {
  std::shared_ptr<const Compiled> compiled;
  pcre2_code* code = nullptr;  // compiled->code
  bool utf = true;

  // Finds the first match at or after pos (only at pos when anchored).
  // The subject has been checked already; PCRE2 need not check it again.
  std::optional<RegexMatch> run(std::string_view subject, std::size_t pos, uint32_t options) const {
    MatchDataPtr data(pcre2_match_data_create_from_pattern(code, nullptr));
    if (!data) throw std::bad_alloc();
    if (utf) options |= PCRE2_NO_UTF_CHECK;
    const int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), pos, options,
                               data.get(), thread_match_context());
    if (rc == PCRE2_ERROR_NOMATCH) return std::nullopt;
    if (rc < 0) throw std::runtime_error("regular expression match failed: " + error_text(rc));

    const uint32_t pairs = pcre2_get_ovector_count(data.get());
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data.get());
    RegexMatch m;
    m.offsets_.reserve(2 * pairs + 1);
    std::ptrdiff_t lo = static_cast<std::ptrdiff_t>(subject.size());
    std::ptrdiff_t hi = 0;
    for (uint32_t k = 0; k < 2 * pairs; k += 2) {
      // Groups beyond rc did not take part; PCRE2 leaves them unset.
      const bool set = k / 2 < static_cast<uint32_t>(rc) && ovector[k] != PCRE2_UNSET;
      const auto begin = set ? static_cast<std::ptrdiff_t>(ovector[k]) : -1;
      const auto end = set ? static_cast<std::ptrdiff_t>(ovector[k + 1]) : -1;
      m.offsets_.push_back(begin);
      m.offsets_.push_back(end);
      if (set) {
        lo = std::min({lo, begin, end});
        hi = std::max({hi, begin, end});
      }
    }
    if (hi < lo) hi = lo;
    m.offsets_.push_back(lo);
    m.subject_.assign(subject.substr(static_cast<std::size_t>(lo), static_cast<std::size_t>(hi - lo)));
    m.names_ = compiled->names;
    return m;
  }

  // Python accepts positions past the end and clamps them; a position inside
  // a UTF-8 sequence has no meaning.
  std::size_t check(std::string_view subject, std::size_t pos) const {
    if (!utf) return std::min(pos, subject.size());
    if (!is_valid_utf8(subject)) throw std::invalid_argument("regular expression subject is not valid UTF-8");
    pos = std::min(pos, subject.size());
    if (pos < subject.size() && (static_cast<unsigned char>(subject[pos]) & 0xC0) == 0x80)
      throw std::invalid_argument("regular expression start position inside a UTF-8 sequence");
    return pos;
  }

  // Python 3.7+ iteration: after an empty match the next match may not be
  // empty at the same place, but after a non-empty match an empty one may
  // follow at once.
  template <typename Visit>
  void for_each_match(std::string_view subject, Visit&& visit) const {
    std::size_t pos = check(subject, 0);
    uint32_t options = 0;
    while (pos <= subject.size()) {
      auto m = run(subject, pos, options);
      if (!m) break;
      const std::size_t begin = m->start();
      pos = m->end();
      options = begin == pos ? PCRE2_NOTEMPTY_ATSTART : 0;
      visit(std::move(*m));
    }
  }
};

Regex::Regex(std::string_view pattern, unsigned flags) : impl_(std::make_unique<Impl>()) {
  impl_->utf = (flags & BYTES) == 0;
  if (flags & ONCE) {
    impl_->compiled = compile(pattern, flags, impl_->utf);
  } else {
    std::string key = std::to_string(flags);
    key += '\0';
    key += pattern;
    impl_->compiled = compiled_cache().find(key);
    if (!impl_->compiled) {
      impl_->compiled = compile(pattern, flags, impl_->utf);
      compiled_cache().keep(key, impl_->compiled);
    }
  }
  impl_->code = impl_->compiled->code.get();
}

namespace {

std::shared_ptr<const Compiled> compile(std::string_view pattern, unsigned flags, bool utf) {
  auto compiled = std::make_shared<Compiled>();
  uint32_t options = 0;
  if (utf) options |= PCRE2_UTF | PCRE2_UCP;
  if (flags & Regex::IGNORECASE) options |= PCRE2_CASELESS;
  if (flags & Regex::MULTILINE) options |= PCRE2_MULTILINE;
  if (flags & Regex::DOTALL) options |= PCRE2_DOTALL;

  // Python knows only "\n" as a line end for ".", "^" and "$"; PCRE2's
  // default depends on how the library was built.
  std::unique_ptr<pcre2_compile_context, CompileContextFree> context(pcre2_compile_context_create(nullptr));
  if (!context) throw std::bad_alloc();
  pcre2_set_newline(context.get(), PCRE2_NEWLINE_LF);

  const std::string translated = translate_python_pattern(pattern);
  int error_code = 0;
  PCRE2_SIZE error_offset = 0;
  compiled->code.reset(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(translated.data()), translated.size(), options,
                                  &error_code, &error_offset, context.get()));
  if (!compiled->code)
    throw std::invalid_argument(error_text(error_code) + " at offset " + std::to_string(error_offset) + " in pattern \"" +
                                std::string(pattern) + "\"");

  // Without JIT support (or memory for it) the interpreter does the same work.
  (void)pcre2_jit_compile(compiled->code.get(), PCRE2_JIT_COMPLETE);

  uint32_t name_count = 0;
  uint32_t entry_size = 0;
  PCRE2_SPTR table = nullptr;
  pcre2_pattern_info(compiled->code.get(), PCRE2_INFO_NAMECOUNT, &name_count);
  pcre2_pattern_info(compiled->code.get(), PCRE2_INFO_NAMEENTRYSIZE, &entry_size);
  pcre2_pattern_info(compiled->code.get(), PCRE2_INFO_NAMETABLE, &table);
  for (uint32_t k = 0; k < name_count; ++k) {
    const PCRE2_SPTR entry = table + static_cast<std::size_t>(k) * entry_size;
    const std::size_t index = (static_cast<std::size_t>(entry[0]) << 8) | entry[1];
    compiled->names.emplace_back(reinterpret_cast<const char*>(entry + 2), index);
  }
  return compiled;
}

}  // namespace

Regex::~Regex() = default;
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;

std::optional<RegexMatch> Regex::search(std::string_view subject, std::size_t pos) const {
  return impl_->run(subject, impl_->check(subject, pos), 0);
}

std::optional<RegexMatch> Regex::match(std::string_view subject, std::size_t pos) const {
  return impl_->run(subject, impl_->check(subject, pos), PCRE2_ANCHORED);
}

std::optional<RegexMatch> Regex::fullmatch(std::string_view subject) const {
  return impl_->run(subject, impl_->check(subject, 0), PCRE2_ANCHORED | PCRE2_ENDANCHORED);
}

std::vector<RegexMatch> Regex::finditer(std::string_view subject) const {
  std::vector<RegexMatch> matches;
  impl_->for_each_match(subject, [&](RegexMatch&& m) { matches.push_back(std::move(m)); });
  return matches;
}

std::string Regex::sub(const std::function<std::string(const RegexMatch&)>& repl, std::string_view subject) const {
  std::string out;
  std::size_t copied = 0;
  impl_->for_each_match(subject, [&](RegexMatch&& m) {
    out.append(subject.substr(copied, m.start() - copied));
    out += repl(m);
    copied = m.end();
  });
  out.append(subject.substr(copied));
  return out;
}

std::string regex_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 2);
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80 && !std::isalnum(byte)) out += '\\';
    out += c;
  }
  return out;
}

std::string translate_python_pattern(std::string_view pattern) {
  std::string out;
  out.reserve(pattern.size() + 8);
  bool in_class = false;
  std::size_t i = 0;
  while (i < pattern.size()) {
    const char c = pattern[i];
    if (c == '\\' && i + 1 < pattern.size()) {
      const char e = pattern[i + 1];
      if (e == 'u' && is_hex_digits(pattern, i + 2, 4)) {
        out.append("\\x{").append(pattern.substr(i + 2, 4)).append("}");
        i += 6;
      } else if (e == 'U' && is_hex_digits(pattern, i + 2, 8)) {
        out.append("\\x{").append(pattern.substr(i + 2, 8)).append("}");
        i += 10;
      } else if (e == 'Z' && !in_class) {
        out.append("\\z");  // Python's \Z is the very end, PCRE2's \z
        i += 2;
      } else {
        out += c;
        out += e;
        i += 2;
      }
      continue;
    }
    if (in_class) {
      if (c == ']') {
        in_class = false;
        out += c;
      } else if (c == '[') {
        out += "\\[";  // literal to Python; PCRE2 could read "[:" as a POSIX class
      } else {
        out += c;
      }
      ++i;
      continue;
    }
    if (c == '[') {
      in_class = true;
      out += c;
      ++i;
      // A "]" first in the class (after an optional "^") is a literal.
      if (i < pattern.size() && pattern[i] == '^') out += pattern[i++];
      if (i < pattern.size() && pattern[i] == ']') out += pattern[i++];
      continue;
    }
    if (c == '{' && i + 1 < pattern.size() && pattern[i + 1] == ',') {
      // "{,n}" and "{,}" repeat from zero in Python; PCRE2 reads them as text.
      std::size_t j = i + 2;
      while (j < pattern.size() && std::isdigit(static_cast<unsigned char>(pattern[j]))) ++j;
      if (j < pattern.size() && pattern[j] == '}') {
        out.append("{0,").append(pattern.substr(i + 2, j - (i + 2))).append("}");
        i = j + 1;
        continue;
      }
    }
    out += c;
    ++i;
  }
  return out;
}

}  // namespace kavrin
