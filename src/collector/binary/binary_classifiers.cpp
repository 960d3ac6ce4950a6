/*
 * Supplies the fixed tables by which installed products are recognised: one for Linux files, one
 * for server and tool archives, one for Windows. A row ties a path glob to the pattern that
 * extracts the version, and carries the package key, vendor and type values to report. The tables
 * are plain data, built on first use and handed out by reference; the matching is left to the
 * caller. display_package turns a row's key into the name to show.
 */
#include "collector/binary/binary_classifiers.h"

#include <array>

namespace kavrin {

namespace {

using Category = CategoryEnum;
using Meta = ComponentMetadataTypeEnum;
using Company = ComponentMetadataElementTypeEnum;
// Every row of the three tables carries this one component type.
constexpr ComponentTypeEnum BINARY = ComponentTypeEnum::BINARY;

// Every pattern that a row below uses is listed here once, however many rows share it. Nothing
// ties the list to the tables at compile time: a row with a new pattern compiles without an entry
// here, and version_patterns() would then not report it. The element type is deduced from the
// entries, so they must all have the same type.
constexpr std::array kVersionPatterns = {
    mysql_version_pattern,     nginx_version_pattern,     java_openjdk_version_pattern, weblogic_version_pattern,
    tomcat_version_pattern,    bes_version_pattern,       gaussdb_version_pattern,      oracle_version_pattern,
    dm_version_pattern,        redis_version_pattern,     mongodb_version_pattern,      tongweb_version_pattern,
    tonglinkq_version_pattern, kafka_version_pattern,     websphere_version_pattern,    apusic_version_pattern,
    apusic10_version_pattern,  vastbase_version_pattern,  java_windows_version_pattern,
    redis_distribution_version_pattern, mariadb_version_pattern, postgresql_version_pattern,
    pom_version_pattern, manifest_version_pattern, pom_or_manifest_version_pattern, nexus_version_pattern,
    ant_version_pattern, elasticsearch_version_pattern, opensearch_version_pattern, wildfly_version_pattern,
    jboss_eap_version_pattern, rabbitmq_version_pattern,
};

}  // namespace

// A view of the constant array above, not a copy; it stays valid for the whole run of the program.
std::span<const VersionPattern> version_patterns() { return kVersionPatterns; }

// Package keys are distinct within each table, while labels such as "mariadb_binary" repeat. Where
// several rows describe one product, a suffix in parentheses keeps their keys apart, and it is
// removed here: "mariadb (mariadbd)", "mariadb (mariadb)" and "mariadb (mysql)" all show as
// "mariadb". A product whose real name ends in such a group would lose it too, so a new key must
// not rely on one being shown.
std::string display_package(const BinaryClassifier& row) {
  const std::string& key = row.package;
  // Searching from the end removes just the last group: "A (b) (c)" becomes "A (b)".
  const std::size_t open = key.rfind(" (");
  // Both conditions must hold for a cut, so "A (b) c" and "A(b)" come back whole. For "Redis
  // (redis-server)" open is 5, and the first five characters, "Redis", are returned.
  if (open == std::string::npos || !key.ends_with(')')) return key;
  return key.substr(0, open);
}

const std::vector<BinaryClassifier>& linux_binary_classifiers() {
  // Built once, on the first call, which the language makes safe even when threads arrive
  // together. Being a local static, it does not depend on the order in which other files' globals
  // are initialised. The last value, a second file such as "jboss-modules.jar", is given only in
  // rows that need it; the others take the field's default.
  static const std::vector<BinaryClassifier> table = {
      {Category::RUNTIME_JAVA, "java_jdk_binary", "**/java", java_openjdk_version_pattern, "JDK", "JDK", "",
       Meta::JAVA_RUNTIME_BINARY, BINARY, Company::COMMUNITY, "../"},
      {Category::DATABASE, "mysql_binary", "**/mysql", mysql_version_pattern, "mysql", "MySQL AB", "",
       Meta::DATABASE_MYSQL, BINARY, Company::COMMUNITY, "../"},
      {Category::MIDDLEWARE, "nginx_binary", "**/nginx", nginx_version_pattern, "nginx", "Nginx, Inc", "",
       Meta::MIDDLEWARE_WEB_NGINX, BINARY, Company::COMMUNITY, "../"},
      {Category::DATABASE, "gaussdb_binary_parser", "**/gaussdb", gaussdb_version_pattern, "GaussDB", "GaussDB", "",
       Meta::DATABASE_GAUSSDB, BINARY, Company::COMMUNITY, "../"},
      {Category::DATABASE, "oracle_binary_parser", "**/oracle", oracle_version_pattern, "oracle",
       "Oracle Corporation", "", Meta::DATABASE_ORACLE, BINARY, Company::COMMERCIAL_CORPORATION, "../../../../../"},
      {Category::MIDDLEWARE, "tlq_binary_parser", "**/tl_qmoni", tonglinkq_version_pattern, "tonglinkq",
       "北京东方通网信科技有限公司", "", Meta::MIDDLEWARE_MQ_TONGLINKQ, BINARY, Company::COMMERCIAL_CORPORATION, "../"},
      // The label repeats the Oracle row's; it is only a label.
      {Category::DATABASE, "oracle_binary_parser", "**/dmdcs", dm_version_pattern, "DM", "武汉达梦数据库股份有限公司",
       "", Meta::DATABASE_DM, BINARY, Company::COMMERCIAL_CORPORATION, "../"},
      // Filed as middleware with a database metadata type; the statement
      // lists it among middleware by that type.
      {Category::MIDDLEWARE, "redis_binary_parser", "**/redis-server", redis_version_pattern, "Redis", "Redis Labs", "",
       Meta::DATABASE_REDIS, BINARY, Company::COMMUNITY, "../"},
      {Category::DATABASE, "mongodb_binary_parser", "**/mongod", mongodb_version_pattern, "MongoDB", "MongoDB Inc.",
       "", Meta::DATABASE_MONGODB, BINARY, Company::COMMUNITY, "../"},
      {Category::MIDDLEWARE, "apusic_binary_parser", "**/aas-version.properties", apusic10_version_pattern,
       "Apusic Application Server V10", "金蝶天燕云计算股份有限公司", "", Meta::MIDDLEWARE_WEB_APUSIC_APPLICATION_SERVER,
       BINARY, Company::COMMERCIAL_CORPORATION, "../../"},
      {Category::DATABASE, "vastbase_binary_parser", "**/vsql", vastbase_version_pattern, "Vastbase G100",
       "北京海量数据技术股份有限公司", "", Meta::DATABASE_VASTBASE_G100, BINARY, Company::COMMERCIAL_CORPORATION, "."},
      {Category::MIDDLEWARE, "websphere_binary", "**/version/WAS.product", websphere_version_pattern,
       "Websphere Application Server", "IBM", "", Meta::MIDDLEWARE_WEB_WEBSPHERE, BINARY,
       Company::COMMERCIAL_CORPORATION, "../../../"},
      // Distribution builds (Debian, RHEL): a redis-server without the
      // "redis-" prefix, MariaDB's server and clients, PostgreSQL's server
      // below /usr/lib/postgresql/<major>/bin or /usr/pgsql-<major>/bin.
      {Category::MIDDLEWARE, "redis_distribution_binary", "**/redis-server", redis_distribution_version_pattern,
       "Redis (redis-server)", "Redis Labs", "", Meta::DATABASE_REDIS, BINARY, Company::COMMUNITY, "../"},
      {Category::DATABASE, "mariadb_binary", "**/mariadbd", mariadb_version_pattern, "mariadb (mariadbd)",
       "MariaDB Foundation", "", Meta::DATABASE_MYSQL, BINARY, Company::COMMUNITY, "../"},
      {Category::DATABASE, "mariadb_binary", "**/mariadb", mariadb_version_pattern, "mariadb (mariadb)",
       "MariaDB Foundation", "", Meta::DATABASE_MYSQL, BINARY, Company::COMMUNITY, "../"},
      {Category::DATABASE, "mariadb_binary", "**/mysql", mariadb_version_pattern, "mariadb (mysql)",
       "MariaDB Foundation", "", Meta::DATABASE_MYSQL, BINARY, Company::COMMUNITY, "../"},
      {Category::DATABASE, "postgresql_binary", "**/postgres", postgresql_version_pattern, "PostgreSQL",
       "PostgreSQL Global Development Group", "", Meta::DATABASE_POSTGRESQL, BINARY, Company::COMMUNITY, "../"},
      // Servers whose version is a text file of their own: WildFly's and JBoss
      // EAP's version.txt beside jboss-modules.jar; RabbitMQ's application
      // file, in the plugins folder (3.7 on) or the server's own ebin folder.
      {Category::MIDDLEWARE, "wildfly_binary", "**/version.txt", wildfly_version_pattern, "WildFly", "Red Hat", "",
       Meta::MIDDLEWARE_WEB_OTHER, BINARY, Company::COMMUNITY, ".", "jboss-modules.jar"},
      {Category::MIDDLEWARE, "jboss_eap_binary", "**/version.txt", jboss_eap_version_pattern, "JBoss EAP",
       "Red Hat", "", Meta::MIDDLEWARE_WEB_OTHER, BINARY, Company::COMMERCIAL_CORPORATION, ".", "jboss-modules.jar"},
      {Category::MIDDLEWARE, "rabbitmq_binary", "**/plugins/rabbit-*/ebin/rabbit.app", rabbitmq_version_pattern,
       "RabbitMQ (plugins)", "Broadcom", "", Meta::MIDDLEWARE_MQ_OTHER, BINARY, Company::COMMUNITY, "../../../"},
      {Category::MIDDLEWARE, "rabbitmq_binary", "**/rabbitmq_server-*/ebin/rabbit.app", rabbitmq_version_pattern,
       "RabbitMQ (ebin)", "Broadcom", "", Meta::MIDDLEWARE_MQ_OTHER, BINARY, Company::COMMUNITY, "../"},
  };
  // The vector is constant and never grows, so callers may keep references or pointers to its rows
  // instead of copying them.
  return table;
}

// These rows match an archive by name and also name the member inside it that holds the version;
// three rows give two names joined by "|". Five rows share pom_version_pattern, which therefore
// cannot tell products apart: that rests on the glob, the member's full path and, in some rows, a
// second file such as "bin/zkServer.sh". A new row with a shared pattern needs something equally
// specific.
const std::vector<BinaryClassifier>& middleware_jar_classifiers() {
  // Where a glob has "-[0-9]*", a digit must follow the hyphen, which keeps sibling libraries out:
  // "zookeeper-3.8.0.jar" matches, "zookeeper-jute-3.8.0.jar" does not. With a plain "-*" both
  // would match.
  static const std::vector<BinaryClassifier> table = {
      {Category::MIDDLEWARE, "java_oracle_binary", "**/weblogic.jar", weblogic_version_pattern, "weblogic",
       "Oracle Corporation", "MANIFEST.MF", Meta::MIDDLEWARE_WEB_WEBLOGIC, BINARY, Company::COMMERCIAL_CORPORATION,
       "../../../../../"},
      {Category::MIDDLEWARE, "tomcat_binary", "**/catalina.jar", tomcat_version_pattern, "tomcat", "Apache",
       "ServerInfo.properties", Meta::MIDDLEWARE_WEB_TOMCAT, BINARY, Company::COMMUNITY, "../"},
      // A middleware row with the "other database" metadata type; the
      // statement lists that type among middleware.
      {Category::MIDDLEWARE, "tomcat_binary", "**/bes-server-core.jar", bes_version_pattern, "宝兰德应用服务器中间件BES",
       "宝兰德", "bes-version.properties", Meta::DATABASE_OTHER, BINARY, Company::COMMERCIAL_CORPORATION, "../"},
      {Category::MIDDLEWARE, "tongweb_binary", "**/tongweb-collections.jar", tongweb_version_pattern, "tongweb",
       "北京东方通网信科技有限公司", "Version.properties|ServerInfo.properties", Meta::MIDDLEWARE_WEB_TONGWEB, BINARY,
       Company::COMMERCIAL_CORPORATION, "../"},
      {Category::MIDDLEWARE, "kafka_binary", "**/kafka-clients-*.jar", kafka_version_pattern, "Kafka", "Apache",
       "kafka-version.properties", Meta::MIDDLEWARE_MQ_KAFKA, BINARY, Company::COMMUNITY, "../"},
      {Category::MIDDLEWARE, "apusic_binary", "**/apusic.jar", apusic_version_pattern, "Apusic Application Server",
       "金蝶天燕云计算股份有限公司", "MANIFEST.MF", Meta::MIDDLEWARE_WEB_APUSIC_APPLICATION_SERVER, BINARY,
       Company::COMMERCIAL_CORPORATION, "../"},
      // Java servers and build tools, each by the archive only its own
      // distribution holds (Debian's folders hold links to /usr/share/java,
      // which name the same archives). The version member's full name is the
      // product's own, so a start.jar of another product gives nothing.
      {Category::MIDDLEWARE, "jetty_binary", "**/start.jar", pom_version_pattern, "Jetty", "Eclipse Foundation",
       "META-INF/maven/org.eclipse.jetty/jetty-start/pom.properties", Meta::MIDDLEWARE_WEB_OTHER, BINARY,
       Company::COMMUNITY, "."},
      {Category::MIDDLEWARE, "activemq_binary", "**/bin/activemq.jar", pom_version_pattern, "ActiveMQ", "Apache",
       "META-INF/maven/org.apache.activemq/activemq-run/pom.properties", Meta::MIDDLEWARE_MQ_OTHER, BINARY,
       Company::COMMUNITY, "../"},
      {Category::MIDDLEWARE, "artemis_binary", "**/lib/artemis-boot*.jar", pom_version_pattern, "ActiveMQ Artemis",
       "Apache", "META-INF/maven/org.apache.activemq/artemis-boot/pom.properties", Meta::MIDDLEWARE_MQ_OTHER, BINARY,
       Company::COMMUNITY, "../", "bin/artemis"},
      {Category::MIDDLEWARE, "zookeeper_binary", "**/lib/zookeeper-[0-9]*.jar", pom_version_pattern, "ZooKeeper",
       "Apache", "META-INF/maven/org.apache.zookeeper/zookeeper/pom.properties", Meta::MIDDLEWARE_MQ_OTHER, BINARY,
       Company::COMMUNITY, "../", "bin/zkServer.sh"},
      {Category::MIDDLEWARE, "elasticsearch_binary", "**/lib/elasticsearch-[0-9]*.jar", elasticsearch_version_pattern,
       "Elasticsearch", "Elastic", "MANIFEST.MF", Meta::MIDDLEWARE_WEB_OTHER, BINARY, Company::COMMUNITY, "../",
       "bin/elasticsearch"},
      {Category::MIDDLEWARE, "opensearch_binary", "**/lib/opensearch-[0-9]*.jar", opensearch_version_pattern,
       "OpenSearch", "OpenSearch Project", "MANIFEST.MF", Meta::MIDDLEWARE_WEB_OTHER, BINARY, Company::COMMUNITY,
       "../", "bin/opensearch"},
      {Category::MIDDLEWARE, "maven_binary", "**/lib/maven-core*.jar", pom_version_pattern, "Maven", "Apache",
       "META-INF/maven/org.apache.maven/maven-core/pom.properties", Meta::MIDDLEWARE_WEB_OTHER, BINARY,
       Company::COMMUNITY, "../", "bin/m2.conf"},
      {Category::MIDDLEWARE, "ant_binary", "**/lib/ant.jar", ant_version_pattern, "Ant", "Apache",
       "org/apache/tools/ant/version.txt", Meta::MIDDLEWARE_WEB_OTHER, BINARY, Company::COMMUNITY, "../", "bin/ant"},
      {Category::MIDDLEWARE, "gradle_binary", "**/lib/gradle-launcher-*.jar", manifest_version_pattern, "Gradle",
       "Gradle Inc.", "MANIFEST.MF", Meta::MIDDLEWARE_WEB_OTHER, BINARY, Company::COMMUNITY, "../", "bin/gradle"},
      {Category::MIDDLEWARE, "jenkins_binary", "**/jenkins.war", pom_or_manifest_version_pattern, "Jenkins",
       "Jenkins project", "META-INF/maven/org.jenkins-ci.main/jenkins-war/pom.properties|MANIFEST.MF",
       Meta::MIDDLEWARE_WEB_OTHER, BINARY, Company::COMMUNITY, "."},
      {Category::MIDDLEWARE, "nexus_binary", "**/lib/boot/nexus-main.jar", nexus_version_pattern, "Nexus Repository",
       "Sonatype", "META-INF/maven/org.sonatype.nexus/nexus-main/pom.properties|MANIFEST.MF",
       Meta::MIDDLEWARE_WEB_OTHER, BINARY, Company::COMMUNITY, "../../"},
  };
  return table;
}

// The single row repeats the Linux "JDK" row except for the ".exe" in its glob and a metadata type
// of its own. Both carry the same package key, so the key alone does not tell which table a result
// came from.
const std::vector<BinaryClassifier>& win_binary_classifiers() {
  // Kept as a vector despite its one row, so all three tables have the same type and can be walked
  // by the same code.
  static const std::vector<BinaryClassifier> table = {
      {Category::RUNTIME_JAVA, "java_jdk_binary", "**/java.exe", java_openjdk_version_pattern, "JDK", "JDK", "",
       Meta::JAVA_RUNTIME_BINARY_OPENJDK, BINARY, Company::COMMUNITY, "../"},
  };
  return table;
}

}  // namespace kavrin
