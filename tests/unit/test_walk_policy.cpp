/*
 * Checks the rules that keep a folder walk out of volatile filesystems and excluded paths, and the
 * mountinfo parser whose entries those rules use. A WalkPolicy is built from mount entries,
 * volatile roots and exclusions, then asked either with a stat result, which identifies a folder
 * by device and inode, or with a path. The mount tables are made up, so the answers do not depend
 * on the host; only ThisMachine asks for the policy of the running system and therefore expects
 * the usual Linux folders.
 */
#include "base/walk_policy.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "test_support.h"

namespace kavrin {
namespace {

namespace fs = std::filesystem;

// Makes a stat result for a folder that need not exist. Callers vary only the device, so a
// differing answer can come from nothing else.
struct stat folder_on(dev_t dev, ino_t ino = 12345) {
  struct stat st {};
  st.st_dev = dev;
  st.st_ino = ino;
  st.st_mode = S_IFDIR | 0755;
  return st;
}

// Eight lines go in and five entries come out: a malformed line is dropped without ending the
// parse. The number of optional fields before the dash varies from none to two here, so the type
// has to be located from the separator and not from a fixed column.
TEST(ParseMountinfoTest, FieldsEscapesAndMalformedLines) {
  const std::string text =
      "22 1 259:2 / / rw,relatime shared:1 - ext4 /dev/nvme0n1p2 rw\n"
      "23 22 0:21 / /proc rw,nosuid shared:12 - proc proc rw\n"
      "24 22 0:45 / /mnt/my\\040disk rw master:3 propagate_from:2 - vfat /dev/sdb1 rw\n"  // two optional fields
      "25 22 0:46 / /run/user/1000 rw - tmpfs tmpfs rw\n"
      "garbage line\n"
      "26 22 x:46 / /bad rw - tmpfs tmpfs rw\n"  // no device number
      "27 22 0:47 / /nodash rw tmpfs tmpfs rw\n"  // no separator
      "28 22 0:48 / /last rw - cgroup2";        // no newline, no source
  const std::vector<MountEntry> mounts = parse_mountinfo(text);
  // ASSERT, because the indexes below would run past the end of a shorter vector. With three lines
  // dropped, index 4 is the last line of the text.
  ASSERT_EQ(mounts.size(), 5u);
  EXPECT_EQ(mounts[0].mount_point, "/");
  EXPECT_EQ(mounts[0].fs_type, "ext4");
  EXPECT_EQ(mounts[0].dev, makedev(259, 2));
  EXPECT_EQ(mounts[1].fs_type, "proc");
  // Mountinfo writes a space as the octal escape \040, which must be decoded before the path can
  // match a real folder.
  EXPECT_EQ(mounts[2].mount_point, "/mnt/my disk");
  EXPECT_EQ(mounts[2].fs_type, "vfat");
  EXPECT_EQ(mounts[3].dev, makedev(0, 46));
  EXPECT_EQ(mounts[4].mount_point, "/last");
  EXPECT_EQ(mounts[4].fs_type, "cgroup2");
}

TEST(WalkPolicyTest, PseudoTypesAndMountsBelowTheRootsAreVolatileByDevice) {
  const dev_t disk = makedev(259, 2), proc = makedev(0, 21), sys = makedev(0, 22), run_tmp = makedev(0, 25),
              shared_tmp = makedev(0, 30), cgroup = makedev(0, 26), data = makedev(8, 17);
  // Device 8:17 appears twice on purpose. A stat result carries the device but not the mount
  // point, so marking it volatile because of /run/bind would also lose /srv/data.
  const std::vector<MountEntry> mounts = {
      {"/", "ext4", disk},
      {"/proc", "proc", proc},
      {"/sys", "sysfs", sys},
      {"/sys/fs/cgroup", "cgroup2", cgroup},
      {"/run", "tmpfs", run_tmp},
      {"/run/bind", "ext4", data},  // a real disk bound below /run
      {"/srv/data", "ext4", data},  // and mounted where it is scanned
      {"/tmp", "tmpfs", shared_tmp},
      {"/var/lib/x/proc", "proc", makedev(0, 40)},  // a second proc elsewhere
  };
  // The type tmpfs does not decide by itself: /run is volatile as one of these roots, while /tmp
  // is not. A proc mount is volatile even outside the roots.
  const WalkPolicy policy(mounts, {"/proc", "/sys", "/dev", "/run"}, {});
  struct Case {
    dev_t dev;
    bool is_volatile;
  };
  for (const Case& c : std::vector<Case>{{disk, false},
                                         {proc, true},
                                         {sys, true},
                                         {cgroup, true},
                                         {run_tmp, true},
                                         {data, false},
                                         {shared_tmp, false},
                                         {makedev(0, 40), true}}) {
    SCOPED_TRACE(std::to_string(major(c.dev)) + ":" + std::to_string(minor(c.dev)));
    EXPECT_EQ(policy.is_volatile(folder_on(c.dev)), c.is_volatile);
  }
  // /dev has no mount entry and is known from the root list alone; /var/lib/x/proc/self lies below
  // no root and is known from its mount entry.
  for (const char* path : {"/proc", "/proc/1/root", "/sys/x", "/dev", "/run/lock", "/var/lib/x/proc/self"})
    EXPECT_TRUE(policy.is_volatile_path(path)) << path;
  // A prefix counts only up to a whole path component, so /procs, /runner and /devices stay
  // walkable, as does /var/lib/x, the parent of a volatile mount.
  for (const char* path : {"/", "/procs", "/srv/data", "/runner", "/var/lib/x", "/devices"})
    EXPECT_FALSE(policy.is_volatile_path(path)) << path;
}

// Both folders are made in the same scratch directory, so the device cannot be relied on to
// separate them; the identity of the root folder itself has to.
TEST(WalkPolicyTest, VolatileRootsAreKnownByTheirFolder) {
  test::ScratchDir tmp("kavrin-walk-policy");
  const fs::path root = tmp.mkdir("run");
  const fs::path other = tmp.mkdir("other");
  // No mount at all: the folder itself is what tells it.
  const WalkPolicy policy({}, {root.string()}, {});
  struct stat st {};
  ASSERT_EQ(::stat(root.c_str(), &st), 0);
  EXPECT_TRUE(policy.is_volatile(st));
  ASSERT_EQ(::stat(other.c_str(), &st), 0);
  EXPECT_FALSE(policy.is_volatile(st));
  EXPECT_TRUE(policy.is_volatile_folder(root.string()));
  // The text of the link's path is not below the root, so the answer depends on following the link
  // to its target.
  fs::create_symlink(root, tmp.path() / "link");
  EXPECT_TRUE(policy.is_volatile_folder((tmp.path() / "link").string()));
  EXPECT_FALSE(policy.is_volatile_folder(other.string()));
}

TEST(WalkPolicyTest, ThisMachine) {
  const WalkPolicy policy = WalkPolicy::of_system();
  for (const char* path : {"/proc", "/proc/self", "/sys", "/dev", "/run"})
    EXPECT_TRUE(policy.is_volatile_folder(path)) << path;
  for (const char* path : {"/", "/usr", "/etc"}) EXPECT_FALSE(policy.is_volatile_folder(path)) << path;
}

TEST(WalkPolicyTest, Exclusions) {
  test::ScratchDir tmp("kavrin-walk-policy");
  const fs::path skip = tmp.mkdir("skip");
  // An absolute path covers the folder and everything below it, and its trailing slash is ignored.
  // A name or pattern without a slash is compared with the last component only. A pattern with
  // slashes is compared with the whole path, and its * may span several components: /srv/a/b/cache
  // matches, but /srv/cache lacks the second slash.
  const WalkPolicy policy({}, {}, {"/opt/app/", "node_modules", "*.bak", "/srv/*/cache", skip.string()});
  EXPECT_TRUE(policy.has_exclusions());
  struct Case {
    std::string path;
    bool excluded;
  };
  const std::vector<Case> cases = {
      {"/opt/app", true},          {"/opt/app/lib/a.jar", true},  {"/opt/app2/a.jar", false},
      {"/opt", false},             {"/x/node_modules", true},     {"/x/node_modules/y.jar", false},  // the walk stops at the folder
      {"/x/node_modules2", false}, {"/x/a.bak", true},            {"/x/a.bak/y", false},
      {"/srv/a/cache", true},      {"/srv/a/b/cache", true},      {"/srv/cache", false},
      {"/x/cache", false},
  };
  for (const Case& c : cases) EXPECT_EQ(policy.is_excluded(c.path), c.excluded) << c.path;
  // An excluded folder is known by its identity too, so a link to it does not lead in.
  struct stat st {};
  ASSERT_EQ(::stat(skip.c_str(), &st), 0);
  EXPECT_TRUE(policy.is_excluded_folder(st));
  // The path matches no exclusion as text and the link is never created; the refusal comes from st
  // alone, which holds the identity of the skip folder.
  EXPECT_FALSE(policy.may_enter((tmp.path() / "link-to-skip").string(), st));
  EXPECT_FALSE(WalkPolicy().has_exclusions());
  EXPECT_FALSE(WalkPolicy().is_excluded("/opt/app"));
}

// A star, a question mark or a bracket set makes a value a pattern; a dot is an ordinary
// character, so a name like a.b is taken literally.
TEST(WalkPolicyTest, ExcludePatternCharacters) {
  for (const char* value : {"*.bak", "a?c", "[ab]x", "/srv/*/cache"}) EXPECT_TRUE(is_exclude_pattern(value)) << value;
  for (const char* value : {"node_modules", "/opt/app", "a.b"}) EXPECT_FALSE(is_exclude_pattern(value)) << value;
}

}  // namespace
}  // namespace kavrin
