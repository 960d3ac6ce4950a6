/*
 * Turns the text of a node inventory into groups and hosts, and resolves the variables that a host
 * takes from its groups. The constructor fixes the path, parse_file reads the bytes, and
 * parse_text walks the lines once, keeping the current section and a list of groups named before
 * they were defined. A host line passes through word splitting, port splitting, a syntax check and
 * range expansion before its hosts are stored in the NodeHolder. Lookups belong after parsing,
 * since groups without a parent are hung under "all" only at the end. Errors found on a line are
 * thrown as KavrinError with path and line number.
 */
#include "multi_node/node_inventory.h"

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iomanip>
#include <iterator>
#include <set>
#include <sstream>
#include <stdexcept>

#include "base/install_facts.h"
#include "base/regex.h"
#include "base/text_util.h"
#include "error/kavrin_error.h"
#include "passphrase/passphrase_parse.h"

namespace kavrin {

namespace fs = std::filesystem;

namespace {

// Values under the first two names are decrypted as they are read, and the third is checked as a
// port number.
const char* const SSH_PASS = "ssh_pass";
const char* const SSH_KEY_PASS = "ssh_private_key_pass";
const char* const SSH_PORT = "ssh_port";

// "[web:vars] # note" gives group 1 "web" and group 2 "vars". In "[web]" group 2 is not set, and
// the section then counts as a host section.
const Regex& header_pattern() {
  static const Regex re(R"(^\[([^:\]\s]+)(?::(\w+))?\]\s*(?:\#.*)?$)");
  return re;
}
// Used with search, so one hit anywhere condemns the name: "2web" fails on its first character,
// "web-1" on the dash, while "web_1" passes.
const Regex& bad_name_pattern() {
  static const Regex re(R"(^[\d\W]|[^\w])");
  return re;
}
// One name per line with an optional comment. The name rules for headers are not applied here, but
// a child called "web-1" can never get a section of its own, so it ends as an undefined group.
const Regex& child_pattern() {
  static const Regex re(R"(^([^:\]\s]+)\s*(?:\#.*)?$)");
  return re;
}
// The form for an address that has colons itself: "[fe80::1]:22" gives "fe80::1" and "22".
const Regex& bracket_port_pattern() {
  static const Regex re(R"(^\[(.+)\]:(\d+)$)");
  return re;
}
// Colons before the port are accepted only inside brackets. "web[1:3]:2222" therefore splits into
// "web[1:3]" and "2222", while a bare "fe80::1" does not match and stays whole.
const Regex& host_port_pattern() {
  static const Regex re(R"(^((?:[^:\[\]]|\[[^\]]*\])+):(\d+)$)");
  return re;
}
// An octet is 0 to 255 or a range such as [1:20]. The ends of a range are not limited here, which
// is why parse_text tests the expanded addresses again.
const Regex& ipv4_pattern() {
  static const Regex re(
      R"(^(?:25[0-5]|2[0-4][0-9]|[01]?[0-9]?[0-9]|\[\d+:\d+(?::\d+)?\])(?:\.(?:25[0-5]|2[0-4][0-9]|[01]?[0-9]?[0-9]|\[\d+:\d+(?::\d+)?\])){3}$)");
  return re;
}
// One group of an address: up to four hex digits, or a range with hex ends and a decimal step. A
// dotted IPv4 tail is dealt with in is_ipv6 before this is applied.
const Regex& ipv6_group_pattern() {
  static const Regex re(R"(^(?:[0-9a-f]{1,4}|\[[0-9a-f]+:[0-9a-f]+(?::\d+)?\])$)", Regex::IGNORECASE);
  return re;
}
// A range may stand at the start of a label or later in it, as in "db[a:c]-1.lan".
const Regex& hostname_pattern() {
  // A label starts with a word character or a range and ends with neither
  // "-" nor "_".
  static const Regex re(
      R"(^(?:(?:\w|\[[a-z]:[a-z](?::\d+)?\]|\[\d+:\d+(?::\d+)?\])(?:[\w-]|\[[a-z]:[a-z](?::\d+)?\]|\[\d+:\d+(?::\d+)?\])*(?<![-_]))(?:\.(?:(?:\w|\[[a-z]:[a-z](?::\d+)?\]|\[\d+:\d+(?::\d+)?\])(?:[\w-]|\[[a-z]:[a-z](?::\d+)?\]|\[\d+:\d+(?::\d+)?\])*(?<![-_])))*$)",
      Regex::IGNORECASE);
  return re;
}

// Splits at ":" outside square brackets.
std::vector<std::string> split_colons(const std::string& text) {
  // Starting with one empty part makes "a:" yield "a" and "". The empty part then fails the group
  // pattern, so a stray colon is not overlooked.
  std::vector<std::string> parts(1);
  int depth = 0;
  for (char c : text) {
    if (c == '[') ++depth;
    // A "]" without its "[" must not push the depth below 0, or later colons would no longer
    // split.
    if (c == ']' && depth > 0) --depth;
    if (c == ':' && depth == 0) {
      parts.emplace_back();
    } else {
      parts.back() += c;
    }
  }
  return parts;
}

// Checks the form by counting groups; a range counts as one group and is not expanded here.
bool is_ipv6(const std::string& text) {
  // The two searches differ when "::" occurs twice, and also for ":::", where they find positions
  // 0 and 1.
  if (text.find("::") != text.rfind("::")) return false;
  std::string body = text;
  int budget = 8;
  // An IPv4 tail stands for two groups.
  auto last_colon = body.rfind(':');
  if (last_colon != std::string::npos && body.find('.', last_colon) != std::string::npos) {
    if (!ipv4_pattern().fullmatch(body.substr(last_colon + 1))) return false;
    body = body.substr(0, last_colon + 1) + "0";
    budget = 7;
  }
  auto gap = body.find("::");
  auto check_groups = [](const std::string& part, std::size_t& count) {
    count = 0;
    // An empty side is normal next to "::", as in "::1", and counts as no groups.
    if (part.empty()) return true;
    for (const auto& group : split_colons(part)) {
      if (!ipv6_group_pattern().fullmatch(group)) return false;
      ++count;
    }
    return true;
  };
  std::size_t head = 0, tail = 0;
  if (gap == std::string::npos) {
    if (!check_groups(body, head)) return false;
    return static_cast<int>(head) == budget;
  }
  std::string before = body.substr(0, gap);
  std::string after = body.substr(gap + 2);
  if (!check_groups(before, head) || !check_groups(after, tail)) return false;
  // The gap has to stand for at least one group, hence "<": seven groups and "::" pass, eight and
  // "::" do not.
  return static_cast<int>(head + tail) < budget;
}

std::string line_error(const fs::path& path, std::size_t line, const std::string& message) {
  return path.string() + ":" + std::to_string(line) + ": " + message;
}

[[noreturn]] void throw_at(const fs::path& path, std::size_t line, const std::string& message) {
  throw KavrinError(line_error(path, line, message));
}

// A "0" counts as unset, so that a farther parent group can still supply the value.
bool is_empty_or_zero(const std::string& value) { return value.empty() || value == "0"; }

// Python string literal escapes; an unknown escape keeps its backslash.
std::optional<std::string> unquote_literal(const std::string& text) {
  // With a single character, the opening and the closing quote would be the same one.
  if (text.size() < 2) return std::nullopt;
  char quote = text.front();
  if ((quote != '\'' && quote != '"') || text.back() != quote) return std::nullopt;
  std::string out;
  for (std::size_t i = 1; i + 1 < text.size(); ++i) {
    char c = text[i];
    if (c == quote) return std::nullopt;  // the literal ended before the last quote
    if (c == '\n') return std::nullopt;
    if (c != '\\') {
      out += c;
      continue;
    }
    // For the five characters 'ab\' the backslash is at index 3, and 3 + 2 reaches the size: the
    // last quote is escaped and nothing closes the literal.
    if (i + 2 >= text.size()) return std::nullopt;  // escapes the closing quote
    char e = text[++i];
    switch (e) {
      case '\\': out += '\\'; break;
      case '\'': out += '\''; break;
      case '"': out += '"'; break;
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      case '0': out += '\0'; break;
      case 'a': out += '\a'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'v': out += '\v'; break;
      case '\n': break;
      default: out += '\\'; out += e; break;
    }
  }
  return out;
}

// Digits only, with no sign or blank. The limit of five characters keeps atoi within int; "00022"
// gives 22, but "000022" is refused. Callers pass low as 0 where a zero port may be written, else
// 1.
std::optional<int> port_number(const std::string& digits, int low) {
  if (digits.empty() || digits.size() > 5) return std::nullopt;
  for (char c : digits)
    if (c < '0' || c > '9') return std::nullopt;
  int value = std::atoi(digits.c_str());
  if (value < low || value > 65535) return std::nullopt;
  return value;
}

}  // namespace

// --- values -----------------------------------------------------------------

std::string interpret_value(const std::string& text) {
  // Quotes come first: quoted digits stay text exactly as written and skip the number rules below.
  if (auto quoted = unquote_literal(text)) return *quoted;
  auto digits = py_int_literal_digits(text);
  if (digits && text == py_strip(text)) {
    std::string magnitude = digits->front() == '-' ? digits->substr(1) : *digits;
    // Digits "007" count as text and are returned unchanged, while "000" is only zeros and goes on
    // to become "0".
    bool leading_zero = magnitude.size() > 1 && magnitude.front() == '0' &&
                        magnitude.find_first_not_of('0') != std::string::npos;
    if (!leading_zero) {
      std::size_t first = magnitude.find_first_not_of('0');
      magnitude = first == std::string::npos ? "0" : magnitude.substr(first);
      // The sign is put back except on zero, so digits "-0" give "0".
      return (digits->front() == '-' && magnitude != "0" ? "-" : "") + magnitude;
    }
  }
  return text;
}

// Splits in the manner of a shell: quotes and backslashes are resolved and removed. Returns
// nullopt for an unclosed quote or a backslash at the end, and an empty list when there is nothing
// but blanks or a comment.
std::optional<std::vector<std::string>> split_host_line(const std::string& line) {
  std::vector<std::string> words;
  std::string word;
  bool in_word = false;
  std::size_t i = 0;
  const std::size_t n = line.size();
  auto is_blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (i < n) {
    char c = line[i];
    // Outside quotes a "#" ends the line even in the middle of a word: ssh_user=a#b gives
    // "ssh_user=a". Quoted or escaped, it is kept.
    if (c == '#') break;
    if (is_blank(c)) {
      if (in_word) words.push_back(std::move(word));
      // The word may just have been moved from, so it is cleared to have a known content before it
      // is used again.
      word.clear();
      in_word = false;
      ++i;
      continue;
    }
    // Set before the quotes are looked at, so that '' alone still counts as a word, an empty one.
    in_word = true;
    if (c == '\'') {
      auto close = line.find('\'', i + 1);
      if (close == std::string::npos) return std::nullopt;
      word.append(line, i + 1, close - i - 1);
      i = close + 1;
    } else if (c == '"') {
      ++i;
      bool closed = false;
      while (i < n) {
        char d = line[i];
        if (d == '"') {
          closed = true;
          ++i;
          break;
        }
        // Inside double quotes a backslash escapes only a quote or another backslash; before other
        // characters it stays in the word.
        if (d == '\\' && i + 1 < n && (line[i + 1] == '"' || line[i + 1] == '\\')) {
          word += line[i + 1];
          i += 2;
          continue;
        }
        word += d;
        ++i;
      }
      if (!closed) return std::nullopt;
    } else if (c == '\\') {
      if (i + 1 >= n) return std::nullopt;
      word += line[i + 1];
      i += 2;
    } else {
      word += c;
      ++i;
    }
  }
  if (in_word) words.push_back(std::move(word));
  return words;
}

// The bracket form is tried first, and the second pattern then works on what it left. For
// "[fe80::1]:22" the host "fe80::1" does not match again, so port 22 stands. The port is returned
// as unchecked digits.
std::pair<std::string, std::optional<std::string>> split_host_port(const std::string& text) {
  std::string host = text;
  std::optional<std::string> port;
  if (auto m = bracket_port_pattern().fullmatch(host)) {
    port = m->group(2);
    host = m->group(1);
  }
  if (auto m = host_port_pattern().fullmatch(host)) {
    port = m->group(2);
    host = m->group(1);
  }
  return {host, port};
}

bool is_valid_host_text(const std::string& text) {
  if (text.empty()) return false;
  return ipv4_pattern().fullmatch(text) || is_ipv6(text) || hostname_pattern().fullmatch(text);
}

namespace {

// The values of one range's inside ("01:03", "a:c", "0:f:2").
std::vector<std::string> range_values(const std::string& inside, bool hexadecimal) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t colon; (colon = inside.find(':', start)) != std::string::npos; start = colon + 1)
    parts.push_back(inside.substr(start, colon - start));
  parts.push_back(inside.substr(start));
  if (parts.size() < 2 || parts.size() > 3 || parts[0].empty() || parts[1].empty())
    throw std::invalid_argument("invalid range [" + inside + "]");
  // The step is read as decimal even when the ends are hexadecimal. std::stoul throws on text
  // without a number, and parse_text reports that as an invalid range.
  const unsigned long step = parts.size() == 3 ? std::stoul(parts[2]) : 1;
  if (step == 0) throw std::invalid_argument("the step of [" + inside + "] is 0");
  // In an IPv6 address "a" is the digit ten, so letter ranges exist only outside it. There [a:c]
  // runs over character codes 97 to 99.
  const bool letters = !hexadecimal && parts[0].size() == 1 && parts[1].size() == 1 &&
                       std::isalpha(static_cast<unsigned char>(parts[0][0])) &&
                       std::isalpha(static_cast<unsigned char>(parts[1][0]));
  const int base = hexadecimal ? 16 : 10;
  const unsigned long first = letters ? static_cast<unsigned char>(parts[0][0]) : std::stoul(parts[0], nullptr, base);
  const unsigned long last = letters ? static_cast<unsigned char>(parts[1][0]) : std::stoul(parts[1], nullptr, base);
  if (last < first) throw std::invalid_argument("the range [" + inside + "] runs backwards");
  // The number of values is worked out before the first one is built, so a huge range costs
  // nothing: [0:9:3] gives 9 / 3 + 1 = 4, namely 0, 3, 6 and 9.
  if ((last - first) / step + 1 > MAX_EXPANDED_HOSTS) throw std::invalid_argument("too many hosts in [" + inside + "]");
  // A leading zero in the first end sets the padding: [01:10] gives 01 to 10, while [0:10] has a
  // first end of one character and gives 0 to 10.
  const std::size_t width = !letters && parts[0].size() > 1 && parts[0][0] == '0' ? parts[0].size() : 0;
  std::vector<std::string> values;
  for (unsigned long v = first; v <= last; v += step) {
    if (letters) {
      values.emplace_back(1, static_cast<char>(v));
      continue;
    }
    std::ostringstream text;
    text << (hexadecimal ? std::hex : std::dec) << std::setw(static_cast<int>(width)) << std::setfill('0') << v;
    values.push_back(text.str());
  }
  return values;
}

}  // namespace

