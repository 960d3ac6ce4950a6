#pragma once
// Where a Tomcat installation's configuration is read: the instances that run
// its program files (CATALINA_HOME) each with their own CATALINA_BASE, as
// the service manager's units, their environment files and the running Java
// processes say. A packaged Tomcat keeps templates in its program folder and
// runs an instance elsewhere (Debian: /usr/share/tomcat10 and
// /var/lib/tomcat10, whose conf links to /etc/tomcat10).
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace kavrin {

// Where the instances are looked for; tests put their own folders in.
struct TomcatInstanceSources {
  // Unit folders in systemd's order of precedence: a unit name met in an
  // earlier folder hides the same name in a later one.
  std::vector<std::filesystem::path> unit_folders = {"/etc/systemd/system", "/run/systemd/system",
                                                     "/usr/local/lib/systemd/system", "/usr/lib/systemd/system",
                                                     "/lib/systemd/system"};
  // Service settings read after a unit's own (Debian's start scripts source
  // /etc/default/<name>, RHEL's units /etc/sysconfig/<name>).
  std::vector<std::filesystem::path> default_folders = {"/etc/default", "/etc/sysconfig"};
  std::filesystem::path proc_root = "/proc";
};

// Variable assignments of an environment file (systemd's EnvironmentFile,
// /etc/default): NAME=value lines, "export" allowed, quotes removed, $NAME and
// ${NAME} replaced by what is already known; comments and other lines
// ignored. Later assignments win.
void read_environment_file(const std::filesystem::path& file, std::map<std::string, std::string>& environment);

// The assignments of one Environment= value: words "NAME=value", each
// possibly in double or single quotes.
void parse_environment_assignments(const std::string& value, std::map<std::string, std::string>& environment);

// The CATALINA_BASE folders (absolute, existing, links resolved, without
// trailing separator) of the instances that run the installation found in
// catalina_home (found_jar: its catalina.jar, "" when not known), in the
// order found: service units first (by name), then processes (by id). A unit
// or process names the installation by CATALINA_HOME (-Dcatalina.home=): that
// folder, or one whose lib/catalina.jar is the same file as found_jar; its
// base is CATALINA_BASE (-Dcatalina.base=), or the home itself when it sets
// none. A process whose command line cannot be read is passed over.
std::vector<std::string> tomcat_instance_bases(const std::string& catalina_home, const std::string& found_jar = "",
                                               const TomcatInstanceSources& sources = {});

}  // namespace kavrin
