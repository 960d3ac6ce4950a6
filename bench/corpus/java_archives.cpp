/*
 * Fills synthetic Java archives with plausible members: a manifest, class files, text and binary
 * resources, bulk data, native libraries and Maven metadata. A JarContent works on one archive and
 * adds members to its ZipBuilder in call order, while the random choices come from the caller's
 * Rng, so an added, removed or moved draw changes what is generated after it. classes() and
 * fixed_classes() add up the class bytes by which resources() sizes its files, so they have to run
 * before it. maven() gets its pom.xml from pom_xml(), which needs no JarContent.
 */
#include "java_archives.h"

#include <algorithm>
#include <set>

#include "class_file_writer.h"
#include "native_libraries.h"

namespace kavrin::corpus {

namespace {

// Three of the fifteen slots are empty, so with an even pick a plain name is likelier than one
// with any given suffix.
constexpr const char* CLASS_SUFFIXES[] = {"", "", "", "Impl", "Factory", "Builder", "Handler", "Service", "Util", "Exception",
                                          "Config", "Provider", "Support", "Listener", "Adapter"};
constexpr const char* JDKS[] = {"1.8.0_352", "11.0.18", "17.0.6", "1.8.0_292"};
constexpr const char* BUILT_BY[] = {"jenkins", "builder", "ci", "release"};
// Native methods of ordinary classes; the first names are also exported by
// some library, the rest by none.
constexpr const char* NATIVE_NAMES[] = {"compress", "decompress", "init",     "open",       "close",      "digest",
                                        "sync",     "cpuCount",   "nativeHash", "mapRegion", "pinThread",  "freeDirect",
                                        "queryClock", "setAffinity", "readCounter", "lockPages"};
constexpr const char* NATIVE_DESCRIPTORS[] = {"(Ljava/lang/String;I)J", "([BII)I",  "(J)V",
                                              "()I",                    "(Ljava/nio/ByteBuffer;IJ)Z", "([Ljava/lang/String;)[B",
                                              "(JJ)J",                  "(I[B)Ljava/lang/String;",    "()V",
                                              "(D[DI)D"};

std::string manifest_line(const std::string& key, const std::string& value) {
  // 72-byte lines continued after a space, as the jar tool writes them.
  std::string line = key + ": " + value;
  // Without this, a line break inside a value would end the header early and turn the rest into a
  // malformed header.
  for (char& c : line)
    if (c == '\n' || c == '\r') c = ' ';  // a value is one logical line
  std::string out;
  std::size_t at = 0;
  std::size_t width = 72;
  // The leading space counts towards the 72 bytes, so continuation pieces hold 71. A line of 200
  // bytes is cut into 72, 71 and 57; one of exactly 72 stays whole. The CRLF is not counted.
  while (line.size() - at > width) {
    out += line.substr(at, width) + "\r\n ";
    at += width;
    width = 71;
  }
  return out + line.substr(at) + "\r\n";
}

// Turns an internal package name or a version into dotted form: "com/acme/core" becomes
// "com.acme.core" and "1.4.2-rc1" becomes "1.4.2.rc1". It works on its own copy of the text.
std::string dotted(std::string text) {
  for (char& c : text)
    if (c == '/' || c == '-') c = '.';
  return text;
}

// Built once, on first use, from a seed of its own. It therefore takes nothing from an archive's
// rng, and archives that include the licence share identical bytes. Initialisation of a local
// static is synchronised, so workers may call this at the same time.
const std::string& license_text() {
  static const std::string text = [] {
    Rng rng(seed_of("license"));
    return "                                 LICENSE\n\n" + prose(rng, 6000);
  }();
  return text;
}

// Lists the package itself first, then subpackages with random last parts, separated by commas.
// Words are not checked for repeats.
std::string packages_of(const std::string& package, Rng& rng) {
  std::string out = dotted(package);
  for (int i = rng.between(2, 8); i > 0; --i) out += "," + dotted(package) + "." + word(rng);
  return out;
}

}  // namespace

// The classifier brings its own dash, so "core", "1.2.0" and "linux" give "core-1.2.0-linux.jar",
// and without a classifier the result is "core-1.2.0.jar".
std::string Artifact::file_name(const char* extension) const {
  return artifact + '-' + version + (classifier.empty() ? "" : "-" + classifier) + extension;
}

std::string make_version(Rng& rng) {
  const std::string base = std::to_string(rng.between(0, 6)) + '.' + std::to_string(rng.between(0, 24));
  const std::string patch = '.' + std::to_string(rng.between(0, 30));
  // Four of the twelve outcomes give a special form, the other eight the plain three-part version.
  // The patch is drawn before the switch, so that draw is used up even when case 0 drops it.
  switch (rng.below(12)) {
    case 0: return base;
    case 1: return base + patch + ".Final";
    case 2: return base + patch + ".RELEASE";
    case 3: return base + patch + "-rc" + std::to_string(rng.between(1, 3));
    default: return base + patch;
  }
}

void JarContent::manifest(const Artifact& a, const std::vector<std::string>& extra_lines) {
  std::string m = manifest_line("Manifest-Version", "1.0");
  // Drawn before the switch, so styles that do not print a JDK use up the draw as well. Moving it
  // into the cases would change the later content of those archives.
  const std::string jdk = rng_.pick(JDKS);
  switch (a.manifest) {
    case ManifestStyle::MAVEN:
      if (rng_.chance(0.5)) m += manifest_line("Archiver-Version", "Plexus Archiver");
      m += manifest_line("Created-By", "Apache Maven 3.8.6");
      m += manifest_line("Built-By", rng_.pick(BUILT_BY));
      m += manifest_line("Build-Jdk", jdk);
      m += manifest_line("Implementation-Title", a.title);
      m += manifest_line("Implementation-Version", a.version);
      m += manifest_line("Implementation-Vendor", a.vendor);
      if (rng_.chance(0.5)) m += manifest_line("Implementation-Vendor-Id", a.group);
      if (rng_.chance(0.3)) m += manifest_line("Specification-Title", a.title);
      break;
    case ManifestStyle::BUNDLE:
      m += manifest_line("Bnd-LastModified", "1704067200000");
      m += manifest_line("Build-Jdk", jdk);
      // The cut keeps the description to 90 bytes even if prose() returns more. Line breaks in it
      // are turned into spaces by manifest_line().
      m += manifest_line("Bundle-Description", prose(rng_, 90).substr(0, 90));
      m += manifest_line("Bundle-DocURL", "https://www." + a.group + ".example/" + a.artifact);
      m += manifest_line("Bundle-License", "https://www.apache.org/licenses/LICENSE-2.0.txt");
      m += manifest_line("Bundle-ManifestVersion", "2");
      m += manifest_line("Bundle-Name", a.title);
      m += manifest_line("Bundle-SymbolicName", a.group + '.' + dotted(a.artifact));
      m += manifest_line("Bundle-Vendor", a.vendor);
      m += manifest_line("Bundle-Version", dotted(a.version));
      m += manifest_line("Created-By", "Apache Maven Bundle Plugin");
      m += manifest_line("Export-Package", packages_of(a.package, rng_));
      m += manifest_line("Import-Package", "javax.annotation;resolution:=optional,org.slf4j;version=\"[1.7,3)\"");
      m += manifest_line("Require-Capability", "osgi.ee;filter:=\"(&(osgi.ee=JavaSE)(version=1.8))\"");
      m += manifest_line("Tool", "Bnd-5.1.1.202006162103");
      break;
    case ManifestStyle::BARE:
      if (rng_.chance(0.5)) {
        m += manifest_line("Ant-Version", "Apache Ant 1.9.4");
        m += manifest_line("Created-By", "1.8.0_292-b10 (Oracle Corporation)");
      } else {
        m += manifest_line("Created-By", "11.0.18 (Eclipse Adoptium)");
      }
      break;
    case ManifestStyle::LOCALISED:
      // The two % values are keys that a reader has to look up in plugin.properties, the file
      // named by Bundle-Localization. That file is added at the end of this method with the real
      // title and vendor.
      m += manifest_line("Bundle-ManifestVersion", "2");
      m += manifest_line("Bundle-Name", "%pluginName");
      m += manifest_line("Bundle-Vendor", "%providerName");
      m += manifest_line("Bundle-SymbolicName", a.group + '.' + dotted(a.artifact) + ";singleton:=true");
      m += manifest_line("Bundle-Version", dotted(a.version) + ".v20231204-1200");
      m += manifest_line("Bundle-Localization", "plugin");
      m += manifest_line("Require-Bundle", "org.eclipse.core.runtime;bundle-version=\"3.7.0\"");
      break;
  }
  // These lines go in as given, without the wrapping of manifest_line(). The caller has to keep
  // each within 72 bytes and leave out the line ending.
  for (const auto& line : extra_lines) m += line + "\r\n";
  // The blank line closes the main section. Headers added after it would belong to a named section
  // instead, so extra lines must come before.
  m += "\r\n";
  // Per-package sections, as sealed or specified jars carry them.
  if (a.manifest == ManifestStyle::MAVEN && rng_.chance(0.2)) {
    m += manifest_line("Name", a.package + '/');
    m += manifest_line("Specification-Version", a.version);
    m += manifest_line("Sealed", "true");
    m += "\r\n";
  }
  // The directory entry and then the manifest open the archive when this method is called first.
  // JarInputStream finds a manifest only in that position, so later calls should add the other
  // members.
  zip_.add_directory("META-INF/");
  zip_.add("META-INF/MANIFEST.MF", std::move(m), true);
  if (a.manifest == ManifestStyle::LOCALISED)
    zip_.add("plugin.properties", "pluginName=" + a.title + "\nproviderName=" + a.vendor + "\n", true);
}

std::vector<std::string> JarContent::classes(const std::string& prefix, const std::string& package, int count,
                                             double native_share, const std::vector<std::string>& jni) {
  std::vector<std::string> names;
  std::set<std::string> used;
  // Shared by both loops below: writes the class, counts it and records its name without the
  // prefix. The size is added before the bytes are moved away. About one class in fifty is stored
  // instead of deflated.
  const auto add = [&](const ClassPlan& plan) {
    std::string bytes = write_class_file(plan, rng_);
    class_bytes_ += bytes.size();
    ++stats_.classes;
    if (!plan.natives.empty()) ++stats_.native_classes;
    zip_.add(prefix + plan.name + ".class", std::move(bytes), !rng_.chance(0.02));
    names.push_back(plan.name);
  };
  // These classes take their native methods from the table in native_libraries.cpp, so that they
  // match the symbols exported there. An unknown name makes jni_class() throw. They come first so
  // that their names are reserved before random ones are drawn.
  for (const auto& name : jni) {
    ClassPlan plan;
    plan.name = name;
    plan.natives = jni_class(name).methods;
    plan.target_size = rng_.log_uniform(1500, 8000);
    used.insert(name);
    add(plan);
  }
  for (int i = 0; i < count; ++i) {
    ClassPlan plan;
    // Starts again from the bare package on each try, until the set accepts the name as new. A
    // result may look like "com/acme/core/cache/FastReaderImpl". Two members with the same path
    // are thus avoided within one call, but not across calls.
    do {
      plan.name = package;
      if (rng_.chance(0.4)) plan.name.append(1, '/').append(word(rng_));
      plan.name.append(1, '/').append(camel(rng_, rng_.between(1, 3), true)).append(rng_.pick(CLASS_SUFFIXES));
    } while (!used.insert(plan.name).second);
    // The suffix is nine characters long, hence the 9s. A class so named extends Exception and
    // skips the interface draw, as that sits in the else branch.
    if (plan.name.size() > 9 && plan.name.compare(plan.name.size() - 9, 9, "Exception") == 0)
      plan.super_name = "java/lang/Exception";
    else if (rng_.chance(0.3))
      plan.interfaces.push_back(rng_.chance(0.5) ? "java/io/Serializable" : "java/lang/Runnable");
    plan.target_size = rng_.log_uniform(700, 8000);
    // A share of zero is tested first and costs no draw.
    if (native_share > 0 && rng_.chance(native_share)) {
      std::set<std::string> taken;
      for (int n = rng_.between(1, 3); n > 0; --n) {
        // The flags are public native (0x0101) or public static native (0x0109), the difference
        // being the static bit 0x0008.
        NativeMethod method{rng_.pick(NATIVE_NAMES), rng_.pick(NATIVE_DESCRIPTORS),
                            static_cast<std::uint16_t>(rng_.chance(0.5) ? 0x0101 : 0x0109), {}};
        // A repeated name is dropped, not redrawn, so three draws may give fewer methods. The
        // first one is accepted in any case, so a class chosen here has at least one native
        // method.
        if (!taken.insert(method.name).second) continue;
        if (rng_.chance(0.3)) method.exceptions.push_back("java/io/IOException");
        plan.natives.push_back(std::move(method));
      }
    }
    add(plan);
  }
  return names;
}

// Adds classes whose full internal names the caller chooses, without native methods. Names are not
// checked for duplicates, but the bytes count towards the size that resources() works from.
void JarContent::fixed_classes(const std::string& prefix, const std::vector<std::string>& names) {
  for (const auto& name : names) {
    ClassPlan plan;
    plan.name = name;
    plan.target_size = rng_.log_uniform(800, 6000);
    std::string bytes = write_class_file(plan, rng_);
    class_bytes_ += bytes.size();
    ++stats_.classes;
    zip_.add(prefix + name + ".class", std::move(bytes), true);
  }
}

void JarContent::resources(const std::string& prefix, const std::string& package) {
  // The extra 4000 bytes keep the budgets above zero when no classes have been written. With 96000
  // class bytes the base is 100000, the text budget lies between 40000 and just under 110000, and
  // each text file gets a third of it.
  const std::size_t base = class_bytes_ + 4000;
  // Text: compresses several times, like real configuration and markup.
  const auto text_budget = static_cast<std::size_t>(static_cast<double>(base) * (0.4 + 0.7 * static_cast<double>(rng_.below(100)) / 100.0));
  const std::string where = prefix + package + '/';
  zip_.add(where + "messages.properties", properties_text(rng_, text_budget / 3), true);
  if (rng_.chance(0.7)) zip_.add(where + word(rng_) + "-config.xml", xml_text(rng_, text_budget / 3), true);
  if (rng_.chance(0.5))
    zip_.add(where + "doc/" + word(rng_) + ".html", html_text(rng_, text_budget / 3), true);
  else
    zip_.add(where + word(rng_) + ".txt", prose(rng_, text_budget / 3), true);
  // Binary data: does not compress; images are stored as jar tools often do.
  if (rng_.chance(0.3)) {
    // The blob budget is split evenly: from a base of 100000 it is 15000, so two files get 7500
    // each.
    const auto blob_budget = static_cast<std::size_t>(static_cast<double>(base) * 0.15);
    const int files = rng_.between(1, 3);
    for (int i = 0; i < files; ++i) {
      std::string data;
      const bool image = rng_.chance(0.4);
      if (image) data = std::string("\x89PNG\r\n\x1A\n", 8);
      rng_.fill(data, blob_budget / static_cast<std::size_t>(files));
      // The index keeps the names apart when the same word is drawn twice.
      zip_.add(where + word(rng_) + '-' + std::to_string(i) + (image ? ".png" : ".bin"), std::move(data), !image);
    }
  }
  if (rng_.chance(0.6)) zip_.add(prefix + "META-INF/LICENSE.txt", license_text(), true);
}

void JarContent::payload(const std::string& prefix, std::size_t bytes) {
  std::size_t written = 0;
  for (int i = 0; written < bytes; ++i) {
    // The cap makes the last file fill exactly what is left. For a target of 2000000, draws of
    // 1200000 and 900000 give files counted as 1200000 and 800000. A target of zero adds nothing.
    const std::size_t size = std::min(bytes - written, rng_.log_uniform(200000, 1500000));
    std::string data;
    if (rng_.chance(0.5)) {
      rng_.fill(data, size);
      written += size;
      zip_.add(prefix + "data/" + word(rng_) + '-' + std::to_string(i) + ".dat", std::move(data), rng_.chance(0.5));
    } else {
      // Four times as much text is produced as is counted, so the target is an estimate of the
      // size inside the archive, not the sum of unpacked sizes.
      data = properties_text(rng_, size * 4);
      written += size;  // about what it takes once deflated
      zip_.add(prefix + "data/" + word(rng_) + '-' + std::to_string(i) + ".csv", std::move(data), true);
    }
  }
}

void JarContent::libraries(const std::vector<LibraryMember>& members) {
  // The members only point to their bytes, so the pointers must be set and the strings must still
  // exist during this call.
  for (const auto& m : members) zip_.add(m.name, *m.bytes, true);
}

void JarContent::maven(const Artifact& a, const char* packaging) {
  if (!a.pom) return;
  const std::string folder = "META-INF/maven/" + a.group + '/' + a.artifact + '/';
  zip_.add(folder + "pom.xml", pom_xml(a, rng_, packaging), true);
  // Group and version are written here even when pom.xml leaves them to the parent, so the full
  // coordinates can be read from this file alone.
  zip_.add(folder + "pom.properties",
           "#Generated by Maven\n#Mon Jan 01 00:00:00 UTC 2024\ngroupId=" + a.group + "\nartifactId=" + a.artifact +
               "\nversion=" + a.version + "\n",
           true);
}

std::string pom_xml(const Artifact& a, Rng& rng, const char* packaging) {
  std::string x =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<project xmlns=\"http://maven.apache.org/POM/4.0.0\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"\n"
      "    xsi:schemaLocation=\"http://maven.apache.org/POM/4.0.0 https://maven.apache.org/xsd/maven-4.0.0.xsd\">\n"
      "  <modelVersion>4.0.0</modelVersion>\n";
  // The parent's artifact name alone decides whether there is a parent. Without one, the inherit
  // flags are ignored below, since a pom with nothing to inherit from must state its own group and
  // version.
  const bool parent = !a.parent_artifact.empty();
  if (parent)
    x += "  <parent>\n    <groupId>" + a.parent_group + "</groupId>\n    <artifactId>" + a.parent_artifact +
         "</artifactId>\n    <version>" + a.parent_version + "</version>\n  </parent>\n";
  if (!parent || !a.inherit_group) x += "  <groupId>" + a.group + "</groupId>\n";
  x += "  <artifactId>" + a.artifact + "</artifactId>\n";
  if (!parent || !a.inherit_version) x += "  <version>" + a.version + "</version>\n";
  x += std::string("  <packaging>") + packaging + "</packaging>\n";
  x += "  <name>" + (a.name_placeholder ? std::string("${project.artifactId}") : a.title) + "</name>\n";
  x += "  <description>" + prose(rng, rng.log_uniform(60, 300)) + "</description>\n";
  std::string properties;
  // Cuts the property name out of the placeholder by dropping "${" and "}": "${slf4j.version}" has
  // 16 characters, and the 13 from position 2 are "slf4j.version". A dependency with a property
  // must therefore have a version of that form. ${project.version} needs no entry because Maven
  // defines it.
  for (const auto& d : a.dependencies)
    if (!d.property.empty())
      properties += "    <" + d.version.substr(2, d.version.size() - 3) + ">" + d.property + "</" +
                    d.version.substr(2, d.version.size() - 3) + ">\n";
  if (!properties.empty())
    x += "  <properties>\n    <project.build.sourceEncoding>UTF-8</project.build.sourceEncoding>\n" + properties +
         "  </properties>\n";
  if (!a.dependencies.empty()) {
    x += "  <dependencies>\n";
    for (const auto& d : a.dependencies) {
      x += "    <dependency>\n      <groupId>" + d.group + "</groupId>\n      <artifactId>" + d.artifact +
           "</artifactId>\n      <version>" + d.version + "</version>\n";
      if (rng.chance(0.15)) x += "      <scope>provided</scope>\n";
      x += "    </dependency>\n";
    }
    x += "  </dependencies>\n";
  }
  if (rng.chance(0.5))
    x += "  <build>\n    <plugins>\n      <plugin>\n        <groupId>org.apache.maven.plugins</groupId>\n"
         "        <artifactId>maven-compiler-plugin</artifactId>\n        <version>3.10.1</version>\n"
         "        <configuration>\n          <source>1.8</source>\n          <target>1.8</target>\n"
         "        </configuration>\n      </plugin>\n    </plugins>\n  </build>\n";
  return x + "</project>\n";
}

}  // namespace kavrin::corpus