// Builds the product of the ranges from left to right, the last one changing fastest:
// "web[1:2]-[a:b]" gives web1-a, web1-b, web2-a, web2-b. Throws std::invalid_argument for a bad
// range or too many hosts.
std::vector<std::string> expand_host_ranges(const std::string& text) {
  // Decided once on the whole text, because a range alone does not show whether [10:20] is decimal
  // or hexadecimal.
  const bool hexadecimal = is_ipv6(text);
  // The single empty string is the seed of the product; a text without ranges comes back as
  // exactly one host.
  std::vector<std::string> hosts{""};
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t open = text.find('[', at);
    const std::size_t close = open == std::string::npos ? std::string::npos : text.find(']', open);
    // Without a complete pair of brackets ahead, the whole rest is plain text, and the loop ends
    // after appending it.
    const std::string plain = text.substr(at, open == std::string::npos || close == std::string::npos ? std::string::npos : open - at);
    for (std::string& host : hosts) host += plain;
    if (open == std::string::npos || close == std::string::npos) break;
    const std::vector<std::string> values = range_values(text.substr(open + 1, close - open - 1), hexadecimal);
    // Checked before the product is built, so the limit also bounds the memory used.
    if (hosts.size() * values.size() > MAX_EXPANDED_HOSTS)
      throw std::invalid_argument("more than " + std::to_string(MAX_EXPANDED_HOSTS) + " hosts");
    std::vector<std::string> next;
    next.reserve(hosts.size() * values.size());
    for (const std::string& host : hosts)
      for (const std::string& value : values) next.push_back(host + value);
    hosts = std::move(next);
    at = close + 1;
  }
  return hosts;
}

