#pragma once
// The scan's file index: what the classifier patterns find below the scanned
// directories, built before any collector runs.
#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kavrin {

// A map whose iteration follows the order in which keys were first inserted.
// Lookups are linear: an index holds a few dozen keys.
template <class Key, class Value>
class InsertionOrderedMap {
 public:
  using value_type = std::pair<const Key, Value>;
  using iterator = typename std::vector<value_type>::iterator;
  using const_iterator = typename std::vector<value_type>::const_iterator;

  iterator begin() { return entries_.begin(); }
  iterator end() { return entries_.end(); }
  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }

  template <class K>
  iterator find(const K& key) {
    for (auto it = entries_.begin(); it != entries_.end(); ++it)
      if (it->first == key) return it;
    return entries_.end();
  }
  template <class K>
  const_iterator find(const K& key) const {
    for (auto it = entries_.begin(); it != entries_.end(); ++it)
      if (it->first == key) return it;
    return entries_.end();
  }
  template <class K>
  bool contains(const K& key) const {
    return find(key) != end();
  }
  template <class K>
  const Value& at(const K& key) const {
    auto it = find(key);
    if (it == end()) throw std::out_of_range("key not in map");
    return it->second;
  }
  // Inserts an empty value at the end when the key is new.
  template <class K>
  Value& operator[](const K& key) {
    auto it = find(key);
    if (it != end()) return it->second;
    entries_.emplace_back(Key(key), Value());
    return entries_.back().second;
  }

  bool operator==(const InsertionOrderedMap&) const = default;

 private:
  std::vector<value_type> entries_;
};

// Index key (a classifier's package name) -> matching paths, in scanned
// directory order and, within one directory, in glob order.
using FileIndex = InsertionOrderedMap<std::string, std::vector<std::string>>;

struct IndexRow {
  std::string package;
  std::string file_glob;
  bool operator==(const IndexRow&) const = default;
};

// Expands every row's file_glob below every directory, with the semantics of
// Python's glob.glob(directory + "/" + file_glob, recursive=True):
// - "**" as a whole pattern part stands for any number of folder levels,
//   none included; "*", "?" and "[...]" match within one name;
// - a name beginning with "." is matched only by a pattern part that itself
//   begins with ".";
// - matches may be folders as well as files (and links, dangling ones too);
// - matches come in the order the file system lists entries, "**" expanding
//   folders depth-first, each folder before its subfolders;
// - paths are the directory joined with the matched names.
// Links to folders are followed, except a link (or mount) that leads back
// into a folder already on the path from the scanned directory down, a link
// whose real path lies below the scanned directory with no hidden name (the
// walk reaches that folder under its own name), or one to a folder this
// directory's walk has already been through for the same patterns: none is
// entered (folders compared by device and inode), so a link cycle cannot make
// the walk loop and each folder is walked once. Matches reached through a
// link keep their place in glob order.
// Folders the walk policy (base/walk_policy.h) rules out are never entered:
// pseudo and volatile file systems, and what -x/--exclude leaves out (an
// excluded file is not matched either). A final literal run such as
// "**/version/WAS.product" stays a lookup by name.
// The directory itself is taken literally, pattern characters included.
// A folder that cannot be entered or listed is one entry of the failure list
// (its path and the system's reason) and one log warning; the walk goes on.
// The walk keeps its own stack, so depth is bounded by memory only, and holds
// a bounded number of descriptors whatever the depth.
//
// Per directory, in list order, each row in order is globbed unless a row of
// the same package was already globbed for that directory; the matches are
// appended to the package's list. Every package gets a key, in row order,
// even when nothing matched. All rows of one directory are served by a single
// walk of it.
//
// A file_glob must be relative, with parts separated by single "/";
// otherwise std::invalid_argument.
FileIndex glob_file(const std::vector<std::string>& directories, const std::vector<IndexRow>& rows);

// Regular files whose first four bytes are the ELF magic, found by the same
// walk as the index.
struct NativeFiles {
  std::vector<std::string> paths;  // in walk order, each once
  // Regular files that could not be opened or read for those bytes.
  std::size_t unreadable = 0;
};

struct IndexWalk {
  FileIndex index;
  NativeFiles native;
};

// glob_file's index; with find_native, in the same walk, every regular file
// below the directories with the ELF magic. For that search the walk also
// enters hidden folders, never follows a link to a file, opens each regular
// file without following links or blocking and reads four bytes; a folder
// reached twice (through a link, or below two scanned directories) is read
// once, and what the walk policy rules out stays out. A file that cannot be
// opened or read is counted (one log line at the end); one named like a
// shared library or Node addon, or with an execute bit in a bin or sbin
// folder, is also one failure entry.
IndexWalk walk_index(const std::vector<std::string>& directories, const std::vector<IndexRow>& rows,
                     bool find_native);

// fnmatch of one name against one pattern part: "*" any run, "?" any one
// character, "[...]" a set ("!" negates, "a-z" ranges), all else literal;
// case-sensitive; characters are UTF-8 code points, undecodable bytes count
// one each.
bool glob_name_match(std::string_view name, std::string_view pattern);

}  // namespace kavrin
