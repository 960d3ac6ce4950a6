/*
 * Finds the base folders of the instances that run from one Tomcat installation. The home is
 * resolved to its real folder first; systemd units and then running processes are searched, and
 * both add to one list of real paths without duplicates. An instance counts when its home is the
 * same folder or leads to the same catalina.jar, or, for a unit that names no home, when its start
 * command lies below the installation. Files and folders that cannot be read add nothing and raise
 * no error.
 */
#include "collector/profile/tomcat_instances.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <system_error>

#include "base/text_util.h"

namespace kavrin {

namespace fs = std::filesystem;

namespace {

// A unit or environment file is a few lines; anything larger is not one.
constexpr std::uintmax_t MAX_SETTINGS_FILE_SIZE = 1024 * 1024;

// Gives nothing for a missing, oversized or unreadable file and for anything that is not a regular
// file; callers treat that as a file without settings. An empty file gives an empty string.
std::optional<std::string> read_small_file(const fs::path& file) {
  std::error_code ec;
  if (!fs::is_regular_file(file, ec) || fs::file_size(file, ec) > MAX_SETTINGS_FILE_SIZE || ec) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Replaces $NAME and ${NAME} in one pass: with A=/opt and B=1, "$A/x${B}" becomes "/opt/x1".
// Inserted text is not expanded again, and a name that is not set expands to nothing.
std::string expand_variables(const std::string& value, const std::map<std::string, std::string>& environment) {
  std::string out;
  for (std::size_t i = 0; i < value.size();) {
    if (value[i] != '$' || i + 1 >= value.size()) {
      out += value[i++];
      continue;
    }
    std::size_t start = i + 1;
    const bool braced = value[start] == '{';
    if (braced) ++start;
    std::size_t end = start;
    while (end < value.size() && (std::isalnum(static_cast<unsigned char>(value[end])) || value[end] == '_')) ++end;
    // A "$" that starts no plain name is copied as it stands, so "${A:-b}" comes out unchanged.
    if (end == start || (braced && (end >= value.size() || value[end] != '}'))) {
      out += value[i++];
      continue;
    }
    const auto found = environment.find(value.substr(start, end - start));
    if (found != environment.end()) out += found->second;
    i = braced ? end + 1 : end;
  }
  return out;
}

// Letters, digits and underscores, not starting with a digit: "A_1" passes, "1A" and "A-B" do not.
// The casts are needed because the character functions are undefined for negative values.
bool valid_name(const std::string& name) {
  if (name.empty() || std::isdigit(static_cast<unsigned char>(name[0]))) return false;
  return std::all_of(name.begin(), name.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; });
}

// The real folder of a path, or none when it does not exist or is no folder.
std::optional<std::string> real_folder(const std::string& path) {
  // A relative path would be resolved against the scanner's own working folder, so it is refused.
  if (path.empty() || path[0] != '/') return std::nullopt;
  std::error_code ec;
  const fs::path real = fs::canonical(path, ec);
  if (ec || !fs::is_directory(real, ec)) return std::nullopt;
  return real.string();
}

// Filled from a unit file and its drop-ins together. A later assignment replaces an earlier one of
// the same name, while the start commands are collected one per line.
struct UnitSettings {
  std::map<std::string, std::string> environment;
  std::string exec_start;
};

// Lines of a unit file with continuations joined and %i/%I replaced by the
// instance name of a template.
std::vector<std::string> unit_lines(const std::string& text, const std::string& instance) {
  std::vector<std::string> lines;
  std::string pending;
  for (std::string line : split_universal_lines(text)) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (!line.empty() && line.back() == '\\') {
      line.pop_back();
      // The backslash gives way to a blank, so words on either side of the break stay apart.
      pending += line + " ";
      continue;
    }
    line = pending + line;
    pending.clear();
    if (!instance.empty()) {
      replace_all(line, "%i", instance);
      replace_all(line, "%I", instance);
    }
    lines.push_back(line);
  }
  // Text that ends in a continued line still gives its last line.
  if (!pending.empty()) lines.push_back(pending);
  return lines;
}

// What a unit's [Service] section sets. systemd applies EnvironmentFile=
// after Environment=, whatever their order in the file.
void read_unit(const std::string& text, const std::string& instance, UnitSettings& settings,
               std::vector<std::string>& environment_files) {
  // Lines before the first section header, or in any section other than [Service], are passed
  // over.
  bool service = false;
  for (const std::string& raw : unit_lines(text, instance)) {
    const std::string line = py_strip(raw);
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (line[0] == '[') {
      service = line == "[Service]";
      continue;
    }
    if (!service) continue;
    const std::size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    const std::string key = py_strip(line.substr(0, equals));
    const std::string value = py_strip(line.substr(equals + 1));
    if (key == "Environment") {
      parse_environment_assignments(value, settings.environment);
    } else if (key == "EnvironmentFile") {
      // Only noted here. The files are read once the unit and all its drop-ins are done, which
      // gives them precedence over Environment=.
      environment_files.push_back(value);
    } else if (key == "ExecStart") {
      settings.exec_start += value + "\n";
    }
  }
}

// The unit files to read for a unit name: the first folder holding it, then
// its drop-ins of every folder; a template's instance falls back to the
// template's file.
std::vector<fs::path> unit_files(const std::string& name, const std::vector<fs::path>& folders,
                                 std::string& instance) {
  std::vector<fs::path> files;
  std::error_code ec;
  std::string template_name;
  const std::size_t at = name.find('@');
  if (at != std::string::npos && name.size() > at + 1 + std::string(".service").size()) {
    instance = name.substr(at + 1, name.size() - at - 1 - std::string(".service").size());
    template_name = name.substr(0, at + 1) + ".service";
  }
  // The unit's own file is tried in all folders before the template. For a plain service the
  // template name is empty and skipped.
  for (const std::string& candidate : {name, template_name}) {
    if (candidate.empty()) continue;
    for (const fs::path& folder : folders) {
      if (fs::is_regular_file(folder / candidate, ec)) {
        files.push_back(folder / candidate);
        break;
      }
    }
    if (!files.empty()) break;
  }
  // Without a main file the drop-ins alone do not make a unit.
  if (files.empty()) return files;
  for (const fs::path& folder : folders) {
    std::vector<fs::path> drop_ins;
    for (fs::directory_iterator it(folder / (name + ".d"), ec); !ec && it != fs::directory_iterator();
         it.increment(ec))
      if (it->path().extension() == ".conf") drop_ins.push_back(it->path());
    ec.clear();
    // Directory order is not defined. Sorting puts "10-a.conf" before "20-b.conf", so the later
    // name overrides the earlier one.
    std::sort(drop_ins.begin(), drop_ins.end());
    files.insert(files.end(), drop_ins.begin(), drop_ins.end());
  }
  return files;
}

// Service names of the unit folders: plain services, and the instances of
// templates that are enabled (links in a *.wants folder).
std::vector<std::string> service_names(const std::vector<fs::path>& folders) {
  // The set merges a service found in several folders and gives a stable, sorted order.
  std::set<std::string> names;
  std::error_code ec;
  for (const fs::path& folder : folders) {
    for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
      const std::string name = it->path().filename().string();
      // A name with "@." is a bare template: it has no instance, so there is nothing to run.
      if (ends_with(name, ".service") && name.find("@.") == std::string::npos) {
        names.insert(name);
      } else if (ends_with(name, ".wants")) {
        std::error_code inner;
        for (fs::directory_iterator wanted(it->path(), inner); !inner && wanted != fs::directory_iterator();
             wanted.increment(inner)) {
          const std::string link = wanted->path().filename().string();
          if (ends_with(link, ".service") && link.find("@.") == std::string::npos) names.insert(link);
        }
      }
    }
    ec.clear();
  }
  return {names.begin(), names.end()};
}