// --- VarMap, Host -------------------------------------------------------------

void VarMap::set(const std::string& key, const std::string& value) {
  // A key that is already there keeps its place and only gets the new value, so keys stay unique
  // and in the order they were first set.
  for (auto& [k, v] : items_)
    if (k == key) {
      v = value;
      return;
    }
  items_.emplace_back(key, value);
}

const std::string* VarMap::find(const std::string& key) const {
  for (const auto& [k, v] : items_)
    if (k == key) return &v;
  return nullptr;
}

// A missing variable and an empty one look the same here; callers that must tell them apart use
// find.
std::string Host::var(const char* key) const {
  const std::string* value = vars.find(key);
  return value ? *value : "";
}

// The port written beside the address wins over ssh_port. An ssh_port of 0 passes the parser but
// fails the lower bound of 1 here, so the result is 22.
int Host::get_port() const {
  if (port) return *port;
  std::string value = var(SSH_PORT);
  if (auto number = port_number(value, 1)) return *number;
  return 22;
}

std::string Host::get_user() const { return var("ssh_user"); }
std::string Host::get_pass() const { return var(SSH_PASS); }
std::string Host::get_private_key_pass() const { return var(SSH_KEY_PASS); }

std::optional<std::string> Host::get_soft_path() const {
  const std::string* value = vars.find("soft_path");
  return value ? std::optional<std::string>(*value) : std::nullopt;
}

