/*
 * Masks sensitive text in configuration lines, XML files and single values by putting MASKED_WORD
 * in its place and leaving the text around it. The words in SENSITIVE_WORD_LIST are compiled once
 * into a shared table, and the maskers look up keys, parameters, JSON members, attributes and
 * comments through it. Functions that take a vector edit its lines in place and keep their number,
 * so line positions still fit the source; the others return the changed text. An XML file goes
 * through its comments, then each line, then the joined text for values that span lines, and is
 * written last by save_file.
 */
#include "collector/profile/anonymization.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "base/regex.h"
#include "base/unique_fd.h"
#include "collector/profile/profile_files.h"
#include "error/os_error.h"

namespace kavrin {

// The entries are regular expression fragments, spliced into the larger patterns of
// WordExpressions. A new entry must not hold a capturing group, since that would shift the group
// numbers the maskers rely on; hence the (?:...) here. The last entry takes "pass" only as a
// closing segment: "db.pass" matches, "passenger" and "bypass" do not.
const std::vector<std::string> SENSITIVE_WORD_LIST = {
    "pwd",    "password", "mima",       "user",                 "username",           "passwd",
    "secret", "token",    "credential", R"(private[-_.]?key)", R"(access[-_.]?key)", R"(api[-_.]?key)",
    R"((?:^|[._-])pass(?![\w.-]))"};

namespace {

constexpr const char* PARAMETER_CHARS = "[0-9a-zA-z]*";

// One set of compiled expressions per word, built once.
struct WordExpressions {
  // The fragment itself, by which expressions_of finds the set.
  std::string word;
  Regex word_regex;
  Regex comment;
  // Group 1 is the name with its "=", group 2 the "&" behind the value if there is one; both are
  // put back when the value is masked.
  Regex parameter;
  Regex xml_comment;
  // A double-quoted value lands in group 1, a single-quoted one in group 2, so callers mask both
  // groups in turn. The same holds for xml_name_value.
  Regex xml_attribute;
  // Matches only a parameter that ends the quoted text: in "db?x=1&password=b" group 1 is b.
  Regex xml_parameter;
  Regex xml_name_value;
  // Group 1 steps over escaped quotes, so in "password": "a\"b" it covers a\"b and not just the
  // part before the inner quote.
  Regex json_member;

  explicit WordExpressions(const std::string& w)
      : word(w),
        word_regex(w, Regex::IGNORECASE),
        comment("#.*" + w, Regex::IGNORECASE),
        parameter("(" + w + PARAMETER_CHARS + "=)[^&\\r\\n]+(&)?", Regex::IGNORECASE),
        xml_comment("<!--.*" + w + ".*-->", Regex::IGNORECASE),
        xml_attribute(w + R"re([A-Za-z0-9.]*\s*=\s*(?:"([^"]+)"|'([^']+)'))re", Regex::IGNORECASE),
        xml_parameter(R"re("[^"]+)re" + w + PARAMETER_CHARS + R"re(=([^&"]+&?)")re", Regex::IGNORECASE),
        xml_name_value(R"re(name\s*=\s*["'][^"']*)re" + w + R"re([^"']*["']\s+value\s*=\s*(?:"([^"]+)"|'([^']+)'))re",
                       Regex::IGNORECASE),
        // JSON written into a value: "password": "..."
        json_member(R"re("[^"]*)re" + w + R"re([^"]*"\s*:\s*"((?:[^"\\]|\\.)*)")re", Regex::IGNORECASE) {}
};

// Built on the first call, which the language makes thread-safe for a local static, and not
// changed afterwards, so references to its entries stay valid for the rest of the run.
const std::vector<std::unique_ptr<WordExpressions>>& expressions() {
  static const std::vector<std::unique_ptr<WordExpressions>> all = [] {
    std::vector<std::unique_ptr<WordExpressions>> list;
    for (const std::string& word : SENSITIVE_WORD_LIST) list.push_back(std::make_unique<WordExpressions>(word));
    return list;
  }();
  return all;
}

const WordExpressions& expressions_of(const std::string& word) {
  for (const auto& e : expressions())
    if (e->word == word) return *e;
  // A word outside the list is compiled anew on each call into one slot per thread. The returned
  // reference therefore holds only until the same thread asks for another unlisted word.
  static thread_local std::unique_ptr<WordExpressions> other;
  other = std::make_unique<WordExpressions>(word);
  return *other;
}

// Group 1 spans user and password together, so both vanish behind one mask.
const Regex& url_credentials() {
  // scheme://user:password@ (the user may be empty, as in redis://:secret@host)
  static const Regex regex(R"re(://([^/@\s"'<>:]*:[^@\s"'<>]*)@)re");
  return regex;
}

// The two drivers whose URLs carry credentials without "user:password":
// MySQL's user alone before "@", Oracle's thin user/password@.
const Regex& driver_credentials() {
  static const Regex regex(R"re(jdbc:(?:mysql://([^/@\s"'<>]+)|oracle:thin:([^@\s"'<>]+))@)re");
  return regex;
}