void add_base(std::vector<std::string>& bases, const std::string& base) {
  // Resolving first means a base named by a link and by its real path is listed once. A base that
  // is no existing folder is dropped.
  if (const auto real = real_folder(base))
    if (std::find(bases.begin(), bases.end(), *real) == bases.end()) bases.push_back(*real);
}

// The installation as recognised: its folder, and the catalina.jar found in
// it (RHEL's lies in /usr/share/java/tomcat, reached from its home
// /usr/share/tomcat through a lib link).
struct Installation {
  std::string real_home;
  std::string real_jar;  // "" when not known

  // True when the given home resolves to the same folder, or when its lib/catalina.jar resolves to
  // the installation's jar. With no known jar only the folder counts.
  bool runs(const std::string& home) const {
    const auto real = real_folder(home);
    if (!real) return false;
    if (*real == real_home) return true;
    if (real_jar.empty()) return false;
    std::error_code ec;
    const fs::path jar = fs::canonical(fs::path(*real) / "lib/catalina.jar", ec);
    return !ec && jar.string() == real_jar;
  }
};

// The base an instance runs, when its home is the installation's.
std::optional<std::string> instance_base(const std::string& home, const std::string& base,
                                         const Installation& installation, bool runs_home_otherwise) {
  // A stated home must belong to the installation, and the base defaults to that home. Without
  // one, the caller's flag says whether the instance belongs here, and the base defaults to the
  // installation's folder.
  if (!home.empty()) {
    if (!installation.runs(home)) return std::nullopt;
    return base.empty() ? home : base;
  }
  if (!runs_home_otherwise) return std::nullopt;
  return base.empty() ? installation.real_home : base;
}