std::optional<std::string> Host::get_scan_dir() const {
  const std::string* value = vars.find("scan_dir");
  return value ? std::optional<std::string>(*value) : std::nullopt;
}

std::optional<std::string> Host::get_private_key_file() const {
  const std::string* value = vars.find("ssh_private_key_file");
  // Unlike soft_path and scan_dir, an empty value counts as not set, so validate does not take it
  // for a key file.
  if (!value || value->empty()) return std::nullopt;
  return *value;
}

// A user is required; after that a password, a key file or a running agent is enough. Nothing is
// tried out, only the presence of the settings is tested.
void Host::validate() const {
  if (get_user().empty()) throw KavrinMultiError("ssh_user cannot be empty.");
  if (!get_pass().empty() || get_private_key_file()) return;
  const char* agent = std::getenv("SSH_AUTH_SOCK");
  // SSH_AUTH_SOCK set to an empty string names no agent and counts as unset.
  if (agent && *agent) return;
  throw KavrinMultiError("ssh_pass cannot be empty.");
}

// --- NodeHolder ---------------------------------------------------------------

NodeHolder::NodeHolder() {
  // Both groups must exist before parsing starts: "ungrouped" takes the hosts listed before the
  // first header, and its link to "all" makes them reachable from the root.
  add_group("all");
  add_group("ungrouped");
  add_child_group("all", "ungrouped");
}