// A URL's query or matrix parameter: ?name=, &name= or ;name=.
const Regex& url_parameter() {
  static const Regex regex(R"re([?&;]([A-Za-z0-9_.\-]+)=([^&;#\s"'<>]+))re");
  return regex;
}

// Replaces group 1 of every match by the mask, working from the last match.
std::string mask_group(const Regex& regex, std::string line, std::size_t group = 1) {
  const std::vector<RegexMatch> matches = regex.finditer(line);
  // The mask may differ in length from what it replaces. Going backwards keeps the offsets of the
  // matches still to be handled correct.
  for (auto it = matches.rbegin(); it != matches.rend(); ++it) {
    // With alternatives such as the two quote styles, the asked group may have had no part in this
    // match.
    if (!it->has_group(group)) continue;
    line.replace(it->start(group), it->end(group) - it->start(group), MASKED_WORD);
  }
  return line;
}

}  // namespace

bool holds_sensitive_word(std::string_view text) {
  for (const auto& e : expressions())
    if (e->word_regex.search(text)) return true;
  return false;
}

std::string line_comment_anonymization(std::string line) {
  for (const auto& e : expressions()) {
    // The pattern is greedy, so the match runs from the first "#" to the last occurrence of the
    // word behind it. All after that is dropped for the mask and a plain "\n", whatever line end
    // stood there before. A later word may cut the line again, further to the left.
    const std::optional<RegexMatch> found = e->comment.search(line);
    if (!found) continue;
    line = line.substr(0, found->end()) + std::string(MASKED_WORD) + "\n";
  }
  return line;
}

void comment_anonymization(std::vector<std::string>& lines) {
  for (std::string& line : lines) line = line_comment_anonymization(std::move(line));
}

std::string key_anonymization(std::string line, std::string_view separator, std::string_view value) {
  if (value.empty()) return line;
  const std::size_t split = separator.empty() ? std::string::npos : line.find(separator);
  // The search starts behind the first separator so that a key with the same text is left alone:
  // in "user=user" the value is looked for from position 5. Without a separator in the line it
  // starts at 0, and a value that is not found leaves the line as it was.
  const std::size_t from = split == std::string::npos ? 0 : split + separator.size();
  const std::size_t at = line.find(value, from);
  if (at != std::string::npos) line.replace(at, value.size(), MASKED_WORD);
  return line;
}

std::string value_anonymization(std::string line, const std::string& sensitive_word) {
  const WordExpressions& e = expressions_of(sensitive_word);
  const std::vector<RegexMatch> matches = e.parameter.finditer(line);
  for (auto it = matches.rbegin(); it != matches.rend(); ++it) {
    // "password=abc&x=1" keeps "password=" and "&" and loses only abc; without an "&" the value
    // runs to the end of the line.
    std::string replacement = it->group(1) + std::string(MASKED_WORD) + (it->has_group(2) ? it->group(2) : "");
    line.replace(it->start(), it->end() - it->start(), replacement);
  }
  return mask_group(e.json_member, std::move(line));
}

std::string url_credential_anonymization(std::string line) {
  // Both credential patterns need an "@" and the parameter pattern an "=", so lines without them
  // skip the costlier searches.
  if (line.find('@') != std::string::npos) {
    line = mask_group(url_credentials(), std::move(line));
    // One call for each driver group; the call for the group that did not match changes nothing.
    line = mask_group(driver_credentials(), std::move(line), 1);
    line = mask_group(driver_credentials(), std::move(line), 2);
  }
  if (line.find('=') == std::string::npos) return line;
  // The parameters are searched after the credentials were masked, so their offsets belong to the
  // line as it now stands.
  const std::vector<RegexMatch> parameters = url_parameter().finditer(line);
  for (auto it = parameters.rbegin(); it != parameters.rend(); ++it)
    if (it->group(2) != MASKED_WORD && holds_sensitive_word(it->group(1)))
      line.replace(it->start(2), it->end(2) - it->start(2), MASKED_WORD);
  return line;
}

