#include "collector/file_index/file_index.h"

#include <dirent.h>
#include <elf.h>
#include <limits.h>
#include <stdlib.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bitset>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <iterator>
#include <map>
#include <numeric>
#include <unordered_map>
#include <unordered_set>

#include "base/unique_fd.h"
#include "base/walk_policy.h"
#include "error/os_error.h"
#include "format/kavrin_json/exception_infos.h"
#include "log/logger_generator.h"

namespace kavrin {

namespace {

bool has_magic(std::string_view text) { return text.find_first_of("*?[") != std::string_view::npos; }
bool is_hidden(std::string_view name) { return !name.empty() && name.front() == '.'; }
bool is_dot_or_dotdot(std::string_view name) { return name == "." || name == ".."; }

// os.path.join of a folder path and a relative name: "a" + "" gives "a/".
std::string join(std::string_view dir, std::string_view name) {
  std::string out;
  out.reserve(dir.size() + 1 + name.size());
  out.append(dir);
  if (!out.empty() && out.back() != '/') out.push_back('/');
  out.append(name);
  return out;
}

// UTF-8 to code points the way Python decodes file names: every byte that is
// not part of a well-formed sequence becomes one code point U+DC80..U+DCFF.
std::u32string decode_name(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  auto cont = [&](std::size_t k, unsigned lo = 0x80, unsigned hi = 0xBF) {
    return k < text.size() && byte(k) >= lo && byte(k) <= hi;
  };
  std::size_t i = 0;
  while (i < text.size()) {
    const unsigned b = byte(i);
    std::size_t len = 0;
    if (b < 0x80)
      len = 1;
    else if (b >= 0xC2 && b <= 0xDF)
      len = cont(i + 1) ? 2 : 0;
    else if (b == 0xE0)
      len = cont(i + 1, 0xA0) && cont(i + 2) ? 3 : 0;
    else if (b == 0xED)
      len = cont(i + 1, 0x80, 0x9F) && cont(i + 2) ? 3 : 0;
    else if (b >= 0xE1 && b <= 0xEF)
      len = cont(i + 1) && cont(i + 2) ? 3 : 0;
    else if (b == 0xF0)
      len = cont(i + 1, 0x90) && cont(i + 2) && cont(i + 3) ? 4 : 0;
    else if (b >= 0xF1 && b <= 0xF3)
      len = cont(i + 1) && cont(i + 2) && cont(i + 3) ? 4 : 0;
    else if (b == 0xF4)
      len = cont(i + 1, 0x80, 0x8F) && cont(i + 2) && cont(i + 3) ? 4 : 0;
    if (len == 0) {
      out.push_back(static_cast<char32_t>(0xDC00 + b));
      ++i;
      continue;
    }
    char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (byte(i + k) & 0x3F);
    out.push_back(cp);
    i += len;
  }
  return out;
}

// One pattern part matched against names, as fnmatch.fnmatchcase does it.
class NameMatcher {
 public:
  NameMatcher() = default;
  explicit NameMatcher(std::string_view pattern);
  bool matches(std::string_view name) const;

 private:
  struct CharSet {
    bool negate = false;
    std::vector<std::pair<char32_t, char32_t>> ranges;  // none and not negated: matches nothing
    bool contains(char32_t c) const {
      bool in = std::any_of(ranges.begin(), ranges.end(), [c](const auto& r) { return r.first <= c && c <= r.second; });
      return in != negate;
    }
  };
  struct Token {
    enum Kind : std::uint8_t { CHAR, ANY, SET, STAR } kind;
    char32_t ch = 0;
    std::size_t set = 0;
  };

  void parse(const std::u32string& pat);
  static std::u32string class_text(const std::u32string& pat, std::size_t i, std::size_t j);
  static CharSet parse_class(const std::u32string& text);
  bool token_matches(const Token& token, char32_t c) const;
  bool match_code_points(const std::u32string& name) const;
  bool match_segments(std::string_view name) const;

