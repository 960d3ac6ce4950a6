// Generates the Java-heavy folder that the scan benchmark walks: application
// folders with plain jars, wars, ears, Spring Boot jars, zip and tar
// wrappers, a jar nested three deep, native libraries for x86_64 and aarch64,
// and links. The same scale always gives the same names, bytes and link
// targets (the one absolute link also holds the output folder's path).
//
//   bench_corpus <output-folder> [--scale S]
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "archive_builders.h"
#include "corpus_random.h"
#include "java_archives.h"
#include "native_libraries.h"
#include "parallel.h"

namespace kavrin::corpus {

namespace {

namespace fs = std::filesystem;

// Tuned so that scale 1 gives about 3,000 archives and 300 MB.
constexpr double APPLICATIONS_PER_SCALE = 38;
// Counts the invented jars that follow the real ones in the pool. shared() reaches up to
// real_count_ + 12, so fewer than 13 would index past the end.
constexpr std::size_t INVENTED_POOL = 100;

// The key goes into group ids, artifact ids and packages, the name into the vendor field. A key
// must not contain a hyphen, because build_pool() cuts it off an artifact id at the first one.
struct Vendor {
  const char* key;
  const char* name;
};

constexpr Vendor VENDORS[] = {
    {"acme", "Acme Software Inc."},  {"zentra", "Zentra Systems"}, {"borvik", "Borvik Labs"},
    {"quillon", "Quillon Technologies"}, {"orbix", "Orbix Data GmbH"}, {"tallis", "Tallis Group"},
    {"veritek", "Veritek Solutions"}, {"nimbra", "Nimbra Cloud"},   {"corvex", "Corvex AB"},
    {"halden", "Halden Software"},
};

constexpr const char* PRODUCTS[] = {"ledger",   "portal",  "billing",  "catalog", "dispatch", "inventory", "payroll",
                                    "booking",  "claims",  "tracking", "insight", "gateway",  "scheduler", "pricing",
                                    "crm",      "warehouse", "fleet",  "quote",   "loyalty",  "helpdesk"};

// The first three are in every application.
constexpr const char* MODULES[] = {"core",   "api",         "web",    "model",       "common", "service", "client",
                                   "persistence", "security", "batch", "report",     "integration", "notification",
                                   "search", "audit",       "export", "importer",    "cache",  "native"};

constexpr const char* SPRING_LOADER[] = {
    "org/springframework/boot/loader/JarLauncher",
    "org/springframework/boot/loader/Launcher",
    "org/springframework/boot/loader/ExecutableArchiveLauncher",
    "org/springframework/boot/loader/LaunchedURLClassLoader",
    "org/springframework/boot/loader/MainMethodRunner",
    "org/springframework/boot/loader/PropertiesLauncher",
    "org/springframework/boot/loader/WarLauncher",
    "org/springframework/boot/loader/jar/JarFile",
    "org/springframework/boot/loader/jar/JarEntry",
    "org/springframework/boot/loader/jar/Handler",
    "org/springframework/boot/loader/archive/JarFileArchive",
    "org/springframework/boot/loader/archive/ExplodedArchive",
};

std::string replaced(std::string text, char from, char to) {
  for (char& c : text)
    if (c == from) c = to;
  return text;
}

// The length test comes first because the subtraction is unsigned and would wrap for a text
// shorter than the suffix.
bool ends_with(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Decides whether write_file() counts a file as an archive. The comparison is case-sensitive, and
// a bare .gz does not count.
bool archive_name(const std::string& name) {
  for (const char* suffix : {".jar", ".war", ".ear", ".zip", ".tar", ".tar.gz", ".tgz"})
    if (ends_with(name, suffix)) return true;
  return false;
}

// Rolls 0 to 19 split into 10, 4, 4 and 2 values: half MAVEN, a fifth BUNDLE, a fifth BARE and a
// tenth LOCALISED.
ManifestStyle pick_style(Rng& rng) {
  const auto roll = rng.below(20);
  if (roll < 10) return ManifestStyle::MAVEN;
  if (roll < 14) return ManifestStyle::BUNDLE;
  if (roll < 18) return ManifestStyle::BARE;
  return ManifestStyle::LOCALISED;
}

std::string web_xml(const std::vector<std::string>& classes) {
  std::string x =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<web-app xmlns=\"http://xmlns.jcp.org/xml/ns/javaee\" version=\"3.1\">\n";
  for (std::size_t i = 0; i < classes.size() && i < 6; ++i) {
    const std::string name = "servlet" + std::to_string(i);
    x += "  <servlet>\n    <servlet-name>" + name + "</servlet-name>\n    <servlet-class>" + replaced(classes[i], '/', '.') +
         "</servlet-class>\n  </servlet>\n  <servlet-mapping>\n    <servlet-name>" + name +
         "</servlet-name>\n    <url-pattern>/" + name + "/*</url-pattern>\n  </servlet-mapping>\n";
  }
  return x + "</web-app>\n";
}

// Borrows the bytes: the pointer leads into pool_bytes_ or an application's module_bytes, and
// neither vector may be resized while a reference is in use.
struct JarRef {
  std::string name;
  const std::string* bytes;
};

// Describes the artifacts first, then turns them into bytes and files. The constructor fills pool_
// with descriptions, and generate() builds their jars, writes the shared folders, then the
// applications, then the times. Workers run members of the same object at once: they read pool_,
// natives_ and the finished pool_bytes_, and count in atomics.
class Corpus {
 public:
  // build_pool() stores addresses of strings inside natives_, so the libraries have to be compiled
  // before it runs and natives_ must not change afterwards.
  Corpus(fs::path root, double scale) : root_(std::move(root)), scale_(scale), natives_(compile_native_libraries()) {
    build_pool();
  }

  void generate() {
    // Every pool jar and application has its own seed, so the workers may
    // take them in any order without changing a byte.
    pool_bytes_.resize(pool_.size());
    // The vector already has its full size, so a worker assigns its own slot and nothing
    // reallocates. The steps below read these slots, so they need this pass to be complete.
    in_parallel(pool_.size(), [this](std::size_t k) { pool_bytes_[k] = jar(pool_[k]); });
    shared();
    fs::create_directories(root_ / "apps");
    // A small scale still yields one application: 0.1 gives 3.8, rounded to 4, while 0.01 gives
    // 0.38, rounded to 0 and raised to 1.
    const long applications = std::max(1L, std::lround(APPLICATIONS_PER_SCALE * scale_));
    in_parallel(static_cast<std::size_t>(applications), [this](std::size_t i) { application(static_cast<int>(i)); });
    stamp_times();
  }

  // The archive count includes the nested ones, and a jar counts again for each container it is
  // put into. Links count as files but add no bytes. The numbers are complete once generate() has
  // returned.
  void print_summary() const {
    std::cout << "classes: " << content_.classes.load() << " generated, " << content_.native_classes.load()
              << " with native methods\n";
    std::cout << "corpus: " << files_.load() << " files, " << archives_.load() << " archives (" << nested_.load()
              << " nested), " << bytes_.load() << " bytes" << std::endl;
  }

 private:
  // ---- disk

  void write_file(const std::string& relative, const std::string& bytes) {
    const fs::path path = root_ / relative;
    // An existing folder is no error here, which matters because workers may ask for the same
    // parent at the same time.
    fs::create_directories(path.parent_path());
    // "x": the corpus folder started empty, so nothing is ever overwritten.
    std::unique_ptr<FILE, decltype(&std::fclose)> file(std::fopen(path.c_str(), "wbx"), &std::fclose);
    if (!file) throw std::system_error(errno, std::generic_category(), "cannot create " + path.string());
    // Buffered data may fail to reach the disk until the close, so its result is checked too.
    // release() gives up ownership first, or the deleter would close the file a second time; after
    // a short write the deleter still closes it.
    if (std::fwrite(bytes.data(), 1, bytes.size(), file.get()) != bytes.size() || std::fclose(file.release()) != 0)
      throw std::system_error(errno, std::generic_category(), "cannot write " + path.string());
    ++files_;
    bytes_ += bytes.size();
    if (archive_name(relative)) ++archives_;
  }

  // The target is stored as given and need not exist. A relative one is resolved from the folder
  // of the link, not from the corpus root.
  void link(const std::string& relative, const std::string& target) {
    const fs::path path = root_ / relative;
    fs::create_directories(path.parent_path());
    fs::create_symlink(target, path);
    ++files_;
  }

  // Archives go into a container through nest() rather than a direct add, or the summary would
  // miss them.
  void nest(ZipBuilder& zip, const std::string& name, const std::string& bytes, bool deflate) {
    zip.add(name, bytes, deflate);
    ++archives_;
    ++nested_;
  }

  void nest(TarBuilder& tar, const std::string& name, const std::string& bytes) {
    tar.add_file(name, bytes);
    ++archives_;
    ++nested_;
  }

  // Last, since creating entries changes the times of their folders.
  void stamp_times() const {
    // The paths are collected before the first time is set, so the walk is over when the changes
    // start. The root is put in by hand because the iterator yields just what lies below it. Links
    // are stamped themselves, not followed, as one of them leads nowhere.
    std::vector<fs::path> paths{root_};
    for (const auto& entry : fs::recursive_directory_iterator(root_)) paths.push_back(entry.path());
    const timespec times[2] = {{CORPUS_TIME, 0}, {CORPUS_TIME, 0}};
    for (const auto& path : paths)
      if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
        throw std::system_error(errno, std::generic_category(), "cannot set the time of " + path.string());
  }

  // ---- artifacts

  const NativeLibrary& native(const std::string& key) const {
    // Returns a reference into natives_, whose address callers may keep. An unknown key is a
    // mistake in this program and throws.
    for (const auto& library : natives_)
      if (library.key == key) return library;
    throw std::logic_error("no native library " + key);
  }

  // The generator is seeded from the label, so the bytes do not depend on which worker builds the
  // jar or when. Artifacts with equal labels would draw the same stream. The parts share that
  // generator, so their order here is part of the result; a payload of 0 means none.
  std::string jar(const Artifact& a) {
    Rng rng(seed_of(a.label()));
    ZipBuilder zip;
    JarContent content(zip, rng, content_);
    content.manifest(a);
    content.classes("", a.package, a.classes, a.native_share, a.jni);
    content.resources("", a.package);
    if (a.payload) content.payload("", a.payload);
    content.libraries(a.libraries);
    content.maven(a);
    return zip.finish();
  }

  // The bounds check makes a call before generate() has sized pool_bytes_ throw instead of reading
  // past the end.
  const std::string& pool_jar(std::size_t index) const { return pool_bytes_.at(index); }

  JarRef pool_ref(std::size_t index) { return {pool_[index].file_name(), &pool_jar(index)}; }

  // The returned reference points at the last element of pool_ and dies when the next artifact is
  // appended, so callers finish their changes to it before they call real() again.
  Artifact& real(const char* group, const char* artifact, const char* version, const char* title, const char* vendor,
                 ManifestStyle style, int classes, const char* package) {
    Artifact a;
    a.group = group;
    a.artifact = artifact;
    a.version = version;
    a.title = title;
    a.vendor = vendor;
    a.manifest = style;
    a.classes = classes;
    a.package = package;
    pool_.push_back(std::move(a));
    return pool_.back();
  }

  LibraryMember x86(const std::string& member, const std::string& key) { return {member, &native(key).x86_64}; }
  LibraryMember arm(const std::string& member, const std::string& key) { return {member, &native(key).aarch64}; }

  // Libraries shared by the applications: a few with real names (so that the
  // compatibility lists apply) and many invented ones.
  void build_pool() {
    using S = ManifestStyle;
    // Positions matter: shared() takes pool entry 0 for the old-libraries tar and the absolute
    // link, and entry 3 for the Maven repository. A new entry placed before those would change
    // what these folders hold.
    real("org.apache.commons", "commons-lang3", "3.12.0", "Apache Commons Lang", "The Apache Software Foundation", S::BUNDLE, 80,
         "org/apache/commons/lang3");
    real("commons-io", "commons-io", "2.11.0", "Apache Commons IO", "The Apache Software Foundation", S::BUNDLE, 60,
         "org/apache/commons/io");
    real("com.google.guava", "guava", "31.1-jre", "Guava: Google Core Libraries for Java", "Google", S::BUNDLE, 80,
         "com/google/common/collect");
    real("org.slf4j", "slf4j-api", "1.7.36", "SLF4J API Module", "SLF4J", S::BUNDLE, 30, "org/slf4j");
    real("org.apache.logging.log4j", "log4j-core", "2.17.1", "Apache Log4j Core", "The Apache Software Foundation",
         S::MAVEN, 80, "org/apache/logging/log4j/core");
    real("com.fasterxml.jackson.core", "jackson-databind", "2.13.4", "jackson-databind", "FasterXML", S::BUNDLE, 80,
         "com/fasterxml/jackson/databind");
    real("org.springframework", "spring-core", "5.3.23", "spring-core", "Spring", S::MAVEN, 70, "org/springframework/core");
    real("commons-codec", "commons-codec", "1.15", "Apache Commons Codec", "The Apache Software Foundation", S::BUNDLE, 40,
         "org/apache/commons/codec");
    {
      auto& a = real("org.xerial.snappy", "snappy-java", "1.1.10.5", "snappy-java", "xerial.org", S::BUNDLE, 20,
                     "org/xerial/snappy");
      a.jni = {"org/xerial/snappy/SnappyNative"};
      a.libraries = {x86("org/xerial/snappy/native/Linux/x86_64/libsnappyjava.so", "snappyjava"),
                     arm("org/xerial/snappy/native/Linux/aarch64/libsnappyjava.so", "snappyjava")};
    }
    for (const char* version : {"5.13.0", "4.0.0"}) {
      auto& a = real("net.java.dev.jna", "jna", version, "jna", "Java Native Access", S::MAVEN, 60, "com/sun/jna");
      a.jni = {"com/sun/jna/Native"};
      a.libraries = {x86("com/sun/jna/linux-x86-64/libjnidispatch.so", "jnidispatch")};
      // The older of the two versions carries the x86_64 library alone, so the pool has one jar of
      // this name with both architectures and one without aarch64.
      if (std::string(version) != "4.0.0")
        a.libraries.push_back(arm("com/sun/jna/linux-aarch64/libjnidispatch.so", "jnidispatch"));
    }
    {
      auto& a = real("org.lz4", "lz4-java", "1.8.0", "LZ4 and xxHash", "lz4", S::BUNDLE, 40, "net/jpountz/lz4");
      a.jni = {"net/jpountz/lz4/LZ4JNI"};
      a.libraries = {x86("net/jpountz/util/linux/amd64/liblz4-java.so", "lz4java")};
    }
    {
      auto& a = real("org.rocksdb", "rocksdbjni", "6.0.1", "RocksDB JNI", "Facebook", S::BARE, 70, "org/rocksdb");
      a.jni = {"org/rocksdb/RocksDB"};
      a.libraries = {x86("librocksdbjni-linux64.so", "rocksdbjni")};
    }
    // Two jars with the same group, artifact and version, told apart by the classifier, each with
    // the library of a single architecture.
    for (const char* classifier : {"linux-x86_64", "linux-aarch_64"}) {
      auto& a = real("io.netty", "netty-transport-native-epoll", "4.1.86.Final", "Netty/Transport/Native/Epoll",
                     "The Netty Project", S::BUNDLE, 30, "io/netty/channel/epoll");
      a.classifier = classifier;
      a.jni = {"io/netty/channel/epoll/Native"};
      a.libraries = {std::string(classifier) == "linux-x86_64"
                         ? x86("META-INF/native/libnetty_transport_native_epoll_x86_64.so", "nettyepoll")
                         : arm("META-INF/native/libnetty_transport_native_epoll_aarch_64.so", "nettyepoll")};
    }
    // From here on, indices below real_count_ are the artifacts with real names, and those from it
    // upwards are invented.
    real_count_ = pool_.size();

    std::set<std::string> names;
    for (const auto& a : pool_) names.insert(a.file_name());
    // k numbers the seeds, not the artifacts. It moves on even when a name is rejected, because
    // the same seed would produce the same rejected name again.
    for (int k = 0; pool_.size() < real_count_ + INVENTED_POOL; ++k) {
      Rng rng(seed_of("pool-" + std::to_string(k)));
      const Vendor& vendor = rng.pick(VENDORS);
      Artifact a;
      const std::string topic = word(rng);
      a.artifact = std::string(vendor.key) + '-' + topic + (rng.chance(0.4) ? '-' + word(rng) : "");
      a.group = std::string(rng.chance(0.6) ? "com." : "org.") + vendor.key + (rng.chance(0.5) ? "." + topic : "");
      a.version = make_version(rng);
      // File names must be unique across the pool, as an application puts jars from it side by
      // side in one folder. Two groups can produce the same file name. A rejected candidate uses
      // up no slot, so the pattern by slot below has no gaps.
      if (!names.insert(a.file_name()).second) continue;
      a.title = capitalised(replaced(a.artifact, '-', ' '));
      a.vendor = vendor.name;
      if (rng.chance(0.4)) {
        // The parent has the artifact's own group, so the group stays the same when it is
        // inherited.
        a.parent_group = a.group;
        a.parent_artifact = std::string(vendor.key) + "-parent";
        a.parent_version = make_version(rng);
        a.inherit_group = rng.chance(0.5);
      }
      a.manifest = pick_style(rng);
      a.pom = rng.chance(0.8);
      a.classes = static_cast<int>(rng.log_uniform(10, 81));  // most jars are small
      // The package is the group followed by the artifact id without its vendor key. Group
      // com.acme.cache with artifact acme-cache-index gives com/acme/cache/cache/index.
      a.package = replaced(a.group, '.', '/') + '/' + replaced(a.artifact.substr(a.artifact.find('-') + 1), '-', '/');
      // Dependencies are drawn from invented artifacts already in the pool, so there can be no
      // cycle and the first one has none. The same dependency may be drawn twice.
      for (int d = rng.between(0, 3); d > 0 && pool_.size() > real_count_; --d) {
        const Artifact& dep = pool_[real_count_ + rng.below(pool_.size() - real_count_)];
        a.dependencies.push_back({dep.group, dep.artifact, dep.version, ""});
      }
      // The position among the invented jars, not a draw, decides who gets native code, so the
      // pool has a fixed number of each kind. Slots ending in 1, 4 and 7 have classes with
      // matching libraries; of the rest, apart from those ending in 9, about half get a share of
      // native methods.
      const std::size_t slot = pool_.size() - real_count_;
      switch (slot % 10) {
        case 1:
          a.jni = {"com/acme/nat/Codec"};
          a.libraries = {x86("META-INF/native/libacmecodec_linux_x86_64.so", "acmecodec"),
                         arm("META-INF/native/libacmecodec_linux_aarch64.so", "acmecodec")};
          break;
        case 4:
          a.jni = {"com/acme/nat/FileIo", "com/acme/nat/SysInfo"};
          a.libraries = {x86("META-INF/native/linux-x86_64/libacmeio.so", "acmeio"),
                         arm("META-INF/native/linux-aarch64/libacmeio.so", "acmeio")};
          break;
        case 7:
          a.jni = {"com/acme/nat/Crypto"};
          a.libraries = {x86("META-INF/native/linux-x86_64/libacmecrypt.so", "acmecrypt")};
          break;
        // Native classes without a library in the jar: slots 9, 29, 49 and so on get the first
        // name, slots 19, 39, 59 and so on the second.
        case 9: a.jni = {slot % 20 == 9 ? "com/quillon/gpu/Kernel" : "com/zentra/legacy/Probe"}; break;
        default:
          if (rng.chance(0.5)) a.native_share = 0.4;
          break;
      }
      pool_.push_back(std::move(a));
    }
  }

  // ---- layout

  void shared() {
    for (std::size_t k = 0; k < real_count_; ++k) write_file("shared/lib/" + pool_[k].file_name(), pool_jar(k));
    for (const auto& library : natives_) {
      write_file("shared/native/linux-x86_64/" + library.x86_64_name, library.x86_64);
      // An empty aarch64 name means the library has no build for that architecture, so there is
      // nothing to write.
      if (!library.aarch64_name.empty())
        write_file("shared/native/linux-aarch64/" + library.aarch64_name, library.aarch64);
    }

    // A plain tar of old libraries, one of them in a zip (jar in zip in tar).
    {
      TarBuilder tar(false);
      tar.add_directory("legacy/");
      tar.add_file("legacy/README", "Libraries kept for the old batch jobs.\n");
      // The zero is written as a size_t because the elements of the braced list must share one
      // type for the loop to compile.
      for (std::size_t k : {real_count_ + 3, real_count_ + 5, real_count_ + 8, std::size_t{0}})
        nest(tar, "legacy/lib/" + pool_[k].file_name(), pool_jar(k));
      ZipBuilder zip;
      // Slot 11 ends in 1, so this zip holds a jar with native libraries, which then lie three
      // containers deep: jar, zip and tar.
      for (std::size_t k : {real_count_ + 11, real_count_ + 12}) nest(zip, "bundle/" + pool_[k].file_name(), pool_jar(k), true);
      nest(tar, "legacy/bundle.zip", zip.finish());
      write_file("archive/legacy-libs-1.0.tar", tar.finish());
    }

    // A local Maven repository, below a hidden folder.
    for (std::size_t k : {real_count_ + 2, real_count_ + 6, std::size_t{3}}) {
      const Artifact& a = pool_[k];
      // Follows the repository layout of Maven, with the dots of the group turned into folders:
      // entry 3 lands in .m2/repository/org/slf4j/slf4j-api/1.7.36/.
      write_file(".m2/repository/" + replaced(a.group, '.', '/') + '/' + a.artifact + '/' + a.version + '/' + a.file_name(),
                 pool_jar(k));
    }

    // An absolute link (inside the corpus), a relative one to a library and
    // one that leads nowhere.
    link("links/commons-lang3.jar", (root_ / "shared/lib" / pool_[0].file_name()).string());
    link("links/libsnappyjava.so", "../shared/native/linux-aarch64/libsnappyjava.so");
    link("links/legacy-plugin.jar", "../shared/lib/legacy-plugin-0.9.jar");
  }

  // Writes one application below its own folder, so workers never touch the same file. The choices
  // come from a generator seeded by the index, which make() and pick() also advance: a draw added
  // in one section changes the sections after it. The wars, the ear and the boot and plugin jars
  // draw their content from generators of their own.
  void application(int index) {
    Rng rng(seed_of("application-" + std::to_string(index)));
    char number[16];
    std::snprintf(number, sizeof number, "%03d", index);
    const std::string home = std::string("apps/app-") + number + '/';
    const Vendor& vendor = rng.pick(VENDORS);
    const std::string product = std::string(rng.pick(PRODUCTS)) + (rng.chance(0.4) ? '-' + word(rng) : "");
    // Product ledger-cache of vendor acme gives group com.acme.ledger.cache, package
    // com/acme/ledger/cache and title "Ledger cache".
    const std::string group = std::string("com.") + vendor.key + '.' + replaced(product, '-', '.');
    const std::string version = make_version(rng);
    const std::string package = replaced(group, '.', '/');
    const std::string title = capitalised(replaced(product, '-', ' '));

    std::vector<std::size_t> used_pool;
    // The number is drawn once, then indices are drawn until that many differ. This ends quickly
    // because the pool is several times larger than 28.
    for (int n = rng.between(18, 28); static_cast<int>(used_pool.size()) < n;) {
      const std::size_t k = rng.below(pool_.size());
      if (std::find(used_pool.begin(), used_pool.end(), k) == used_pool.end()) used_pool.push_back(k);
    }

    // Fills in what the artifacts of this application have in common and draws the rest. The
    // parent has the same group and version, so inheriting either leaves the value as it is.
    // Callers may overwrite fields afterwards, but the draws have been taken by then.
    const auto make = [&](const std::string& module) {
      Artifact a;
      a.group = group;
      a.artifact = product + '-' + module;
      a.version = version;
      a.title = title + ' ' + capitalised(module);
      a.vendor = vendor.name;
      a.parent_group = group;
      a.parent_artifact = product + "-parent";
      a.parent_version = version;
      a.inherit_group = rng.chance(0.4);
      a.inherit_version = rng.chance(0.3);
      a.name_placeholder = rng.chance(0.1);
      a.manifest = pick_style(rng);
      a.pom = rng.chance(0.85);
      a.classes = static_cast<int>(rng.log_uniform(10, 81));  // most jars are small
      a.package = package + '/' + replaced(module, '-', '/');
      return a;
    };

    // Modules of the application: siblings depend on each other through
    // ${project.version}, and on pool libraries, some through properties.
    std::vector<std::string> module_names(std::begin(MODULES), std::begin(MODULES) + 3);
    std::vector<std::string> rest(std::begin(MODULES) + 3, std::end(MODULES));
    // Takes 9 to 15 of the 16 remaining names, removing each from the list so that none repeats.
    // They go behind the first three, so core stays at position 0 and web at position 2, which
    // later sections rely on.
    for (int n = rng.between(9, 15); n > 0 && !rest.empty(); --n) {
      const std::size_t at = rng.below(rest.size());
      module_names.push_back(rest[at]);
      rest.erase(rest.begin() + static_cast<std::ptrdiff_t>(at));
    }
    std::vector<Artifact> modules;
    for (const auto& name : module_names) {
      Artifact a = make(name);
      // The current module joins the list after this loop, so it can depend on earlier siblings
      // but never on itself or on a later one.
      for (const auto& sibling : modules)
        if (rng.chance(0.25))
          a.dependencies.push_back({rng.chance(0.5) ? "${project.groupId}" : group, sibling.artifact,
                                    rng.chance(0.8) ? "${project.version}" : version, ""});
      for (int d = rng.between(1, 3); d > 0; --d) {
        const Artifact& lib = pool_[used_pool[rng.below(used_pool.size())]];
        // One dependency in five names its version through a property, with the real version
        // passed along as the fourth field: for commons-io that is ${commons-io.version} and
        // 2.11.0.
        if (rng.chance(0.2))
          a.dependencies.push_back({lib.group, lib.artifact, "${" + lib.artifact + ".version}", lib.version});
        else
          a.dependencies.push_back({lib.group, lib.artifact, lib.version, ""});
      }
      if (name == "native") {
        a.jni = {"com/acme/nat/Codec", "com/acme/nat/Crypto"};
        a.libraries = {x86("META-INF/native/linux-x86_64/libacmecodec.so", "acmecodec"),
                       arm("META-INF/native/linux-aarch64/libacmecodec.so", "acmecodec"),
                       x86("META-INF/native/libacmecrypt_linux_x86_64.so", "acmecrypt"),
                       arm("META-INF/native/libacmecrypt_linux_aarch64.so", "acmecrypt")};
      } else if (rng.chance(0.4)) {
        a.native_share = 0.4;
      }
      modules.push_back(std::move(a));
    }
    // Must be complete before the candidates below take addresses of its elements, and must not
    // grow after that.
    std::vector<std::string> module_bytes;
    for (const auto& a : modules) module_bytes.push_back(jar(a));

    std::vector<JarRef> candidates;
    // The web module is left out here and in lib/, as it is packed into the web application
    // instead.
    for (std::size_t i = 0; i < modules.size(); ++i)
      if (module_names[i] != "web") candidates.push_back({modules[i].file_name(), &module_bytes[i]});
    for (std::size_t k : used_pool) candidates.push_back(pool_ref(k));
    // Returns up to count jars with different names. The number of tries is bounded, so the loop
    // ends even if too few names are left, and a caller may get fewer than it asked for.
    const auto pick = [&](int count) {
      std::vector<JarRef> refs;
      std::set<std::string> names;
      for (int tries = 0; static_cast<int>(refs.size()) < count && tries < 10 * count; ++tries) {
        const JarRef& ref = rng.pick(candidates);
        if (names.insert(ref.name).second) refs.push_back(ref);
      }
      return refs;
    };

    // lib/: the modules and about half the pool libraries.
    for (std::size_t i = 0; i < modules.size(); ++i)
      if (module_names[i] != "web") write_file(home + "lib/" + modules[i].file_name(), module_bytes[i]);
    for (std::size_t k : used_pool)
      if (rng.chance(0.5)) write_file(home + "lib/" + pool_[k].file_name(), pool_jar(k));
    // Every fourth application gets one large jar, with a payload between 2 and 9 million bytes
    // and its class count drawn again to stay small.
    if (index % 4 == 0) {
      Artifact assets = make("assets");
      assets.classes = rng.between(10, 30);
      assets.payload = rng.log_uniform(2000000, 9000000);
      write_file(home + "lib/" + assets.file_name(), jar(assets));
    }

    // The web application.
    {
      Artifact war = make("webapp");
      Rng wr(seed_of(war.label()));
      ZipBuilder zip;
      JarContent content(zip, wr, content_);
      content.manifest(war);
      content.text("index.html", html_text(wr, wr.log_uniform(2000, 20000)));
      content.text("css/site.css", properties_text(wr, wr.log_uniform(1000, 8000)));
      for (int i = wr.between(1, 4); i > 0; --i) {
        // The eight bytes of the PNG signature; what follows is filler that does not compress, so
        // the entry is added without deflate.
        std::string image("\x89PNG\r\n\x1A\n", 8);
        wr.fill(image, wr.log_uniform(2000, 60000));
        zip.add("images/" + word(wr) + '-' + std::to_string(i) + ".png", std::move(image), false);
      }
      // The returned class names feed web.xml, so the servlets it lists are classes from this
      // archive.
      const auto servlets = content.classes("WEB-INF/classes/", package + "/web", wr.between(20, 60), 0.05);
      content.text("WEB-INF/web.xml", web_xml(servlets));
      content.resources("WEB-INF/classes/", package);
      // Position 2 is the web module in every application. It is put in explicitly because pick()
      // never offers it.
      nest(zip, "WEB-INF/lib/" + modules[2].file_name(), module_bytes[2], false);
      for (const auto& ref : pick(wr.between(10, 19))) nest(zip, "WEB-INF/lib/" + ref.name, *ref.bytes, false);
      content.maven(war, "war");
      // About half the wars drop the version from the file name, as deployed ones often do.
      write_file(home + "webapps/" + (rng.chance(0.5) ? product + ".war" : war.file_name(".war")), zip.finish());
    }

    const std::string top = product + '-' + version + '/';
    // Takes the adding function as a parameter so that the zip and the tar can share the list of
    // files. Each call draws the texts again, so the names match but the contents differ.
    const auto distribution_files = [&](const auto& add) {
      add(top + "README.txt", prose(rng, rng.log_uniform(1000, 6000)));
      add(top + "conf/application.properties", properties_text(rng, rng.log_uniform(1000, 8000)));
      add(top + "conf/logback.xml", xml_text(rng, rng.log_uniform(1000, 5000)));
    };

    // A zip distribution, everything deflated as zip tools do.
    {
      ZipBuilder zip;
      zip.add_directory(top);
      distribution_files([&](const std::string& name, std::string data) { zip.add(name, std::move(data), true); });
      zip.add(top + "bin/start.sh", "#!/bin/sh\nexec java -cp \"lib/*\" " + replaced(package, '/', '.') + ".Main \"$@\"\n", true);
      for (const auto& ref : pick(rng.between(6, 10))) nest(zip, top + "lib/" + ref.name, *ref.bytes, true);
      if (rng.chance(0.5)) zip.add(top + "native/linux-aarch64/libacmeio.so", native("acmeio").aarch64, true);
      write_file(home + "dist/" + product + '-' + version + "-dist.zip", zip.finish());
    }

    // The same kind of distribution as a tar.gz, with a link inside.
    {
      TarBuilder tar(true);
      tar.add_directory(top);
      tar.add_directory(top + "bin/");
      // Mode 0755 makes the script executable once unpacked. It starts the unversioned core jar, a
      // name that exists only through the link added below.
      tar.add_file(top + "bin/start.sh", "#!/bin/sh\nexec java -jar lib/" + product + "-core.jar \"$@\"\n", 0755);
      distribution_files([&](const std::string& name, const std::string& data) { tar.add_file(name, data); });
      tar.add_directory(top + "lib/");
      // The core jar is added whatever pick() returns, because the link needs it as its target.
      // pick() may offer it too, and the loop skips it then so that the tar has no second entry of
      // that name.
      nest(tar, top + "lib/" + modules[0].file_name(), module_bytes[0]);
      for (const auto& ref : pick(rng.between(5, 9)))
        if (ref.name != modules[0].file_name()) nest(tar, top + "lib/" + ref.name, *ref.bytes);
      tar.add_symlink(top + "lib/" + product + "-core.jar", modules[0].file_name());
      if (rng.chance(0.5)) tar.add_file(top + "native/linux-x86_64/libacmecodec.so", native("acmecodec").x86_64, 0755);
      write_file(home + "dist/" + product + '-' + version + "-bin.tar.gz", tar.finish());
    }

    // A Spring Boot executable jar: its libraries stored, as Boot requires.
    if (index % 2 == 0) {
      Artifact boot = make("boot");
      Rng br(seed_of(boot.label()));
      ZipBuilder zip;
      JarContent content(zip, br, content_);
      const std::string start = replaced(package, '/', '.') + ".boot.Application";
      content.manifest(boot, {"Main-Class: org.springframework.boot.loader.JarLauncher", "Start-Class: " + start,
                              "Spring-Boot-Version: 2.7.5", "Spring-Boot-Classes: BOOT-INF/classes/",
                              "Spring-Boot-Lib: BOOT-INF/lib/", "Spring-Boot-Classpath-Index: BOOT-INF/classpath.idx"});
      // The loader classes lie at the root of the jar, where the JVM finds the Main-Class, while
      // the application's own classes go below BOOT-INF/classes/.
      content.fixed_classes("", {std::begin(SPRING_LOADER), std::end(SPRING_LOADER)});
      content.classes("BOOT-INF/classes/", package + "/boot", br.between(20, 50), 0.05);
      content.text("BOOT-INF/classes/application.yml",
                   "server:\n  port: 8080\nspring:\n  application:\n    name: " + product + "\n");
      content.text("BOOT-INF/classes/application.properties", properties_text(br, br.log_uniform(500, 4000)));
      std::string index_text;
      for (const auto& ref : pick(br.between(15, 25))) {
        nest(zip, "BOOT-INF/lib/" + ref.name, *ref.bytes, false);
        // The index gets one line for each library in the order it was added, so it can be written
        // only after the loop.
        index_text += "- \"BOOT-INF/lib/" + ref.name + "\"\n";
      }
      content.text("BOOT-INF/classpath.idx", index_text);
      content.maven(boot);
      write_file(home + "boot/" + boot.file_name(), zip.finish());
    }

    // An enterprise archive: a war, an EJB jar and libraries.
    if (index % 3 == 1) {
      Artifact portal = make("portal");
      Rng pr(seed_of(portal.label()));
      ZipBuilder war_zip;
      JarContent war_content(war_zip, pr, content_);
      war_content.manifest(portal);
      const auto servlets = war_content.classes("WEB-INF/classes/", package + "/portal", pr.between(10, 30), 0.0);
      war_content.text("WEB-INF/web.xml", web_xml(servlets));
      for (const auto& ref : pick(pr.between(6, 10))) nest(war_zip, "WEB-INF/lib/" + ref.name, *ref.bytes, false);
      war_content.maven(portal, "war");
      const std::string war_bytes = war_zip.finish();

      Artifact ejb = make("ejb");
      const std::string ejb_bytes = jar(ejb);

      Artifact ear = make("ear");
      Rng er(seed_of(ear.label()));
      ZipBuilder zip;
      JarContent content(zip, er, content_);
      content.manifest(ear);
      // The descriptor names the war, the EJB jar and the lib folder. The entries below use the
      // same file_name() calls, so a change to one side has to be made on the other.
      content.text("META-INF/application.xml",
                   "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<application version=\"7\">\n  <display-name>" + title +
                       "</display-name>\n  <module>\n    <web>\n      <web-uri>" + portal.file_name(".war") +
                       "</web-uri>\n      <context-root>/" + product + "</context-root>\n    </web>\n  </module>\n"
                       "  <module>\n    <ejb>" + ejb.file_name() + "</ejb>\n  </module>\n  <library-directory>lib</library-directory>\n"
                       "</application>\n");
      nest(zip, portal.file_name(".war"), war_bytes, false);
      nest(zip, ejb.file_name(), ejb_bytes, false);
      for (const auto& ref : pick(er.between(3, 6))) nest(zip, "lib/" + ref.name, *ref.bytes, false);
      content.maven(ear, "ear");
      write_file(home + "deploy/" + ear.file_name(".ear"), zip.finish());
    }

    // A plugin jar holding a jar holding a jar.
    {
      // The chain is built from the inside out, since a jar's bytes must be finished before
      // another can hold them: plugin-api goes into plugin-core, and that into plugin-host.
      Artifact api = make("plugin-api");
      api.classes = rng.between(10, 20);
      if (rng.chance(0.5)) api.jni = {"com/zentra/legacy/Probe"};
      const std::string api_bytes = jar(api);
      Artifact core = make("plugin-core");
      // Like jar(), but with one archive placed inside and with a class count from the jar's own
      // generator, so the classes field set by make() is not used here.
      const auto inner = [&](const Artifact& a, const std::string& member, const std::string& bytes) {
        Rng ar(seed_of(a.label()));
        ZipBuilder zip;
        JarContent content(zip, ar, content_);
        content.manifest(a);
        content.classes("", a.package, ar.between(10, 30), 0.0);
        content.resources("", a.package);
        nest(zip, member, bytes, false);
        content.maven(a);
        return zip.finish();
      };
      const std::string core_bytes = inner(core, "lib/" + api.file_name(), api_bytes);
      Artifact host = make("plugin-host");
      write_file(home + "plugins/" + host.file_name(), inner(host, "META-INF/plugins/" + core.file_name(), core_bytes));
    }

    // Native libraries beside the application, for both architectures, with
    // a versioned chain of links as distributions install them.
    if (index % 2 == 1 || rng.chance(0.3)) {
      const std::string x86_dir = home + "native/linux-x86_64/";
      const std::string arm_dir = home + "native/linux-aarch64/";
      for (const char* key : {"acmecodec", "acmecrypt", "quillongpu"}) {
        // acmecodec is written without a draw because the link at the end of this block points at
        // it. The other two are each present with a chance of 0.6.
        if (std::string(key) != "acmecodec" && !rng.chance(0.6)) continue;
        const NativeLibrary& library = native(key);
        write_file(x86_dir + library.x86_64_name, library.x86_64);
        if (!library.aarch64_name.empty()) write_file(arm_dir + library.aarch64_name, library.aarch64);
      }
      const NativeLibrary& io = native("acmeio");
      for (const std::string& dir : {x86_dir, arm_dir}) {
        // The real file has the full version, and the links lead to it in two steps: libacmeio.so
        // to libacmeio.so.1 to libacmeio.so.1.2. The targets have no folder, so they resolve
        // beside the link.
        write_file(dir + "libacmeio.so.1.2", dir == x86_dir ? io.x86_64 : io.aarch64);
        link(dir + "libacmeio.so.1", "libacmeio.so.1.2");
        link(dir + "libacmeio.so", "libacmeio.so.1");
      }
      link(home + "native/libacmecodec.so", "linux-aarch64/libacmecodec.so");
    }

    write_file(home + "conf/application.properties", properties_text(rng, rng.log_uniform(1000, 8000)));
    write_file(home + "conf/logback.xml", xml_text(rng, rng.log_uniform(1000, 5000)));
    write_file(home + "README.md", "# " + title + "\n\n" + prose(rng, rng.log_uniform(500, 4000)));

    // The unversioned name of the core jar, and a second name for that one.
    link(home + "lib/" + product + "-core.jar", modules[0].file_name());
    // Two steps again: this name leads to the -core.jar link, which leads to the versioned core
    // jar in the same folder.
    link(home + "lib/" + product + ".jar", product + "-core.jar");
  }

  fs::path root_;
  double scale_;
  // Artifacts in pool_ and in the applications hold addresses of strings in here, so it stays
  // unchanged after construction.
  std::vector<NativeLibrary> natives_;
  std::vector<Artifact> pool_;
  std::size_t real_count_ = 0;
  // Runs parallel to pool_: the bytes at k are the jar described at k.
  std::vector<std::string> pool_bytes_;
  ContentStats content_;
  // Atomic because the workers that write applications add to these counters at the same time.
  std::atomic<std::uint64_t> files_{0};
  std::atomic<std::uint64_t> archives_{0};
  std::atomic<std::uint64_t> nested_{0};
  std::atomic<std::uint64_t> bytes_{0};
};

// A plain positive decimal: digits with at most one point.
bool parse_scale(const std::string& text, double& scale) {
  // The characters are checked before the conversion, so strtod() sees nothing but digits and at
  // most one point. ".5" and "5." pass; "1e3", "-1" and "+2" do not. "0" gets through the checks
  // and is refused at the end, after scale has been set to 0.
  if (text.empty() || text.size() > 12) return false;
  int points = 0;
  for (char c : text) {
    if (c == '.') ++points;
    else if (c < '0' || c > '9') return false;
  }
  if (points > 1 || text == ".") return false;
  scale = std::strtod(text.c_str(), nullptr);
  return scale > 0;
}

int usage() {
  std::cerr << "usage: bench_corpus <output-folder> [--scale S]   (S a positive decimal, default 1)\n";
  return 2;
}

}  // namespace

int run(int argc, char** argv) {
  std::string output;
  double scale = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--scale") {
      // A --scale without a value is caught by the first test, before argv is read past its last
      // argument.
      if (++i == argc || !parse_scale(argv[i], scale)) return usage();
    } else if (output.empty() && !arg.empty() && arg[0] != '-') {
      output = arg;
    } else {
      return usage();
    }
  }
  if (output.empty()) return usage();

  const fs::path folder(output);
  std::error_code error;
  // With an error code this call does not throw. If the folder cannot be examined the result is
  // false, and create_directories() below reports the problem as an exception.
  if (fs::exists(folder, error)) {
    // An empty folder is required because files are created exclusively and because the final pass
    // changes the times of everything below the root.
    if (!fs::is_directory(folder) || !fs::is_empty(folder)) {
      std::cerr << "bench_corpus: " << output << " exists and is not an empty folder\n";
      return 2;
    }
  } else {
    fs::create_directories(folder);
  }
  // canonical() needs an existing folder, so it comes after the creation. It gives an absolute
  // path, which the absolute link in the corpus depends on.
  Corpus corpus(fs::canonical(folder), scale);
  corpus.generate();
  corpus.print_summary();
  return 0;
}

}  // namespace kavrin::corpus

// Exit codes: 0 for success, 1 for an exception while generating, 2 for bad arguments or an
// unusable output folder.
int main(int argc, char** argv) {
  try {
    return kavrin::corpus::run(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "bench_corpus: " << e.what() << '\n';
    return 1;
  }
}
