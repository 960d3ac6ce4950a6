#pragma once
// The node inventory: groups of remote servers with their SSH variables,
// read from "nodes/nodes.conf" of the install root.
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kavrin {

class PassphraseParse;

// Variables in the order they were set, a later set replacing the value.
class VarMap {
 public:
  void set(const std::string& key, const std::string& value);
  const std::string* find(const std::string& key) const;
  bool contains(const std::string& key) const { return find(key) != nullptr; }
  const std::vector<std::pair<std::string, std::string>>& items() const { return items_; }

 private:
  std::vector<std::pair<std::string, std::string>> items_;
};

class Host {
 public:
  explicit Host(std::string name = "", std::optional<int> port = std::nullopt)
      : name(std::move(name)), port(port) {}

  std::string name;
  std::optional<int> port;
  VarMap vars;
  std::vector<std::string> groups;

  int get_port() const;
  std::string get_user() const;
  std::string get_pass() const;
  std::optional<std::string> get_soft_path() const;
  std::optional<std::string> get_scan_dir() const;
  // Key-file login, for those who keep no passwords in the inventory.
  std::optional<std::string> get_private_key_file() const;
  std::string get_private_key_pass() const;
  // A user, and a way to log in: a password, a key file or an SSH agent.
  // Raises KavrinMultiError.
  void validate() const;

 private:
  std::string var(const char* key) const;
};

class Group {
 public:
  explicit Group(std::string name = "") : name(std::move(name)) {}

  std::string name;
  std::vector<std::string> hosts;
  VarMap vars;
  std::vector<std::string> child_groups;
  std::vector<std::string> parent_groups;
};

class NodeHolder {
 public:
  NodeHolder();

  // Groups in creation order.
  std::vector<std::pair<std::string, Group>> groups;
  std::map<std::string, Host> hosts;

  Group* get_group(const std::string& name);
  const Group* get_group(const std::string& name) const;
  Group& add_group(const std::string& name);
  // Raises KavrinError for self-children, loops and second parents.
  void add_child_group(const std::string& parent, const std::string& child);
  bool is_ancestor(const std::string& candidate, const std::string& group) const;

  // Inherited variables of a group: from its parent up to the root, nearer
  // ancestors winning over empty or zero values.
  VarMap get_vars_with_parent(const std::string& group) const;
  // The hosts of the group and of every group below it (depth first), each
  // carrying the variables it inherits.
  std::vector<Host> get_hosts(const std::string& group, VarMap collected) const;
};

class ConfigFile {
 public:
  // Without a source: "nodes/nodes.conf" under the install root. A missing
  // file raises KavrinError. Passwords are decrypted with the key library of
  // install_root.
  explicit ConfigFile(std::optional<std::filesystem::path> source = std::nullopt,
                      std::optional<std::filesystem::path> install_root = std::nullopt);
  ~ConfigFile();

  // Reads the whole file; raises KavrinError naming the line of the fault.
  void parse_file();
  // Parses text as if read from the source (the fuzz target's entry).
  void parse_text(const std::string& content);
  const NodeHolder& get_node_holder() const { return holder_; }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::string decrypt(const std::string& value);

  std::filesystem::path path_;
  std::filesystem::path install_root_;
  NodeHolder holder_;
  std::unique_ptr<PassphraseParse> passphrase_;
};

// The words of a host line as a POSIX shell splits them, "#" outside quotes
// ending the line; none when a quote is left open.
std::optional<std::vector<std::string>> split_host_line(const std::string& line);
// A literal value: quoted text gives its content, an integer its decimal
// form, anything else stays as written.
std::string interpret_value(const std::string& text);
// The host part and port of a host text such as "10.0.0.5:2222" or
// "[fe80::1]:2222"; the port as written (decimal digits), or none.
std::pair<std::string, std::optional<std::string>> split_host_port(const std::string& text);
bool is_valid_host_text(const std::string& text);

// The hosts a valid host text stands for: each range "[start:end]" or
// "[start:end:step]" gives every value from start to end in turn (numbers,
// keeping the width of a start written with leading zeros; single letters;
// in an IPv6 address, hexadecimal numbers), several ranges every
// combination; a text without ranges stands for itself. Throws
// std::invalid_argument for a range that runs backwards, a step of 0 or
// more than MAX_EXPANDED_HOSTS hosts.
inline constexpr std::size_t MAX_EXPANDED_HOSTS = 4096;
std::vector<std::string> expand_host_ranges(const std::string& text);

}  // namespace kavrin