  // Patterns of literal text and "*" only are compared byte by byte: a
  // well-formed UTF-8 literal can only match on character boundaries.
  bool bytes_ = true;
  std::vector<std::string> segments_;  // the text between the stars
  std::size_t min_size_ = 0;
  std::vector<Token> tokens_;
  std::vector<CharSet> sets_;
};

NameMatcher::NameMatcher(std::string_view pattern) {
  const std::u32string pat = decode_name(pattern);
  const bool clean = std::none_of(pat.begin(), pat.end(), [](char32_t c) { return c >= 0xDC80 && c <= 0xDCFF; });
  bytes_ = clean && pattern.find_first_of("?[") == std::string_view::npos;
  if (bytes_) {
    std::size_t start = 0;
    for (;;) {
      std::size_t star = pattern.find('*', start);
      segments_.emplace_back(pattern.substr(start, star == std::string_view::npos ? star : star - start));
      min_size_ += segments_.back().size();
      if (star == std::string_view::npos) break;
      start = star + 1;
    }
    return;
  }
  parse(pat);
}

// The set text as fnmatch.translate builds it between "[" (before i) and the
// closing "]" at j: ranges that run backwards dropped, the characters that
// are not range dashes escaped with a backslash.
std::u32string NameMatcher::class_text(const std::u32string& pat, std::size_t i, std::size_t j) {
  auto escaped = [](const std::u32string& chunk) {
    std::u32string out;
    for (char32_t c : chunk) {
      if (c == U'\\' || c == U'-' || c == U'&' || c == U'~' || c == U'|') out.push_back(U'\\');
      out.push_back(c);
    }
    return out;
  };
  const std::u32string stuff = pat.substr(i, j - i);
  if (stuff.find(U'-') == std::u32string::npos) return escaped(stuff);
  std::vector<std::u32string> chunks;
  std::size_t k = pat[i] == U'!' ? i + 2 : i + 1;
  for (;;) {
    const std::size_t dash = k < j ? pat.find(U'-', k) : std::u32string::npos;
    if (dash == std::u32string::npos || dash >= j) break;
    chunks.push_back(pat.substr(i, dash - i));
    i = dash + 1;
    k = dash + 3;
  }
  const std::u32string last = pat.substr(i, j - i);
  if (!last.empty())
    chunks.push_back(last);
  else
    chunks.back().push_back(U'-');
  for (std::size_t c = chunks.size() - 1; c > 0; --c) {
    if (chunks[c - 1].back() > chunks[c].front()) {
      chunks[c - 1] = chunks[c - 1].substr(0, chunks[c - 1].size() - 1) + chunks[c].substr(1);
      chunks.erase(chunks.begin() + static_cast<std::ptrdiff_t>(c));
    }
  }
  std::u32string out;
  for (std::size_t c = 0; c < chunks.size(); ++c) {
    if (c > 0) out.push_back(U'-');
    out += escaped(chunks[c]);
  }
  return out;
}

// Reads the set the way the regular-expression engine reads "[text]".
NameMatcher::CharSet NameMatcher::parse_class(const std::u32string& text) {
  CharSet set;
  std::size_t p = 0;
  if (text[0] == U'!') {
    set.negate = true;
    p = 1;
  }
  auto item = [&]() {
    char32_t c = text[p];
    if (c == U'\\' && p + 1 < text.size()) {
      c = text[p + 1];
      p += 2;
    } else {
      ++p;
    }
    return c;
  };
  while (p < text.size()) {
    const char32_t lo = item();
    if (p < text.size() && text[p] == U'-') {
      if (p + 1 >= text.size()) {
        set.ranges.emplace_back(lo, lo);
        set.ranges.emplace_back(U'-', U'-');
        break;
      }
      ++p;
      const char32_t hi = item();
      if (lo <= hi) set.ranges.emplace_back(lo, hi);
    } else {
      set.ranges.emplace_back(lo, lo);
    }
  }
  return set;
}

void NameMatcher::parse(const std::u32string& pat) {
  const std::size_t n = pat.size();
  std::size_t i = 0;
  while (i < n) {
    const char32_t c = pat[i++];
    if (c == U'*') {
      if (tokens_.empty() || tokens_.back().kind != Token::STAR) tokens_.push_back({Token::STAR});
    } else if (c == U'?') {
      tokens_.push_back({Token::ANY});
    } else if (c == U'[') {
      std::size_t j = i;
      if (j < n && pat[j] == U'!') ++j;
      if (j < n && pat[j] == U']') ++j;
      while (j < n && pat[j] != U']') ++j;
      if (j >= n) {  // no closing bracket: a plain "["
        tokens_.push_back({Token::CHAR, U'['});
        continue;
      }
      const std::u32string text = class_text(pat, i, j);
      i = j + 1;
      if (text == U"!") {
        tokens_.push_back({Token::ANY});
      } else {
        sets_.push_back(text.empty() ? CharSet{} : parse_class(text));
        tokens_.push_back({Token::SET, 0, sets_.size() - 1});
      }
    } else {
      tokens_.push_back({Token::CHAR, c});
    }
  }
}

bool NameMatcher::token_matches(const Token& token, char32_t c) const {
  switch (token.kind) {
    case Token::CHAR:
      return token.ch == c;
    case Token::ANY:
      return true;
    case Token::SET:
      return sets_[token.set].contains(c);
    case Token::STAR:
      break;
  }
  return false;
}

// Every token but "*" takes exactly one character, so backing up to the
// last star is enough.
bool NameMatcher::match_code_points(const std::u32string& name) const {
  std::size_t t = 0, n = 0, star = tokens_.size(), mark = 0;
  while (n < name.size()) {
    if (t < tokens_.size() && tokens_[t].kind == Token::STAR) {
      star = t++;
      mark = n;
    } else if (t < tokens_.size() && token_matches(tokens_[t], name[n])) {
      ++t;
      ++n;
    } else if (star != tokens_.size()) {
      t = star + 1;
      n = ++mark;
    } else {
      return false;
    }
  }
  while (t < tokens_.size() && tokens_[t].kind == Token::STAR) ++t;
  return t == tokens_.size();
}

bool NameMatcher::match_segments(std::string_view name) const {
  if (segments_.size() == 1) return name == segments_.front();
  if (name.size() < min_size_) return false;
  const std::string& first = segments_.front();
  const std::string& last = segments_.back();
  if (name.compare(0, first.size(), first) != 0) return false;
  if (name.compare(name.size() - last.size(), last.size(), last) != 0) return false;
  std::size_t pos = first.size();
  const std::size_t end = name.size() - last.size();
  for (std::size_t s = 1; s + 1 < segments_.size(); ++s) {
    const std::size_t at = name.find(segments_[s], pos);
    if (at == std::string_view::npos || at + segments_[s].size() > end) return false;
    pos = at + segments_[s].size();
  }
  return true;
}

bool NameMatcher::matches(std::string_view name) const {
  return bytes_ ? match_segments(name) : match_code_points(decode_name(name));
}

enum class PartKind : std::uint8_t { LITERAL, MAGIC, RECURSIVE };

struct Part {
  PartKind kind;
  std::string text;
  NameMatcher matcher;  // MAGIC parts
  bool hidden_ok;       // the part itself begins with "."
};

struct Pattern {
  std::vector<Part> parts;
  // First part of the literal run that ends the pattern; parts.size() when
  // the pattern ends in a wildcard part. Such a run is looked up at once in
  // the folder where it starts, as glob's existence test does.
  std::size_t chain;
  // Leading literal parts of a pattern that has wildcards: glob takes them as
  // part of the folder path and never tests that they exist.
  std::size_t prefix;
  // The walk finds matches in glob order unless the pattern has a "**" that
  // is followed by anything but one final wildcard part or a final literal
  // run; such patterns carry sort keys (see Key).
  bool keyed;
};

Pattern compile(const std::string& glob) {
  if (glob.empty() || glob.front() == '/') throw std::invalid_argument("file pattern must be relative: \"" + glob + "\"");
  Pattern pattern;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = glob.find('/', start);
    std::string text = glob.substr(start, slash == std::string::npos ? slash : slash - start);
    if (text.empty()) throw std::invalid_argument("file pattern has an empty part: \"" + glob + "\"");
    Part part{PartKind::LITERAL, text, {}, is_hidden(text)};
    if (text == "**") {
      part.kind = PartKind::RECURSIVE;
    } else if (has_magic(text)) {
      part.kind = PartKind::MAGIC;
      part.matcher = NameMatcher(text);
    }
    pattern.parts.push_back(std::move(part));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  const std::size_t n = pattern.parts.size();
  pattern.chain = n;
  while (pattern.chain > 0 && pattern.parts[pattern.chain - 1].kind == PartKind::LITERAL) --pattern.chain;
  pattern.prefix = 0;
  if (pattern.chain > 0)
    while (pattern.prefix < n && pattern.parts[pattern.prefix].kind == PartKind::LITERAL) ++pattern.prefix;
  std::size_t recursive = 0;
  while (recursive < n && pattern.parts[recursive].kind != PartKind::RECURSIVE) ++recursive;
  pattern.keyed = false;
  if (recursive < n) {
    const bool literal_tail = recursive + 1 >= pattern.chain && recursive + 1 < n;
    const bool one_wildcard_tail = recursive + 2 == n && pattern.parts[n - 1].kind == PartKind::MAGIC;
    pattern.keyed = !literal_tail && !one_wildcard_tail;
  }
  return pattern;
}

// Glob order is the order of the choices each wildcard part made, earliest
// part first: "**" ranks its levels depth-first (the folder itself first), a
// wildcard part ranks names in listing order. A key spells those choices out:
// a wildcard choice is the listing position + 1; a "**" choice is the listing
// positions + 1 of the folders it went down, then 0.
using Key = std::vector<std::uint32_t>;

struct State {
  std::uint32_t pattern;
  std::uint32_t part;  // the part still to match in the folder being visited
  bool fresh;          // a "**" that starts here (its zero-level match is this folder)
  Key key;
};

struct DirId {
  dev_t dev;
  ino_t ino;
  bool operator==(const DirId&) const = default;
};

enum class Access : std::uint8_t { LIST, SEARCH, NONE };

struct Opened {
  UniqueFd fd;
  Access access = Access::NONE;
  bool is_dir = false;
  int error = 0;  // why it could not be opened for listing
};

// A folder as glob sees it: listed when readable, searched for a known name
// when only searchable. A DT_DIR entry that cannot be opened at all is still
// a folder to glob (its contents are simply out of reach).
Opened open_dir(int parent, const char* name, unsigned char type) {
  Opened opened;
  int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    opened.fd = UniqueFd(fd);
    opened.access = Access::LIST;
    opened.is_dir = true;
    return opened;
  }
  opened.error = errno;
  if (errno != ENOTDIR && errno != ENOENT && errno != ELOOP) {
    fd = ::openat(parent, name, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
      opened.fd = UniqueFd(fd);
      opened.access = Access::SEARCH;
      opened.is_dir = true;
      return opened;
    }
  }
  opened.is_dir = type == DT_DIR;
  return opened;
}

bool lexists(int dirfd, const char* name) {
  struct stat st;
  return ::fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) == 0;
}

