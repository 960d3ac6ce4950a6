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
  void SetUp() override { CategoryUtil::reset(); }
  void TearDown() override { CategoryUtil::reset(); }
};

TEST_F(CategoryUtilTest, AbsentListsGiveJavaApplication) {
  EXPECT_EQ(CategoryUtil::allocate_category("/opt/app/a.jar"), Allocation(CategoryEnum::APP_JAVA, std::nullopt));
  CategoryUtil::set_database_list({});
  EXPECT_EQ(CategoryUtil::allocate_category("/opt/app/a.jar"), Allocation(CategoryEnum::APP_JAVA, std::nullopt));
}

TEST_F(CategoryUtilTest, OrderOfTheLists) {
  CategoryUtil::set_middleware_list({{"/opt/tomcat", "mw-tomcat"}, {"/opt/weblogic", "mw-weblogic"}});
  CategoryUtil::set_java_runtime_list({{"/opt/tomcat/jre", "rt-inner"}, {"/usr/lib/jvm", "rt-jvm"}, {"/opt", "rt-opt"}});
  CategoryUtil::set_database_list({{"/usr/lib/jvm/db", "db-inner"}, {"/var/lib/mysql", "db-mysql"}, {"/", "db-root"}});
  const std::vector<std::pair<std::string, Allocation>> cases = {
      {"/opt/tomcat/jre/lib/rt.jar", {CategoryEnum::MIDDLEWARE, "mw-tomcat"}},   // middleware before runtimes
      {"/opt/weblogic/server/lib/x.jar", {CategoryEnum::MIDDLEWARE, "mw-weblogic"}},
      {"/usr/lib/jvm/db/x.jar", {CategoryEnum::RUNTIME_JAVA, "rt-jvm"}},        // runtimes before databases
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

TEST_F(CategoryUtilTest, FirstElementOfAListWinsOverALongerOne) {
  CategoryUtil::set_middleware_list({{"/opt/", "outer"}, {"/opt/tomcat/", "inner"}});
  EXPECT_EQ(CategoryUtil::allocate_category("/opt/tomcat/lib/a.jar"), Allocation(CategoryEnum::MIDDLEWARE, "outer"));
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
  ASSERT_TRUE(CategoryUtil::JAVA_RUNTIME_LIST.has_value());
  EXPECT_EQ(*CategoryUtil::JAVA_RUNTIME_LIST, (std::vector<InstallDir>{{"/b", "second"}}));
  EXPECT_EQ(CategoryUtil::allocate_category("/a/x.jar"), Allocation(CategoryEnum::APP_JAVA, std::nullopt));
  EXPECT_EQ(CategoryUtil::allocate_category("/b/x.jar"), Allocation(CategoryEnum::RUNTIME_JAVA, "second"));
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
