// Driver of the file-index benchmark (bench_file_index.sh):
//   file_index_driver generate <dir> <files>  builds a server-like tree
//   file_index_driver index <dir>             builds the sbom file index of it
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "collector/file_index/file_index.h"
#include "scan/classifier_rows.h"

namespace {

// Makes folders and empty files; counts the files.
class TreeWriter {
 public:
  explicit TreeWriter(std::size_t budget) : budget_(budget) {}

  bool full() const { return made_ >= budget_; }
  std::size_t made() const { return made_; }
  std::size_t folders() const { return folders_; }

  void dir(const std::string& path) {
    if (::mkdir(path.c_str(), 0755) == 0)
      ++folders_;
    else if (errno != EEXIST)
      throw std::system_error(errno, std::generic_category(), "mkdir " + path);
  }
  // Creates every missing folder of path.
  void dirs(const std::string& path) {
    for (std::size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1)) dir(path.substr(0, at));
    dir(path);
  }
  void file(const std::string& path) {
    if (full()) return;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
      if (errno == EEXIST) return;
      throw std::system_error(errno, std::generic_category(), "open " + path);
    }
    ::close(fd);
    ++made_;
  }

 private:
  std::size_t budget_;
  std::size_t made_ = 0;
  std::size_t folders_ = 0;
};

// A tree shaped like a server: applications with jars, web applications with
// deep class folders, native libraries, a Maven repository in a hidden folder
// at the top, caches in hidden folders further down, data and VCS objects.
// Roughly a quarter jars, a tenth shared objects, a third class files.
void generate(const std::string& root, std::size_t files) {
  std::mt19937 rng(20261215);
  auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
  TreeWriter w(files);
  w.dirs(root);
  for (const char* bin : {"usr/bin", "usr/local/bin"}) {
    w.dirs(root + "/" + bin);
    for (const char* f : {"java", "mysql", "nginx", "redis-server", "bash", "ls", "python3"})
      w.file(root + "/" + bin + "/" + f);
  }
  const char* words[] = {"core", "api", "util", "service", "model", "web", "data", "client", "common", "impl"};
  for (std::size_t round = 0; !w.full(); ++round) {
    // An application: lib/, bin/, conf/, a web application with classes.
    const std::string app = root + "/opt/app" + std::to_string(round);
    w.dirs(app + "/lib");
    w.dirs(app + "/bin");
    w.dirs(app + "/conf");
    for (std::size_t i = 0; i < 40; ++i) w.file(app + "/lib/" + words[pick(10)] + "-" + std::to_string(i) + ".jar");
    if (round % 7 == 0) w.file(app + "/lib/catalina.jar");
    if (round % 11 == 0) w.file(app + "/lib/kafka-clients-3." + std::to_string(round % 9) + ".jar");
    for (const char* f : {"start.sh", "stop.sh", "setenv.sh"}) w.file(app + "/bin/" + f);
    if (round % 5 == 0) w.file(app + "/bin/java");
    for (std::size_t i = 0; i < 12; ++i) w.file(app + "/conf/" + words[pick(10)] + std::to_string(i) + ".xml");
    const std::string web = app + "/webapps/ROOT/WEB-INF";
    w.dirs(web + "/lib");
    for (std::size_t i = 0; i < 25; ++i) w.file(web + "/lib/" + words[pick(10)] + "-web-" + std::to_string(i) + ".jar");
    for (std::size_t pkg = 0; pkg < 6; ++pkg) {
      const std::string classes = web + "/classes/com/example/" + words[pick(10)] + "/" + words[pick(10)] + "/v" +
                                  std::to_string(pkg) + "/internal";
      w.dirs(classes);
      for (std::size_t i = 0; i < 20; ++i) w.file(classes + "/Type" + std::to_string(i) + ".class");
    }
    // Native libraries.
    const std::string native = root + "/usr/lib64/pkg" + std::to_string(round);
    w.dirs(native);
    for (std::size_t i = 0; i < 20; ++i) w.file(native + "/lib" + words[pick(10)] + std::to_string(i) + ".so");
    // A Maven repository in a hidden folder directly in the scanned folder.
    const std::string repo = root + "/.m2/repository/org/" + words[pick(10)] + std::to_string(round) + "/" + words[pick(10)];
    for (std::size_t v = 0; v < 3; ++v) {
      const std::string dir = repo + "/1." + std::to_string(v);
      w.dirs(dir);
      for (const char* ext : {".jar", ".pom", ".jar.sha1"}) w.file(dir + "/artifact-1." + std::to_string(v) + ext);
    }
    // A cache in a hidden folder further down, and plain data.
    const std::string cache = root + "/home/user" + std::to_string(round % 20) + "/.cache/pip/" + std::to_string(round);
    w.dirs(cache);
    for (std::size_t i = 0; i < 10; ++i) w.file(cache + "/" + std::to_string(i) + ".whl");
    const std::string data = root + "/srv/data/" + std::to_string(round % 30) + "/" + std::to_string(round);
    w.dirs(data);
    for (std::size_t i = 0; i < 25; ++i) w.file(data + "/part-" + std::to_string(i) + ".dat");
    // VCS objects in a hidden folder at the top.
    const std::string objects = root + "/.git/objects/" + std::to_string(round % 256);
    w.dirs(objects);
    for (std::size_t i = 0; i < 15; ++i) w.file(objects + "/" + std::to_string(round) + "o" + std::to_string(i));
  }
  std::printf("generated %zu files in %zu folders\n", w.made(), w.folders());
}

int index(const std::string& root) {
  const auto start = std::chrono::steady_clock::now();
  const kavrin::FileIndex index = kavrin::glob_file({root}, kavrin::get_classifiers("sbom", false));
  const auto end = std::chrono::steady_clock::now();
  std::size_t matches = 0;
  for (const auto& [key, paths] : index) matches += paths.size();
  std::printf("index: %zu keys, %zu paths, %.1f ms in process\n", index.size(), matches,
              std::chrono::duration<double, std::milli>(end - start).count());
  for (const char* key : {".jar", "..jar", ".so", ".class", "JDK", "tomcat", "Kafka"})
    std::printf("  %-8s %zu\n", key, index.contains(key) ? index.at(key).size() : 0);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  try {
    if (mode == "generate" && argc == 4) {
      generate(argv[2], std::strtoull(argv[3], nullptr, 10));
      return 0;
    }
    if (mode == "index" && argc == 3) return index(argv[2]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  std::fprintf(stderr, "usage: %s generate <dir> <files> | index <dir>\n", argv[0]);
  return 2;
}