struct Listing {
  struct Entry {
    std::uint32_t offset;
    std::uint32_t size;
    unsigned char type;
  };
  std::string names;
  std::vector<Entry> entries;
  bool complete = true;
  int error = 0;
  std::string_view name(const Entry& e) const { return {names.data() + e.offset, e.size}; }
  const char* c_name(const Entry& e) const { return names.data() + e.offset; }
};

struct DirIdHash {
  std::size_t operator()(const DirId& id) const noexcept {
    const std::size_t h = std::hash<std::uint64_t>()(static_cast<std::uint64_t>(id.ino));
    return h ^ (std::hash<std::uint64_t>()(static_cast<std::uint64_t>(id.dev)) + 0x9e3779b97f4a7c15ULL + (h << 6) +
                (h >> 2));
  }
};

// The pattern states a folder was walked with (interned sets; most folders
// are reached once, so the first set is kept inline).
struct WalkedStates {
  std::uint32_t first;
  std::vector<std::uint32_t> more;
};

// The walk runs on its own stack of folders, not the thread's, so depth is
// bounded by memory only. Descriptors stay open for the shallow levels and a
// bounded number of deeper checkpoints; a level whose descriptor was closed
// is reopened by name from the nearest open ancestor when it is needed again.
class Walker {
 public:
  // native_pattern: the index of the pattern that stands for the search for
  // native files (a "**" that also enters hidden folders and matches
  // nothing itself); patterns.size() for none.
  Walker(const std::vector<Pattern>& patterns, const WalkPolicy& policy, std::size_t native_pattern);
  // Every pattern's matches below one directory, in glob order.
  std::vector<std::vector<std::string>> walk(const std::string& directory);
  // Folders that could not be entered or listed: path and errno.
  std::vector<std::pair<std::string, int>> take_failures() { return std::exchange(failures_, {}); }
  // Native files found so far, over every directory walked.
  NativeFiles take_native() { return std::exchange(native_, {}); }
  // Files named as native ones whose header could not be read: path and errno.
  std::vector<std::pair<std::string, int>> take_native_failures() { return std::exchange(native_failures_, {}); }

  static constexpr std::size_t SHALLOW_LEVELS = 16;
  static constexpr std::size_t CHECKPOINTS = 32;