std::string profile_line_anonymization(std::string_view key, std::string_view value, std::string line,
                                       std::string_view separator) {
  if (value.empty() || value == MASKED_WORD) return line;
  for (const auto& e : expressions()) {
    // A sensitive key hides the whole value, while the next test handles a harmless key whose
    // value carries a parameter or JSON member of its own. The loop goes on after a hit, since one
    // value may hold several words.
    if (e->word_regex.search(key)) line = key_anonymization(std::move(line), separator, value);
    if (e->parameter.search(value) || e->json_member.search(value)) line = value_anonymization(std::move(line), e->word);
  }
  // Tried on the value alone first, so that a match found only elsewhere in the line does not
  // cause a change.
  if (url_credential_anonymization(std::string(value)) != value) line = url_credential_anonymization(std::move(line));
  return line;
}

namespace {

// Strips "\r\n" as well as "\n". The result is a view into the caller's text and must not outlive
// it or be used after that text changes.
std::string_view without_line_end(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  return line;
}

std::size_t indentation(std::string_view line) {
  const std::size_t first = line.find_first_not_of(" \t");
  return first == std::string_view::npos ? line.size() : first;
}

bool is_blank(std::string_view line) { return without_line_end(line).find_first_not_of(" \t") == std::string_view::npos; }

// The line with everything from `from` to its end replaced by the mask.
std::string masked_from(const std::string& line, std::size_t from) {
  const std::string_view body = without_line_end(line);
  const std::string end = line.substr(body.size());
  // An empty value or blank line has nothing to hide and gets no mask.
  if (from >= body.size()) return line;
  return line.substr(0, from) + std::string(MASKED_WORD) + end;
}

bool continues_with_backslash(std::string_view line) {
  const std::string_view body = without_line_end(line);
  std::size_t slashes = 0;
  while (slashes < body.size() && body[body.size() - 1 - slashes] == '\\') ++slashes;
  // An even number of trailing backslashes is a row of escaped backslashes; only an odd one leaves
  // a last backslash that continues the line.
  return slashes % 2 == 1;
}

}  // namespace

// The line number counts from 1, and one out of range is ignored. With ":" as separator the value
// extends by indentation, otherwise by trailing backslashes.
void whole_value_anonymization(std::vector<std::string>& lines, std::size_t line, std::string_view separator) {
  if (line < 1 || line > lines.size() || separator.empty()) return;
  std::size_t key_line = line - 1;
  const bool yaml = separator == ":";
  // The given line may lie inside a multi-line value, so this walks up to the nearest line that
  // holds the separator.
  if (yaml)
    while (key_line > 0 && lines[key_line].find(separator) == std::string::npos) --key_line;
  std::string& first = lines[key_line];
  const std::size_t split = first.find(separator);
  if (split == std::string::npos) return;
  std::size_t value_start = first.find_first_not_of(" \t", split + separator.size());
  if (value_start == std::string::npos) value_start = first.size();
  // Must be read before masking, which removes the trailing backslash along with the value. The
  // loop below keeps the same order for each further line.
  bool continued = continues_with_backslash(first);
  first = masked_from(first, value_start);
  if (!yaml) {
    for (std::size_t i = key_line + 1; continued && i < lines.size(); ++i) {
      continued = continues_with_backslash(lines[i]);
      lines[i] = masked_from(lines[i], indentation(lines[i]));
    }
    return;
  }
  const std::size_t key_indent = indentation(first);
  for (std::size_t i = key_line + 1; i < lines.size(); ++i) {
    // A blank line may stand inside a block value and does not end it.
    if (is_blank(lines[i])) continue;
    const std::size_t indent = indentation(lines[i]);
    // A line indented no deeper than the key belongs to the next entry. With a key at indent 2,
    // lines at indent 4 are masked and the next line at 2 stops the loop.
    if (indent <= key_indent) break;
    lines[i] = masked_from(lines[i], indent);
  }
}

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One character of a logical properties line and where it stands in the file.
struct Placed {
  // The line is an index from 0 into the vector and the column an offset into that physical line,
  // which lets a position found in the joined text be masked where it really stands.
  char c;
  std::size_t line;
  std::size_t column;
};

}  // namespace