void units_bases(const Installation& installation, const TomcatInstanceSources& sources,
                 std::vector<std::string>& bases) {
  const std::string& real_home = installation.real_home;
  for (const std::string& name : service_names(sources.unit_folders)) {
    std::string instance;
    const std::vector<fs::path> files = unit_files(name, sources.unit_folders, instance);
    if (files.empty()) continue;
    UnitSettings settings;
    std::vector<std::string> environment_files;
    // The order sets the precedence: unit and drop-ins first, then the EnvironmentFile= entries,
    // then the default folders. Each may override what came before, and can refer to it in
    // variables.
    for (const fs::path& file : files)
      if (const auto text = read_small_file(file)) read_unit(*text, instance, settings, environment_files);
    for (std::string file : environment_files) {
      // In systemd a leading "-" marks a file that may be missing. It is no part of the path, and
      // a missing file is ignored here in any case.
      if (!file.empty() && file[0] == '-') file.erase(0, 1);
      read_environment_file(file, settings.environment);
    }
    const std::string stem = name.substr(0, name.size() - std::string(".service").size());
    // The file is named after the unit without its suffix: "tomcat.service" reads "tomcat" in each
    // default folder.
    for (const fs::path& folder : sources.default_folders) read_environment_file(folder / stem, settings.environment);
    const auto value = [&settings](const char* key) {
      const auto found = settings.environment.find(key);
      return found == settings.environment.end() ? std::string() : found->second;
    };
    // A unit without CATALINA_HOME names the installation by the program it starts.
    const bool starts_home = settings.exec_start.find(real_home + "/") != std::string::npos;
    // The start command is searched for the home with a slash after it, so "/opt/tomcat" is not
    // found in "/opt/tomcat9/bin/startup.sh". The flag matters only when CATALINA_HOME is unset or
    // empty.
    if (const auto base = instance_base(value("CATALINA_HOME"), value("CATALINA_BASE"), installation, starts_home))
      add_base(bases, *base);
  }
}

void process_bases(const Installation& installation, const TomcatInstanceSources& sources,
                   std::vector<std::string>& bases) {
  std::vector<long> pids;
  std::error_code ec;
  for (fs::directory_iterator it(sources.proc_root, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // Process folders have names made of digits only. The limit of nine digits keeps stol within
    // range.
    if (!name.empty() && std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
        name.size() < 10)
      pids.push_back(std::stol(name));
  }
  // Sorted by number so the bases come out in a stable order.
  std::sort(pids.begin(), pids.end());
  for (const long pid : pids) {
    // A process of another user may hide its command line: it is passed over.
    std::ifstream in(sources.proc_root / std::to_string(pid) / "cmdline", std::ios::binary);
    if (!in) continue;
    std::ostringstream text;
    text << in.rdbuf();
    std::vector<std::string> argv;
    std::string word;
    // The kernel separates the arguments with null bytes, so blanks inside an argument survive.
    for (const char c : text.str()) {
      if (c == '\0') {
        argv.push_back(word);
        word.clear();
      } else {
        word += c;
      }
    }
    if (!word.empty()) argv.push_back(word);
    // Kernel threads have an empty command line.
    if (argv.empty()) continue;
    // Only the last part of the path counts, so "/usr/lib/jvm/bin/java" passes as "java".
    const std::string program = fs::path(argv[0]).filename().string();
    if (program != "java" && program != "jsvc") continue;
    std::string home;
    std::string base;
    for (const std::string& arg : argv) {
      // 16 is the length of "-Dcatalina.home=" and of "-Dcatalina.base=". When an option is
      // repeated, the last one wins.
      if (starts_with(arg, "-Dcatalina.home=")) home = arg.substr(16);
      if (starts_with(arg, "-Dcatalina.base=")) base = arg.substr(16);
    }
    if (home.empty() && base.empty()) continue;
    // Without -Dcatalina.home the process names no installation.
    if (home.empty()) continue;
    if (const auto found = instance_base(home, base, installation, false)) add_base(bases, *found);
  }
}

}  // namespace