 private:
  struct Found {
    std::vector<std::string> paths;
    std::vector<Key> keys;  // keyed patterns only
  };
  struct Frame {
    std::string name;  // in the parent folder, to reopen it
    std::size_t parent_size = 0;
    DirId id{};
    UniqueFd fd;
    Access access = Access::NONE;
    std::vector<State> states;
    std::vector<std::uint32_t> recursive, wild_step, literal_step;  // indices into states
    std::vector<char> literal_done;
    Listing listing;
    bool listed = false;
    bool gone = false;  // vanished or replaced while walked
    std::uint32_t next_entry = 0;
    std::uint32_t next_literal = 0;
    std::vector<State> after_child;  // literal steps the entered child must still settle unopened
    std::uint32_t after_entry = 0;
  };

  bool enter(Opened opened, std::string name, std::size_t parent_size, std::vector<State>& states, bool maybe_link);
  void prepare(Frame& frame, int open_error);
  bool advance(Frame& frame);
  void leave();
  bool ensure_fd(Frame& frame);
  void keep_descriptors_bounded();
  bool keep(std::size_t depth) const {
    return depth < SHALLOW_LEVELS || (depth - SHALLOW_LEVELS) % checkpoint_step_ == 0;
  }
  void expand_recursive(std::vector<State>& states, std::string_view path);
  void visit_unopened(const std::string& path, std::vector<State>& states);
  void read_listing(int fd, Listing& listing);
  void resolve_chain(int fd, std::string_view path, const State& state);
  void emit(const State& state, std::string path, std::initializer_list<std::uint32_t> key_tail);
  Key child_key(const State& state, std::uint32_t position) const;
  bool is_link(const std::string& name) const;
  bool reached_plainly(const std::string& real) const;
  bool on_path(const DirId& id) const { return std::find(stack_.begin(), stack_.end(), id) != stack_.end(); }
  static std::uint64_t state_word(const State& s) {
    return (static_cast<std::uint64_t>(s.pattern) << 33) | (static_cast<std::uint64_t>(s.part) << 1) | (s.fresh ? 1U : 0U);
  }
  bool drop_walked_states(const DirId& id, std::vector<State>& states);
  void fail(const std::string& path, int err) { failures_.emplace_back(path, err); }
  void find_native(const Frame& frame);
  void header_unreadable(int dirfd, const char* name, std::string path, int err);

  const std::vector<Pattern>& patterns_;
  const WalkPolicy& policy_;
  // First names of the final literal runs -> patterns; lengths as a quick
  // filter before the lookup.
  std::unordered_map<std::string_view, std::vector<std::uint32_t>> chain_heads_;
  std::bitset<256> chain_head_sizes_;
  std::vector<DirId> stack_;  // the folders from the scanned directory down
  std::deque<Frame> frames_;  // references stay valid while frames are pushed
  std::string path_;          // the path of the deepest frame; every frame's is a prefix
  std::string root_real_;     // the scanned directory with its links resolved
  std::size_t checkpoint_step_ = 1;
  std::unordered_map<DirId, WalkedStates, DirIdHash> walked_;
  std::map<std::vector<std::uint64_t>, std::uint32_t> signature_ids_;
  std::vector<const std::vector<std::uint64_t>*> signatures_;  // by id
  std::vector<Found> found_;
  std::vector<std::pair<std::string, int>> failures_;
  std::vector<char> buffer_;
  std::uint32_t native_pattern_;
  // Folders whose files were read for the ELF magic, over all directories:
  // a folder reached twice is read once.
  std::unordered_set<DirId, DirIdHash> native_checked_;
  NativeFiles native_;
  std::vector<std::pair<std::string, int>> native_failures_;
};

Walker::Walker(const std::vector<Pattern>& patterns, const WalkPolicy& policy, std::size_t native_pattern)
    : patterns_(patterns), policy_(policy), buffer_(64 * 1024), native_pattern_(static_cast<std::uint32_t>(native_pattern)) {
  for (std::uint32_t p = 0; p < patterns.size(); ++p) {
    const Pattern& pattern = patterns[p];
    if (pattern.chain >= pattern.parts.size()) continue;
    const std::string& head = pattern.parts[pattern.chain].text;
    chain_heads_[head].push_back(p);
    chain_head_sizes_.set(std::min<std::size_t>(head.size(), 255));
  }
}

std::vector<std::vector<std::string>> Walker::walk(const std::string& directory) {
  found_.assign(patterns_.size(), Found{});
  stack_.clear();
  frames_.clear();
  walked_.clear();
  checkpoint_step_ = 1;
  // glob splits the trailing separators off the directory part.
  std::string root = directory;
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  if (root.find_first_not_of('/') == std::string::npos && !directory.empty()) root = directory;
  std::vector<State> states;
  for (std::uint32_t p = 0; p < patterns_.size(); ++p) states.push_back({p, 0, true, {}});
  path_ = root;
  const std::string opened_as = root.empty() ? "." : root;
  {
    char real[PATH_MAX];
    root_real_ = ::realpath(opened_as.c_str(), real) != nullptr ? real : "";
  }
  if (enter(open_dir(AT_FDCWD, opened_as.c_str(), DT_UNKNOWN), opened_as, 0, states, true)) {
    while (!frames_.empty())
      if (!advance(frames_.back())) leave();
  }

  std::vector<std::vector<std::string>> result(patterns_.size());
  for (std::size_t p = 0; p < patterns_.size(); ++p) {
    Found& found = found_[p];
    if (!patterns_[p].keyed) {
      result[p] = std::move(found.paths);
      continue;
    }
    std::vector<std::size_t> order(found.paths.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return found.keys[a] < found.keys[b]; });
    result[p].reserve(order.size());
    for (std::size_t i : order) result[p].push_back(std::move(found.paths[i]));
  }
  found_.clear();
  walked_.clear();
  return result;
}

void Walker::emit(const State& state, std::string path, std::initializer_list<std::uint32_t> key_tail) {
  if (path.empty() || state.pattern == native_pattern_) return;  // glob drops the empty match of a bare "**"
  if (policy_.has_exclusions() && policy_.is_excluded(path)) return;
  Found& found = found_[state.pattern];
  found.paths.push_back(std::move(path));
  if (patterns_[state.pattern].keyed) {
    Key key = state.key;
    key.insert(key.end(), key_tail);
    found.keys.push_back(std::move(key));
  }
}