// Joins the continued lines of an entry, unescapes its key and tests that against the words, then
// masks the value through the recorded positions. This finds a key split as "pass\" and "word =
// abc": it reads as password, and abc is masked on the second line.
void properties_anonymization(std::vector<std::string>& lines) {
  std::size_t i = 0;
  while (i < lines.size()) {
    const std::size_t first_line = i;
    std::vector<Placed> logical;
    const std::string_view head = without_line_end(lines[i]);
    const std::size_t start = head.find_first_not_of(" \t\f");
    // Blank and comment lines are passed over singly, since a backslash at the end of a comment
    // does not continue it.
    if (start == std::string_view::npos || head[start] == '#' || head[start] == '!') {
      ++i;
      continue;
    }
    // Join the physical lines: a continued line loses its backslash, the
    // next one its leading blanks.
    for (std::size_t from = start;; from = 0) {
      const std::string_view body = without_line_end(lines[i]);
      const bool continued = continues_with_backslash(body) && i + 1 < lines.size();
      // The last backslash is dropped even on the file's final line, where nothing is left to
      // join.
      const std::size_t end = continues_with_backslash(body) ? body.size() - 1 : body.size();
      if (from == 0) from = std::min(end, indentation(body));
      for (std::size_t c = from; c < end; ++c) logical.push_back({body[c], i, c});
      ++i;
      if (!continued) break;
    }
    // The key, unescaped, up to the first unescaped separator or blank.
    std::string key;
    std::size_t at = 0;
    while (at < logical.size()) {
      const char c = logical[at].c;
      if (c == '=' || c == ':' || c == ' ' || c == '\t' || c == '\f') break;
      if (c != '\\' || at + 1 >= logical.size()) {
        key += c;
        ++at;
        continue;
      }
      const char next = logical[at + 1].c;
      if (next == 'u' && at + 5 < logical.size()) {
        int code = 0;
        bool hex = true;
        for (std::size_t k = at + 2; k < at + 6; ++k) {
          const int d = hex_digit(logical[k].c);
          if (d < 0) hex = false;
          code = code * 16 + (d < 0 ? 0 : d);
        }
        if (hex) {
          // Only the ASCII letters matter to the match; others stand as a blank-free mark.
          key += code < 0x80 ? static_cast<char>(code) : '?';
          at += 6;
          continue;
        }
      }
      // Any other escaped character stands for itself, so "\:" or "\=" stays part of the key
      // instead of ending it.
      key += next == 't' ? '\t' : next == 'n' ? '\n' : next == 'r' ? '\r' : next == 'f' ? '\f' : next;
      at += 2;
    }
    // i already points behind the whole logical line, so continuing here cannot repeat it.
    if (key.empty() || !holds_sensitive_word(key)) continue;
    while (at < logical.size() && (logical[at].c == ' ' || logical[at].c == '\t' || logical[at].c == '\f')) ++at;
    // Only one separator is consumed; in "password==x" the value is "=x".
    if (at < logical.size() && (logical[at].c == '=' || logical[at].c == ':')) ++at;
    while (at < logical.size() && (logical[at].c == ' ' || logical[at].c == '\t' || logical[at].c == '\f')) ++at;
    if (at >= logical.size()) continue;
    const std::size_t value_line = logical[at].line;
    lines[value_line] = masked_from(lines[value_line], logical[at].column);
    // The value fills the rest of the logical line, so each further physical line is masked from
    // its first non-blank character. The lines stay in place, without their continuation
    // backslashes.
    for (std::size_t l = std::max(value_line + 1, first_line + 1); l < i; ++l)
      lines[l] = masked_from(lines[l], indentation(lines[l]));
  }
}

