/*
 * Checks the classifier tables and glob_file, which walks the scanned directories and returns, for
 * each row's key, the paths its pattern matches. Expected results come partly from fixed lists and
 * partly from a slower second implementation in namespace reference, which expands one pattern at
 * a time, part by part, through descend; both run over the same scratch tree and the path lists
 * are compared in order. Tests of permission bits run the walk in a forked child that gives up
 * root and sends its findings back as text. WalkPolicy and ExceptionInfos hold state that outlives
 * a call, so the tests that depend on it reset it around the walk.
 */
#include "collector/file_index/file_index.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "base/regex.h"
#include "base/walk_policy.h"
#include "collector/binary/binary_classifiers.h"
#include "collector/java/parser/java_classifiers.h"
#include "format/kavrin_json/exception_infos.h"
#include "scan/classifier_rows.h"
#include "test_support.h"

namespace kavrin {
namespace {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------
// Reference: Python's glob.glob(pattern, recursive=True) written out part by
// part the way glob.py does it (path strings, opendir, lstat, stat), with the
// three changes the index makes: a folder is not gone into when it leads
// back onto the path from the scanned directory, nor through a link whose
// real path lies below the scanned directory with no hidden name (a "**"
// gets there without the link), nor when this glob already went into it
// (same device and inode) at the same pattern part in the same way (as the
// first level of a part, or as a deeper level of a "**"). Names are matched
// with Python's fnmatch.translate run through the regular-expression engine.

namespace reference {

// Identifies a folder whichever path or link led to it. Comparing paths would miss a cycle:
// opt/app/up is a new path but can be the same folder as opt.
struct DirId {
  dev_t dev;
  ino_t ino;
  bool operator==(const DirId&) const = default;
};

// A partial match and what is needed to refuse a cycle from there on. Every candidate has its own
// copy of the chain, so a folder entered on one branch does not count as an ancestor on another.
// Results of the last pattern part mostly carry an empty chain, because no further part starts
// from them.
struct Cand {
  std::string path;
  std::vector<DirId> chain;  // folders gone into, from the scanned directory down
};

// An empty second part leaves a trailing slash, which glob2 uses for zero levels: "/scan" and ""
// give "/scan/", and joining "java" to that gives "/scan/java" without a doubled slash.
std::string join(const std::string& a, const std::string& b) {
  if (a.empty()) return b;
  return a.back() == '/' ? a + b : a + "/" + b;
}

bool lexists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// Follows links, so a link to a folder gets the identity of its target and a cycle can be
// recognised. Files, missing names and folders that stat cannot reach give nullopt; an empty path
// stands for the current directory.
std::optional<DirId> dir_id(const std::string& path) {
  struct stat st;
  if (::stat(path.empty() ? "." : path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  return DirId{st.st_dev, st.st_ino};
}

bool hidden(const std::string& name) { return !name.empty() && name[0] == '.'; }
// An unclosed "[" counts as magic too. The part then goes through glob1 and translate, which turns
// the bracket back into plain text.
bool magic(const std::string& part) { return part.find_first_of("*?[") != std::string::npos; }

// The folders this glob went into: id, pattern part, deeper "**" level.
std::set<std::tuple<dev_t, ino_t, std::size_t, bool>> walked;
// Set by glob before each part and read by descend for the key in walked, so descend is only
// meaningful while glob is running.
std::size_t stage = 0;  // the pattern part being expanded
std::string root_real;  // the scanned directory, links resolved

// Decides whether a link can be passed over because "**" meets its target anyway. With scan/tosib
// leading to scan/bin the relative path is "bin" and the answer is true. A target outside gives
// "../outside", and one in .m2 starts with a dot; both answer false, so those links are followed.
bool reached_plainly(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode) || root_real.empty()) return false;
  std::error_code ec;
  const fs::path real = fs::canonical(path, ec);
  if (ec) return false;
  const fs::path rel = real.lexically_relative(root_real);
  if (rel.empty() || *rel.begin() == "..") return false;
  // A hidden name at any level counts, not just the first, because "**" stops at hidden folders
  // wherever they lie. A link to the scanned directory itself gives "." and also ends here; the
  // chain has already refused it in descend.
  for (const fs::path& name : rel)
    if (name.string().starts_with(".")) return false;
  return true;
}

// The single gate for going into a folder. A path that is no folder still comes back as a
// candidate, with its chain unchanged; listing it later yields no names. nullopt means the folder
// must not be entered from here.
std::optional<Cand> descend(const Cand& from, const std::string& path, bool deeper = false) {
  Cand next{path, from.chain};
  if (auto id = dir_id(path)) {
    if (std::find(next.chain.begin(), next.chain.end(), *id) != next.chain.end()) return std::nullopt;
    if (reached_plainly(path)) return std::nullopt;
    // Inserted only after the other two checks, so a refused link does not use up the folder's one
    // visit. The part stored is the one that will read the folder: at part 0, a folder matched by
    // "*" is stored under 1 as a first level, while one found inside "**" is stored under 0 as a
    // deeper level.
    if (!walked.insert({id->dev, id->ino, deeper ? stage : stage + 1, deeper}).second) return std::nullopt;
    next.chain.push_back(*id);
  }
  return next;
}

// glob's _iterdir: names in listing order; with dironly, only those that are
// folders (the entry type, or stat for links and unknown types).
std::vector<std::string> listdir(const std::string& dir, bool dironly) {
  std::vector<std::string> names;
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  // A folder that cannot be opened simply has no names, as in glob. The same holds for a file
  // handed in as a candidate, so callers need not test for folders first.
  if (d == nullptr) return names;
  while (const dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    if (dironly) {
      bool is_dir = e->d_type == DT_DIR;
      // The entry type of a link says nothing about its target, and some file systems report no
      // type at all, so both cases need stat. Plain folders are recognised without it, which lets
      // a folder that may be read but not searched still report its subfolders.
      if (e->d_type == DT_LNK || e->d_type == DT_UNKNOWN) {
        struct stat st;
        is_dir = ::stat(join(dir, name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
      }
      if (!is_dir) continue;
    }
    names.push_back(name);
  }
  ::closedir(d);
  return names;
}

// Letters and digits must stay bare, since a backslash before them can have a meaning of its own,
// as in "\d". Bytes from 0x80 up stay bare so that a multi-byte character is not torn apart; "."
// becomes "\.".
std::string escape_char(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  if (u >= 0x80 || std::isalnum(u)) return std::string(1, c);
  return std::string("\\") + c;
}

// The search resumes behind the inserted text. Otherwise doubling a backslash would find its own
// output again and not end.
std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// fnmatch.translate, with the stars written plainly.
std::string translate(const std::string& pat) {
  // Marks a star in the list until the output is joined. A real \x01 in a pattern cannot be taken
  // for it, because escape_char puts a backslash in front.
  const std::string star = "\x01";
  std::vector<std::string> res;
  std::size_t i = 0;
  const std::size_t n = pat.size();
  while (i < n) {
    const char c = pat[i++];
    if (c == '*') {
      // Neighbouring stars collapse into one: "a**b" gives the same expression as "a*b", and the
      // engine has less to backtrack over.
      if (res.empty() || res.back() != star) res.push_back(star);
    } else if (c == '?') {
      res.push_back(".");
    } else if (c == '[') {
      // Looks for the closing bracket. A "]" directly after "[" or "[!" is a member of the set and
      // not its end, so both are stepped over first: in "[]]" the second "]" closes.
      std::size_t j = i;
      if (j < n && pat[j] == '!') ++j;
      if (j < n && pat[j] == ']') ++j;
      while (j < n && pat[j] != ']') ++j;
      // No closing bracket: only "[" is emitted, and i still stands right behind it, so the rest
      // is read as ordinary text. For "[!]" the "]" was skipped as a member, the end is reached,
      // and the pattern matches the name "[!]".
      if (j >= n) {
        res.push_back("\\[");
        continue;
      }
      std::string stuff = pat.substr(i, j - i);
      if (stuff.find('-') == std::string::npos) {
        stuff = replace_all(stuff, "\\", "\\\\");
      } else {
        std::vector<std::string> chunks;
        // Starts behind the first member, so a hyphen in first place is not taken for a range:
        // "[-a]" stays one chunk, "-a", and matches "-" or "a".
        std::size_t k = pat[i] == '!' ? i + 2 : i + 1;
        for (;;) {
          const std::size_t f = k < j ? pat.find('-', k) : std::string::npos;
          if (f == std::string::npos || f >= j) break;
          chunks.push_back(pat.substr(i, f - i));
          i = f + 1;
          // Jumps over the end of the range just found, which cannot also begin another. In
          // "[a-b-d]" the chunks are "a" and "b-d"; joined they read "a-b\-d", so a, b, "-" and d
          // match and c does not.
          k = f + 3;
        }
        const std::string chunk = pat.substr(i, j - i);
        // An empty rest means the set ended in a hyphen, which is then a member: "[a-]" has the
        // single chunk "a", which becomes "a-". chunks cannot be empty here, since a rest is empty
        // only after a hyphen was split off.
        if (!chunk.empty())
          chunks.push_back(chunk);
        else
          chunks.back() += '-';
        // Drops ranges that run backwards, which a regular expression would reject. "[z-ab]" has
        // the chunks "z" and "ab"; as z is above a, both ends go and "b" is left. Going from the
        // back keeps the remaining indexes valid after each erase.
        for (std::size_t k2 = chunks.size() - 1; k2 > 0; --k2) {
          if (chunks[k2 - 1].back() > chunks[k2].front()) {
            chunks[k2 - 1] = chunks[k2 - 1].substr(0, chunks[k2 - 1].size() - 1) + chunks[k2].substr(1);
            chunks.erase(chunks.begin() + static_cast<std::ptrdiff_t>(k2));
          }
        }
        stuff.clear();
        // Hyphens between chunks are the real ranges and stay bare, while those inside a chunk are
        // members and are escaped. Backslashes are doubled first, or the ones added for the
        // hyphens would be doubled as well.
        for (std::size_t k2 = 0; k2 < chunks.size(); ++k2) {
          if (k2 > 0) stuff += "-";
          stuff += replace_all(replace_all(chunks[k2], "\\", "\\\\"), "-", "\\-");
        }
      }
      std::string escaped;
      for (char s : stuff) {
        // Doubled, these characters can be read as set operations by a regular-expression engine,
        // so they are escaped wherever they appear in a set.
        if (s == '&' || s == '~' || s == '|') escaped += '\\';
        escaped += s;
      }
      stuff = escaped;
      i = j + 1;
      if (stuff.empty()) {
        // Nothing is left of the set, as after "[z-a]". An empty negative lookahead fails
        // everywhere, whereas "[]" would not be a valid expression.
        res.push_back("(?!)");
      } else if (stuff == "!") {
        // A negated set with nothing left in it excludes nothing: "[!z-a]" shrinks to "!" and so
        // accepts one character of any kind.
        res.push_back(".");
      } else {
        // A pattern negates with "!" and an expression with "^". A "^" in first place is therefore
        // a plain member and must be escaped: "[^a]" becomes "[\^a]" and matches "^" or "a".
        if (stuff[0] == '!')
          stuff = "^" + stuff.substr(1);
        else if (stuff[0] == '^' || stuff[0] == '[')
          stuff = "\\" + stuff;
        res.push_back("[" + stuff + "]");
      }
    } else {
      res.push_back(escape_char(c));
    }
  }
  // A file name may hold a newline, so "." has to match it, and \Z ends the match at the very end
  // of the name rather than before a final newline.
  std::string out = "(?s:";
  for (const std::string& r : res) out += r == star ? ".*" : r;
  return out + ")\\Z";
}

// Compiled expressions are kept by pattern for the whole run, because glob1 asks once per listed
// name and the random trees repeat the same patterns many times.
bool fnmatch(const std::string& name, const std::string& pattern) {
  static std::map<std::string, std::unique_ptr<Regex>> cache;
  auto& regex = cache[pattern];
  if (!regex) regex = std::make_unique<Regex>(translate(pattern));
  return regex->match(name).has_value();
}

// Expands a literal part by asking for the name instead of listing the folder. Hidden names are
// therefore found when spelled out, and a folder that may be searched but not read still answers.
void glob0(const Cand& c, const std::string& name, bool last, std::vector<Cand>& out) {
  const std::string path = join(c.path, name);
  if (!lexists(path)) return;
  if (last) {
    out.push_back({path, {}});
  } else if (auto next = descend(c, path)) {
    out.push_back(*next);
  }
}

// Expands a wildcard part in listing order. Hidden names are left out unless the pattern itself
// starts with a dot, so "*" skips .m2 and ".*" finds it. With more parts to come, listdir hands
// over folders only.
void glob1(const Cand& c, const std::string& pattern, bool last, std::vector<Cand>& out) {
  for (const std::string& name : listdir(c.path, !last)) {
    if (!hidden(pattern) && hidden(name)) continue;
    if (!fnmatch(name, pattern)) continue;
    const std::string path = join(c.path, name);
    if (last) {
      out.push_back({path, {}});
    } else if (auto next = descend(c, path)) {
      out.push_back(*next);
    }
  }
}

// Collects what lies below a folder in depth-first order, a folder before its contents and its
// whole subtree before the next sibling. Hidden names are neither reported nor entered, and the
// chain grows with each recursion, which ends cycles.
void rlistdir(const Cand& dir, bool last, std::vector<Cand>& out) {
  for (const std::string& name : listdir(dir.path, !last)) {
    if (hidden(name)) continue;
    const std::string path = join(dir.path, name);
    auto next = descend(dir, path, true);
    // A refused folder is dropped when more parts follow, since they could only start inside it.
    // On the last part its name is still a result, and only the descent is left out.
    if (!last) {
      if (!next) continue;
      out.push_back(*next);
      rlistdir(*next, last, out);
    } else {
      out.push_back({path, {}});
      if (next) rlistdir(*next, last, out);
    }
  }
}

void glob2(const Cand& c, bool last, std::vector<Cand>& out) {
  out.push_back({join(c.path, ""), c.chain});
  rlistdir(c, last, out);
}

std::vector<std::string> glob(const std::string& directory, const std::string& pattern) {
  std::vector<std::string> parts;
  std::stringstream split(pattern);
  for (std::string part; std::getline(split, part, '/');) parts.push_back(part);
  std::string base = directory;
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  // A directory made up of slashes alone keeps its spelling, since stripping "//" down to "/"
  // would change the paths reported below it.
  if (base.find_first_not_of('/') == std::string::npos) base = directory;
  // Leading literal parts belong to the folder path glob starts from.
  std::size_t leading = 0;
  // The check keeps the loop from running past the end of a pattern with no wildcard. Such a
  // pattern leaves leading at 0, so glob0 handles its parts and tests that they exist.
  if (std::any_of(parts.begin(), parts.end(), magic))
    while (!magic(parts[leading])) ++leading;

  Cand root{base, {}};
  // The rule that a folder is walked once holds within one pattern and one directory. Entries left
  // from an earlier call would hide matches from this one.
  walked.clear();
  {
    std::error_code ec;
    root_real = fs::canonical(base.empty() ? "." : base, ec).string();
    if (ec) root_real.clear();
  }
  // The scanned directory counts as entered from the start, so a link that leads back to it is
  // refused like any other cycle.
  if (auto id = dir_id(base)) {
    root.chain.push_back(*id);
    walked.insert({id->dev, id->ino, 0, false});
  }
  std::vector<Cand> cands{root};
  for (std::size_t k = 0; k < parts.size(); ++k) {
    stage = k;
    const bool last = k + 1 == parts.size();
    std::vector<Cand> next;
    for (const Cand& c : cands) {
      if (parts[k] == "**") {
        glob2(c, last, next);
      } else if (magic(parts[k])) {
        glob1(c, parts[k], last, next);
      } else if (k < leading) {
        // Existence is not tested at this point; a missing folder has no names to list when the
        // wildcard behind it is expanded. A leading part is never the last one, because a wildcard
        // follows it.
        if (auto n = descend(c, join(c.path, parts[k]))) next.push_back(*n);
      } else {
        glob0(c, parts[k], last, next);
      }
    }
    cands = std::move(next);
  }
  std::vector<std::string> paths;
  // An empty directory name followed by "**" gives an empty path for zero levels, which names
  // nothing and is dropped.
  for (const Cand& c : cands)
    if (!c.path.empty()) paths.push_back(c.path);
  return paths;
}

// Globs row by row where glob_file makes one walk, and so defines what that walk has to return.
// Lists grow in directory order, and a key is created even if its pattern matches nothing.
FileIndex index(const std::vector<std::string>& directories, const std::vector<IndexRow>& rows) {
  FileIndex out;
  for (const std::string& directory : directories) {
    std::set<std::string> globbed;
    for (const IndexRow& row : rows) {
      // The set starts afresh for each directory, so the first row with a given package wins there
      // and later ones are ignored, whatever their pattern.
      if (!globbed.insert(row.package).second) continue;
      auto& list = out[row.package];
      for (std::string& path : glob(directory, row.file_glob)) list.push_back(std::move(path));
    }
  }
  return out;
}

}  // namespace reference

// ---------------------------------------------------------------------------
// Fixtures.

// A scratch folder that user nobody may enter too.
class OpenScratchDir : public test::ScratchDir {
 public:
  OpenScratchDir() : ScratchDir("kavrin-file-index") { open_to_others(); }
};

void make_file(const fs::path& path) { test::write_file(path, "x"); }
void make_dir(const fs::path& path) { fs::create_directories(path); }
// The target is stored as given and need not exist, which is how dangling links are made. A
// relative target such as "." is resolved from the folder that holds the link.
void make_link(const fs::path& path, const fs::path& target) {
  fs::create_directories(path.parent_path());
  fs::create_symlink(target, path);
}

std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// Turns an index into text, used for failure messages and to carry a result out of a forked child.
std::string describe(const FileIndex& index) {
  std::string out;
  for (const auto& [key, paths] : index) {
    out += "[" + key + "]\n";
    for (const std::string& p : paths) out += "  " + p + "\n";
  }
  return out;
}

// Runs fn as user nobody when we are root, so that permission bits bind;
// returns what it returned.
std::string as_unprivileged(const std::function<std::string()>& fn) {
  // Without root there is no other user to change to, so fn runs in this process with the rights
  // it has.
  if (::geteuid() != 0) return fn();
  int fds[2];
  if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    // The order matters: once the user is changed, the process may no longer change its groups.
    // The child leaves through _exit here and below, so that it does not run the parent's
    // destructors or exit handlers, which would clear away the scratch folder still in use.
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    const std::string out = fn();
    std::size_t done = 0;
    // A pipe may take less than offered, so writing goes on from where the last call stopped. Exit
    // code 4 reports a write that failed, 3 a change of user that did.
    while (done < out.size()) {
      const ssize_t n = ::write(fds[1], out.data() + done, out.size() - done);
      if (n <= 0) ::_exit(4);
      done += static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  // The parent has given up its writing end by now, or the read loop would wait forever for the
  // end of the data. It also reads everything before waiting for the child, since a child with
  // more output than the pipe holds cannot exit until someone reads.
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // The status shown is the raw wait status, in which the exit code sits in the upper byte: a
  // child that could not change user appears as 768, which is 3 times 256.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
  return out;
}

// ---------------------------------------------------------------------------
// Classifier tables.

// Whole rows, checked field by field.
struct RowSpec {
  // table and index pick the row, and the remaining fields are what it must hold. The index is
  // part of the expectation, so inserting a row ahead of a listed one fails the test even if the
  // rows themselves are unchanged.
  const std::vector<BinaryClassifier>* table;
  std::size_t index;
  CategoryEnum category;
  std::string classify;
  std::string file_glob;
  std::string_view pattern;
  std::string package;
  std::string supplier;
  std::string version_file;
  ComponentMetadataTypeEnum metadata_type;
  ComponentMetadataElementTypeEnum company_type;
  std::string hierarchy;
};

TEST(ClassifierTablesTest, RowsInFull) {
  using Meta = ComponentMetadataTypeEnum;
  using Company = ComponentMetadataElementTypeEnum;
  const auto* linux_rows = &linux_binary_classifiers();
  const auto* jar_rows = &middleware_jar_classifiers();
  const auto* win_rows = &win_binary_classifiers();
  EXPECT_EQ(linux_rows->size(), 21u);  // 12 original rows, 5 for distribution builds, 4 servers
  EXPECT_EQ(jar_rows->size(), 17u);    // 6 original rows, then 11 servers and build tools
  EXPECT_EQ(win_rows->size(), 1u);
  const std::vector<RowSpec> specs = {
      {linux_rows, 0, CategoryEnum::RUNTIME_JAVA, "java_jdk_binary", "**/java", "java_openjdk_version_pattern", "JDK",
       "JDK", "", Meta::JAVA_RUNTIME_BINARY, Company::COMMUNITY, "../"},
      {linux_rows, 4, CategoryEnum::DATABASE, "oracle_binary_parser", "**/oracle", "oracle_version_pattern", "oracle",
       "Oracle Corporation", "", Meta::DATABASE_ORACLE, Company::COMMERCIAL_CORPORATION, "../../../../../"},
      {linux_rows, 6, CategoryEnum::DATABASE, "oracle_binary_parser", "**/dmdcs", "dm_version_pattern", "DM",
       "武汉达梦数据库股份有限公司", "", Meta::DATABASE_DM, Company::COMMERCIAL_CORPORATION, "../"},
      {linux_rows, 7, CategoryEnum::MIDDLEWARE, "redis_binary_parser", "**/redis-server", "redis_version_pattern",
       "Redis", "Redis Labs", "", Meta::DATABASE_REDIS, Company::COMMUNITY, "../"},
      {linux_rows, 9, CategoryEnum::MIDDLEWARE, "apusic_binary_parser", "**/aas-version.properties",
       "apusic10_version_pattern", "Apusic Application Server V10", "金蝶天燕云计算股份有限公司", "",
       Meta::MIDDLEWARE_WEB_APUSIC_APPLICATION_SERVER, Company::COMMERCIAL_CORPORATION, "../../"},
      {linux_rows, 10, CategoryEnum::DATABASE, "vastbase_binary_parser", "**/vsql", "vastbase_version_pattern",
       "Vastbase G100", "北京海量数据技术股份有限公司", "", Meta::DATABASE_VASTBASE_G100, Company::COMMERCIAL_CORPORATION,
       "."},
      {linux_rows, 11, CategoryEnum::MIDDLEWARE, "websphere_binary", "**/version/WAS.product",
       "websphere_version_pattern", "Websphere Application Server", "IBM", "", Meta::MIDDLEWARE_WEB_WEBSPHERE,
       Company::COMMERCIAL_CORPORATION, "../../../"},
      {linux_rows, 12, CategoryEnum::MIDDLEWARE, "redis_distribution_binary", "**/redis-server",
       "redis_distribution_version_pattern", "Redis (redis-server)", "Redis Labs", "", Meta::DATABASE_REDIS,
       Company::COMMUNITY, "../"},
      {linux_rows, 15, CategoryEnum::DATABASE, "mariadb_binary", "**/mysql", "mariadb_version_pattern", "mariadb (mysql)",
       "MariaDB Foundation", "", Meta::DATABASE_MYSQL, Company::COMMUNITY, "../"},
      {linux_rows, 16, CategoryEnum::DATABASE, "postgresql_binary", "**/postgres", "postgresql_version_pattern",
       "PostgreSQL", "PostgreSQL Global Development Group", "", Meta::DATABASE_POSTGRESQL, Company::COMMUNITY, "../"},
      {jar_rows, 0, CategoryEnum::MIDDLEWARE, "java_oracle_binary", "**/weblogic.jar", "weblogic_version_pattern",
       "weblogic", "Oracle Corporation", "MANIFEST.MF", Meta::MIDDLEWARE_WEB_WEBLOGIC, Company::COMMERCIAL_CORPORATION,
       "../../../../../"},
      {jar_rows, 2, CategoryEnum::MIDDLEWARE, "tomcat_binary", "**/bes-server-core.jar", "bes_version_pattern",
       "宝兰德应用服务器中间件BES", "宝兰德", "bes-version.properties", Meta::DATABASE_OTHER,
       Company::COMMERCIAL_CORPORATION, "../"},
      {jar_rows, 3, CategoryEnum::MIDDLEWARE, "tongweb_binary", "**/tongweb-collections.jar", "tongweb_version_pattern",
       "tongweb", "北京东方通网信科技有限公司", "Version.properties|ServerInfo.properties", Meta::MIDDLEWARE_WEB_TONGWEB,
       Company::COMMERCIAL_CORPORATION, "../"},
      {jar_rows, 5, CategoryEnum::MIDDLEWARE, "apusic_binary", "**/apusic.jar", "apusic_version_pattern",
       "Apusic Application Server", "金蝶天燕云计算股份有限公司", "MANIFEST.MF",
       Meta::MIDDLEWARE_WEB_APUSIC_APPLICATION_SERVER, Company::COMMERCIAL_CORPORATION, "../"},
      {win_rows, 0, CategoryEnum::RUNTIME_JAVA, "java_jdk_binary", "**/java.exe", "java_openjdk_version_pattern", "JDK",
       "JDK", "", Meta::JAVA_RUNTIME_BINARY_OPENJDK, Company::COMMUNITY, "../"},
  };
  for (const RowSpec& spec : specs) {
    SCOPED_TRACE(spec.file_glob);
    ASSERT_LT(spec.index, spec.table->size());
    const BinaryClassifier& row = (*spec.table)[spec.index];
    EXPECT_EQ(row.category, spec.category);
    EXPECT_EQ(row.classify, spec.classify);
    EXPECT_EQ(row.file_glob, spec.file_glob);
    EXPECT_EQ(row.version_pattern.name, spec.pattern);
    EXPECT_EQ(row.package, spec.package);
    EXPECT_EQ(row.supplier, spec.supplier);
    EXPECT_EQ(row.version_file, spec.version_file);
    EXPECT_EQ(row.metadata_type, spec.metadata_type);
    EXPECT_EQ(row.type, ComponentTypeEnum::BINARY);
    EXPECT_EQ(row.company_type, spec.company_type);
    EXPECT_EQ(row.relative_directory_hierarchy, spec.hierarchy);
  }

  // Every file pattern in order; the archive rows all name a version member.
  std::vector<std::string> globs;
  for (const auto* table : {linux_rows, jar_rows})
    for (const BinaryClassifier& row : *table) globs.push_back(row.file_glob);
  EXPECT_EQ(globs, (std::vector<std::string>{
                       "**/java", "**/mysql", "**/nginx", "**/gaussdb", "**/oracle", "**/tl_qmoni", "**/dmdcs",
                       "**/redis-server", "**/mongod", "**/aas-version.properties", "**/vsql",
                       "**/version/WAS.product", "**/redis-server", "**/mariadbd", "**/mariadb", "**/mysql",
                       "**/postgres", "**/version.txt", "**/version.txt", "**/plugins/rabbit-*/ebin/rabbit.app",
                       "**/rabbitmq_server-*/ebin/rabbit.app", "**/weblogic.jar", "**/catalina.jar",
                       "**/bes-server-core.jar", "**/tongweb-collections.jar", "**/kafka-clients-*.jar",
                       "**/apusic.jar", "**/start.jar", "**/bin/activemq.jar", "**/lib/artemis-boot*.jar",
                       "**/lib/zookeeper-[0-9]*.jar", "**/lib/elasticsearch-[0-9]*.jar", "**/lib/opensearch-[0-9]*.jar",
                       "**/lib/maven-core*.jar", "**/lib/ant.jar", "**/lib/gradle-launcher-*.jar", "**/jenkins.war",
                       "**/lib/boot/nexus-main.jar"}));
  for (const BinaryClassifier& row : *jar_rows) EXPECT_FALSE(row.version_file.empty()) << row.package;
  EXPECT_TRUE((*linux_rows)[8].version_pattern.ignore_case);  // MongoDB, the only one
}

// The two tables run in parallel. A hidden row takes the plain key with one more dot, so ".jar"
// becomes "..jar", and its pattern begins in a hidden folder of the scanned directory, where a
// leading "**" does not go.
TEST(ClassifierTablesTest, JavaRows) {
  const auto& plain = java_classifiers();
  const auto& hidden = java_hidden_classifiers();
  const std::vector<std::string> keys = {".jar", ".war",    ".ear", ".zip", ".tar", ".tar.gz",
                                         ".tgz", ".tar.bz", ".tar.bz2", ".so", ".class"};
  ASSERT_EQ(plain.size(), keys.size());
  ASSERT_EQ(hidden.size(), keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    SCOPED_TRACE(keys[i]);
    EXPECT_EQ(plain[i].package, keys[i]);
    EXPECT_EQ(plain[i].file_glob, "**/*" + keys[i]);
    EXPECT_EQ(hidden[i].package, "." + keys[i]);
    EXPECT_EQ(hidden[i].file_glob, ".*/**/*" + keys[i]);
  }
}

// Every index key of a selection is distinct: a repeated one would be
// skipped silently by the index.
TEST(ClassifierTablesTest, PackagesAreDistinctIndexKeys) {
  for (bool windows : {false, true}) {
    for (const char* command : {"stmt", "sbom"}) {
      std::set<std::string> seen;
      for (const IndexRow& row : get_classifiers(command, windows))
        EXPECT_TRUE(seen.insert(row.package).second) << command << " " << windows << " " << row.package;
    }
  }
}

TEST(ClassifierTablesTest, VersionPatternsFindTheirVersion) {
  using namespace std::string_literals;
  struct Case {
    std::string subject;
    std::string version;
  };
  // Subjects with zero bytes carry the s suffix, because a plain literal would be cut at the first
  // one. They are split ahead of digits where needed: "\0" directly followed by 17 would be read
  // as the single octal escape \017.
  const std::map<std::string_view, Case> cases = {
      {"mysql_version_pattern", {"abc\0shutdown\0\0\0"s "8.0.32-0ubuntu\0"s, "8.0.32"}},
      {"nginx_version_pattern", {"\0nginx version: nginx/1.24.0\0"s, "1.24.0"}},
      {"java_openjdk_version_pattern", {"x\0openjdk\0java\0"s "17\0"s "17.0.9+9\0"s, "17.0.9+9"}},
      {"weblogic_version_pattern", {"Manifest-Version: 1.0\nImplementation-Version: 12.2.1.4\n", "12.2.1.4"}},
      {"tomcat_version_pattern", {"server.info=Apache Tomcat\nserver.number=9.0.83.0\n", "9.0.83.0"}},
      {"bes_version_pattern", {"name=bes\nversion=9.5.5\n", "9.5.5"}},
      {"gaussdb_version_pattern", {"build gaussdb-3.0.3 x", "3.0.3"}},
      {"oracle_version_pattern", {"NLSRTL Version 19.0.0.0.0 - Production", "19.0.0.0.0"}},
      {"dm_version_pattern", {"\0DM Database Server x64 V8.1.2.128-Build(2023.04.17)"s, "8.1.2.128"}},
      {"redis_version_pattern", {"redis-7.2.3 x", "7.2.3"}},
      {"mongodb_version_pattern", {"OPTIONS: db version v6.0.12", "6.0.12"}},
      {"tongweb_version_pattern", {"product.version=7.0.4.9\n", "7.0.4.9"}},
      {"tonglinkq_version_pattern", {"\0"s "8.1.15.0\0\0"s "TLQCli Version =", "8.1.15.0"}},
      {"kafka_version_pattern", {"commitId=abc\nversion=3.6.1\n", "3.6.1"}},
      {"websphere_version_pattern", {"<product><version>9.0.5.17</version>", "9.0.5.17"}},
      {"apusic_version_pattern", {"Specification-Version: 9.0\n", "9.0"}},
      {"apusic10_version_pattern", {"major_version=10\nminor_version=1\nupdate_version=2\n", "10"}},
      {"vastbase_version_pattern", {"Vastbase G100 V2.2 (Build 10)", "2.2"}},
      {"java_windows_version_pattern", {"<assemblyIdentity name=\"java.exe\" version=\"17.0.9.0\"/>", "17.0.9.0"}},
      {"redis_distribution_version_pattern", {"standalone\0err\0"s "7.0.15\0"s "c11-builtin\0"s "2.6.0\0"s, "7.0.15"}},
      {"mariadb_version_pattern", {"-0+deb12u1\0"s "10.11.19-MariaDB\0x86_64"s, "10.11.19"}},
      {"postgresql_version_pattern", {"\0postgres (PostgreSQL) 15.18 (Debian 15.18-0+deb12u1)\n"s, "15.18"}},
      {"pom_version_pattern", {"artifactId=jetty-start\ngroupId=org.eclipse.jetty\nversion=9.4.57.v20241219\n", "9.4.57"}},
      {"manifest_version_pattern", {"Implementation-Title: Gradle\r\nImplementation-Version: 4.4.1\r\n", "4.4.1"}},
      {"pom_or_manifest_version_pattern", {"Manifest-Version: 1.0\nImplementation-Version: 2.426.1\n", "2.426.1"}},
      {"nexus_version_pattern", {"groupId=org.sonatype.nexus\nversion=3.62.0-01\n", "3.62.0-01"}},
      {"ant_version_pattern", {"VERSION=1.10.13\nDATE=February 6 2023\n", "1.10.13"}},
      {"elasticsearch_version_pattern", {"Change: 64cf05\nX-Compile-Elasticsearch-Version: 8.11.3\n", "8.11.3"}},
      {"opensearch_version_pattern", {"X-Compile-Lucene-Version: 9.7.0\nX-Compile-OpenSearch-Version: 2.11.1\n", "2.11.1"}},
      {"wildfly_version_pattern", {"WildFly Full 30.0.1.Final (WildFly Core 22.0.2.Final)\n", "30.0.1"}},
      {"jboss_eap_version_pattern", {"Red Hat JBoss Enterprise Application Platform - Version 7.4.0.GA\n", "7.4.0"}},
      {"rabbitmq_version_pattern", {"{application, 'rabbit', [\n{description, \"RabbitMQ\"},\n{vsn, \"3.12.10\"}]}.", "3.12.10"}},
  };
  // Equal counts together with the lookup below make sure that a new pattern cannot be added
  // without a subject that proves it.
  EXPECT_EQ(version_patterns().size(), cases.size());
  for (const VersionPattern& pattern : version_patterns()) {
    SCOPED_TRACE(std::string(pattern.name));
    auto it = cases.find(pattern.name);
    ASSERT_NE(it, cases.end());
    const Regex regex(pattern.pattern, pattern.ignore_case ? Regex::IGNORECASE : Regex::NONE);
    auto match = regex.search(it->second.subject);
    ASSERT_TRUE(match.has_value());
    EXPECT_EQ(match->group("version"), it->second.version);
  }
  const Regex apusic10(apusic10_version_pattern.pattern);
  auto match = apusic10.search("major_version=10\nminor_version=1\nupdate_version=2\n");
  ASSERT_TRUE(match.has_value());
  EXPECT_EQ(match->group("v1"), "1");
  EXPECT_EQ(match->group("v2"), "2");
  // The same three lines with carriage returns must not match, which fixes this pattern to plain
  // newlines.
  EXPECT_FALSE(apusic10.search("major_version=10\r\nminor_version=1\r\nupdate_version=2\r\n").has_value());
  EXPECT_FALSE(Regex(mysql_version_pattern.pattern).search("no anchors 8.0.32").has_value());
  // The subject is the one that matched above, here without the ignore-case flag. The flag stored
  // beside the pattern is thus part of it, and a caller that leaves it out finds nothing.
  EXPECT_FALSE(Regex(mongodb_version_pattern.pattern).search("OPTIONS: db version v6.0.12").has_value());
}

// ---------------------------------------------------------------------------
// Classifier selection.

template <class Row>
std::vector<IndexRow> rows_of(const std::vector<Row>& table) {
  std::vector<IndexRow> rows;
  // Reduces a table to the key and pattern that the index works with, in table order, so it can be
  // compared with what get_classifiers returns.
  for (const Row& r : table) rows.push_back({r.package, r.file_glob});
  return rows;
}

TEST(GetClassifiersTest, SelectionPerCommandAndPlatform) {
  const auto linux_rows = rows_of(linux_binary_classifiers());
  const auto jar_rows = rows_of(middleware_jar_classifiers());
  const auto win_rows = rows_of(win_binary_classifiers());
  const auto java_rows = rows_of(java_classifiers());
  const auto hidden_rows = rows_of(java_hidden_classifiers());
  struct Case {
    std::string command;
    bool windows;
    std::vector<std::vector<IndexRow>> parts;
    std::size_t count;
    IndexRow last;
  };
  // The counts are the table sizes added up: 21 + 17 = 38, 1 + 17 = 18, 21 + 17 + 11 + 11 = 60 and
  // 1 + 11 + 11 = 23. On Windows "sbom" leaves out the middleware archives, although "stmt"
  // includes them.
  const std::vector<Case> cases = {
      {"stmt", false, {linux_rows, jar_rows}, 38, {"Nexus Repository", "**/lib/boot/nexus-main.jar"}},
      {"stmt", true, {win_rows, jar_rows}, 18, {"Nexus Repository", "**/lib/boot/nexus-main.jar"}},
      {"sbom", false, {linux_rows, jar_rows, java_rows, hidden_rows}, 60, {"..class", ".*/**/*.class"}},
      {"sbom", true, {win_rows, java_rows, hidden_rows}, 23, {"..class", ".*/**/*.class"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command + (c.windows ? " windows" : " linux"));
    std::vector<IndexRow> expected;
    for (const auto& part : c.parts) expected.insert(expected.end(), part.begin(), part.end());
    const std::vector<IndexRow> rows = get_classifiers(c.command, c.windows);
    EXPECT_EQ(rows, expected);
    ASSERT_EQ(rows.size(), c.count);
    EXPECT_EQ(rows.back(), c.last);
    EXPECT_EQ(rows.front().package, "JDK");
    EXPECT_EQ(rows.front().file_glob, c.windows ? "**/java.exe" : "**/java");
  }
  EXPECT_THROW(get_classifiers("scan", false), std::invalid_argument);
  EXPECT_THROW(get_classifiers("", true), std::invalid_argument);
}

// ---------------------------------------------------------------------------
// Name matching.

TEST(GlobNameMatchTest, FnmatchRules) {
  struct Case {
    std::string name;
    std::string pattern;
    bool match;
  };
  // Besides the plain rules, the table fixes how hyphens in sets are read. In "[--/]" the first
  // hyphen starts a range up to "/", which takes in "-", "." and "/" but no letter.
  const std::vector<Case> cases = {
      {"a.jar", "*.jar", true},
      {"a.jar.bak", "*.jar", false},
      {"A.JAR", "*.jar", false},  // case counts
      {".jar", "*.jar", true},    // hidden names are glob's business, not fnmatch's
      {"kafka-clients-2.8.1.jar", "kafka-clients-*.jar", true},
      {"kafka-clients.jar", "kafka-clients-*.jar", false},
      {"abab", "*ab*ab", true},
      {"ab", "a**b", true},
      {"aab", "*a*ab", true},
      {"abc", "a?c", true},
      {"ac", "a?c", false},
      {"\xc3\xa9", "?", true},       // one character, two bytes
      {"\xc3\xa9", "??", false},
      {"\xff", "?", true},           // an undecodable byte is one character
      {"\xe2\x82", "??", true},      // so is each byte of a cut-off sequence
      {"\xc3\xa9.jar", "?.jar", true},
      {"b", "[abc]", true},
      {"d", "[abc]", false},
      {"d", "[!abc]", true},
      {"a", "[!abc]", false},
      {"m", "[a-z]", true},
      {"M", "[a-z]", false},
      {"a", "[z-a]", false},  // a backward range matches nothing
      {"b", "[z-ab]", true},  // ... and is dropped from a longer set
      {"[!]", "[!]", true},   // no closing bracket: plain text
      {"x", "[!]", false},
      {"]", "[]]", true},
      {"a", "[]]", false},
      {"a", "[!]]", true},
      {"]", "[!]]", false},
      {"-", "[a-]", true},
      {"-", "[-a]", true},
      {"b", "[a-]", false},
      {".", "[--/]", true},
      {"a", "[--/]", false},
      {"c", "[a-b-d]", false},
      {"-", "[a-b-d]", true},
      {"d", "[a-b-d]", true},
      {"!", "[!!]", false},
      {"a", "[!!]", true},
      {"\\", "[\\]", true},
      {"^", "[^a]", true},  // "^" is no negation here
      {"b", "[^a]", false},
      {"[ab", "[ab", true},
      {"\xc3\xaa", "[\xc3\xa9-\xc3\xab]", true},
      {"\xc3\xac", "[\xc3\xa9-\xc3\xab]", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " ~ " + c.pattern);
    EXPECT_EQ(glob_name_match(c.name, c.pattern), c.match);
  }
}

// ---------------------------------------------------------------------------
// Glob semantics on a fixed tree.

class GlobFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scan_ = tmp_.path() / "scan";
    outside_ = tmp_.path() / "outside";
    make_file(scan_ / "java");
    make_file(scan_ / "bin/java");
    make_dir(scan_ / "bin/mysql");  // a folder with a classifier's file name
    make_file(scan_ / "opt/app/lib/a.jar");
    make_file(scan_ / "opt/app/lib/.b.jar");
    make_file(scan_ / "opt/app/lib/kafka-clients-3.1.jar");
    make_file(scan_ / "opt/app/lib/dir.jar/c.jar");
    // Out of reach for both kinds of pattern: "**" does not enter hidden folders, and ".*" looks
    // for them directly in the scanned directory, not below opt.
    make_file(scan_ / "opt/.cache/d.jar");
    make_file(scan_ / ".m2/e.jar");
    make_file(scan_ / ".m2/repo/f.jar");
    make_file(scan_ / ".m2/.idx/g.jar");
    make_file(scan_ / ".m2/java");
    make_file(scan_ / "was/version/WAS.product");
    make_file(scan_ / "version/WAS.product");
    make_file(scan_ / "version/sub/WAS.product");
    make_file(outside_ / "h.jar");
    make_link(scan_ / "lnk", outside_);
    make_link(scan_ / "opt/app/up", scan_ / "opt");  // leads back to an ancestor
    make_link(scan_ / "opt/app/self", ".");          // leads back to its own folder
    make_link(scan_ / "tosib", scan_ / "bin");       // a sibling: no cycle
    make_link(scan_ / "dangling.jar", tmp_.path() / "missing");
    make_link(scan_ / "bin/gone/java", tmp_.path() / "missing");
  }

  std::string at(const std::string& rel) const { return (scan_ / rel).string(); }

  OpenScratchDir tmp_;
  fs::path scan_;
  fs::path outside_;
};

TEST_F(GlobFileTest, PatternSemantics) {
  struct Case {
    std::string pattern;
    std::vector<std::string> expected;  // below the scanned directory
  };
  const std::vector<Case> cases = {
      // zero levels, nested, a dangling link; nothing inside hidden folders;
      // the link to the sibling bin is not followed: bin is walked as itself
      {"**/java", {"java", "bin/java", "bin/gone/java"}},
      {"**/mysql", {"bin/mysql"}},  // folders match too
      // files and folders matching, through a link out of the tree, a dangling
      // link; no hidden files, nothing below hidden folders, no cycles
      {"**/*.jar",
       {"opt/app/lib/a.jar", "opt/app/lib/kafka-clients-3.1.jar", "opt/app/lib/dir.jar", "opt/app/lib/dir.jar/c.jar",
        "lnk/h.jar", "dangling.jar"}},
      // hidden folders directly in the scanned directory, not below them
      {".*/**/*.jar", {".m2/e.jar", ".m2/repo/f.jar"}},
      {".*/**/java", {".m2/java"}},
      {"**/version/WAS.product", {"version/WAS.product", "was/version/WAS.product"}},
      {"**/kafka-clients-*.jar", {"opt/app/lib/kafka-clients-3.1.jar"}},
      {"**/*.so", {}},
      {"opt/*", {"opt/app"}},
      {".*", {".m2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    const FileIndex index = glob_file({scan_.string()}, {{"k", c.pattern}});
    ASSERT_EQ(index.size(), 1u);
    std::vector<std::string> expected;
    for (const std::string& rel : c.expected) expected.push_back(at(rel));
    // Compared sorted, because the listing order differs between file systems. The order itself is
    // checked against the reference in the next step, which sees the same listings.
    EXPECT_EQ(sorted(index.at("k")), sorted(expected));
    EXPECT_EQ(index.at("k"), reference::glob(scan_.string(), c.pattern));
  }
}

TEST_F(GlobFileTest, WholeSelectionsEqualTheReference) {
  for (bool windows : {false, true}) {
    for (const char* command : {"stmt", "sbom"}) {
      SCOPED_TRACE(std::string(command) + (windows ? " windows" : ""));
      const auto rows = get_classifiers(command, windows);
      const FileIndex index = glob_file({scan_.string()}, rows);
      EXPECT_EQ(index, reference::index({scan_.string()}, rows)) << describe(index);
    }
  }
  const FileIndex index = glob_file({scan_.string()}, get_classifiers("sbom", false));
  EXPECT_EQ(index.at("JDK").size(), 3u);  // java and bin's two, not again through tosib
  // These are .m2/e.jar and .m2/repo/f.jar; .m2/.idx/g.jar and opt/.cache/d.jar do not count.
  EXPECT_EQ(index.at("..jar").size(), 2u);
  EXPECT_EQ(index.at("Websphere Application Server").size(), 2u);
}

// The walk goes by the listing order of each folder, depth-first, every
// folder's own matches before those of its subfolders.
TEST(GlobFileOrderTest, ListingOrderDepthFirst) {
  OpenScratchDir tmp;
  const fs::path scan = tmp.path() / "scan";
  for (const char* f : {"m.jar", "b.jar", "z.jar", "q.txt", "k.jar"}) make_file(scan / f);
  for (const char* d : {"d1", "d2", "d3"})
    for (const char* f : {"x.jar", "a.jar", "y.jar"}) make_file(scan / d / f);
  for (const char* f : {"p.jar", "c.jar"}) make_file(scan / "d2/inner" / f);

  // Works out the expected order independently of the reference, straight from readdir. It is a
  // std::function because a lambda cannot call itself by name, and it returns nothing because
  // ASSERT macros need a void function.
  std::function<void(const fs::path&, std::vector<std::string>&)> expect_below = [&](const fs::path& dir,
                                                                                      std::vector<std::string>& out) {
    std::vector<std::string> names;
    DIR* d = ::opendir(dir.c_str());
    ASSERT_NE(d, nullptr);
    while (const dirent* e = ::readdir(d))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
    ::closedir(d);
    // Two passes over the same names: first this folder's own matches, then its subfolders. A
    // single pass would mix the two whenever a folder is listed ahead of a file.
    for (const std::string& n : names)
      if (n.ends_with(".jar")) out.push_back((dir / n).string());
    for (const std::string& n : names)
      if (fs::is_directory(dir / n)) expect_below(dir / n, out);
  };
  std::vector<std::string> expected;
  expect_below(scan, expected);
  // Four archives at the top, as q.txt does not count, three in each of d1, d2 and d3, and two in
  // d2/inner: 4 + 9 + 2 = 15.
  ASSERT_EQ(expected.size(), 15u);
  EXPECT_EQ(glob_file({scan.string()}, {{"j", "**/*.jar"}}).at("j"), expected);
}

// Links that lead back onto the path or to a folder the walk reaches as
// itself are not entered, and a folder reached again is not walked again:
// each real folder once, under its own name, so the walk ends.
TEST(GlobFileLinkTest, CyclesEndAndEachFolderOnce) {
  OpenScratchDir tmp;
  const fs::path d = tmp.path() / "scan";
  for (const char* f : {"x.jar", "a/x.jar", "a/b/x.jar", "c/x.jar"}) make_file(d / f);
  make_link(d / "a/b/toA", d / "a");
  make_link(d / "a/toD", d);
  // This is no cycle, since c does not lie inside a/b. It is left out because the walk reaches a/b
  // under its own name; otherwise a/b/x.jar would appear a second time as c/toB/x.jar.
  make_link(d / "c/toB", d / "a/b");
  make_link(d / "me", ".");
  const FileIndex index = glob_file({d.string()}, {{"j", "**/*.jar"}, {"t", "**/toA"}});
  std::vector<std::string> expected;
  for (const char* j : {"x.jar", "a/x.jar", "a/b/x.jar", "c/x.jar"}) expected.push_back((d / j).string());
  EXPECT_EQ(sorted(index.at("j")), sorted(expected));
  // The link itself is a name like any other and matches; it is just not entered.
  EXPECT_EQ(index.at("t"), std::vector<std::string>{(d / "a/b/toA").string()});
  EXPECT_EQ(index, reference::index({d.string()}, {{"j", "**/*.jar"}, {"t", "**/toA"}}));
}

TEST(GlobFileDirectoryTest, PatternCharactersInTheDirectoryAreLiteral) {
  OpenScratchDir tmp;
  const fs::path weird = tmp.path() / "we[ir]d*?";
  make_file(weird / "x.jar");
  make_file(weird / "sub/java");
  make_file(tmp.path() / "weird-y/y.jar");  // what the directory would match as a pattern
  const FileIndex index = glob_file({weird.string()}, {{"j", "**/*.jar"}, {"v", "**/java"}});
  EXPECT_EQ(index.at("j"), std::vector<std::string>{(weird / "x.jar").string()});
  EXPECT_EQ(index.at("v"), std::vector<std::string>{(weird / "sub/java").string()});
}

TEST(GlobFileDirectoryTest, DirectoryForms) {
  OpenScratchDir tmp;
  const fs::path d = tmp.path() / "scan";
  make_file(d / "lib/a.jar");
  struct Case {
    std::string directory;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {d.string(), {d.string() + "/lib/a.jar"}},
      {d.string() + "/", {d.string() + "/lib/a.jar"}},  // glob drops trailing separators
      {d.string() + "//", {d.string() + "/lib/a.jar"}},
      {d.string() + "/lib/..", {d.string() + "/lib/../lib/a.jar"}},  // otherwise as written
      {(tmp.path() / "missing").string(), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.directory);
    // at throws on an absent key, so the missing directory also shows that the key is there with
    // an empty list.
    EXPECT_EQ(glob_file({c.directory}, {{"j", "**/*.jar"}}).at("j"), c.expected);
  }
}

TEST(GlobFileDirectoryTest, RowsAndDirectoriesCombine) {
  OpenScratchDir tmp;
  const fs::path d1 = tmp.path() / "one";
  const fs::path d2 = tmp.path() / "two";
  make_file(d1 / "a.jar");
  make_file(d1 / "sub/b.jar");
  make_file(d1 / "sub/java");
  make_file(d2 / "c.jar");
  make_file(d2 / "libz.so");

  // Lists grow across directories in directory order; keys keep row order,
  // present even when nothing matched.
  const FileIndex two = glob_file({d1.string(), d2.string()}, {{"so", "**/*.so"}, {"jar", "**/*.jar"}, {"none", "**/*.war"}});
  std::vector<std::string> keys;
  for (const auto& [key, paths] : two) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"so", "jar", "none"}));
  EXPECT_EQ(two.at("so"), std::vector<std::string>{(d2 / "libz.so").string()});
  const auto& jars = two.at("jar");
  ASSERT_EQ(jars.size(), 3u);
  EXPECT_EQ(sorted({jars[0], jars[1]}), sorted({(d1 / "a.jar").string(), (d1 / "sub/b.jar").string()}));
  EXPECT_EQ(jars[2], (d2 / "c.jar").string());
  EXPECT_TRUE(two.at("none").empty());

  // A scanned directory inside another is globbed again on its own.
  const FileIndex nested = glob_file({d1.string(), (d1 / "sub").string()}, {{"jar", "**/*.jar"}});
  // Two from the outer directory and one from the inner, with sub/b.jar in both. Overlapping
  // directories are not merged, so a caller that wants distinct paths has to remove the repeats.
  ASSERT_EQ(nested.at("jar").size(), 3u);
  EXPECT_EQ(nested.at("jar")[2], (d1 / "sub/b.jar").string());

  // A package already globbed for a directory is skipped, in every directory.
  const FileIndex dup = glob_file({d1.string(), d2.string()}, {{"p", "**/*.jar"}, {"p", "**/java"}, {"q", "**/java"}});
  EXPECT_EQ(dup.size(), 2u);
  // a.jar and sub/b.jar from the first directory and c.jar from the second. Had the second "p" row
  // been used as well, sub/java would make it four.
  EXPECT_EQ(dup.at("p").size(), 3u);
  EXPECT_EQ(dup.at("q"), std::vector<std::string>{(d1 / "sub/java").string()});

  // Keys are created per directory, so with no directory there are none, although a row was given.
  EXPECT_TRUE(glob_file({}, {{"jar", "**/*.jar"}}).empty());
}

TEST(GlobFileDirectoryTest, MalformedPatternsAreRefused) {
  for (const char* pattern : {"", "/abs/*.jar", "a//b", "**/", "lib/"}) {
    SCOPED_TRACE(pattern);
    // The directory does not exist, yet the call throws, so a bad pattern is refused whether or
    // not there is anything to walk. What the patterns share is an empty part: the whole, the
    // first, a middle or the last one.
    EXPECT_THROW(glob_file({"/nonexistent"}, {{"k", pattern}}), std::invalid_argument);
  }
}

// Unreadable folders are passed over as glob passes them: a folder that can
// be searched but not read still answers for a literal name, one that can be
// read but not searched still lists its names.
TEST(GlobFilePermissionTest, UnreadableFolders) {
  OpenScratchDir tmp;
  const fs::path d = tmp.path() / "scan";
  make_file(d / "open/a.jar");
  make_file(d / "search_only/java");
  make_file(d / "search_only/b.jar");
  make_file(d / "search_only/sub/c.jar");
  make_file(d / "read_only/d.jar");
  make_file(d / "read_only/java");
  make_file(d / "closed/e.jar");
  make_file(d / "closed/java");
  // The owner keeps full rights in all three modes, so they bind only for another user: 0711 lets
  // others search but not list, 0744 list but not search, and 0700 neither.
  fs::permissions(d / "search_only", fs::perms(0711));
  fs::permissions(d / "read_only", fs::perms(0744));
  fs::permissions(d / "closed", fs::perms(0700));
  const std::vector<IndexRow> rows = {{"jar", "**/*.jar"}, {"java", "**/java"}, {"sub", "*/sub/*.jar"}};
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the walk as another user";
  // The comparison with the reference runs in the child too, as both walks need the same reduced
  // rights. A failed expectation there would be lost when the child exits, so a difference is sent
  // back as text instead.
  const std::string result = as_unprivileged([&] {
    const FileIndex index = glob_file({d.string()}, rows);
    const FileIndex ref = reference::index({d.string()}, rows);
    std::string out = describe(index);
    if (!(index == ref)) out += "differs from the reference:\n" + describe(ref);
    return out;
  });
  const FileIndex expected_index = [&] {
    FileIndex e;
    // search_only/b.jar is absent because finding it would take a listing. read_only/d.jar is
    // present because its name comes from the listing and a wildcard needs nothing more.
    e["jar"] = {(d / "open/a.jar").string(), (d / "read_only/d.jar").string()};
    // read_only/java is listed but not found: a literal part asks for the file itself, and that
    // needs the right to search the folder.
    e["java"] = {(d / "search_only/java").string()};
    e["sub"] = {(d / "search_only/sub/c.jar").string()};  // named, so reached without a listing
    return e;
  }();
  // Compare as sets per key: the listing order of the scanned folder decides
  // which of open/ and read_only/ comes first.
  const std::string expected = describe(expected_index);
  auto normalise = [](const std::string& text) {
    std::vector<std::string> v;
    std::stringstream in(text);
    for (std::string line; std::getline(in, line);) v.push_back(line);
    std::sort(v.begin(), v.end());
    return v;
  };
  EXPECT_EQ(normalise(result), normalise(expected)) << result;
}

// Failures of the walk, one record per folder, read back from a child run.
std::string describe_failures() {
  std::string out;
  for (const ExceptionInfo& info : ExceptionInfos::get_exception_infos()) out += info.name + " | " + info.description + "\n";
  return out;
}

// A folder that cannot be listed or entered is one failure record with the
// system's reason, whatever lies below it; a folder that is listed but not
// searchable is no failure when its names are all the patterns need.
TEST(GlobFilePermissionTest, EachUnreadableFolderIsOneFailure) {
  OpenScratchDir tmp;
  const fs::path d = tmp.path() / "scan";
  make_file(d / "open/a.jar");
  make_file(d / "search_only/b.jar");
  make_file(d / "read_only/d.jar");
  for (const char* f : {"closed/e.jar", "closed/x/f.jar", "closed/x/y/g.jar", "closed/z/h.jar"}) make_file(d / f);
  fs::permissions(d / "search_only", fs::perms(0711));
  fs::permissions(d / "read_only", fs::perms(0744));
  fs::permissions(d / "closed", fs::perms(0700));
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the walk as another user";
  const std::string result = as_unprivileged([&] {
    // Failures recorded in the child stay in its own copy of memory. They are therefore written
    // behind a "--" line, and the parent cuts the text there.
    ExceptionInfos::reset();
    const FileIndex index = glob_file({d.string()}, {{"jar", "**/*.jar"}});
    return describe(index) + "--\n" + describe_failures();
  });
  ExceptionInfos::reset();
  const std::string failures = result.substr(result.find("--\n") + 3);
  auto reason = [](const fs::path& p) { return p.string() + " | [Errno 13] Permission denied: '" + p.string() + "'"; };
  std::vector<std::string> lines = test::split_lines(failures);
  // closed counts once although three more folders lie below it, since the walk never gets far
  // enough to meet them. read_only is missing from the list because "*.jar" can be answered from
  // its names alone.
  EXPECT_EQ(sorted(lines), sorted({reason(d / "closed"), reason(d / "search_only")})) << result;
  EXPECT_NE(result.find((d / "open/a.jar").string()), std::string::npos) << result;
  EXPECT_NE(result.find((d / "read_only/d.jar").string()), std::string::npos) << result;
}

// A scanned directory that is not there is no folder the walk was asked
// into: nothing to record.
TEST(GlobFilePermissionTest, MissingDirectoryIsNoFailure) {
  OpenScratchDir tmp;
  ExceptionInfos::reset();
  const fs::path gone = tmp.path() / "gone";
  const FileIndex index = glob_file({gone.string()}, {{"jar", "**/*.jar"}});
  EXPECT_TRUE(index.at("jar").empty());
  EXPECT_EQ(describe_failures(), "");
  ExceptionInfos::reset();
}

// ---------------------------------------------------------------------------
// Depth: the walk is not bounded by the thread's stack nor by descriptors.

// A chain of folders "d" below base, built and removed by descriptor: the
// paths are far longer than PATH_MAX.
void make_chain(const fs::path& base, int depth, const std::function<void(int fd, int level)>& at_level) {
  // One level is held open at a time, and the next is made and opened relative to it, so no path
  // grows with the depth. at_level gets the descriptor of the level just made, with 1 for the
  // first folder below base, and must not close it.
  int fd = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  for (int level = 1; level <= depth; ++level) {
    ASSERT_EQ(::mkdirat(fd, "d", 0755), 0) << level;
    const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    ASSERT_GE(next, 0) << level;
    fd = next;
    at_level(fd, level);
  }
  ::close(fd);
}

void put_file(int dirfd, const char* name) {
  const int fd = ::openat(dirfd, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << name;
  ::close(fd);
}

// Removes everything below base in linear time: the level under base/d is
// moved up to base and the emptied folder removed, until the chain is gone.
void remove_chain(const fs::path& base) {
  const int basefd = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(basefd, 0);
  for (;;) {
    const int top = ::openat(basefd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (top < 0) break;
    // closedir closes the descriptor the stream was opened on, so the stream gets a duplicate. top
    // is still needed afterwards to unlink files and to move the next level.
    DIR* dir = ::fdopendir(::dup(top));
    ASSERT_NE(dir, nullptr);
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(dir))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
    ::closedir(dir);
    for (const std::string& name : names) {
      if (name == "d") continue;
      struct stat st;
      ASSERT_EQ(::fstatat(top, name.c_str(), &st, AT_SYMLINK_NOFOLLOW), 0);
      if (S_ISDIR(st.st_mode)) {
        // A path is fine here, because the level being emptied is always base/d, however deep it
        // once lay.
        fs::remove_all(base / "d" / name);  // shallow side branches only
      } else {
        ASSERT_EQ(::unlinkat(top, name.c_str(), 0), 0);
      }
    }
    const bool deeper = std::find(names.begin(), names.end(), "d") != names.end();
    if (deeper) {
      // The level below cannot take the name "d" in base yet, as its parent still has it. It waits
      // as "up" until the emptied parent is removed, which works only once nothing is left inside
      // it.
      ASSERT_EQ(::renameat(top, "d", basefd, "up"), 0);
    }
    ::close(top);
    ASSERT_EQ(::unlinkat(basefd, "d", AT_REMOVEDIR), 0);
    if (deeper) {
      ASSERT_EQ(::renameat(basefd, "up", basefd, "d"), 0);
    }
  }
  ::close(basefd);
}

// Lowers the soft limit of open descriptors for one scope.
class DescriptorLimit {
 public:
  // Lowers the soft limit and leaves the hard one as it was, so the destructor can raise the soft
  // limit again without special rights.
  explicit DescriptorLimit(rlim_t soft) {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit lowered = saved_;
    lowered.rlim_cur = soft;
    ::setrlimit(RLIMIT_NOFILE, &lowered);
  }
  ~DescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
  DescriptorLimit(const DescriptorLimit&) = delete;
  DescriptorLimit& operator=(const DescriptorLimit&) = delete;

 private:
  rlimit saved_{};
};

TEST(GlobFileDepthTest, TenThousandLevelsWithFewDescriptors) {
  OpenScratchDir tmp;
  const fs::path base = tmp.path() / "deep";
  make_dir(base);
  constexpr int DEPTH = 10000;
  // Side branches half-way down and near the bottom: after the chain below
  // returns, their level must be reached again without its old descriptor.
  make_chain(base, DEPTH, [](int fd, int level) {
    // Levels 5000 and 9997. Six side folders each give a listing that cannot be finished before
    // the chain below has been walked, unless they all happen to come first.
    if (level == 5000 || level == DEPTH - 3) {
      for (const char* side : {"e0", "e1", "e2", "e3", "e4", "e5"}) {
        ASSERT_EQ(::mkdirat(fd, side, 0755), 0);
        const int sub = ::openat(fd, side, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(sub, 0);
        put_file(sub, "side.jar");
        ::close(sub);
      }
    }
    if (level == DEPTH) put_file(fd, "deep.jar");
  });
  // Declared after tmp and therefore destroyed before it, so the deep chain is gone by the time
  // the scratch folder is removed. It also runs when an ASSERT below leaves the test early.
  struct Cleanup {
    fs::path base;
    ~Cleanup() { remove_chain(base); }
  } cleanup{base};

  // Builds text for comparison only. At 10000 levels the path has 20000 characters below base, far
  // too long to be opened in one call.
  auto chain_path = [&](int levels) {
    std::string path = base.string();
    for (int i = 0; i < levels; ++i) path += "/d";
    return path;
  };
  ExceptionInfos::reset();
  FileIndex index;
  {
    // Far below one descriptor per level.
    DescriptorLimit limit(128);
    // With 128 descriptors for 10000 levels, a walk that kept each level open would fail. The
    // limit ends with this block, ahead of the checks and the cleanup.
    index = glob_file({base.string()}, {{"jar", "**/*.jar"}, {"deepest", "**/deep.jar"}});
  }
  EXPECT_EQ(describe_failures(), "");
  ASSERT_EQ(index.at("deepest").size(), 1u);
  EXPECT_EQ(index.at("deepest")[0], chain_path(DEPTH) + "/deep.jar");
  std::vector<std::string> expected{chain_path(DEPTH) + "/deep.jar"};
  // Twelve side files and the one at the bottom make 13 matches.
  for (int level : {5000, DEPTH - 3})
    for (const char* side : {"e0", "e1", "e2", "e3", "e4", "e5"})
      expected.push_back(chain_path(level) + "/" + side + "/side.jar");
  EXPECT_EQ(sorted(index.at("jar")), sorted(expected));
}

// ---------------------------------------------------------------------------
// The walk policy: pseudo and volatile file systems, exclusions.

TEST(GlobFilePolicyTest, PseudoAndVolatileFileSystemsAreNeverWalked) {
  // Drops exclusions an earlier test may have installed, so that only the default policy decides
  // what is left out.
  WalkPolicy::reset();
  OpenScratchDir tmp;
  const fs::path d = tmp.path() / "scan";
  make_file(d / "real/version");
  // target + 1 skips the leading slash, which gives link names such as toproc and todev.
  for (const char* target : {"/proc", "/sys", "/dev", "/run"}) make_link(d / (std::string("to") + (target + 1)), target);
  make_link(d / "tolock", "/run/lock");  // a plain folder below /run on many machines
  make_link(d / "toself", "/proc/self");
  // "version" is in /proc, "uevent" all over /sys, "null" in /dev.
  const std::vector<IndexRow> rows = {{"v", "**/version"}, {"u", "**/uevent"}, {"n", "**/null"}, {"s", "**/*.pid"}};
  for (const std::string& directory : {d.string(), std::string("/proc"), std::string("/sys"), std::string("/dev"),
                                       std::string("/run"), std::string("/proc/self")}) {
    SCOPED_TRACE(directory);
    const FileIndex index = glob_file({directory}, rows);
    for (const auto& [key, paths] : index)
      for (const std::string& path : paths) {
        std::error_code ec;
        // Resolves links in the part of the path that exists and accepts a remainder that does
        // not, since entries below /proc and /run can vanish between the walk and this check.
        const std::string real = fs::weakly_canonical(path, ec).string();
        for (const char* below : {"/proc/", "/sys/", "/dev/", "/run/"})
          EXPECT_FALSE(real.starts_with(below)) << key << ": " << path << " is " << real;
      }
    if (directory == d.string()) {
      EXPECT_EQ(index.at("v"), std::vector<std::string>{(d / "real/version").string()}) << describe(index);
      EXPECT_TRUE(index.at("n").empty()) << describe(index);
    } else {
      for (const auto& [key, paths] : index) EXPECT_TRUE(paths.empty()) << describe(index);
    }
  }
}

TEST(GlobFilePolicyTest, ExcludedFoldersAreNotEnteredAndExcludedFilesNotMatched) {
  OpenScratchDir tmp;
  const fs::path d = tmp.path() / "scan";
  for (const char* f : {"keep/a.jar", "keep/a.jar.bak", "skip/b.jar", "skip/deeper/c.jar", "web/node_modules/d.jar",
                        "web/e.jar", "skipped2/f.jar", "cache/g.jar", "other/cache/h.jar"})
    make_file(d / f);
  make_link(d / "keep/toskip", d / "skip");  // a link does not lead into an excluded folder either
  // Covers the kinds of exclusion side by side. A whole path covers that folder and what lies
  // below it but is no plain prefix, so skipped2 stays, and other/cache stays although cache at
  // the top goes. A bare name such as node_modules applies at depth, and a wildcard applies to
  // files.
  WalkPolicy::install(WalkPolicy({}, {}, {(d / "skip").string(), "node_modules", "*.bak", (d / "cache").string()}));
  const FileIndex index = glob_file({d.string()}, {{"jar", "**/*.jar"}, {"bak", "**/*.bak"}});
  // Reset right after the walk and ahead of the checks, so the exclusions do not reach whatever
  // runs next.
  WalkPolicy::reset();
  std::vector<std::string> expected;
  for (const char* f : {"keep/a.jar", "web/e.jar", "skipped2/f.jar", "other/cache/h.jar"}) expected.push_back((d / f).string());
  EXPECT_EQ(sorted(index.at("jar")), sorted(expected));
  EXPECT_TRUE(index.at("bak").empty());
  // A whole-path pattern leaves out what it matches, a path everything below.
  WalkPolicy::install(WalkPolicy({}, {}, {d.string() + "/*/deeper", d.string() + "/web/*.jar"}));
  const FileIndex second = glob_file({d.string()}, {{"jar", "**/*.jar"}});
  WalkPolicy::reset();
  // The count takes in web/node_modules/d.jar as well as web/e.jar, so the "*" in a whole-path
  // pattern has to reach across a slash.
  EXPECT_EQ(std::count_if(second.at("jar").begin(), second.at("jar").end(),
                          [](const std::string& p) { return p.find("deeper") != std::string::npos || p.find("/web/") != std::string::npos; }),
            0)
      << describe(second);
  // skip was excluded by the first policy and is found again here: installing a policy replaces
  // the one before and does not add to it.
  EXPECT_NE(std::find(second.at("jar").begin(), second.at("jar").end(), (d / "skip/b.jar").string()), second.at("jar").end());
}

// ---------------------------------------------------------------------------
// Randomised trees: the one walk equals globbing each pattern on its own.

const std::vector<std::string> kNames = {
    "java", "mysql", "nginx", "gaussdb", "oracle", "tl_qmoni", "dmdcs", "redis-server", "mongod",
    "aas-version.properties", "vsql", "version", "WAS.product", "weblogic.jar", "catalina.jar",
    "bes-server-core.jar", "tongweb-collections.jar", "kafka-clients-2.8.jar", "apusic.jar", "java.exe", "a.jar",
    "b.war", "c.ear", "d.zip", "e.tar", "f.tar.gz", "g.tgz", "h.tar.bz", "i.tar.bz2", "libx.so", "K.class", ".hidden",
    ".m2", ".cache", ".j.jar", "lib", "bin", "x.JAR", "readme.txt", "\xc3\xa9.jar", "ab", "b"};

// Folders, files, links to folders (cycles included), links to files and
// dangling links, drawn from names the classifiers look for.
fs::path make_random_tree(const OpenScratchDir& tmp, std::mt19937& rng, bool permissions) {
  const fs::path root = tmp.path() / "scan";
  std::vector<fs::path> dirs{root};
  make_dir(root);
  // Gives 0 to n - 1, so n must not be 0. The generator's sequence is fixed by the standard but
  // the distribution is not, so a seed may build a different tree with another standard library.
  auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
  // Between 40 and 199 attempts. The tree usually ends up smaller, because a name already taken is
  // skipped.
  const std::size_t entries = 40 + pick(160);
  std::size_t links = 0;
  for (std::size_t i = 0; i < entries; ++i) {
    const fs::path dir = dirs[pick(dirs.size())];
    const fs::path path = dir / kNames[pick(kNames.size())];
    std::error_code ec;
    // Looks at the name without following it, so a dangling link counts as taken and nothing is
    // written through it.
    if (fs::symlink_status(path, ec).type() != fs::file_type::not_found) continue;
    const std::size_t kind = pick(100);
    // Out of 100 draws about 45 make a folder, 43 a file, 8 a link to a folder and 4 a dangling
    // link. After six folder links every draw from 45 up makes a file, which keeps the number of
    // paths through links small. Links are not added to dirs, so nothing is created through them.
    if (kind < 45) {
      make_dir(path);
      dirs.push_back(path);
    } else if (kind < 88 || links >= 6) {
      make_file(path);
    } else if (kind < 96) {
      make_link(path, dirs[pick(dirs.size())]);
      ++links;
    } else {
      make_link(path, root / "missing");
    }
  }
  // Starts at 1 to leave the scanned directory itself open, or there would be nothing to compare.
  // About 8 folders in 100 may only be searched by others, 8 only read and 4 neither.
  for (std::size_t i = 1; permissions && i < dirs.size(); ++i) {
    const std::size_t kind = pick(100);
    if (kind < 8)
      fs::permissions(dirs[i], fs::perms(0711));
    else if (kind < 16)
      fs::permissions(dirs[i], fs::perms(0744));
    else if (kind < 20)
      fs::permissions(dirs[i], fs::perms(0700));
  }
  return root;
}

TEST(GlobFileRandomTest, ClassifierSelectionsEqualTheReference) {
  for (unsigned seed = 1; seed <= 25; ++seed) {
    SCOPED_TRACE(seed);
    OpenScratchDir tmp;
    std::mt19937 rng(seed);
    const fs::path root = make_random_tree(tmp, rng, false);
    // Adds up to two folders from the top of the tree as scanned directories of their own. They
    // lie inside the first one or are links, so the lists hold repeats, which both sides must give
    // in the same places.
    std::vector<std::string> dirs{root.string()};
    for (const auto& entry : fs::directory_iterator(root))
      if (entry.is_directory() && dirs.size() < 3) dirs.push_back(entry.path().string());
    for (bool windows : {false, true}) {
      for (const char* command : {"sbom", "stmt"}) {
        const auto rows = get_classifiers(command, windows);
        const FileIndex index = glob_file(dirs, rows);
        ASSERT_EQ(index, reference::index(dirs, rows)) << command << (windows ? " windows\n" : "\n") << describe(index);
      }
    }
  }
}

TEST(GlobFileRandomTest, ClassifierSelectionUnprivilegedEqualsTheReference) {
  for (unsigned seed = 101; seed <= 110; ++seed) {
    SCOPED_TRACE(seed);
    OpenScratchDir tmp;
    std::mt19937 rng(seed);
    const fs::path root = make_random_tree(tmp, rng, true);
    const auto rows = get_classifiers("sbom", false);
    // An empty text means the two agreed. Otherwise both indexes come back, since the child's own
    // expectations would not be seen here.
    const std::string mismatch = as_unprivileged([&] {
      const FileIndex index = glob_file({root.string()}, rows);
      const FileIndex ref = reference::index({root.string()}, rows);
      return index == ref ? std::string() : describe(index) + "reference:\n" + describe(ref);
    });
    EXPECT_EQ(mismatch, "");
  }
}

// Patterns of other shapes than the classifiers' (several "**", wildcard
// folders, sets, literal folders after "**", a final "**") keep glob order
// too.
TEST(GlobFileRandomTest, OtherPatternShapesEqualTheReference) {
  const std::vector<std::string> parts = {"**",  "*",    ".*",   "*.jar", "lib",     "a*",  "?",      "[ab]*",
                                          "[!.]*", "java", "version", "*.so", ".m2", "[a-c]*", "b?n", "x.JAR"};
  for (unsigned seed = 201; seed <= 230; ++seed) {
    SCOPED_TRACE(seed);
    OpenScratchDir tmp;
    std::mt19937 rng(seed);
    const fs::path root = make_random_tree(tmp, rng, false);
    std::vector<IndexRow> rows;
    for (int r = 0; r < 24; ++r) {
      std::string pattern;
      // One to four parts, joined by single slashes and none of them empty, so glob_file does not
      // refuse the pattern.
      const std::size_t n = 1 + std::uniform_int_distribution<std::size_t>(0, 3)(rng);
      for (std::size_t k = 0; k < n; ++k) {
        if (k > 0) pattern += "/";
        pattern += parts[std::uniform_int_distribution<std::size_t>(0, parts.size() - 1)(rng)];
      }
      // Numbered keys are distinct even when two patterns turn out alike, so no row is skipped as
      // a repeat and one walk has to answer all 24.
      rows.push_back({"r" + std::to_string(r), pattern});
    }
    const FileIndex index = glob_file({root.string()}, rows);
    const FileIndex ref = reference::index({root.string()}, rows);
    // Compared row by row, so that a failure names the pattern that went wrong.
    for (const IndexRow& row : rows) EXPECT_EQ(index.at(row.package), ref.at(row.package)) << row.file_glob;
  }
}

}  // namespace
}  // namespace kavrin