Group* NodeHolder::get_group(const std::string& name) {
  for (auto& [n, g] : groups)
    if (n == name) return &g;
  return nullptr;
}

const Group* NodeHolder::get_group(const std::string& name) const {
  for (const auto& [n, g] : groups)
    if (n == name) return &g;
  return nullptr;
}

// An existing group is returned as it is, with its hosts and variables. The reference holds only
// until another group is added.
Group& NodeHolder::add_group(const std::string& name) {
  if (Group* existing = get_group(name)) return *existing;
  groups.emplace_back(name, Group(name));
  return groups.back().second;
}

// Follows the single parent upwards; a group is not its own ancestor. The set of seen names ends
// the walk if the links should ever form a circle.
bool NodeHolder::is_ancestor(const std::string& candidate, const std::string& group) const {
  const Group* current = get_group(group);
  std::set<std::string> seen;
  while (current && !current->parent_groups.empty()) {
    const std::string& parent = current->parent_groups.front();
    if (parent == candidate) return true;
    if (!seen.insert(parent).second) return false;
    current = get_group(parent);
  }
  return false;
}

// Keeps the groups a tree and stores the link on both sides. Naming the same child twice under one
// parent is accepted and changes nothing.
void NodeHolder::add_child_group(const std::string& parent, const std::string& child) {
  if (parent == child) throw KavrinError("Cannot add a group to itself: " + child + ".");
  Group& p = add_group(parent);
  for (const auto& existing : p.child_groups)
    if (existing == child) return;
  // If a is the parent of b, adding a below b finds a among the ancestors of b and is refused.
  if (is_ancestor(child, parent))
    throw KavrinError("A recursive dependency loop occurred due to adding group " + child + " as a child to " +
                      parent + ".");
  Group& c = add_group(child);
  // Other methods read only the first entry of parent_groups and depend on there being no second
  // one.
  if (!c.parent_groups.empty()) throw KavrinError("A group must belong to only one group: " + child + ".");
  // add_group may have moved the groups: look the parent up again.
  get_group(parent)->child_groups.push_back(child);
  c.parent_groups.push_back(parent);
}

// Collects what the groups above hand down, without the group's own variables. The nearest parent
// wins unless its value is empty or "0": with ssh_port 0 in the parent and 2222 in the
// grandparent, the result is 2222.
VarMap NodeHolder::get_vars_with_parent(const std::string& group) const {
  VarMap collected;
  const Group* current = get_group(group);
  std::set<std::string> seen;
  while (current && !current->parent_groups.empty()) {
    const std::string& parent_name = current->parent_groups.front();
    if (!seen.insert(parent_name).second) break;
    current = get_group(parent_name);
    if (!current) break;
    for (const auto& [key, value] : current->vars.items()) {
      const std::string* have = collected.find(key);
      if (!have || is_empty_or_zero(*have)) collected.set(key, value);
    }
  }
  return collected;
}