Key Walker::child_key(const State& state, std::uint32_t position) const {
  if (!patterns_[state.pattern].keyed) return {};
  Key key = state.key;
  key.push_back(position);
  return key;
}

// A folder reached again is walked only for the pattern states it has not
// been walked with yet: what it gave before would only come again under a
// second path. False when nothing is left to walk it for.
bool Walker::drop_walked_states(const DirId& id, std::vector<State>& states) {
  auto intern = [this](std::vector<std::uint64_t> words) {
    std::sort(words.begin(), words.end());
    const auto [it, inserted] =
        signature_ids_.try_emplace(std::move(words), static_cast<std::uint32_t>(signatures_.size()));
    if (inserted) signatures_.push_back(&it->first);
    return it->second;
  };
  std::vector<std::uint64_t> words;
  words.reserve(states.size());
  for (const State& s : states) words.push_back(state_word(s));
  // Not a structured binding: clang 14 (the fuzz build) cannot capture one.
  const auto emplaced = walked_.try_emplace(id);
  auto& walked = emplaced.first->second;
  if (emplaced.second) {
    walked.first = intern(std::move(words));
    return true;
  }
  auto seen = [&](std::uint64_t word) {
    auto in = [word](const std::vector<std::uint64_t>* set) { return std::binary_search(set->begin(), set->end(), word); };
    if (in(signatures_[walked.first])) return true;
    return std::any_of(walked.more.begin(), walked.more.end(), [&](std::uint32_t s) { return in(signatures_[s]); });
  };
  std::vector<State> left;
  std::vector<std::uint64_t> left_words;
  for (std::size_t i = 0; i < states.size(); ++i) {
    if (seen(words[i])) continue;
    left.push_back(std::move(states[i]));
    left_words.push_back(words[i]);
  }
  if (left.empty()) return false;
  walked.more.push_back(intern(std::move(left_words)));
  states = std::move(left);
  return true;
}

// Goes into a folder (path_ already names it) unless it leads back onto the
// current path, was walked already for the same patterns, or the policy
// keeps the walk out. True when it became the deepest frame.
bool Walker::enter(Opened opened, std::string name, std::size_t parent_size, std::vector<State>& states,
                   bool maybe_link) {
  if (policy_.has_exclusions() && policy_.is_excluded(path_)) return false;
  if (!opened.fd.open()) {
    if (opened.is_dir && opened.error != 0) fail(path_, opened.error);
    visit_unopened(path_, states);
    return false;
  }
  struct stat st;
  if (::fstat(opened.fd.get(), &st) != 0) {
    fail(path_, errno);
    return false;
  }
  const DirId id{st.st_dev, st.st_ino};
  if (on_path(id)) return false;
  if (!policy_.may_enter(path_, st)) return false;
  if (maybe_link && (frames_.empty() || is_link(name))) {
    const std::string real = real_path_of_fd(opened.fd.get());
    if (!real.empty() && policy_.is_volatile_path(real)) return false;
    // A link to a folder the walk reaches under its own path anyway is not
    // followed: the folder is indexed once, under the name without links.
    if (!frames_.empty() && reached_plainly(real)) return false;
  }
  if (!drop_walked_states(id, states)) return false;

  Frame& frame = frames_.emplace_back();
  frame.name = std::move(name);
  frame.parent_size = parent_size;
  frame.id = id;
  frame.fd = std::move(opened.fd);
  frame.access = opened.access;
  frame.states = std::move(states);
  stack_.push_back(id);
  keep_descriptors_bounded();
  prepare(frame, opened.error);
  return true;
}

