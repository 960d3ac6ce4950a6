/*
 * Checks that the random ids given to components during a scan are replaced by ids that are the
 * same on the next scan of the same host. assign() rewrites the component list and both ends of
 * the relationships in place, and the StableIds object remembers old ids, so renamed() and later
 * assign() calls can still resolve them. The helpers build a small host with a fixed list order,
 * and the tests address records by index.
 */
#include "format/kavrin_json/stable_ids.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "format/kavrin_json/component.h"
#include "format/kavrin_json/identifiers.h"

namespace kavrin {
namespace {

// The id is a new provisional one on each call, so two jars of equal name and version still start
// with different ids.
Component jar(const std::string& name, const std::string& version) {
  Component c;
  c.category = CategoryEnum::APP_JAVA;
  c.name = name;
  c.type = ComponentTypeEnum::JAVA_ARCHIVE;
  JavaApp app;
  app.version = version;
  c.metadata = app;
  c.id = gen_artifact_uuid();
  return c;
}

// The category is APP_JAVA for each link, whatever the components at its ends.
Relationship link(const std::string& parent, const std::string& child, RelationshipTypeEnum type) {
  Relationship r;
  r.parent_id = parent;
  r.child_id = child;
  r.type = type;
  r.category = CategoryEnum::APP_JAVA;
  return r;
}

// An application archive holding a library twice (two copies of the same
// jar at different places), each shown by its own file, and one library of
// the same name and version in a second application.
struct Scan {
  ComponentList artifacts;
  RelationshipList relationships;
};

// The tests rely on these positions: artifacts 0 to 2 are lib1, lib2 and lib3, 3 is app and 4 is
// other. Relationships 0 to 4 are the evidence links, 5 to 7 the containment links and 8 the
// dependency. Adding a record in the middle shifts the indexes used below.
Scan scan_of_host(bool reversed_provisional_order = false) {
  Scan s;
  Component app = jar("app", "1.0");
  Component other = jar("other", "2.0");
  Component lib1 = jar("lib", "3.1");
  Component lib2 = jar("lib", "3.1");
  Component lib3 = jar("lib", "3.1");
  // Has to happen before the links are built, as they copy the ids. It exchanges which library has
  // which provisional id, so a result that depended on sorting by those ids could differ between
  // the scans.
  if (reversed_provisional_order) std::swap(lib1.id, lib3.id);  // random ids differ from run to run
  s.relationships.push_back(link(app.id, gen_path_sha1("/srv/app.war"), RelationshipTypeEnum::EVIDENT_BY));
  s.relationships.push_back(link(other.id, gen_path_sha1("/srv/other.war"), RelationshipTypeEnum::EVIDENT_BY));
  // The three libraries share name, version and evidence path. What sets lib3 apart is its holder,
  // other; lib1 and lib2 are both held by app and must still end up with separate ids.
  s.relationships.push_back(link(lib1.id, gen_path_sha1("lib/a/lib.jar"), RelationshipTypeEnum::EVIDENT_BY));
  s.relationships.push_back(link(lib2.id, gen_path_sha1("lib/a/lib.jar"), RelationshipTypeEnum::EVIDENT_BY));
  s.relationships.push_back(link(lib3.id, gen_path_sha1("lib/a/lib.jar"), RelationshipTypeEnum::EVIDENT_BY));
  s.relationships.push_back(link(app.id, lib1.id, RelationshipTypeEnum::CONTAINS));
  s.relationships.push_back(link(app.id, lib2.id, RelationshipTypeEnum::CONTAINS));
  s.relationships.push_back(link(other.id, lib3.id, RelationshipTypeEnum::CONTAINS));
  s.relationships.push_back(link(lib1.id, other.id, RelationshipTypeEnum::DEPENDENCY_OF));
  // Children come first in the list: holders must still be named first.
  for (Component* c : {&lib1, &lib2, &lib3, &app, &other}) s.artifacts.push_back(*c);
  return s;
}

TEST(StableIds, TwoScansOfTheSameHostGiveTheSameIds) {
  Scan first = scan_of_host();
  Scan second = scan_of_host(true);
  // Makes sure the provisional ids really differ, as the equal ids checked below would otherwise
  // prove nothing.
  ASSERT_NE(first.artifacts[0].id, second.artifacts[0].id);
  // Two separate objects, so the equal results cannot come from renames remembered by a shared
  // one.
  StableIds a, b;
  a.assign(first.artifacts, first.relationships);
  b.assign(second.artifacts, second.relationships);
  std::set<std::string> unique;
  for (std::size_t i = 0; i < first.artifacts.size(); ++i) {
    EXPECT_EQ(first.artifacts[i].id, second.artifacts[i].id) << i;
    // The final form is 32 lowercase hex digits without dashes.
    EXPECT_EQ(first.artifacts[i].id.size(), 32u);
    EXPECT_EQ(first.artifacts[i].id.find_first_not_of("0123456789abcdef"), std::string::npos);
    unique.insert(first.artifacts[i].id);
  }
  EXPECT_EQ(unique.size(), first.artifacts.size()) << "ids must stay unique";
  for (std::size_t i = 0; i < first.relationships.size(); ++i) {
    EXPECT_EQ(first.relationships[i].parent_id, second.relationships[i].parent_id) << i;
    EXPECT_EQ(first.relationships[i].child_id, second.relationships[i].child_id) << i;
  }
}

TEST(StableIds, RelationshipsFollowAndFileIdsStay) {
  Scan s = scan_of_host();
  // Copied, not referenced, because assign() overwrites the id in the list. The reference taken
  // after the call sees the new one.
  const std::string old_app = s.artifacts[3].id;
  StableIds ids;
  ids.assign(s.artifacts, s.relationships);
  const std::string& app = s.artifacts[3].id;
  EXPECT_NE(app, old_app);
  EXPECT_EQ(ids.renamed(old_app), app);
  EXPECT_EQ(s.relationships[0].parent_id, app);
  // The child is a file id that belongs to no component in the list, so it has to pass through
  // unchanged.
  EXPECT_EQ(s.relationships[0].child_id, gen_path_sha1("/srv/app.war"));
  EXPECT_EQ(s.relationships[5].parent_id, app);
  EXPECT_EQ(s.relationships[5].child_id, s.artifacts[0].id);
  EXPECT_EQ(s.relationships[7].child_id, s.artifacts[2].id);
  EXPECT_EQ(s.relationships[8].child_id, s.artifacts[4].id);
}

TEST(StableIds, IdentityDecidesTheId) {
  // What a record is changes its id; where it was found in the list does not.
  auto id_of = [](Component c, const std::string& file, bool other_first) {
    ComponentList list;
    // The link uses the component's random id, which is new for each jar() call. Equal results for
    // the same name, version and file therefore show that the provisional id has no influence.
    RelationshipList rels{link(c.id, gen_path_sha1(file), RelationshipTypeEnum::EVIDENT_BY)};
    // Moves the record from position 0 to 1. It stays last in the list, so back() finds it in both
    // cases.
    if (other_first) list.push_back(jar("unrelated", "9"));
    list.push_back(c);
    StableIds ids;
    ids.assign(list, rels);
    return list.back().id;
  };
  const std::string base = id_of(jar("lib", "1"), "/a/lib.jar", false);
  EXPECT_EQ(id_of(jar("lib", "1"), "/a/lib.jar", true), base);
  // From here each check changes a single property against base: version, name, evidence file,
  // then category. Each one alone must be enough to give another id.
  EXPECT_NE(id_of(jar("lib", "2"), "/a/lib.jar", false), base);
  EXPECT_NE(id_of(jar("lob", "1"), "/a/lib.jar", false), base);
  EXPECT_NE(id_of(jar("lib", "1"), "/b/lib.jar", false), base);
  Component middleware = jar("lib", "1");
  middleware.category = CategoryEnum::MIDDLEWARE;
  EXPECT_NE(id_of(middleware, "/a/lib.jar", false), base);
}

TEST(StableIds, ALaterCallNamesTheNewRecordsOnly) {
  Scan s = scan_of_host();
  const std::string provisional_app = s.artifacts[3].id;
  StableIds ids;
  ids.assign(s.artifacts, s.relationships);
  const std::string app = s.artifacts[3].id;
  // A profile of the application, tied to it by its provisional id, and a
  // record identical to a library already named.
  Scan fresh = scan_of_host();
  Component profile = jar("application.properties", "");
  s.artifacts.push_back(profile);
  // Only the record is copied; its links stay behind in fresh. It has a provisional id of its own
  // and the name and version of artifact 0, and must still get an id that is not yet in use.
  s.artifacts.push_back(fresh.artifacts[0]);
  // No component in the list has the parent id any more, as the first assign() replaced it. The
  // second call can resolve it only from the renames remembered in ids.
  s.relationships.push_back(link(provisional_app, profile.id, RelationshipTypeEnum::CONTAINED_BY));
  std::vector<std::string> before;
  for (std::size_t i = 0; i < 5; ++i) before.push_back(s.artifacts[i].id);
  ids.assign(s.artifacts, s.relationships);
  // The five records named by the first call must keep their ids, or whatever already refers to
  // them would point nowhere.
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(s.artifacts[i].id, before[i]);
  std::set<std::string> unique;
  for (const auto& a : s.artifacts) unique.insert(a.id);
  EXPECT_EQ(unique.size(), s.artifacts.size());
  EXPECT_EQ(s.relationships.back().child_id, s.artifacts[5].id);
  EXPECT_EQ(s.relationships.back().parent_id, app);
}

TEST(StableIds, ALoopOfContainmentEnds) {
  // Each record contains the other, so there is no outermost holder to name first. Following
  // holders upwards without a stop would go on forever, so assign() has to break the loop, return,
  // and still give two different ids with both links rewritten.
  ComponentList list{jar("a", "1"), jar("b", "1")};
  RelationshipList rels{link(list[0].id, list[1].id, RelationshipTypeEnum::CONTAINS),
                        link(list[1].id, list[0].id, RelationshipTypeEnum::CONTAINS)};
  StableIds ids;
  ids.assign(list, rels);
  EXPECT_NE(list[0].id, list[1].id);
  EXPECT_EQ(rels[0].parent_id, list[0].id);
  EXPECT_EQ(rels[0].child_id, list[1].id);
}

}  // namespace
}  // namespace kavrin
