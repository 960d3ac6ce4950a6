#pragma once
// The tables of well-known files that mark Java runtimes, middleware and
// database installations, and the version patterns the binary parsers apply
// to those files.
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "format/kavrin_json/enums.h"

namespace kavrin {

// A regular expression with a named group "version", kept as Python-flavoured
// text: the parsers compile it through the regex wrapper, which translates it.
struct VersionPattern {
  std::string_view name;
  std::string_view pattern;
  bool ignore_case = false;
};

inline constexpr VersionPattern mysql_version_pattern{
    "mysql_version_pattern",
    R"re((?m)(\x00(shutdown|Linux)\x00{1,8}|mysql-)(?P<version>[0-9]+(\.[0-9]+)?(\.[0-9]+)?(alpha[0-9]|beta[0-9]|rc[0-9])?))re"};
inline constexpr VersionPattern nginx_version_pattern{
    "nginx_version_pattern", R"re((?m)(\x00|\?)nginx version: [^\/]+\/(?P<version>[0-9]+\.[0-9]+\.[0-9]+(?:\+\d+)?(?:-\d+)?))re"};
inline constexpr VersionPattern java_openjdk_version_pattern{
    "java_openjdk_version_pattern",
    R"re((?m)\x00openjdk\x00java\x00(?P<release>[0-9]+[.0-9]*)\x00(?P<version>[0-9]+[^\x00]+)\x00)re"};
inline constexpr VersionPattern weblogic_version_pattern{"weblogic_version_pattern",
                                                         R"re((?m)Implementation-Version: (?P<version>[0-9]+[.0-9]*))re"};
inline constexpr VersionPattern tomcat_version_pattern{"tomcat_version_pattern",
                                                       R"re((?m)server\.number=(?P<version>[0-9]+[.0-9]*))re"};
inline constexpr VersionPattern bes_version_pattern{"bes_version_pattern", R"re((?m)version=(?P<version>[0-9]+[.0-9]*))re"};
inline constexpr VersionPattern gaussdb_version_pattern{"gaussdb_version_pattern",
                                                        R"re((?m)gaussdb-(?P<version>[0-9]+[.0-9]*))re"};
inline constexpr VersionPattern oracle_version_pattern{"oracle_version_pattern",
                                                       R"re((?m)NLSRTL Version (?P<version>[0-9]+[.0-9]*))re"};
inline constexpr VersionPattern dm_version_pattern{"dm_version_pattern",
                                                   R"re((?m)\x00.*?V(?P<version>[0-9]+[.0-9]*)-Build\()re"};
inline constexpr VersionPattern redis_version_pattern{"redis_version_pattern", R"re((?m)redis-(?P<version>[0-9]+[.0-9]*))re"};
inline constexpr VersionPattern mongodb_version_pattern{
    "mongodb_version_pattern", R"re((?m)option.{,50}(?P<version>[0-9]+\.[0-9]+\.[.0-9]*))re", true};
inline constexpr VersionPattern tongweb_version_pattern{
    "tongweb_version_pattern", R"re((?m)(product\.version|server\.number)=(?P<version>[0-9]+[.0-9]+[.0-9]+[.0-9]))re"};
inline constexpr VersionPattern tonglinkq_version_pattern{
    "tonglinkq_version_pattern",
    R"re((?m)\x00(?P<version>\d+\.\d+\.\d+\.\d+)\x00{1,8}(Tlq_TestLine:|TLQCli Version =))re"};
inline constexpr VersionPattern kafka_version_pattern{"kafka_version_pattern", R"re((?m)version=(?P<version>[0-9]+[.0-9]*))re"};
inline constexpr VersionPattern websphere_version_pattern{"websphere_version_pattern",
                                                          R"re((?m)<version>(?P<version>[.0-9]*[0-9]+))re"};
inline constexpr VersionPattern apusic_version_pattern{"apusic_version_pattern",
                                                       R"re((?m)Specification-Version:\s(?P<version>[.0-9]*[0-9]+))re"};
inline constexpr VersionPattern apusic10_version_pattern{
    "apusic10_version_pattern",
    R"re((?m)major_version=(?P<version>[.0-9]*)\nminor_version=(?P<v1>[.0-9]*)\nupdate_version=(?P<v2>[.0-9]*))re"};
inline constexpr VersionPattern vastbase_version_pattern{"vastbase_version_pattern",
                                                         R"re((?m)Vastbase\sG100\sV(?P<version>[.0-9]*[0-9]+))re"};
// Distribution builds. Debian's and RHEL's redis-server holds its version as
// a bare string, the first NUL-delimited x.y.z of the binary; MariaDB's
// server and client carry "<version>-MariaDB"; PostgreSQL's server its
// "postgres (PostgreSQL) <version>" banner.
inline constexpr VersionPattern redis_distribution_version_pattern{
    "redis_distribution_version_pattern", R"re((?m)\x00(?P<version>[1-9][0-9]*\.[0-9]+\.[0-9]+)\x00)re"};
inline constexpr VersionPattern mariadb_version_pattern{
    "mariadb_version_pattern", R"re((?m)\x00(?P<version>[0-9]+\.[0-9]+\.[0-9]+)-MariaDB)re"};
inline constexpr VersionPattern postgresql_version_pattern{
    "postgresql_version_pattern", R"re((?m)postgres \(PostgreSQL\) (?P<version>[0-9]+(\.[0-9]+)*))re"};
// The servers and build tools people run, read from their own files: a Maven
// build's pom.properties or the manifest of the marker archive, Ant's
// version.txt, WildFly's and JBoss EAP's version.txt, RabbitMQ's rabbit.app.
// Qualifiers such as Jetty's ".v20241219" or ".Final" are not part of the
// version compared.
inline constexpr VersionPattern pom_version_pattern{"pom_version_pattern",
                                                    R"re((?m)^version=(?P<version>[0-9]+(?:\.[0-9]+)*))re"};
inline constexpr VersionPattern manifest_version_pattern{
    "manifest_version_pattern", R"re((?m)^Implementation-Version: *(?P<version>[0-9]+(?:\.[0-9]+)*))re"};
inline constexpr VersionPattern pom_or_manifest_version_pattern{
    "pom_or_manifest_version_pattern",
    R"re((?m)^(?:version=|Implementation-Version: *)(?P<version>[0-9]+(?:\.[0-9]+)*))re"};
// Nexus numbers its releases 3.62.0-01: the build number is part of them.
inline constexpr VersionPattern nexus_version_pattern{
    "nexus_version_pattern",
    R"re((?m)^(?:version=|Implementation-Version: *)(?P<version>[0-9]+(?:\.[0-9]+)*(?:-[0-9]+)?))re"};
inline constexpr VersionPattern ant_version_pattern{"ant_version_pattern",
                                                    R"re((?m)^VERSION=(?P<version>[0-9]+(?:\.[0-9]+)*))re"};
inline constexpr VersionPattern elasticsearch_version_pattern{
    "elasticsearch_version_pattern",
    R"re((?m)^(?:X-Compile-Elasticsearch-Version|Implementation-Version): *(?P<version>[0-9]+(?:\.[0-9]+)*))re"};
inline constexpr VersionPattern opensearch_version_pattern{
    "opensearch_version_pattern",
    R"re((?m)^(?:X-Compile-OpenSearch-Version|Implementation-Version): *(?P<version>[0-9]+(?:\.[0-9]+)*))re"};
inline constexpr VersionPattern wildfly_version_pattern{
    "wildfly_version_pattern", R"re((?m)^WildFly(?: Full| EE| Preview)? (?P<version>[0-9]+(?:\.[0-9]+)*))re"};
inline constexpr VersionPattern jboss_eap_version_pattern{
    "jboss_eap_version_pattern",
    R"re((?m)JBoss Enterprise Application Platform - Version (?P<version>[0-9]+(?:\.[0-9]+)*))re"};
inline constexpr VersionPattern rabbitmq_version_pattern{
    "rabbitmq_version_pattern",
    R"re((?s)\{application,\s*'?rabbit'?\s*,.*?\{vsn,\s*"(?P<version>[0-9]+(?:\.[0-9]+)*)")re"};
// Kept beside the others for the Windows launcher's manifest; no row uses it.
inline constexpr VersionPattern java_windows_version_pattern{
    "java_windows_version_pattern",
    R"re((?m)name=\"java.exe\" version=\"(?P<version>[0-9]+[.0-9]+[.0-9]+[.0-9]+)\")re"};

// Every named pattern above, in the order they are declared.
std::span<const VersionPattern> version_patterns();

// One row of a classifier table. `package` is also the row's key in the
// file index; `file_glob` is relative to a scanned directory. A key of the
// form "<name> (<file>)" lets one product have several rows: the artifact is
// named and judged by <name> (see display_package).
struct BinaryClassifier {
  CategoryEnum category;
  std::string classify;  // a label only; nothing reads it
  std::string file_glob;
  VersionPattern version_pattern;
  std::string package;
  std::string supplier;
  // Archive rows only: the member holding the version, or several names
  // separated by "|", tried in that order.
  std::string version_file;
  ComponentMetadataTypeEnum metadata_type;
  ComponentTypeEnum type;
  ComponentMetadataElementTypeEnum company_type;
  // Applied to the folder holding the found file, gives the install folder.
  std::string relative_directory_hierarchy;
  // A file that only this product's install folder holds (relative to it),
  // or "": the marker archive alone (ZooKeeper's jar, Elasticsearch's) is
  // also bundled by applications that are not that server.
  std::string install_marker = "";
};

// The name an artifact of the row carries: the package without a
// " (<file>)" suffix.
std::string display_package(const BinaryClassifier& row);

// Native binaries and text files on Linux, in table order. Rows for
// distribution builds follow the original rows, then the servers read from
// text files; a file one row recognised is not looked at again by a later
// one.
const std::vector<BinaryClassifier>& linux_binary_classifiers();
// Marker Java archives of application servers and message queues, then of
// the other Java servers and build tools people run.
const std::vector<BinaryClassifier>& middleware_jar_classifiers();
// The Java launcher on Windows.
const std::vector<BinaryClassifier>& win_binary_classifiers();

}  // namespace kavrin