// Works on the joined text because the element with the name attribute and its value element often
// stand on different lines. Group 1 holds both opening tags, group 2 the content, CDATA sections
// included.
std::string xml_value_element_anonymization(std::string_view text) {
  static const Regex regex = [] {
    std::string words;
    for (const std::string& word : SENSITIVE_WORD_LIST) words += (words.empty() ? "" : "|") + word;
    return Regex(R"re((<[A-Za-z][\w:.-]*\s[^<>]*?\bname\s*=\s*"[^"]*(?:)re" + words +
                     R"re()[^"]*"[^<>]*(?<!/)>\s*<(?:[\w-]+:)?value(?:\s[^<>]*)?>)((?:<!\[CDATA\[[\s\S]*?\]\]>|[^<])*)<)re",
                 Regex::IGNORECASE);
  }();
  return regex.sub(
      [](const RegexMatch& m) {
        // Each line of the value keeps its place: its text is masked, its blanks and line end stay.
        std::string value = m.group(2);
        std::string masked;
        std::size_t start = 0;
        // The bound includes value.size() so that content ending in a line feed still yields its
        // last, empty part, and empty content passes through once without a mask.
        while (start <= value.size()) {
          std::size_t end = value.find('\n', start);
          const bool last = end == std::string::npos;
          if (last) end = value.size();
          const std::string_view part = std::string_view(value).substr(start, end - start);
          const std::size_t first = part.find_first_not_of(" \t\r");
          const std::size_t after = part.find_last_not_of(" \t\r");
          if (first == std::string_view::npos) {
            masked += part;
          } else {
            masked += std::string(part.substr(0, first)) + std::string(MASKED_WORD) + std::string(part.substr(after + 1));
          }
          if (last) break;
          masked += '\n';
          start = end + 1;
        }
        // The pattern consumes the "<" of the tag that follows, so it has to be put back.
        return m.group(1) + masked + "<";
      },
      text);
}

void xml_comment_anonymization(std::vector<std::string>& lines) {
  // A comment over several lines: behind a sensitive word, the rest of each
  // line up to the comment's end is masked.
  auto mask_behind_word = [](std::string& line, std::size_t from, std::size_t end) {
    std::size_t cut = std::string::npos;
    // The earliest end among all words decides the cut, so that text between two sensitive words
    // is masked too. Searching from an offset, instead of in a shortened text, keeps the positions
    // relative to the whole line.
    for (const auto& e : expressions())
      if (const std::optional<RegexMatch> word = e->word_regex.search(std::string_view(line).substr(0, end), from))
        cut = std::min(cut, word->end());
    if (cut == std::string::npos || cut >= end) return;
    // True when the comment's end follows on this line; a blank then separates the mask from
    // "-->".
    const bool closes = end < without_line_end(line).size();
    line = line.substr(0, cut) + std::string(MASKED_WORD) + (closes ? " " : "") + line.substr(end);
  };
  bool inside = false;
  for (std::string& line : lines) {
    std::size_t at = 0;
    if (inside) {
      const std::size_t close = line.find("-->");
      mask_behind_word(line, 0, close == std::string::npos ? without_line_end(line).size() : close);
      if (close == std::string::npos) continue;
      inside = false;
      // Looked up again because masking may have moved the end of the comment.
      at = line.find("-->") + 3;
    }
    while (at < line.size()) {
      const std::size_t open = line.find("<!--", at);
      if (open == std::string::npos) break;
      // A comment that closes on its own line is left to the second pass below.
      if (line.find("-->", open + 4) != std::string::npos) {
        at = line.find("-->", open + 4) + 3;
        continue;
      }
      inside = true;
      mask_behind_word(line, open + 4, without_line_end(line).size());
      break;
    }
  }
  for (const auto& e : expressions()) {
    for (std::string& line : lines) {
      const std::optional<RegexMatch> found = e->xml_comment.search(line);
      if (!found) continue;
      const std::string matched = found->group();
      // The match gives only the comment's bounds, so the first occurrence of the word is searched
      // inside it: "<!-- password=abc -->" keeps "<!-- password", followed by the mask and " -->".
      const std::optional<RegexMatch> word = e->word_regex.search(matched);
      if (!word) continue;
      const std::string masked = matched.substr(0, word->end()) + std::string(MASKED_WORD) + " -->";
      line = line.substr(0, found->start()) + masked + line.substr(found->end());
    }
  }
}