// Returns the group's own hosts first, then those of its children, depth first. An unknown group
// gives an empty list. The variables are passed by value, so what one child adds does not reach
// its siblings.
std::vector<Host> NodeHolder::get_hosts(const std::string& group, VarMap collected) const {
  std::vector<Host> result;
  const Group* g = get_group(group);
  if (!g) return result;
  // The inner group overrides what came from above, here even with an empty value or "0".
  for (const auto& [key, value] : g->vars.items()) collected.set(key, value);
  for (const auto& name : g->hosts) {
    auto found = hosts.find(name);
    if (found == hosts.end()) continue;
    // A copy takes the inherited values; the stored host keeps only its own.
    Host host = found->second;
    for (const auto& [key, value] : collected.items())
      if (!host.vars.contains(key)) host.vars.set(key, value);
    result.push_back(std::move(host));
  }
  for (const auto& child : g->child_groups) {
    auto below = get_hosts(child, collected);
    result.insert(result.end(), std::make_move_iterator(below.begin()), std::make_move_iterator(below.end()));
  }
  return result;
}

// --- ConfigFile -----------------------------------------------------------------

ConfigFile::ConfigFile(std::optional<fs::path> source, std::optional<fs::path> install_root)
    : install_root_(install_root ? *install_root : get_current_path()) {
  path_ = source ? *source : install_root_ / "nodes" / "nodes.conf";
  // With the error code, a failing lookup does not throw a filesystem error; it is reported below
  // as a file that does not exist.
  std::error_code ec;
  if (!fs::exists(path_, ec))
    throw KavrinError("The multi-node configuration file [" + path_.string() + "] does not exist.");
}

// Defined where PassphraseParse is a complete type, which the unique_ptr member needs to delete
// it.
ConfigFile::~ConfigFile() = default;

void ConfigFile::parse_file() {
  std::ifstream in(path_, std::ios::binary);
  if (!in) throw KavrinError("The multi-node configuration file [" + path_.string() + "] cannot be read.");
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw KavrinError("The multi-node configuration file [" + path_.string() + "] cannot be read.");
  parse_text(content);
}

// The store is opened at the first secret and reused for later ones, so an inventory without
// secrets does not open it at all.
std::string ConfigFile::decrypt(const std::string& value) {
  if (!passphrase_) {
    passphrase_ = std::make_unique<PassphraseParse>(install_root_);
    passphrase_->initialize();
  }
  return passphrase_->decrypto_passphrase_method(value);
}