// Whether the entry just opened is a link; the deepest frame is its parent.
bool Walker::is_link(const std::string& name) const {
  const Frame& parent = frames_.back();
  struct stat st;
  if (!parent.fd.open()) return true;  // cannot tell: treat as a link, the checks only skip
  return ::fstatat(parent.fd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

// A real path below the scanned directory whose names are all visible to a
// "**" (none hidden): the walk gets there without links.
bool Walker::reached_plainly(const std::string& real) const {
  if (root_real_.empty() || real.empty()) return false;
  const std::string_view root = root_real_;
  std::string_view rest;
  if (root == "/") {
    rest = std::string_view(real).substr(1);
  } else {
    if (real.size() <= root.size() || real.compare(0, root.size(), root) != 0 || real[root.size()] != '/')
      return false;
    rest = std::string_view(real).substr(root.size() + 1);
  }
  for (std::size_t start = 0; start <= rest.size();) {
    if (start < rest.size() && rest[start] == '.') return false;
    const std::size_t slash = rest.find('/', start);
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return !rest.empty();
}

// The parent of the new deepest frame gives up its descriptor unless its
// level is kept; when the kept levels would pass the bound, every other
// checkpoint is given up.
void Walker::keep_descriptors_bounded() {
  const std::size_t depth = frames_.size() - 1;
  if (depth >= SHALLOW_LEVELS && (depth - SHALLOW_LEVELS) / checkpoint_step_ >= CHECKPOINTS) {
    checkpoint_step_ *= 2;
    for (std::size_t m = SHALLOW_LEVELS; m + 1 < frames_.size(); ++m)
      if (!keep(m)) frames_[m].fd.reset();
  }
  if (depth >= 1 && !keep(depth - 1)) frames_[depth - 1].fd.reset();
}

// The descriptor of the deepest frame, reopened by name from its nearest open
// ancestor when it was given up; a level that is no longer the folder it was
// makes the frame a vanished folder.
bool Walker::ensure_fd(Frame& frame) {
  if (frame.fd.open()) return true;
  if (frame.gone) return false;
  const std::size_t k = frames_.size() - 1;
  std::size_t first = k;
  while (first > 0 && !frames_[first - 1].fd.open()) --first;
  UniqueFd held;
  int dirfd = first == 0 ? AT_FDCWD : frames_[first - 1].fd.get();
  for (std::size_t m = first; m <= k; ++m) {
    UniqueFd next(::openat(dirfd, frames_[m].name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    int err = next.open() ? 0 : errno;
    struct stat st;
    if (err == 0 && ::fstat(next.get(), &st) != 0) err = errno;
    if (err == 0 && DirId{st.st_dev, st.st_ino} != frames_[m].id) err = ENOENT;
    if (err != 0) {
      frame.gone = true;
      fail(path_, err);
      return false;
    }
    held = std::move(next);  // an intermediate level stays open only while the next is opened
    dirfd = held.get();
  }
  frame.fd = std::move(held);
  return true;
}

void Walker::read_listing(int fd, Listing& listing) {
  for (;;) {
    const ssize_t got = ::getdents64(fd, buffer_.data(), buffer_.size());
    if (got < 0) {
      listing.complete = false;  // what was read so far still counts, as with scandir
      listing.error = errno;
      return;
    }
    if (got == 0) return;
    for (ssize_t at = 0; at < got;) {
      const char* record = buffer_.data() + at;
      unsigned short reclen;
      unsigned char type;
      std::memcpy(&reclen, record + offsetof(struct dirent64, d_reclen), sizeof reclen);
      std::memcpy(&type, record + offsetof(struct dirent64, d_type), sizeof type);
      const char* name = record + offsetof(struct dirent64, d_name);
      const std::size_t size = std::strlen(name);
      at += reclen;
      if (is_dot_or_dotdot({name, size})) continue;
      listing.entries.push_back(
          {static_cast<std::uint32_t>(listing.names.size()), static_cast<std::uint32_t>(size), type});
      listing.names.append(name, size + 1);  // keep the NUL for the *at calls
    }
  }
}

// A final literal run: each folder of it must exist and not lead back onto
// the path; the last name need only exist (a dangling link counts).
void Walker::resolve_chain(int fd, std::string_view path, const State& state) {
  const std::vector<Part>& parts = patterns_[state.pattern].parts;
  std::size_t k = state.part;
  std::string out(path);
  UniqueFd current;
  int dirfd = fd;
  std::size_t pushed = 0;
  bool ok = true;
  for (; k + 1 < parts.size(); ++k) {
    const int next = ::openat(dirfd, parts[k].text.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    struct stat st;
    if (next < 0) {
      ok = false;
      break;
    }
    current = UniqueFd(next);
    dirfd = next;
    if (::fstat(next, &st) != 0 || on_path({st.st_dev, st.st_ino})) {
      ok = false;
      break;
    }
    stack_.push_back({st.st_dev, st.st_ino});
    ++pushed;
    out = join(out, parts[k].text);
  }
  if (ok && lexists(dirfd, parts[k].text.c_str())) emit(state, join(out, parts[k].text), {});
  stack_.resize(stack_.size() - pushed);
}

// A "**" that reaches a folder makes it one of its levels; a final "**" that
// starts there matches the folder itself, written with a separator.
void Walker::expand_recursive(std::vector<State>& states, std::string_view path) {
  for (std::size_t i = 0; i < states.size(); ++i) {
    const Pattern& pattern = patterns_[states[i].pattern];
    if (pattern.parts[states[i].part].kind != PartKind::RECURSIVE) continue;
    if (states[i].part + 1 < pattern.parts.size()) {
      State next{states[i].pattern, states[i].part + 1, true, child_key(states[i], 0)};
      states.push_back(std::move(next));
    } else if (states[i].fresh) {
      emit(states[i], join(path, ""), {0});
    }
  }
}

// A folder that cannot be opened: only the "**" levels it stands for and the
// leading literal parts, which glob follows whether they exist or not.
void Walker::visit_unopened(const std::string& path, std::vector<State>& states) {
  expand_recursive(states, path);
  for (std::size_t i = 0; i < states.size(); ++i) {
    const Pattern& pattern = patterns_[states[i].pattern];
    const Part& part = pattern.parts[states[i].part];
    if (part.kind != PartKind::LITERAL || states[i].part >= pattern.chain || states[i].part >= pattern.prefix) continue;
    std::vector<State> step{{states[i].pattern, states[i].part + 1, true, states[i].key}};
    visit_unopened(join(path, part.text), step);
  }
}

// What a folder gives at once on entering: its "**" levels, its listing, the
// final literal runs and the final wildcard matches; its subfolders follow
// one at a time from advance().
void Walker::prepare(Frame& frame, int open_error) {
  expand_recursive(frame.states, path_);
  std::vector<std::uint32_t> wild_final, chains;
  for (std::uint32_t i = 0; i < frame.states.size(); ++i) {
    const State& state = frame.states[i];
    const Pattern& pattern = patterns_[state.pattern];
    const Part& part = pattern.parts[state.part];
    const bool last = state.part + 1 == pattern.parts.size();
    if (part.kind == PartKind::RECURSIVE)
      frame.recursive.push_back(i);
    else if (part.kind == PartKind::MAGIC)
      (last ? wild_final : frame.wild_step).push_back(i);
    else if (state.part >= pattern.chain)
      chains.push_back(i);
    else
      frame.literal_step.push_back(i);
  }
  frame.literal_done.assign(frame.literal_step.size(), 0);
  const bool final_recursive = std::any_of(frame.recursive.begin(), frame.recursive.end(), [&](std::uint32_t i) {
    return frame.states[i].pattern != native_pattern_ && frame.states[i].part + 1 == patterns_[frame.states[i].pattern].parts.size();
  });

  Listing& listing = frame.listing;
  const bool wants_listing = !frame.recursive.empty() || !wild_final.empty() || !frame.wild_step.empty();
  if (frame.access == Access::LIST) {
    read_listing(frame.fd.get(), listing);
    if (!listing.complete) fail(path_, listing.error);
  } else if (wants_listing && open_error != 0) {
    fail(path_, open_error);
  }
  frame.listed = frame.access == Access::LIST && listing.complete;
  const int fd = frame.fd.get();
  if (frame.access == Access::LIST &&
      std::any_of(frame.recursive.begin(), frame.recursive.end(),
                  [&](std::uint32_t i) { return frame.states[i].pattern == native_pattern_; }))
    find_native(frame);

  // Final literal runs. A listed folder tells which first names are there;
  // the lookups themselves go by name, as glob's existence test does.
  for (std::uint32_t i : chains) {
    const State& state = frame.states[i];
    const std::string& head = patterns_[state.pattern].parts[state.part].text;
    if (!frame.listed || is_dot_or_dotdot(head)) resolve_chain(fd, path_, state);
  }
  if (frame.listed && !chains.empty()) {
    for (const Listing::Entry& entry : listing.entries) {
      if (!chain_head_sizes_.test(std::min<std::size_t>(entry.size, 255))) continue;
      auto it = chain_heads_.find(listing.name(entry));
      if (it == chain_heads_.end()) continue;
      for (std::uint32_t i : chains)
        if (std::find(it->second.begin(), it->second.end(), frame.states[i].pattern) != it->second.end())
          resolve_chain(fd, path_, frame.states[i]);
    }
  }

  // Final wildcard parts and final "**" match the names listed here, before
  // anything in the subfolders.
  if (!wild_final.empty() || final_recursive) {
    for (std::uint32_t i = 0; i < listing.entries.size(); ++i) {
      const std::string_view name = listing.name(listing.entries[i]);
      const bool hidden = is_hidden(name);
      for (std::uint32_t s : wild_final) {
        const State& state = frame.states[s];
        const Part& part = patterns_[state.pattern].parts[state.part];
        if ((!hidden || part.hidden_ok) && part.matcher.matches(name)) emit(state, join(path_, name), {i + 1});
      }
      if (!final_recursive || hidden) continue;
      for (std::uint32_t s : frame.recursive) {
        const State& state = frame.states[s];
        if (state.pattern != native_pattern_ && state.part + 1 == patterns_[state.pattern].parts.size())
          emit(state, join(path_, name), {i + 1, 0});
      }
    }
  }
}

// Goes on with the deepest frame: its next subfolder in listing order, then
// the literal steps the listing did not settle. True when a subfolder became
// the deepest frame; false when the frame is done.
bool Walker::advance(Frame& frame) {
  const std::size_t here = path_.size();
  const Listing& listing = frame.listing;
  std::vector<State> child;
  while (frame.next_entry < listing.entries.size() && !frame.gone) {
    const std::uint32_t i = frame.next_entry++;
    const Listing::Entry& entry = listing.entries[i];
    const std::string_view name = listing.name(entry);
    const bool hidden = is_hidden(name);
    const bool maybe_dir = entry.type == DT_DIR || entry.type == DT_LNK || entry.type == DT_UNKNOWN;
    child.clear();
    if (maybe_dir) {
      // The search for native files goes into hidden folders too: a
      // virtual environment or a vendored library folder is often one.
      for (std::uint32_t s : frame.recursive) {
        const State& state = frame.states[s];
        if (hidden && state.pattern != native_pattern_) continue;
        child.push_back({state.pattern, state.part, false, child_key(state, i + 1)});
      }
      for (std::uint32_t s : frame.wild_step) {
        const State& state = frame.states[s];
        const Part& part = patterns_[state.pattern].parts[state.part];
        if ((!hidden || part.hidden_ok) && part.matcher.matches(name))
          child.push_back({state.pattern, state.part + 1, true, child_key(state, i + 1)});
      }
    }
    const std::size_t need_dir = child.size();  // the states above want a folder; literal steps only a name
    if (frame.listed) {
      for (std::size_t j = 0; j < frame.literal_step.size(); ++j) {
        const State& state = frame.states[frame.literal_step[j]];
        if (patterns_[state.pattern].parts[state.part].text != name) continue;
        child.push_back({state.pattern, state.part + 1, true, state.key});
        frame.literal_done[j] = 1;
      }
    }
    if (child.empty()) continue;
    if (!ensure_fd(frame)) break;
    const int fd = frame.fd.get();
    Opened opened = open_dir(fd, listing.c_name(entry), entry.type);
    std::vector<State> unchecked;
    if (child.size() > need_dir && !opened.fd.open() && !lexists(fd, listing.c_name(entry))) {
      for (std::size_t j = need_dir; j < child.size(); ++j)
        if (child[j].part <= patterns_[child[j].pattern].prefix) unchecked.push_back(std::move(child[j]));
      child.resize(need_dir);
    }
    if (!opened.is_dir) child.erase(child.begin(), child.begin() + static_cast<std::ptrdiff_t>(need_dir));
    if (!child.empty()) {
      path_ = join(path_, name);
      const bool link = entry.type == DT_LNK || entry.type == DT_UNKNOWN;
      if (enter(std::move(opened), std::string(name), here, child, link)) {
        frame.after_child = std::move(unchecked);
        frame.after_entry = i;
        return true;
      }
      path_.resize(here);
    }
    if (!unchecked.empty()) visit_unopened(join(path_, name), unchecked);
  }

  // Literal steps the listing did not settle: "." and "..", a folder that is
  // searchable but could not be listed in full, and leading literal parts,
  // which glob follows whether they exist or not.
  while (frame.next_literal < frame.literal_step.size()) {
    const std::size_t j = frame.next_literal++;
    if (frame.literal_done[j]) continue;
    const State& state = frame.states[frame.literal_step[j]];
    const Pattern& pattern = patterns_[state.pattern];
    const std::string& text = pattern.parts[state.part].text;
    const bool leading = state.part < pattern.prefix;
    if (frame.listed && !is_dot_or_dotdot(text) && !leading) continue;
    std::vector<State> step{{state.pattern, state.part + 1, true, state.key}};
    if ((!frame.listed || is_dot_or_dotdot(text)) && !frame.gone && ensure_fd(frame) &&
        lexists(frame.fd.get(), text.c_str())) {
      Opened opened = open_dir(frame.fd.get(), text.c_str(), DT_UNKNOWN);
      path_ = join(path_, text);
      if (enter(std::move(opened), text, here, step, true)) return true;
      path_.resize(here);
    } else if (leading) {
      visit_unopened(join(path_, text), step);
    }
  }
  return false;
}

// A name a native file goes by: a shared library ("x.so", "x.so.1.2") or a
// Node addon.
bool named_native(std::string_view name) {
  if (name.size() > 5 && name.substr(name.size() - 5) == ".node") return true;
  const std::size_t so = name.rfind(".so");
  if (so == std::string_view::npos || so == 0) return false;
  std::string_view rest = name.substr(so + 3);
  if (rest.empty()) return true;
  if (rest.front() != '.') return false;
  return rest.size() > 1 && rest.find_first_not_of("0123456789.") == std::string_view::npos;
}

// Every regular file of the folder whose first four bytes are the ELF magic.
// Only what the listing calls a regular file is opened, and without
// following links or waiting on a device: four bytes read, nothing stated.
void Walker::find_native(const Frame& frame) {
  if (!native_checked_.insert(frame.id).second) return;
  const int dirfd = frame.fd.get();
  const Listing& listing = frame.listing;
  for (const Listing::Entry& entry : listing.entries) {
    if (entry.type != DT_REG && entry.type != DT_UNKNOWN) continue;
    const char* name = listing.c_name(entry);
    if (entry.type == DT_UNKNOWN) {
      struct stat st;
      if (::fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    }
    if (policy_.has_exclusions() && policy_.is_excluded(join(path_, listing.name(entry)))) continue;
    const int fd = ::openat(dirfd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
      header_unreadable(dirfd, name, join(path_, listing.name(entry)), errno);
      continue;
    }
    const UniqueFd file(fd);
    unsigned char magic[SELFMAG];
    ssize_t got;
    do got = ::read(fd, magic, sizeof magic);
    while (got < 0 && errno == EINTR);
    if (got < 0) {
      header_unreadable(dirfd, name, join(path_, listing.name(entry)), errno);
      continue;
    }
    if (got == SELFMAG && std::memcmp(magic, ELFMAG, SELFMAG) == 0) native_.paths.push_back(join(path_, listing.name(entry)));
  }
}

// Many files of /etc and /var are closed to a user who is not root: they
// are counted. One whose name or place says it is native code is a
// failure of its own, as the binary it is cannot be judged.
void Walker::header_unreadable(int dirfd, const char* name, std::string path, int err) {
  // Gone or replaced by a link since the listing: nothing to read.
  if (err == ENOENT || err == ELOOP) return;
  ++native_.unreadable;
  bool native = named_native(name);
  if (!native) {
    const std::size_t slash = path_.rfind('/');
    const std::string_view folder = slash == std::string::npos ? std::string_view(path_) : std::string_view(path_).substr(slash + 1);
    struct stat st;
    native = (folder == "bin" || folder == "sbin") && ::fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
             (st.st_mode & 0111) != 0;
  }
  if (native) native_failures_.emplace_back(std::move(path), err);
}

// The deepest frame is done: back to its parent, which settles what the
// child's entry still owed.
void Walker::leave() {
  const std::size_t parent_size = frames_.back().parent_size;
  frames_.pop_back();
  stack_.pop_back();
  path_.resize(parent_size);
  if (frames_.empty()) return;
  Frame& parent = frames_.back();
  if (parent.after_child.empty()) return;
  std::vector<State> unchecked = std::move(parent.after_child);
  parent.after_child.clear();
  visit_unopened(join(path_, parent.listing.name(parent.listing.entries[parent.after_entry])), unchecked);
}

}  // namespace

IndexWalk walk_index(const std::vector<std::string>& directories, const std::vector<IndexRow>& rows,
                     bool find_native) {
  // The rows a directory globs: the first of each package name.
  std::vector<const IndexRow*> used;
  std::vector<Pattern> patterns;
  for (const IndexRow& row : rows) {
    if (std::any_of(used.begin(), used.end(), [&](const IndexRow* u) { return u->package == row.package; })) continue;
    used.push_back(&row);
    patterns.push_back(compile(row.file_glob));
  }
  const std::size_t native_pattern = patterns.size();
  if (find_native) {
    Pattern everything = compile("**");
    everything.keyed = false;  // it matches nothing, so it has no order to keep
    patterns.push_back(std::move(everything));
  }
  IndexWalk out;
  FileIndex& index = out.index;
  Walker walker(patterns, WalkPolicy::current(), find_native ? native_pattern : patterns.size());
  for (const std::string& directory : directories) {
    std::vector<std::vector<std::string>> found = walker.walk(directory);
    for (const auto& [path, err] : walker.take_failures()) ExceptionInfos::record_failed_path(path, OsError(err, path));
    for (const auto& [path, err] : walker.take_native_failures())
      ExceptionInfos::record_failed_path(path, OsError(err, path));
    for (std::size_t p = 0; p < used.size(); ++p) {
      std::vector<std::string>& list = index[used[p]->package];
      list.insert(list.end(), std::make_move_iterator(found[p].begin()), std::make_move_iterator(found[p].end()));
    }
  }
  out.native = walker.take_native();
  if (out.native.unreadable > 0)
    LoggerGenerator::info(std::to_string(out.native.unreadable) +
                              " files below the scanned directories could not be opened to read their first bytes; "
                              "whether they are native binaries is not known.",
                          LoggerGenerator::LOG_FILE);
  return out;
}

FileIndex glob_file(const std::vector<std::string>& directories, const std::vector<IndexRow>& rows) {
  return walk_index(directories, rows, false).index;
}

bool glob_name_match(std::string_view name, std::string_view pattern) { return NameMatcher(pattern).matches(name); }

}  // namespace kavrin
