#pragma once
// Every secret shape real configuration takes, one row each, and the files
// that hold them: the unit sweep runs them through the scanners, the
// package sweep through a whole scan. A new shape is one row of the table.
#include <filesystem>
#include <string>
#include <vector>

namespace kavrin::test {

enum class Reader { SPRING_BOOT, SPRING_XML, MYBATIS, TOMCAT, MYSQL, REDIS };

struct Shape {
  Reader reader;
  std::string file;     // where the reader finds it
  std::string planted;  // whole lines, as the file holds them
  std::string secret;   // what must not reach the report
};

// clang-format off
const std::vector<Shape> SHAPES = {
    {Reader::SPRING_BOOT, "application.properties", "spring.datasource.password=Sw-Prop-Eq-01\n", "Sw-Prop-Eq-01"},
    {Reader::SPRING_BOOT, "application.properties", "spring.datasource.url=jdbc:mysql://root:Sw-Prop-Url-02@db/app\n", "Sw-Prop-Url-02"},
    {Reader::SPRING_BOOT, "application.properties", "app.token = Sw-Prop-Blank-03\n", "Sw-Prop-Blank-03"},
    {Reader::SPRING_BOOT, "application.properties", "spring.redis.url=redis://:Sw-Prop-Redis-04@cache:6379\n", "Sw-Prop-Redis-04"},
    {Reader::SPRING_BOOT, "application.properties", "app.jdbc=jdbc:postgresql://pg/app?user=a&password=Sw-Prop-Query-05\n", "Sw-Prop-Query-05"},
    {Reader::SPRING_BOOT, "application.properties", "app.secret=Sw-Prop-Cont-06a\\\n    Sw-Prop-Cont-06b\n", "Sw-Prop-Cont-06b"},
    {Reader::SPRING_BOOT, "application.properties", "# admin password Sw-Prop-Comment-07\n", "Sw-Prop-Comment-07"},
    {Reader::SPRING_BOOT, "application.yml", "spring:\n  datasource:\n    password: Sw-Yml-Plain-08\n", "Sw-Yml-Plain-08"},
    {Reader::SPRING_BOOT, "application.yml", "jwt:\n  secret: \"Sw-Yml-Quoted-09\"\n", "Sw-Yml-Quoted-09"},
    {Reader::SPRING_BOOT, "application.yml", "db:\n  url: jdbc:mysql://app:Sw-Yml-Url-10@db/app\n", "Sw-Yml-Url-10"},
    {Reader::SPRING_BOOT, "application.yml", "cert:\n  private-key: |\n    Sw-Yml-Block-11\n    more\n", "Sw-Yml-Block-11"},
    {Reader::SPRING_BOOT, "application.yml", "api:\n  api-key: Sw-Yml-Comment-12 # user key\n", "Sw-Yml-Comment-12"},
    {Reader::SPRING_XML, "applicationContext.xml", "  <bean id=\"a\"><property name=\"password\" value=\"Sw-Sx-Attr-13\"/></bean>\n", "Sw-Sx-Attr-13"},
    {Reader::SPRING_XML, "applicationContext.xml", "  <bean id=\"b\"><property name=\"password\">\n    <value>Sw-Sx-Value-14</value>\n  </property></bean>\n", "Sw-Sx-Value-14"},
    {Reader::SPRING_XML, "applicationContext.xml", "  <bean id=\"c\"><property name=\"url\" value=\"jdbc:mysql://u:Sw-Sx-Url-15@db/app\"/></bean>\n", "Sw-Sx-Url-15"},
    {Reader::SPRING_XML, "applicationContext.xml", "  <!-- password: Sw-Sx-Comment-16 -->\n", "Sw-Sx-Comment-16"},
    {Reader::SPRING_XML, "applicationContext.xml", "  <bean id=\"d\"><property name=\"url\" value=\"jdbc:postgresql://pg/app?user=a&amp;password=Sw-Sx-Query-17\"/></bean>\n", "Sw-Sx-Query-17"},
    {Reader::MYBATIS, "mybatis-config.xml", "  <properties><property name=\"password\" value=\"Sw-Mb-Attr-18\"/></properties>\n", "Sw-Mb-Attr-18"},
    {Reader::MYBATIS, "mybatis-config.xml", "  <!-- password: Sw-Mb-Comment-19 -->\n", "Sw-Mb-Comment-19"},
    {Reader::MYBATIS, "mybatis-config.xml", "  <properties><property name=\"url\" value=\"jdbc:mysql://u:Sw-Mb-Url-20@db/app\"/></properties>\n", "Sw-Mb-Url-20"},
    {Reader::TOMCAT, "conf/server.xml", "  <Resource name=\"jdbc/a\" username=\"shop\" password=\"Sw-Tc-Attr-21\"/>\n", "Sw-Tc-Attr-21"},
    {Reader::TOMCAT, "conf/server.xml", "  <Resource name=\"jdbc/b\" url=\"jdbc:mysql://shop:Sw-Tc-Url-22@db/shop\"/>\n", "Sw-Tc-Url-22"},
    {Reader::TOMCAT, "conf/server.xml", "  <Connector port=\"8009\" protocol=\"AJP/1.3\" secret=\"Sw-Tc-Ajp-23\"/>\n", "Sw-Tc-Ajp-23"},
    {Reader::TOMCAT, "conf/server.xml", "  <Connector port=\"8443\" keystorePass=\"Sw-Tc-Ks-24\"/>\n", "Sw-Tc-Ks-24"},
    {Reader::TOMCAT, "conf/server.xml", "  <!-- admin password: Sw-Tc-Comment-25 -->\n", "Sw-Tc-Comment-25"},
    {Reader::TOMCAT, "conf/tomcat-users.xml", "  <user username=\"admin\" password=\"Sw-Tc-Users-26\" roles=\"manager-gui\"/>\n", "Sw-Tc-Users-26"},
    {Reader::MYSQL, "my.cnf", "password=Sw-My-Eq-27\n", "Sw-My-Eq-27"},
    {Reader::MYSQL, "my.cnf", "password = Sw-My-Blank-28\n", "Sw-My-Blank-28"},
    {Reader::MYSQL, "my.cnf", "# the root password is Sw-My-Comment-29\n", "Sw-My-Comment-29"},
    {Reader::MYSQL, "my.cnf", "user=Sw-My-User-30\n", "Sw-My-User-30"},
    {Reader::REDIS, "redis.conf", "requirepass Sw-Rd-Req-31\n", "Sw-Rd-Req-31"},
    {Reader::REDIS, "redis.conf", "masterauth Sw-Rd-Master-32\n", "Sw-Rd-Master-32"},
    {Reader::REDIS, "redis.conf", "user alice on >Sw-Rd-Acl-33 ~cache:* +get\n", "Sw-Rd-Acl-33"},
    {Reader::REDIS, "redis.conf", "# the password is Sw-Rd-Comment-34\n", "Sw-Rd-Comment-34"},
    {Reader::REDIS, "redis.conf", "tls-key-file-pass Sw-Rd-Tls-35\n", "Sw-Rd-Tls-35"},
    {Reader::SPRING_BOOT, "application.properties", "app.db.pass=Sw-Prop-Pass-36\n", "Sw-Prop-Pass-36"},
    {Reader::SPRING_BOOT, "application.properties", "DB_PASS=Sw-Prop-Env-37\n", "Sw-Prop-Env-37"},
    {Reader::SPRING_BOOT, "application.properties", "ldap-pass=Sw-Prop-Dash-38\n", "Sw-Prop-Dash-38"},
    {Reader::SPRING_BOOT, "application.properties", "mail.password:Sw-Prop-Colon-39\n", "Sw-Prop-Colon-39"},
    {Reader::SPRING_BOOT, "application.properties", "smtp.password Sw-Prop-Space-40\n", "Sw-Prop-Space-40"},
    {Reader::SPRING_BOOT, "application.properties", "ftp.password\tSw-Prop-Tab-41\n", "Sw-Prop-Tab-41"},
    {Reader::SPRING_BOOT, "application.properties", "cache.pass\\u0077ord=Sw-Prop-Escape-42\n", "Sw-Prop-Escape-42"},
    {Reader::SPRING_BOOT, "application.properties", "queue.pass\\\n  word=Sw-Prop-Key-43\n", "Sw-Prop-Key-43"},
    {Reader::SPRING_BOOT, "application.properties", "app.cfg={\"user\":\"a\",\"password\":\"Sw-Prop-Json-44\"}\n", "Sw-Prop-Json-44"},
    {Reader::SPRING_BOOT, "application.properties", "app.link=https://host/api;password=Sw-Prop-Semi-45\n", "Sw-Prop-Semi-45"},
    {Reader::SPRING_BOOT, "application.properties", "app.link2=https://host/api?x=1&pwd=Sw-Prop-Pwd-46\n", "Sw-Prop-Pwd-46"},
    {Reader::SPRING_BOOT, "application.yml", "DB_PASS: Sw-Yml-Env-47\n", "Sw-Yml-Env-47"},
    {Reader::SPRING_BOOT, "application.yml", "SPRING_DATASOURCE_PASSWORD: Sw-Yml-Env-48\n", "Sw-Yml-Env-48"},
    {Reader::SPRING_BOOT, "application.yml", "login: {user: a, password: Sw-Yml-Flow-49}\n", "Sw-Yml-Flow-49"},
    {Reader::SPRING_BOOT, "application.yml", "mq:\n  password: >\n    Sw-Yml-Folded-50\n", "Sw-Yml-Folded-50"},
    {Reader::SPRING_BOOT, "application.yml", "ldap:\n  password: \"Sw-Yml-Esc\\\"-51\"\n", "Sw-Yml-Esc"},
    {Reader::SPRING_BOOT, "application.yml", "conf:\n  json: '{\"password\": \"Sw-Yml-Json-52\"}'\n", "Sw-Yml-Json-52"},
    {Reader::SPRING_XML, "applicationContext.xml", "  <bean id=\"e\"><property name=\"password\"><value><![CDATA[Sw-Sx-Cdata-53]]></value></property></bean>\n", "Sw-Sx-Cdata-53"},
    {Reader::SPRING_XML, "applicationContext.xml", "  <bean id=\"f\"><property name='password' value='Sw-Sx-Single-54'/></bean>\n", "Sw-Sx-Single-54"},
    {Reader::SPRING_XML, "applicationContext.xml", "  <!--password=Sw-Sx-Tight-55-->\n", "Sw-Sx-Tight-55"},
    {Reader::SPRING_XML, "applicationContext.xml", "  <bean id=\"g\"><property name=\"password\"\n    value=\"Sw-Sx-Split-56\"/></bean>\n", "Sw-Sx-Split-56"},
    {Reader::SPRING_XML, "applicationContext.xml", "  <!-- old\n   password=Sw-Sx-Multi-57 -->\n", "Sw-Sx-Multi-57"},
    {Reader::TOMCAT, "conf/server.xml", "  <Resource name=\"jdbc/c\" password='Sw-Tc-Single-58'/>\n", "Sw-Tc-Single-58"},
    {Reader::TOMCAT, "conf/server.xml", "  <!--password=Sw-Tc-Tight-59-->\n", "Sw-Tc-Tight-59"},
    {Reader::MYSQL, "my.cnf", "password Sw-My-NoEq-60\n", "Sw-My-NoEq-60"},
    {Reader::MYSQL, "my.cnf", "password=\"Sw-My-Quoted-61\"\n", "Sw-My-Quoted-61"},
    {Reader::REDIS, "redis.conf", "user bob on #Sw-Rd-Hash-62 ~* +@all\n", "Sw-Rd-Hash-62"},
    {Reader::REDIS, "redis.conf", "rename-command CONFIG Sw-Rd-Rename-63\n", "Sw-Rd-Rename-63"},
    {Reader::REDIS, "redis.conf", "requirepass \"Sw-Rd-Quoted-64\"\n", "Sw-Rd-Quoted-64"},
    {Reader::REDIS, "redis.conf", "masteruser Sw-Rd-MUser-65\n", "Sw-Rd-MUser-65"},
    {Reader::SPRING_XML, "applicationContext.xml", "  <!-- password=Sw-Sx-Open-66\n  -->\n", "Sw-Sx-Open-66"},
    {Reader::TOMCAT, "conf/server.xml", "  <!--\n    db password=Sw-Tc-Multi-67\n  -->\n", "Sw-Tc-Multi-67"},
    {Reader::REDIS, "redis.conf", "# rename-command FLUSHALL Sw-Rd-OldRename-68\n", "Sw-Rd-OldRename-68"},
    {Reader::TOMCAT, "conf/server.xml", "  <Resource name=\"jdbc/d\" url=\"jdbc:postgresql://pg/app?user=a&amp;pwd=Sw-Tc-Pwd-69\"/>\n", "Sw-Tc-Pwd-69"},
    {Reader::MYBATIS, "mybatis-config.xml", "  <properties><property name=\"jdbcUrl\" value=\"jdbc:sqlserver://db;user=a;password=Sw-Mb-Semi-70;encrypt=true\"/></properties>\n", "Sw-Mb-Semi-70"},
    {Reader::SPRING_XML, "applicationContext.xml", "  <bean id=\"h\"><property name=\"brokerUrl\" value=\"amqp://mq:Sw-Sx-Amqp-71@mq:5672\"/></bean>\n", "Sw-Sx-Amqp-71"},
    {Reader::SPRING_BOOT, "application.yml", "oracle:\n  url: jdbc:oracle:thin:scott/Sw-Yml-Oracle-72@db:1521:orcl\n", "Sw-Yml-Oracle-72"},
    {Reader::MYSQL, "my.cnf.d/extra.cnf", "[mysqldump]\npassword=Sw-My-Include-73\n", "Sw-My-Include-73"},
    {Reader::MYSQL, "my.cnf.d/extra.cnf", "[mysql]\npassword 'Sw-My-Single-74'\n", "Sw-My-Single-74"},
};
// clang-format on

// The planted lines of one file, in table order.
inline std::string planted_in(Reader reader, const std::string& file) {
  std::string text;
  for (const Shape& s : SHAPES)
    if (s.reader == reader && s.file == file) text += s.planted;
  return text;
}

// Each planted file whole, as the installation or application holds it;
// the MySQL option file includes the other one at `included`.
inline std::string spring_xml_text() {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<beans xmlns=\"http://www.springframework.org/schema/beans\">\n" +
         planted_in(Reader::SPRING_XML, "applicationContext.xml") + "</beans>\n";
}
inline std::string mybatis_text() {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!DOCTYPE configuration PUBLIC \"-//mybatis.org//DTD Config 3.0//EN\"\n"
         "  \"http://mybatis.org/dtd/mybatis-3-config.dtd\">\n<configuration>\n" +
         planted_in(Reader::MYBATIS, "mybatis-config.xml") + "</configuration>\n";
}
inline std::string tomcat_text(const std::string& file) {
  const bool server = file == "conf/server.xml";
  return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n") +
         (server ? "<Server port=\"8005\">\n" : "<tomcat-users>\n") + planted_in(Reader::TOMCAT, file) +
         (server ? "</Server>\n" : "</tomcat-users>\n");
}
inline std::string my_cnf_text(const std::filesystem::path& included) {
  return "[client]\n" + planted_in(Reader::MYSQL, "my.cnf") + "!include " + included.string() + "\n";
}
inline std::string included_cnf_text() { return planted_in(Reader::MYSQL, "my.cnf.d/extra.cnf"); }
inline std::string redis_conf_text() { return "port 6379\n" + planted_in(Reader::REDIS, "redis.conf"); }

}  // namespace kavrin::test