void ConfigFile::parse_text(const std::string& raw) {
  // The key store is closed on every path, as soon as the reading ends.
  struct CloseStore {
    // A reference to the pointer, because the store is usually opened only after this guard has
    // been set up.
    std::unique_ptr<PassphraseParse>& passphrase;
    ~CloseStore() {
      if (!passphrase) return;
      try {
        // This destructor may run while a parse error is being thrown, and a second exception
        // leaving it would end the process.
        passphrase->finalize();
      } catch (...) {
      }
      passphrase.reset();
    }
  } close_store{passphrase_};

  std::string_view content = raw;
  // A byte order mark left in place would become part of the first line and keep a header there
  // from matching.
  if (starts_with(content, "\xEF\xBB\xBF")) content.remove_prefix(3);
  std::vector<std::string> lines = split_universal_lines(content);
  // The whole text is tested first; the lines are gone through only to name the one at fault.
  if (!is_valid_utf8(content)) {
    for (std::size_t i = 0; i < lines.size(); ++i)
      if (!is_valid_utf8(lines[i]))
        throw KavrinError(line_error(path_, i + 1, "The multi-node configuration file is not valid UTF-8 text."));
    throw KavrinError("The multi-node configuration file [" + path_.string() + "] is not valid UTF-8 text.");
  }

  enum class Kind { HOST, VARS, CHILDREN };
  // VARS: a vars section came before the group was defined. CHILD: a children section named a
  // group that has no section yet.
  enum class Wait { VARS, CHILD };
  struct Waiting {
    Wait kind;
    std::size_t line;
    std::vector<std::string> parents;
  };
  std::vector<std::pair<std::string, Waiting>> waiting;  // in the order they started waiting
  // The pointer leads into the list and is no longer valid after an entry is added or removed.
  auto find_waiting = [&](const std::string& name) -> Waiting* {
    for (auto& [n, w] : waiting)
      if (n == name) return &w;
    return nullptr;
  };
  auto stop_waiting = [&](const std::string& name) {
    for (auto it = waiting.begin(); it != waiting.end(); ++it)
      if (it->first == name) {
        waiting.erase(it);
        return;
      }
  };

  std::string current = "ungrouped";
  Kind kind = Kind::HOST;
  std::size_t line_no = 0;

  // Adds the position to an error. For a child that waited, that is the line of its own header,
  // not the line where the parent named it.
  auto attach = [&](const std::string& parent, const std::string& child) {
    try {
      holder_.add_child_group(parent, child);
    } catch (const KavrinError& e) {
      throw_at(path_, line_no, e.msg());
    }
  };

  auto set_var = [&](VarMap& vars, const std::string& key, const std::string& value, const std::string& owner,
                     bool is_host) {
    if (key == SSH_PASS || key == SSH_KEY_PASS) {
      std::string plain;
      try {
        // The value is stored in plain form from here on. Whatever goes wrong, the message names
        // the key and its owner but does not show the value.
        plain = decrypt(value);
      } catch (...) {
        throw_at(path_, line_no, is_host ? "Failed to parse the [" + key + "] parameter of host [" + owner + "]."
                     : "Failed to parse the parameter [" + key + "] of group [" + owner + "].");
      }
      vars.set(key, plain);
      // The map has made its own copy, so the local one can be wiped.
      clear_secret(plain);
      return;
    }
    // 0 is allowed here, unlike beside an address, and lets the lookup fall back to a parent group
    // or to port 22.
    if (key == SSH_PORT && !port_number(value, 0))
      throw_at(path_, line_no, "The value of ssh_port must be a port number from 0 to 65535: " + value + ".");
    vars.set(key, value);
  };

  // A waiting child group is attached to the parents that named it; a parent
  // that waits as a child itself follows.
  std::function<void(const std::string&)> attach_waiting = [&](const std::string& name) {
    Waiting* w = find_waiting(name);
    if (!w || w->kind != Wait::CHILD) return;
    // Copied first, because w points into the list that the next call changes.
    std::vector<std::string> parents = w->parents;
    stop_waiting(name);
    for (const auto& parent : parents) attach(parent, name);
    for (const auto& parent : parents) attach_waiting(parent);
  };

  for (const auto& raw_line : lines) {
    ++line_no;
    std::string line = py_strip(raw_line);
    if (line.empty() || line.front() == ';' || line.front() == '#') continue;

    if (auto header = header_pattern().fullmatch(line)) {
      std::string name = header->group(1);
      // "[web]" and "[web:host]" mean the same.
      std::string type = header->has_group(2) ? header->group(2) : "host";
      if (bad_name_pattern().search(name))
        throw_at(path_, line_no, "The group name must consist of digits and letters or only letters.");
      Kind new_kind;
      if (type == "host") {
        new_kind = Kind::HOST;
      } else if (type == "children") {
        new_kind = Kind::CHILDREN;
      } else if (type == "vars") {
        new_kind = Kind::VARS;
      } else {
        throw_at(path_, line_no, "Section [" + name + ":" + type + "] has unknown type: " + type + ".");
      }
      // A vars section creates the group so its variables have a place, but alone it does not
      // define it: a host or children section of that name must follow before the text ends.
      if (!holder_.get_group(name)) {
        holder_.add_group(name);
        // A group already named as a child keeps waiting as one.
        if (new_kind == Kind::VARS && !find_waiting(name))
          waiting.emplace_back(name, Waiting{Wait::VARS, line_no, {}});
      }
      // A host or children section defines the group, so its wait ends here; a further vars
      // section leaves it waiting.
      if (Waiting* w = find_waiting(name); w && new_kind != Kind::VARS) {
        if (w->kind == Wait::CHILD) {
          attach_waiting(name);
        } else {
          stop_waiting(name);
        }
      }
      current = name;
      kind = new_kind;
      continue;
    }
    // A bracketed line that failed the header pattern is a broken header, not a host. "[fe80::1]"
    // is refused here too, while "[fe80::1]:22" ends in a digit and goes on.
    if (line.front() == '[' && line.back() == ']')
      throw_at(path_, line_no, "invalid section entry: '" + line +
           "'. Please make sure that there are no spaces in the section entry, and that there are no other invalid "
           "characters");

    if (kind == Kind::VARS) {
      // The first "=" splits, so a value may contain more of them. No trailing comment is cut off
      // here, unlike on a host line.
      auto eq = line.find('=');
      if (eq == std::string::npos) throw_at(path_, line_no, "Not a key=value: " + line + ".");
      std::string key = py_strip(line.substr(0, eq));
      std::string value = interpret_value(py_strip(line.substr(eq + 1)));
      set_var(holder_.get_group(current)->vars, key, value, current, false);
      continue;
    }
    if (kind == Kind::CHILDREN) {
      auto m = child_pattern().fullmatch(line);
      if (!m) throw_at(path_, line_no, "Invalid group name: " + line + ".");
      std::string child = m->group(1);
      // A group known only from a vars section is linked at once but still waits for a section
      // that defines it.
      if (holder_.get_group(child)) {
        attach(current, child);
      } else if (Waiting* w = find_waiting(child)) {
        w->parents.push_back(current);
      } else {
        waiting.emplace_back(child, Waiting{Wait::CHILD, line_no, {current}});
      }
      continue;
    }

    // A host line.
    auto words = split_host_line(line);
    if (!words) throw_at(path_, line_no, "Invalid host definition: " + line + ".");
    if (words->empty()) continue;
    if (current == "all")
      throw_at(path_, line_no, "Hosts cannot be listed under [all]: " + words->front() +
           ". List them under a group of their own or before the first section.");
    std::vector<std::pair<std::string, std::string>> pairs;
    for (std::size_t i = 1; i < words->size(); ++i) {
      const std::string& word = (*words)[i];
      auto eq = word.find('=');
      if (eq == std::string::npos) throw_at(path_, line_no, "Not a key=value following the host address: " + word + ".");
      // The split has already removed the shell quotes, so a value written as "5" arrives here as
      // a bare 5. In a vars section the quotes are still present.
      pairs.emplace_back(word.substr(0, eq), interpret_value(word.substr(eq + 1)));
    }
    auto [name, port_text] = split_host_port(words->front());
    std::optional<int> port;
    if (port_text) {
      port = port_number(*port_text, 1);
      if (!port) throw_at(path_, line_no, "The port of host [" + name + "] must be a number from 1 to 65535: " + *port_text + ".");
    }
    // Tested with the ranges still in place; the patterns know their form, and the values are
    // checked after expansion.
    if (!is_valid_host_text(name)) throw_at(path_, line_no, "Invalid hostname: " + name + ".");
    // A range stands for the hosts it names; taken literally, the text is a
    // host nobody can connect to.
    std::vector<std::string> names;
    try {
      names = expand_host_ranges(name);
    } catch (const std::exception& e) {
      throw_at(path_, line_no, "Invalid host range " + name + ": " + e.what() + ".");
    }
    // Expansion limits a single line; this limits the total over the whole text.
    if (holder_.hosts.size() + names.size() > MAX_EXPANDED_HOSTS)
      throw_at(path_, line_no, "The inventory lists more than " + std::to_string(MAX_EXPANDED_HOSTS) + " hosts.");
    // Runs from the topmost known group down to the current one, such as prod, web. It reflects
    // the links made up to this line. The size test ends the loop should the links form a circle.
    std::vector<std::string> chain;
    for (std::string g = current;;) {
      chain.insert(chain.begin(), g);
      const Group* group = holder_.get_group(g);
      if (!group || group->parent_groups.empty() || chain.size() > holder_.groups.size()) break;
      g = group->parent_groups.front();
    }
    // An address range must give addresses: 10.0.[250:300].1 reaches 10.0.256.1.
    const bool address_range = names.size() > 1 && ipv4_pattern().fullmatch(name);
    for (const std::string& one : names) {
      if (address_range && !ipv4_pattern().fullmatch(one)) throw_at(path_, line_no, "Invalid hostname: " + one + ".");
      // Also catches the same host listed twice in one group, or two ranges that overlap.
      if (holder_.hosts.count(one)) throw_at(path_, line_no, "A host must belong to only one group: " + one + ".");
      // Tested after expansion, so 127.0.0.[1:2] is refused as well.
      if (one == "127.0.0.1" || one == "localhost" || one == "::1") throw_at(path_, line_no, "Cannot set local host " + one + ".");
      Host host(one, port);
      host.groups = chain;
      // Done before the host is stored, so a host whose variables fail does not enter the holder.
      for (const auto& [key, value] : pairs) set_var(host.vars, key, value, one, true);
      holder_.hosts.emplace(one, std::move(host));
      // The group keeps only the name; get_hosts looks the host up in the map by it.
      holder_.get_group(current)->hosts.push_back(one);
    }
  }

  // Only the entry that has waited longest is reported, with the line where its wait began.
  if (!waiting.empty()) {
    const auto& [name, w] = waiting.front();
    if (w.kind == Wait::VARS)
      throw KavrinError(path_.string() + ":" + std::to_string(w.line) + ": Section [" + name +
                        ":vars] is invalid for undefined group: " + name + ".");
    throw KavrinError(path_.string() + ":" + std::to_string(w.line) + ": Section [" + w.parents.back() +
                      ":children] includes undefined group: " + name + ".");
  }

  // Linked to "all" only now: an earlier link would count as the one parent and make a later
  // children section fail. The names are gathered first so that the groups are not changed while
  // they are looped over.
  std::vector<std::string> orphans;
  for (const auto& [name, group] : holder_.groups)
    if (name != "all" && group.parent_groups.empty()) orphans.push_back(name);
  for (const auto& name : orphans) holder_.add_child_group("all", name);

  if (holder_.hosts.empty())
    throw KavrinError("The multi-node configuration file [" + path_.string() + "] lists no hosts.");
}

}  // namespace kavrin
