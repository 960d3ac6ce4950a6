/*
 * Checks how library paths and Java classes with native methods are sorted by platform. Paths are
 * judged by file name as macOS or Windows, as Linux, or as neither. For classes,
 * set_aside_off_linux moves those that cannot load on Linux out of the caller's list into its
 * result, marks their methods and composes one reason line. It decides by the package of the class
 * or by the libraries bundled in the archive, and the tests exercise these two ways separately.
 */
#include "collector/java/parser/off_linux_natives.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace kavrin;

namespace {

// The jar path is neutral, so only the class name and the bundled libraries can sway the outcome.
// native_methods and native_methods_name describe the same method, as a declaration and as a bare
// name.
JavaClassFile native_class(const std::string& class_name) {
  JavaClassFile java_class;
  java_class.class_name = class_name;
  java_class.path = "/x.jar/" + class_name + ".class";
  java_class.native_methods = {"public native int f()"};
  java_class.native_methods_name = {"f"};
  return java_class;
}

std::vector<std::string> names_of(const std::vector<JavaClassFile>& classes) {
  std::vector<std::string> names;
  for (const JavaClassFile& java_class : classes) names.push_back(java_class.class_name);
  return names;
}

TEST(OffLinuxNatives, LibraryFileNamesByPlatform) {
  struct Case {
    const char* path;
    bool off_linux, linux_library;
  };
  // The ending of the file name decides, whatever its letter case (".DYLIB"), and a version may
  // follow ".so". A folder called dll or a name such as libso.a counts for nothing.
  for (const Case& c : std::vector<Case>{{"/a.jar/META-INF/native/libnetty_kqueue.jnilib", true, false},
                                         {"/a.jar/darwin/libz.DYLIB", true, false},
                                         {"/a.jar/win32-x86-64/jnidispatch.dll", true, false},
                                         {"/a.jar/linux-aarch64/libjnidispatch.so", false, true},
                                         {"/usr/lib/libzstd-jni.so.1.5.2-5", false, true},
                                         {"/a.jar/dll/readme.txt", false, false},
                                         {"/a.jar/lib/libso.a", false, false}}) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(is_off_linux_library(c.path), c.off_linux);
    EXPECT_EQ(is_linux_library(c.path), c.linux_library);
  }
}

TEST(OffLinuxNatives, ClassesOfOffLinuxFamiliesAreSetAsideWithTheReason) {
  std::vector<JavaClassFile> classes{native_class("io/netty/channel/kqueue/Native"),
                                     native_class("io/netty/channel/epoll/Native"),
                                     native_class("com/shaded/io/netty/resolver/dns/macos/MacOSDnsServerAddressStreamProvider"),
                                     native_class("org/apache/log4j/nt/NTEventLogAppender"),
                                     // Only a whole package name counts.
                                     native_class("org/apache/log4j/ntx/Other"),
                                     native_class("myio/netty/channel/kqueue/Native")};
  // No bundled libraries are given, so the package name alone decides. The copy shaded under
  // com/shaded still matches, while "myio" does not: a match has to begin at a package boundary.
  const OffLinuxNatives set_aside = set_aside_off_linux(classes, {});
  EXPECT_EQ(names_of(classes), (std::vector<std::string>{"io/netty/channel/epoll/Native", "org/apache/log4j/ntx/Other",
                                                         "myio/netty/channel/kqueue/Native"}));
  EXPECT_EQ(names_of(set_aside.classes),
            (std::vector<std::string>{"io/netty/channel/kqueue/Native",
                                      "com/shaded/io/netty/resolver/dns/macos/MacOSDnsServerAddressStreamProvider",
                                      "org/apache/log4j/nt/NTEventLogAppender"}));
  for (const JavaClassFile& java_class : set_aside.classes)
    EXPECT_EQ(java_class.native_methods, std::vector<std::string>{"public native int f(): loads only on macOS or Windows"});
  // Classes that stay in the caller's list keep their declarations unmarked.
  EXPECT_EQ(classes[0].native_methods, std::vector<std::string>{"public native int f()"});
  EXPECT_EQ(set_aside.reason,
            "native methods of 3 classes (io/netty/channel/kqueue/Native, ...) load only on macOS or Windows; "
            "judged without them");
}

TEST(OffLinuxNatives, AnArchiveBundlingOnlyMacOsOrWindowsLibrariesHasEveryNativeSetAside) {
  struct Case {
    const char* label;
    std::vector<std::string> bundled;
    std::size_t set_aside;
    std::string reason;
  };
  // Two bundled files, none of them for Linux, take both classes; a Linux library among them takes
  // none. An empty list must not pass for "only macOS and Windows", or jars that bundle nothing
  // would lose their native classes.
  for (const Case& c : std::vector<Case>{
           {"only macOS and Windows", {"/a.jar/darwin/libx.dylib", "/a.jar/win/x.dll"}, 2,
            "native methods of 2 classes (com/example/A, ...) load only on macOS or Windows: the archive bundles only "
            "such libraries (libx.dylib); judged without them"},
           {"a Linux library too", {"/a.jar/darwin/libx.dylib", "/a.jar/linux/libx.so"}, 0, ""},
           {"nothing bundled", {}, 0, ""},
       }) {
    SCOPED_TRACE(c.label);
    std::vector<JavaClassFile> classes{native_class("com/example/A"), native_class("com/example/B")};
    const OffLinuxNatives set_aside = set_aside_off_linux(classes, c.bundled);
    EXPECT_EQ(set_aside.classes.size(), c.set_aside);
    // What is set aside must leave the caller's list: with 2 classes taken, 2 - 2 = 0 remain.
    EXPECT_EQ(classes.size(), 2 - c.set_aside);
    EXPECT_EQ(set_aside.reason, c.reason);
  }
}

}  // namespace