std::string xml_line_anonymization(std::string line, const std::string& sensitive_word) {
  const WordExpressions& e = expressions_of(sensitive_word);
  // Attribute values in double or single quotes: one group each.
  for (std::size_t group : {1, 2}) {
    line = mask_group(e.xml_attribute, std::move(line), group);
    line = mask_group(e.xml_name_value, std::move(line), group);
  }
  line = mask_group(e.xml_parameter, std::move(line));
  return line;
}

void xml_file_anonymization(std::vector<std::string> lines, const std::filesystem::path& copy_path,
                            const std::filesystem::path& report_path, const std::filesystem::path& relative_folder) {
  xml_lines_anonymization(lines);
  std::string text;
  for (const std::string& line : lines) text += line;
  // The value elements come last, since they need the lines joined into one text.
  save_file(xml_value_element_anonymization(text), copy_path, report_path, relative_folder);
}

void save_file(std::string_view text, const std::filesystem::path& copy_path,
               const std::filesystem::path& report_path, const std::filesystem::path& relative_folder,
               bool force_to_disk) {
  std::error_code ec;
  // A failed check counts as a missing folder, which is then created.
  if (!std::filesystem::is_directory(copy_path.parent_path(), ec))
    make_desensitized_dir(report_path, relative_folder);
  // O_EXCL and O_NOFOLLOW make an existing file or link an error instead of overwriting it. Mode
  // 0400 leaves the copy read-only for its owner, while this descriptor can still write, as
  // permissions are checked on opening. The removal guard is set up only after this succeeds, so a
  // file that was already there is not deleted.
  UniqueFd fd(::open(copy_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0400));
  if (!fd.open()) throw OsError(errno, copy_path.string());
  // A copy cut short by a full disk is no copy: it goes with the failure.
  struct RemoveUnlessWhole {
    const std::filesystem::path& path;
    bool whole = false;
    ~RemoveUnlessWhole() {
      if (!whole) ::unlink(path.c_str());
    }
  } partial{copy_path};
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(fd.get(), text.data() + written, text.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw OsError(errno, copy_path.string());
    }
    // A write may take only part of the text; the loop goes on from there.
    written += static_cast<std::size_t>(n);
  }
  // A Java archive may hold thousands of copies, whose wait for the disk
  // would cost more than their scan; the others are few.
  if (force_to_disk && ::fsync(fd.get()) != 0) throw OsError(errno, copy_path.string());
  // Set only after the last step that can fail; an exception before this point removes the copy.
  partial.whole = true;
}


// The counterpart of profile_line_anonymization for a value without its line: a sensitive key
// hides it whole, otherwise only the sensitive parts inside it are masked.
std::string shown_value(std::string_view key, std::string value) {
  if (value.empty() || value == MASKED_WORD) return value;
  for (const auto& e : expressions()) {
    if (e->word_regex.search(key)) return std::string(MASKED_WORD);
    value = value_anonymization(std::move(value), e->word);
  }
  return url_credential_anonymization(std::move(value));
}

std::string shown_xml_attribute(const std::vector<std::pair<std::string, std::string>>& attributes,
                                std::string_view name, std::string value) {
  if (value.empty()) return value;
  if (holds_sensitive_word(name)) return std::string(MASKED_WORD);
  // In name="password" value="abc" the sensitive word is in the sibling attribute, so that one
  // decides.
  if (name == "value") {
    for (const auto& [attribute, text] : attributes)
      if (attribute == "name" && holds_sensitive_word(text)) return std::string(MASKED_WORD);
  }
  // As the copy masks a credential parameter that ends a quoted value.
  std::string quoted = "\"" + value + "\"";
  // xml_parameter matches only up to a closing quote, hence the quotes added around the value;
  // they are outside the masked group and are cut off again below.
  for (const auto& e : expressions()) quoted = mask_group(e->xml_parameter, std::move(quoted));
  return url_credential_anonymization(quoted.substr(1, quoted.size() - 2));
}

void xml_lines_anonymization(std::vector<std::string>& lines) {
  // Comments need all the lines at once, as one may open on one line and close on another; the
  // steps after it treat each line by itself.
  xml_comment_anonymization(lines);
  for (std::string& line : lines) {
    for (const std::string& word : SENSITIVE_WORD_LIST) line = xml_line_anonymization(std::move(line), word);
    line = url_credential_anonymization(std::move(line));
  }
}

}  // namespace kavrin