// Splits the text into words at blanks outside quotes and stores those of the form NAME=value. The
// input "A=b c" D="e f", quotes included, sets A to "b c" and D to "e f".
void parse_environment_assignments(const std::string& value, std::map<std::string, std::string>& environment) {
  std::size_t i = 0;
  while (i < value.size()) {
    while (i < value.size() && std::isspace(static_cast<unsigned char>(value[i]))) ++i;
    if (i >= value.size()) break;
    std::string word;
    // A word may be quoted whole ("A=b c") or in part (A="b c").
    while (i < value.size() && !std::isspace(static_cast<unsigned char>(value[i]))) {
      if (value[i] == '"' || value[i] == '\'') {
        const char quote = value[i++];
        while (i < value.size() && value[i] != quote) {
          // In double quotes a backslash is dropped and the next character is taken literally, so
          // an escaped quote does not end the word. In single quotes it is an ordinary character.
          if (quote == '"' && value[i] == '\\' && i + 1 < value.size()) ++i;
          word += value[i++];
        }
        // Steps over the closing quote; an unclosed quote runs to the end of the text.
        if (i < value.size()) ++i;
      } else {
        word += value[i++];
      }
    }
    // The first "=" splits the word, so OPTS=-Da=b keeps "-Da=b" as its value. Words without "="
    // or with an invalid name are dropped.
    const std::size_t equals = word.find('=');
    if (equals != std::string::npos && valid_name(word.substr(0, equals)))
      environment[word.substr(0, equals)] = word.substr(equals + 1);
  }
}

// Adds the assignments of a shell-style file to the environment; a file that cannot be read leaves
// it as it was.
void read_environment_file(const fs::path& file, std::map<std::string, std::string>& environment) {
  const auto text = read_small_file(file);
  if (!text) return;
  for (const std::string& raw : split_universal_lines(*text)) {
    std::string line = py_strip(raw);
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (starts_with(line, "export ")) line = py_strip(line.substr(7));
    const std::size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    // The name is not stripped, so "A = b" has the name "A " and is refused, just as a shell would
    // not take it as an assignment.
    const std::string name = line.substr(0, equals);
    if (!valid_name(name)) continue;
    std::string value = py_strip(line.substr(equals + 1));
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
      // Single quotes keep the text literal; double quotes still allow variables.
      const bool single = value.front() == '\'';
      value = value.substr(1, value.size() - 2);
      if (!single) value = expand_variables(value, environment);
    } else {
      // An unquoted value ends at a comment or blank, as the shell reads it.
      const std::size_t blank = value.find_first_of(" \t");
      if (blank != std::string::npos) value.erase(blank);
      value = expand_variables(value, environment);
    }
    // Stored at once so that later lines can use it: after CATALINA_HOME=/opt/t, the line
    // CATALINA_BASE=$CATALINA_HOME/one gives "/opt/t/one".
    environment[name] = value;
  }
}

std::vector<std::string> tomcat_instance_bases(const std::string& catalina_home, const std::string& found_jar,
                                               const TomcatInstanceSources& sources) {
  std::vector<std::string> bases;
  std::string home = catalina_home;
  while (home.size() > 1 && home.back() == '/') home.pop_back();
  const auto real_home = real_folder(home);
  // A home that is relative, missing or no folder ends the search with an empty list.
  if (!real_home) return bases;
  Installation installation{*real_home, ""};
  std::error_code ec;
  if (!found_jar.empty()) {
    const fs::path jar = fs::canonical(found_jar, ec);
    // If the jar does not resolve, real_jar stays empty and homes are compared by folder alone.
    if (!ec) installation.real_jar = jar.string();
  }
  // Bases named by units come first in the result; a process running from one of them adds no
  // second entry.
  units_bases(installation, sources, bases);
  process_bases(installation, sources, bases);
  return bases;
}

}  // namespace kavrin
