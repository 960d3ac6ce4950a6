/*
 * Pins how a file path is mapped to a category and an optional installation name. The middleware,
 * Java runtime and database lists are static state of CategoryUtil, so a test fills the ones it
 * needs through the setters and then asks allocate_category. The answer comes from the longest
 * listed folder that is a text prefix of the path, compared across the three lists together. A
 * path that matches no folder becomes APP_JAVA without a name.
 */
#include "collector/util/category_util.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kavrin {
namespace {

using Allocation = std::pair<CategoryEnum, std::optional<std::string>>;

class CategoryUtilTest : public testing::Test {
 protected:
  // The lists are static and outlive the fixture object, so entries left by an earlier test would
  // otherwise claim paths here.
  void SetUp() override { CategoryUtil::reset(); }
  void TearDown() override { CategoryUtil::reset(); }
};

// A list that was never set and a list set to empty are different states of the optional, yet both
// must lead to the same fallback.
TEST_F(CategoryUtilTest, AbsentListsGiveJavaApplication) {
  EXPECT_EQ(CategoryUtil::allocate_category("/opt/app/a.jar"), Allocation(CategoryEnum::APP_JAVA, std::nullopt));
  CategoryUtil::set_database_list({});
  EXPECT_EQ(CategoryUtil::allocate_category("/opt/app/a.jar"), Allocation(CategoryEnum::APP_JAVA, std::nullopt));
}

TEST_F(CategoryUtilTest, TheLongestEnclosingFolderWins) {
  CategoryUtil::set_middleware_list({{"/opt/tomcat", "mw-tomcat"}, {"/opt/weblogic", "mw-weblogic"}});
  CategoryUtil::set_java_runtime_list({{"/opt/tomcat/jre", "rt-inner"}, {"/usr/lib/jvm", "rt-jvm"}, {"/opt", "rt-opt"}});
  // The root folder is a prefix of every absolute path but only one character long, so it wins
  // just when nothing else matches, as for /home/user/x.jar. A relative path does not begin with a
  // slash and still falls through to APP_JAVA.
  CategoryUtil::set_database_list({{"/usr/lib/jvm/db", "db-inner"}, {"/var/lib/mysql", "db-mysql"}, {"/", "db-root"}});
  // In the first case /opt/tomcat/jre (15 characters) beats /opt/tomcat (11), /opt (4) and / (1),
  // so the runtime wins although the middleware list ranks first on ties.
  const std::vector<std::pair<std::string, Allocation>> cases = {
      {"/opt/tomcat/jre/lib/rt.jar", {CategoryEnum::RUNTIME_JAVA, "rt-inner"}},  // the JRE inside Tomcat
      {"/opt/tomcat/lib/catalina.jar", {CategoryEnum::MIDDLEWARE, "mw-tomcat"}},
      {"/opt/weblogic/server/lib/x.jar", {CategoryEnum::MIDDLEWARE, "mw-weblogic"}},
      {"/usr/lib/jvm/db/x.jar", {CategoryEnum::DATABASE, "db-inner"}},
      {"/opt/other/x.jar", {CategoryEnum::RUNTIME_JAVA, "rt-opt"}},
      {"/var/lib/mysql/lib/x.jar", {CategoryEnum::DATABASE, "db-mysql"}},
      {"/home/user/x.jar", {CategoryEnum::DATABASE, "db-root"}},
      {"relative/x.jar", {CategoryEnum::APP_JAVA, std::nullopt}},
  };
  for (const auto& [path, allocation] : cases) {
    SCOPED_TRACE(path);
    EXPECT_EQ(CategoryUtil::allocate_category(path), allocation);
  }
}

TEST_F(CategoryUtilTest, AnInnerInstallationWinsWhereverItIsListed) {
  // /usr/ was once registered by /usr/sbin/nginx and claimed Tomcat's jars.
  CategoryUtil::set_middleware_list({{"/usr/", "nginx"}, {"/usr/share/tomcat10/", "tomcat"}});
  // Both entries match; the 20-character folder must beat the 5-character /usr/ that is listed
  // before it.
  EXPECT_EQ(CategoryUtil::allocate_category("/usr/share/tomcat10/lib/a.jar"), Allocation(CategoryEnum::MIDDLEWARE, "tomcat"));
  EXPECT_EQ(CategoryUtil::allocate_category("/usr/share/java/b.jar"), Allocation(CategoryEnum::MIDDLEWARE, "nginx"));
  // Equally long folders: the list order decides (middleware, runtimes, databases), then the first entry.
  CategoryUtil::set_java_runtime_list({{"/usr/share/tomcat10/", "runtime"}});
  CategoryUtil::set_database_list({{"/usr/share/tomcat10/", "database"}});
  EXPECT_EQ(CategoryUtil::allocate_category("/usr/share/tomcat10/lib/a.jar"), Allocation(CategoryEnum::MIDDLEWARE, "tomcat"));
  // Emptying this list leaves a tie between the runtime and the database entry, which shows the
  // second step of the order.
  CategoryUtil::set_middleware_list({});
  EXPECT_EQ(CategoryUtil::allocate_category("/usr/share/tomcat10/lib/a.jar"), Allocation(CategoryEnum::RUNTIME_JAVA, "runtime"));
}

TEST_F(CategoryUtilTest, PlainTextPrefixWithoutSeparatorBoundary) {
  CategoryUtil::set_middleware_list({{"/opt/tomcat", "tomcat"}});
  const std::vector<std::pair<std::string, Allocation>> cases = {
      {"/opt/tomcat2/webapps/a.war", {CategoryEnum::MIDDLEWARE, "tomcat"}},
      {"/opt/tomcat", {CategoryEnum::MIDDLEWARE, "tomcat"}},
      {"/opt/tomca", {CategoryEnum::APP_JAVA, std::nullopt}},
      {"/OPT/tomcat/a.jar", {CategoryEnum::APP_JAVA, std::nullopt}},  // case matters
      {"/opt/./tomcat/a.jar", {CategoryEnum::APP_JAVA, std::nullopt}},  // no path normalisation
      {"", {CategoryEnum::APP_JAVA, std::nullopt}},
  };
  for (const auto& [path, allocation] : cases) {
    SCOPED_TRACE(path);
    EXPECT_EQ(CategoryUtil::allocate_category(path), allocation);
  }
}

TEST_F(CategoryUtilTest, SettersReplaceAndResetClears) {
  CategoryUtil::set_java_runtime_list({{"/a", "first"}});
  CategoryUtil::set_java_runtime_list({{"/b", "second"}});
  // Stops the test here if the list is absent, because the next line dereferences the optional.
  ASSERT_TRUE(CategoryUtil::JAVA_RUNTIME_LIST.has_value());
  EXPECT_EQ(*CategoryUtil::JAVA_RUNTIME_LIST, (std::vector<InstallDir>{{"/b", "second"}}));
  EXPECT_EQ(CategoryUtil::allocate_category("/a/x.jar"), Allocation(CategoryEnum::APP_JAVA, std::nullopt));
  EXPECT_EQ(CategoryUtil::allocate_category("/b/x.jar"), Allocation(CategoryEnum::RUNTIME_JAVA, "second"));
  // With these two setters all three lists hold a value, so the checks after reset can fail for
  // each of them.
  CategoryUtil::set_middleware_list({{"/m", "m"}});
  CategoryUtil::set_database_list({{"/d", "d"}});
  CategoryUtil::reset();
  EXPECT_FALSE(CategoryUtil::MIDDLEWARE_LIST.has_value());
  EXPECT_FALSE(CategoryUtil::JAVA_RUNTIME_LIST.has_value());
  EXPECT_FALSE(CategoryUtil::DATABASE_LIST.has_value());
  EXPECT_EQ(CategoryUtil::allocate_category("/b/x.jar"), Allocation(CategoryEnum::APP_JAVA, std::nullopt));
}

}  // namespace
}  // namespace kavrin
