/*
 * Holds the table of classes with native methods and compiles small shared libraries that export
 * matching JNI symbols. library_specs() says which classes each library covers, c_source() turns
 * their methods into C functions, and compile() runs the compiler on that source and returns the
 * library's bytes. compile_native_libraries() does this for each library and architecture, with
 * the jobs spread over the threads of in_parallel(). Both tables are local statics that are not
 * changed once built, so the threads can read them together and pointers into them stay valid.
 */
#include "native_libraries.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "parallel.h"

namespace kavrin::corpus {

namespace fs = std::filesystem;

namespace {

// Class file access flags: native is 0x0100, public 0x0001, private 0x0002, static 0x0008 and
// final 0x0010. STATIC_FINAL_NATIVE has neither public nor private, which makes it
// package-private.
constexpr std::uint16_t PUBLIC_NATIVE = 0x0101;
constexpr std::uint16_t PUBLIC_STATIC_NATIVE = 0x0109;
constexpr std::uint16_t PRIVATE_STATIC_NATIVE = 0x010A;
constexpr std::uint16_t STATIC_FINAL_NATIVE = 0x0118;

const char* const IO = "java/io/IOException";

// The part of one JNI class that a library exports. The class name must be in jni_classes(), since
// c_source() looks it up there.
struct Export {
  std::string klass;
  std::vector<std::string> methods;  // empty: all of the class
  bool overloaded = false;           // also export the long JNI name of the first
};

// One library to build. The key names the source and output in the scratch folder, while the two
// file names are only passed on to the caller with the bytes. An empty aarch64_name means that no
// aarch64 build is made.
struct LibrarySpec {
  std::string key;
  std::string x86_64_name;
  std::string aarch64_name;
  std::vector<Export> exports;
  std::vector<Export> aarch64_exports;  // empty: the same as x86_64
};

const std::vector<LibrarySpec>& library_specs() {
  static const std::vector<LibrarySpec> specs = {
      {"acmecodec", "libacmecodec.so", "libacmecodec.so", {{"com/acme/nat/Codec", {}, true}}, {}},
      {"acmeio", "libacmeio.so", "libacmeio.so", {{"com/acme/nat/FileIo", {}}, {"com/acme/nat/SysInfo", {}}}, {}},
      // The aarch64 port is unfinished: fewer exports.
      {"acmecrypt", "libacmecrypt.so", "libacmecrypt.so", {{"com/acme/nat/Crypto", {}}},
       {{"com/acme/nat/Crypto", {"digest", "cipherInit"}}}},
      {"quillongpu", "libquillongpu.so", "", {{"com/quillon/gpu/Kernel", {}}}, {}},
      {"snappyjava", "libsnappyjava.so", "libsnappyjava.so", {{"org/xerial/snappy/SnappyNative", {}}}, {}},
      {"jnidispatch", "libjnidispatch.so", "libjnidispatch.so", {{"com/sun/jna/Native", {}, true}}, {}},
      {"lz4java", "liblz4-java.so", "", {{"net/jpountz/lz4/LZ4JNI", {}}}, {}},
      {"rocksdbjni", "librocksdbjni-linux64.so", "", {{"org/rocksdb/RocksDB", {}}}, {}},
      {"nettyepoll", "libnetty_transport_native_epoll_x86_64.so", "libnetty_transport_native_epoll_aarch_64.so",
       {{"io/netty/channel/epoll/Native", {}}}, {}},
  };
  return specs;
}

// JNI's escaping of a name or descriptor part.
std::string mangle(const std::string& text) {
  // Underscore needs its own escape because it already stands for the slash; otherwise "a/b" and
  // "a_b" would give the same symbol. Other characters pass unchanged, so the names in the tables
  // have to be plain ASCII letters, digits and underscores.
  std::string out;
  for (char c : text) {
    switch (c) {
      case '/': out += '_'; break;
      case '_': out += "_1"; break;
      case ';': out += "_2"; break;
      case '[': out += "_3"; break;
      default: out += c; break;
    }
  }
  return out;
}

std::string c_source(const std::vector<Export>& exports) {
  std::string source =
      "#include <stdint.h>\n"
      "static uint64_t spread(uint64_t x) {\n"
      "  x ^= x >> 31; x *= 0x7fb5d329728ea185ULL; x ^= x >> 27; return x;\n"
      "}\n"
      "const char corpus_library_version[] = \"1.0\";\n";
  // Gives each function its own odd multiplier, 3, 5, 7 and so on, so that no two bodies in a
  // library are alike. The numbers follow the order of the exports, so a method inserted in the
  // table changes the code of those after it.
  unsigned constant = 1;
  const auto function = [&](const std::string& symbol) {
    source += "int64_t " + symbol + "(void *env, void *cls, int64_t a, int64_t b) {\n  (void)env; (void)cls;\n" +
              "  return (int64_t)spread((uint64_t)a * " + std::to_string(2 * constant++ + 1) + "u + (uint64_t)b);\n}\n";
  };
  for (const auto& e : exports) {
    const JniClass& klass = jni_class(e.klass);
    for (const auto& method : klass.methods) {
      // An empty list lets the whole class through. A listed name that the class does not declare
      // is passed over without an error.
      if (!e.methods.empty() && std::find(e.methods.begin(), e.methods.end(), method.name) == e.methods.end()) continue;
      const std::string symbol = "Java_" + mangle(klass.name) + "_" + mangle(method.name);
      function(symbol);
      // Compares addresses, not names, so exactly the first entry of the class gets the second
      // symbol.
      if (e.overloaded && &method == &klass.methods.front()) {
        const std::string& d = method.descriptor;
        // The long name adds the argument types, without parentheses or return type. For open with
        // "(Ljava/lang/String;I)J" the closing parenthesis is at 20, so 19 characters are taken
        // and the symbol is Java_com_sun_jna_Native_open__Ljava_lang_String_2I.
        function(symbol + "__" + mangle(d.substr(1, d.find(')') - 1)));
      }
    }
  }
  return source;
}

// Owns a temporary folder for as long as the object lives. Copying is disabled because the first
// copy destroyed would delete the folder under the other.
class ScratchFolder {
 public:
  ScratchFolder() {
    std::string pattern = (fs::temp_directory_path() / "kavrin_corpus_cc_XXXXXX").string();
    // mkdtemp() replaces the X characters in the string itself, so the real path is known only
    // after the call.
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~ScratchFolder() {
    // The overload with an error code does not report a failed removal by throwing, which in a
    // destructor would end the program.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Runs the compiler inside the scratch folder with relative file names, so
// that nothing of the folder's random name reaches the output.
void run_in(const fs::path& folder, const std::vector<std::string>& args) {
  // The pointers refer to the strings in args, and execvp() needs the null at the end. The array
  // is built before the fork because another thread may hold the heap lock at that moment, and a
  // child that then allocates could hang.
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t child = ::fork();
  if (child < 0) throw std::runtime_error("fork failed");
  // The child either becomes the compiler or leaves with 127, the shell's code for a command not
  // found. _exit() keeps it from running the parent's exit handlers or flushing its buffers a
  // second time.
  if (child == 0) {
    if (::chdir(folder.c_str()) == 0) ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  // A signal can interrupt the wait while the child is still running, so that case is tried again.
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) throw std::runtime_error("waitpid failed");
  }
  // The message shows the raw wait status, in which the exit code sits in the upper byte: on
  // Linux, 127 appears as 32512.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error(args[0] + " failed (status " + std::to_string(status) + "); is it installed?");
}

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A file that cannot be opened sets the fail bit but not the end-of-file bit, which is the case
  // caught here.
  if (!in && !in.eof()) throw std::runtime_error("cannot read " + path.string());
  return bytes;
}

std::string compile(const fs::path& folder, const std::string& compiler, const std::string& key,
                    const std::vector<Export>& exports) {
  const std::string source = key + ".c";
  const std::string output = "lib" + key + ".so";
  {
    // The inner scope closes the stream, and so flushes it, before the compiler reads the file.
    std::ofstream out(folder / source, std::ios::binary | std::ios::trunc);
    out << c_source(exports);
    if (!out) throw std::runtime_error("cannot write " + source);
  }
  run_in(folder, {compiler, "-shared", "-fPIC", "-O2", "-o", output, source});
  std::string bytes = read_all(folder / output);
  // The bytes are already in memory. The C source stays until the scratch folder is removed.
  fs::remove(folder / output);
  return bytes;
}

}  // namespace

const std::vector<JniClass>& jni_classes() {
  // The order of methods matters: the first of a class is the one that can get the long symbol,
  // and the position decides the multiplier in c_source(). The flags 0x0102 stand for private
  // native.
  static const std::vector<JniClass> classes = {
      {"com/acme/nat/Codec",
       {{"compress", "(Ljava/nio/ByteBuffer;ILjava/nio/ByteBuffer;I)I", PUBLIC_STATIC_NATIVE, {}},
        {"decompress", "([BII[BI)I", PUBLIC_STATIC_NATIVE, {IO}},
        {"maxCompressedLength", "(I)I", PUBLIC_STATIC_NATIVE, {}},
        {"init", "()V", PRIVATE_STATIC_NATIVE, {}}}},
      {"com/acme/nat/FileIo",
       {{"openHandle", "(Ljava/lang/String;I)J", PUBLIC_STATIC_NATIVE, {IO}},
        {"readBlock", "(J[BII)I", PUBLIC_NATIVE, {IO}},
        {"writeBlock", "(J[BII)I", PUBLIC_NATIVE, {IO}},
        {"closeHandle", "(J)V", PUBLIC_NATIVE, {}}}},
      {"com/acme/nat/SysInfo",
       {{"cpuCount", "()I", PUBLIC_STATIC_NATIVE, {}},
        {"pageSize", "()J", PUBLIC_STATIC_NATIVE, {}},
        {"hostName", "()Ljava/lang/String;", PUBLIC_STATIC_NATIVE, {}}}},
      {"com/acme/nat/Crypto",
       {{"digest", "([BI)[B", PUBLIC_STATIC_NATIVE, {}},
        {"cipherInit", "(I[B[B)J", PUBLIC_STATIC_NATIVE, {"java/security/GeneralSecurityException"}},
        {"cipherUpdate", "(J[BII[BI)I", PUBLIC_NATIVE, {}},
        {"cipherFinal", "(J[BI)I", PUBLIC_NATIVE, {"javax/crypto/BadPaddingException", IO}}}},
      {"com/quillon/gpu/Kernel",
       {{"launch", "(JIII)V", PUBLIC_NATIVE, {}},
        {"sync", "(J)I", PUBLIC_NATIVE, {"java/lang/InterruptedException"}},
        {"deviceCount", "()I", PUBLIC_STATIC_NATIVE, {}}}},
      // No library implements these.
      {"com/zentra/legacy/Probe",
       {{"probeDevice", "(Ljava/lang/String;)Z", PUBLIC_STATIC_NATIVE, {}},
        {"readSensor", "(I)D", PUBLIC_NATIVE, {IO}}}},
      {"org/xerial/snappy/SnappyNative",
       {{"maxCompressedLength", "(I)I", PUBLIC_NATIVE, {}},
        {"rawCompress", "(Ljava/nio/ByteBuffer;IILjava/nio/ByteBuffer;I)I", PUBLIC_NATIVE, {IO}},
        {"rawUncompress", "(Ljava/nio/ByteBuffer;IILjava/nio/ByteBuffer;I)I", PUBLIC_NATIVE, {IO}},
        {"isValidCompressedBuffer", "([BII)Z", PUBLIC_NATIVE, {IO}}}},
      {"com/sun/jna/Native",
       {{"open", "(Ljava/lang/String;I)J", PUBLIC_STATIC_NATIVE, {}},
        {"close", "(J)V", PUBLIC_STATIC_NATIVE, {}},
        {"findSymbol", "(JLjava/lang/String;)J", PUBLIC_STATIC_NATIVE, {"java/lang/UnsatisfiedLinkError"}},
        {"sizeof", "(I)I", PRIVATE_STATIC_NATIVE, {}},
        {"getNativeVersion", "()Ljava/lang/String;", PRIVATE_STATIC_NATIVE, {}}}},
      // Real JNI names with underscores: their short export names match nothing.
      {"net/jpountz/lz4/LZ4JNI",
       {{"init", "()V", STATIC_FINAL_NATIVE, {}},
        {"LZ4_compress_limitedOutput", "([BLjava/nio/ByteBuffer;II[BLjava/nio/ByteBuffer;II)I", STATIC_FINAL_NATIVE, {}},
        {"LZ4_decompress_safe", "([BLjava/nio/ByteBuffer;II[BLjava/nio/ByteBuffer;II)I", STATIC_FINAL_NATIVE, {}}}},
      {"org/rocksdb/RocksDB",
       {{"open", "(JLjava/lang/String;)J", PRIVATE_STATIC_NATIVE, {"org/rocksdb/RocksDBException"}},
        {"put", "(J[BI[BI)V", 0x0102, {"org/rocksdb/RocksDBException"}},
        {"get", "(J[BI)[B", 0x0102, {"org/rocksdb/RocksDBException"}},
        {"closeDatabase", "(J)V", 0x0102, {}}}},
      {"io/netty/channel/epoll/Native",
       {{"epollCreate", "()I", PRIVATE_STATIC_NATIVE, {}},
        {"epollWait", "(IJII)I", PRIVATE_STATIC_NATIVE, {}},
        {"eventFdWrite", "(IJ)V", PUBLIC_STATIC_NATIVE, {}},
        {"offsetofEpollData", "()I", PUBLIC_STATIC_NATIVE, {}}}},
  };
  return classes;
}

// Looks for an exact match of the internal name, with slashes. A miss means that two tables
// disagree, hence a logic_error and not an empty result.
const JniClass& jni_class(const std::string& name) {
  for (const auto& c : jni_classes())
    if (c.name == name) return c;
  throw std::logic_error("no JNI class " + name);
}

std::vector<NativeLibrary> compile_native_libraries() {
  // Outlives the compile jobs, because in_parallel() joins its threads before it returns or
  // throws.
  ScratchFolder folder;
  const auto& specs = library_specs();
  std::vector<NativeLibrary> libraries;
  struct Job {
    std::string* out;
    const char* compiler;
    fs::path folder;  // one per architecture: the jobs of a library run side by side
    const LibrarySpec* spec;
    const std::vector<Export>* exports;
  };
  std::vector<Job> jobs;
  // The jobs keep pointers to strings inside the vector's elements. Without room for all of them
  // up front, a later emplace_back() could move the elements and leave those pointers dangling.
  libraries.reserve(specs.size());
  fs::create_directories(folder.path() / "x86_64");
  fs::create_directories(folder.path() / "aarch64");
  // A library without an aarch64 name gets one job and keeps empty aarch64 bytes. The nine
  // entries, three of them without that name, make 15 jobs.
  for (const auto& spec : specs) {
    auto& library = libraries.emplace_back(NativeLibrary{spec.key, spec.x86_64_name, spec.aarch64_name, "", ""});
    jobs.push_back({&library.x86_64, "gcc", folder.path() / "x86_64", &spec, &spec.exports});
    if (!spec.aarch64_name.empty())
      jobs.push_back({&library.aarch64, "aarch64-linux-gnu-gcc", folder.path() / "aarch64", &spec,
                      spec.aarch64_exports.empty() ? &spec.exports : &spec.aarch64_exports});
  }
  // Two compilers at a time; each job has its own output.
  in_parallel(jobs.size(), [&jobs](std::size_t i) {
    *jobs[i].out = compile(jobs[i].folder, jobs[i].compiler, jobs[i].spec->key, *jobs[i].exports);
  });
  // Reached only when every job has succeeded, since in_parallel() rethrows the first failure.
  return libraries;
}

}  // namespace kavrin::corpus
