#include "kavrin_launcher.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "test_support.h"

// Declared outside the namespaces because it names the C library's global variable. It is passed
// to posix_spawnp, so children get the environment of the test process, PATH included.
extern char **environ;

namespace kavrin {
namespace {

namespace fs = std::filesystem;
using namespace std::string_view_literals;

// ---------------------------------------------------------------- strcat_s

enum class Source { null, separate, in_buffer };

// The source field decides which of the two source columns counts: separate is used for
// Source::separate, source_offset for Source::in_buffer, and the other one is filler. The texts
// are string views with the sv suffix, so terminators inside the literals are kept and can be
// placed where a case needs them.
struct AppendCase {
    const char *name;
    std::string_view initial;  // bytes at the start of the buffer; the rest is 'Z'
    bool null_dest;
    std::size_t dest_offset;
    std::size_t size;
    Source source;
    const char *separate;      // Source::separate
    std::size_t source_offset; // Source::in_buffer
    int code;
    std::string_view result;   // destination text afterwards
};

// 2^31 - 1. As a std::size_t constant it can be raised by one in the table without overflowing,
// which gives the first size that must be refused.
constexpr std::size_t largest_size = 2147483647u;

// The rows pin both the codes and the order of the checks: size (34), destination (22), then
// source or missing terminator (150), with 162 for no room and 182 for overlap. Room includes the
// terminator: "abc" plus "de" needs 3 + 2 + 1 = 6 bytes, so size 5 fails. Overlap includes it too:
// with "ab" at 0 and "cd" at 4, the appended text fills bytes 2 and 3 and its terminator would
// land on byte 4, the first byte of the source, hence 182.
const AppendCase append_cases[] = {
    {"fits with room for the terminator", "abc\0"sv, false, 0, 6, Source::separate, "de", 0, 0, "abcde"},
    {"one byte short", "abc\0"sv, false, 0, 5, Source::separate, "de", 0, 162, ""},
    {"empty source", "ab\0"sv, false, 0, 3, Source::separate, "", 0, 0, "ab"},
    {"empty destination", "\0"sv, false, 0, 4, Source::separate, "xyz", 0, 0, "xyz"},
    {"size 0 leaves the destination alone", "ab\0"sv, false, 0, 0, Source::separate, "cd", 0, 34, "ab"},
    {"size 2^31 leaves the destination alone", "ab\0"sv, false, 0, largest_size + 1, Source::separate, "cd", 0, 34, "ab"},
    {"largest size is accepted", "ab\0"sv, false, 0, largest_size, Source::separate, "cd", 0, 0, "abcd"},
    {"size checked before the destination", ""sv, true, 0, 0, Source::separate, "cd", 0, 34, ""},
    {"destination missing", ""sv, true, 0, 8, Source::separate, "cd", 0, 22, ""},
    {"destination checked before the source", ""sv, true, 0, 8, Source::null, nullptr, 0, 22, ""},
    {"source missing", "ab\0"sv, false, 0, 8, Source::null, nullptr, 0, 150, ""},
    {"no terminator within the size", "abcdefgh\0"sv, false, 0, 5, Source::separate, "x", 0, 150, ""},
    {"source is the destination", "ab\0"sv, false, 0, 8, Source::in_buffer, nullptr, 0, 162, ""},
    {"source is the unterminated destination", "abcdefgh\0"sv, false, 0, 4, Source::in_buffer, nullptr, 0, 150, ""},
    {"source inside the destination text", "abc\0"sv, false, 0, 16, Source::in_buffer, nullptr, 1, 182, ""},
    {"source where the appended text lands", "ab\0cd\0"sv, false, 0, 16, Source::in_buffer, nullptr, 3, 182, ""},
    {"source just past the appended text", "ab\0Zcd\0"sv, false, 0, 16, Source::in_buffer, nullptr, 4, 182, ""},
    {"source far behind the destination", "ab\0ZZZZZZZZxyz\0"sv, false, 0, 8, Source::in_buffer, nullptr, 11, 0, "abxyz"},
    {"source before and reaching the destination", "xab\0"sv, false, 1, 8, Source::in_buffer, nullptr, 0, 182, ""},
    {"source before and short of the destination", "cd\0ZZZab\0"sv, false, 6, 8, Source::in_buffer, nullptr, 0, 0, "abcd"},
    {"unterminated destination followed by the source", "abcdxy\0"sv, false, 0, 4, Source::in_buffer, nullptr, 4, 150, ""},
    {"source inside an unterminated destination", "abcdxy\0"sv, false, 0, 4, Source::in_buffer, nullptr, 2, 182, ""},
};

TEST(StrcatS, TableOfCases) {
    for (const AppendCase &c : append_cases) {
        SCOPED_TRACE(c.name);
        std::array<char, 64> buffer{};
        // A non-zero filler means a terminator found later comes either from the row's initial
        // text or from the call, and a stray write shows up as a changed byte.
        buffer.fill('Z');
        // Copied by length, not as a C string, because several rows hold text behind the first
        // terminator.
        std::memcpy(buffer.data(), c.initial.data(), c.initial.size());
        const std::array<char, 64> before = buffer;

        // The offset lets a row place its source in front of the destination within the same
        // buffer, as in "xab" with the destination starting at byte 1.
        char *dest = c.null_dest ? nullptr : buffer.data() + c.dest_offset;
        const char *src = c.source == Source::separate  ? c.separate
                          : c.source == Source::in_buffer ? buffer.data() + c.source_offset
                                                          : nullptr;

        EXPECT_EQ(strcat_s(dest, c.size, src), c.code);
        // With no destination the return code is the whole result; the checks below would read
        // through the null pointer.
        if (dest == nullptr) {
            continue;
        }
        // The length search is limited to what is left of the buffer behind the offset, so a
        // result without a terminator gives a mismatch and not a read past the array.
        const std::size_t room = buffer.size() - c.dest_offset;
        EXPECT_EQ(std::string_view(dest, strnlen(dest, room)), c.result);
        // A refused size must leave every byte as it was, because the size cannot be relied on for
        // even one write. For the other errors with a destination, the rows expect an empty
        // string, meaning its first byte was set to the terminator.
        if (c.code == 34) {
            EXPECT_EQ(buffer, before);
        }
        if (c.code == 0) {
            // Nothing written past the new terminator.
            const std::size_t end = c.dest_offset + c.result.size() + 1;
            // For "abcde" at offset 0 the terminator is byte 5, so bytes 6 to 63 must equal the
            // copy taken before the call. This also covers the largest size, where the claimed
            // size far exceeds the real 64 bytes.
            EXPECT_TRUE(std::equal(buffer.begin() + static_cast<std::ptrdiff_t>(end), buffer.end(),
                                   before.begin() + static_cast<std::ptrdiff_t>(end)));
        }
    }
}

TEST(StrcatS, ReadsNoMoreSourceThanStillFits) {
    // Unterminated sources exactly as long as the room: any further read is
    // outside the allocation, which the address sanitizer reports.
    for (const std::size_t room : {std::size_t{1}, std::size_t{3}}) {
        SCOPED_TRACE(room);
        std::vector<char> source(room, 'x');
        std::array<char, 8> dest{};
        // Leaves exactly room bytes counted from the terminator to the end. For room 3, five
        // letters are copied and the terminator goes to index 5, so indexes 5, 6 and 7 are usable.
        // Three source characters fill them with no place for a new terminator, which has to give
        // 162 and an emptied destination.
        std::memcpy(dest.data(), "abcdefg", 8 - room);
        dest[8 - room] = '\0';
        EXPECT_EQ(strcat_s(dest.data(), dest.size(), source.data()), 162);
        EXPECT_EQ(dest[0], '\0');
    }
}

// ---------------------------------------------------------- child processes

struct RunResult {
    std::string out;
    std::string err;
    int status = -1;  // as waitpid gives it

    // Has to hold before code() means anything. The initial status of -1 does not count as a
    // normal exit, so a run that failed before waitpid is not mistaken for exit code 0.
    bool exited() const { return WIFEXITED(status); }
    int code() const { return WEXITSTATUS(status); }
};

// Ties the init and destroy calls to a scope, so the early returns in run() release the actions
// too. Copying is disabled because two objects would destroy the same actions.
struct FileActions {
    posix_spawn_file_actions_t actions;
    FileActions() { posix_spawn_file_actions_init(&actions); }
    ~FileActions() { posix_spawn_file_actions_destroy(&actions); }
    FileActions(const FileActions &) = delete;
    FileActions &operator=(const FileActions &) = delete;
};

// Closes its descriptor at the end of the scope, with -1 standing for none. Since reset() stores
// -1, a descriptor closed early is not closed again by the destructor, when its number may already
// belong to another file.
struct Fd {
    int fd = -1;
    ~Fd() { reset(); }
    void reset() {
        if (fd >= 0) {
            close(fd);
        }
        fd = -1;
    }
};

// Runs argv (argv[0] is the program, searched on PATH when it has no slash),
// with stdin from /dev/null, and collects both outputs and the wait status.
RunResult run(const std::vector<std::string> &argv) {
    RunResult result;
    std::array<Fd, 2> read_ends;
    std::array<Fd, 2> write_ends;
    for (std::size_t i = 0; i < 2; ++i) {
        int ends[2];
        // Close-on-exec keeps the original pipe ends out of the started program. The copies made
        // by dup2 at 1 and 2 do not carry the flag, so just those stay open across the exec.
        if (pipe2(ends, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "pipe2: " << std::strerror(errno);
            return result;
        }
        read_ends[i].fd = ends[0];
        write_ends[i].fd = ends[1];
    }

    FileActions file_actions;
    posix_spawn_file_actions_addopen(&file_actions.actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&file_actions.actions, write_ends[0].fd, 1);
    posix_spawn_file_actions_adddup2(&file_actions.actions, write_ends[1].fd, 2);

    std::vector<char *> args;
    for (const std::string &word : argv) {
        // The spawn call takes pointers to non-const char but does not change the strings. The
        // pointers borrow from argv, which outlives the call.
        args.push_back(const_cast<char *>(word.c_str()));
    }
    args.push_back(nullptr);

    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, argv.at(0).c_str(), &file_actions.actions, nullptr, args.data(), environ);
    // The parent must give up its write ends before reading: while one stays open, the pipe never
    // reports end of file and the loop below would not finish. This is done before looking at the
    // spawn result, so it holds on both paths.
    write_ends[0].reset();
    write_ends[1].reset();
    // posix_spawnp returns the error number and does not promise to set errno, so the message is
    // made from the return value.
    if (spawned != 0) {
        ADD_FAILURE() << "cannot start " << argv[0] << ": " << std::strerror(spawned);
        return result;
    }

    std::array<std::string *, 2> sinks{&result.out, &result.err};
    std::array<pollfd, 2> fds{pollfd{read_ends[0].fd, POLLIN, 0}, pollfd{read_ends[1].fd, POLLIN, 0}};
    int open_ends = 2;
    // Both pipes are watched together. Reading one to its end first could deadlock, with the child
    // blocked on writing to the other, full pipe while the parent waits here.
    while (open_ends > 0) {
        if (poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            ADD_FAILURE() << "poll: " << std::strerror(errno);
            break;
        }
        for (std::size_t i = 0; i < fds.size(); ++i) {
            // poll skips entries with a negative descriptor and clears their revents, so a
            // finished stream simply stays in the array. Any event counts, not just POLLIN,
            // because a closed pipe may report only a hang-up, and read then returns 0.
            if (fds[i].fd < 0 || fds[i].revents == 0) {
                continue;
            }
            char chunk[4096];
            const ssize_t got = read(fds[i].fd, chunk, sizeof chunk);
            if (got > 0) {
                sinks[i]->append(chunk, static_cast<std::size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                // End of file and real read errors both retire the stream; an interrupted read
                // leaves it in place for the next round. The descriptor itself is still owned and
                // closed by read_ends.
                fds[i].fd = -1;
                --open_ends;
            }
        }
    }
    // Reaps the child after its output has been drained, so it cannot be stuck on a full pipe. A
    // signal interrupting the wait just starts it again.
    while (waitpid(pid, &result.status, 0) < 0 && errno == EINTR) {
    }
    return result;
}

// The file with exactly these permission bits, whatever the umask.
void write_file(const fs::path &path, std::string_view content, fs::perms mode) {
    test::write_file(path, content);
    fs::permissions(path, mode);
}

// Mode 0755, against 0644 for the constant below. The execute bits are what separates a scanner
// that can be started from one refused with EACCES.
constexpr fs::perms executable = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec;
constexpr fs::perms readable = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                               fs::perms::others_read;

// A package laid out as the host tool expects it, in a fresh temporary folder:
// <root>/pkg/velora and <root>/pkg/kavrin/{libkavrin.so,kavrin}.
class LauncherPackage : public ::testing::Test {
protected:
    // The files are copied, not linked: the host tool resolves links to its real location, so a
    // link would lead it to the build folder and not to this package. Copies also let a test
    // delete or replace the library freely. No scanner is made here; each test that needs one
    // writes its own.
    void SetUp() override {
        pkg_ = root_ / "pkg";
        fs::create_directories(pkg_ / "kavrin");
        fs::copy_file(VELORA_PATH, velora_path());
        fs::permissions(velora_path(), executable);
        fs::copy_file(LIBKAVRIN_PATH, library_path());
    }

    fs::path velora_path() const { return pkg_ / "velora"; }
    fs::path library_path() const { return pkg_ / "kavrin" / "libkavrin.so"; }
    fs::path scanner_path() const { return pkg_ / "kavrin" / "kavrin"; }

    // The body is placed behind the interpreter line, so it starts on line two of the script. A
    // second call replaces the scanner, which the tests with loops rely on.
    void write_scanner(std::string_view body) {
        write_file(scanner_path(), "#!/bin/sh\n" + std::string(body), executable);
    }

    // Builds a C source with the compiler this project is built with.
    void compile(std::string_view source, const fs::path &output, bool shared) {
        // Sources go into the root folder, beside the package and not inside it, so the package
        // holds nothing beyond its expected files.
        const fs::path file = root_ / (output.filename().string() + ".c");
        write_file(file, source, readable);
        std::vector<std::string> argv{KAVRIN_TEST_CC};
        if (shared) {
            argv.insert(argv.end(), {"-shared", "-fPIC"});
        }
        argv.insert(argv.end(), {"-o", output.string(), file.string()});
        const RunResult built = run(argv);
        // ASSERT_TRUE returns from this helper only; the calling test records the failure but
        // carries on with its next statement.
        ASSERT_TRUE(built.exited() && built.code() == 0) << built.err;
    }

    RunResult velora(const std::vector<std::string> &words) { return velora_at(velora_path(), words); }

    // Puts the command word "kavrin" in front of the given words, so tests list only what should
    // reach the scanner. Taking the program as a parameter lets the link test start the tool by
    // other paths.
    static RunResult velora_at(const fs::path &program, const std::vector<std::string> &words) {
        std::vector<std::string> argv{program.string(), "kavrin"};
        argv.insert(argv.end(), words.begin(), words.end());
        return run(argv);
    }

    // Must stay declared before root_, which is initialised from it; members are built in
    // declaration order.
    const test::ScratchDir scratch_{"kavrin_launcher"};
    // Canonical, as the launcher sees paths.
    const fs::path root_ = scratch_.path();
    fs::path pkg_;
};

// The brackets make empty words visible and show that a word with a space arrived as one word.
constexpr std::string_view word_printer =
    "printf 'path=%s\\n' \"$0\"\n"
    "for word in \"$@\"; do printf 'word=[%s]\\n' \"$word\"; done\n";

TEST_F(LauncherPackage, ScriptScannerGetsTheWordsAfterSlotZero) {
    // The kernel starts an interpreter script with the script's path in place
    // of slot 0, so a script sees the path the launcher built as $0 and the
    // words from slot 1 on as $1...; the host tool's command word must not
    // be among them.
    write_scanner(word_printer);
    // Five words go in and four are printed: "-d" fills slot 0 and is replaced by the script path.
    // The empty word has to survive as its own entry.
    const RunResult result = velora({"-d", "/opt/app", "two words", "", "--output"});
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(result.exited() && result.code() == 0) << result.status;
    EXPECT_EQ(result.out, "path=" + scanner_path().string() +
                              "\nword=[/opt/app]\nword=[two words]\nword=[]\nword=[--output]\n");
}

TEST_F(LauncherPackage, CompiledScannerGetsTheVectorFromSlotZeroUnchanged) {
    // A compiled program receives slot 0 as the launcher passed it, which a script cannot show.
    // argc is printed first, so a lost or added word is seen even when it is empty.
    compile(
        "#include <stdio.h>\n"
        "int main(int argc, char **argv) {\n"
        "    printf(\"argc=%d\\n\", argc);\n"
        "    for (int i = 0; i < argc; ++i) printf(\"[%s]\\n\", argv[i]);\n"
        "    return 0;\n"
        "}\n",
        scanner_path(), false);

    struct Case {
        const char *name;
        std::vector<std::string> words;
        std::string printed;
    };
    const Case cases[] = {
        {"options", {"sbom", "-d", "/opt/app"}, "argc=3\n[sbom]\n[-d]\n[/opt/app]\n"},
        // Kernels since 5.18 also turn an empty vector into [""], so this pins
        // what the scanner gets rather than how the host tool gets there.
        {"no words: an empty slot 0", {}, "argc=1\n[]\n"},
        {"empty slot 0 given", {"", "-v"}, "argc=2\n[]\n[-v]\n"},
        {"word with a space", {"stmt", "a b"}, "argc=2\n[stmt]\n[a b]\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const RunResult result = velora(c.words);
        EXPECT_EQ(result.err, "");
        EXPECT_TRUE(result.exited() && result.code() == 0) << result.status;
        EXPECT_EQ(result.out, c.printed);
    }
}

TEST_F(LauncherPackage, HostToolWaitsAsTheScannersParent) {
    // $PPID is the process that started the script. If the host tool had replaced itself with the
    // scanner, this would be the test program, and the exe link would name another file. The
    // command line in /proc ends each word with a zero byte; tr turns those into spaces, which is
    // why the expected text has a space after "/opt".
    write_scanner(
        "printf 'exe=%s\\n' \"$(readlink /proc/$PPID/exe)\"\n"
        "printf 'cmdline=%s\\n' \"$(tr '\\000' ' ' < /proc/$PPID/cmdline)\"\n");
    const RunResult result = velora({"sbom", "-d", "/opt"});
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(result.exited() && result.code() == 0) << result.status;
    EXPECT_EQ(result.out, "exe=" + velora_path().string() + "\ncmdline=" + velora_path().string() +
                              " kavrin sbom -d /opt \n");
}

TEST_F(LauncherPackage, HostToolReachedThroughLinksFindsTheRealPackage) {
    write_scanner(word_printer);
    fs::create_symlink(pkg_, root_ / "linked_pkg");
    fs::create_directories(root_ / "bin");
    // A relative link target is resolved from the folder holding the link, so this one leads from
    // bin to the package. The other link replaces a folder in the middle of the path. In both
    // cases the scanner path printed must be the real one.
    fs::create_symlink("../pkg/velora", root_ / "bin" / "velora");

    for (const fs::path &program : {root_ / "linked_pkg" / "velora", root_ / "bin" / "velora"}) {
        SCOPED_TRACE(program);
        const RunResult result = velora_at(program, {"-d", "/opt"});
        EXPECT_EQ(result.err, "");
        EXPECT_TRUE(result.exited() && result.code() == 0) << result.status;
        EXPECT_EQ(result.out, "path=" + scanner_path().string() + "\nword=[/opt]\n");
    }
}

TEST_F(LauncherPackage, ScannerExitCodePassesThrough) {
    // Includes both ends of the range an exit status can carry, 0 and 255.
    for (const int code : {0, 1, 7, 255}) {
        SCOPED_TRACE(code);
        write_scanner("exit " + std::to_string(code) + "\n");
        const RunResult result = velora({"sbom"});
        EXPECT_EQ(result.err, "");
        EXPECT_TRUE(result.exited()) << result.status;
        EXPECT_EQ(result.code(), code);
    }
}

TEST_F(LauncherPackage, ScannerEndedBySignalIsAFailure) {
    /* As the shells report it: 128 plus the signal, never success. */
    const struct {
        const char *name;
        int number;
    } signals[] = {{"TERM", SIGTERM}, {"KILL", SIGKILL}, {"SEGV", SIGSEGV}, {"PIPE", SIGPIPE}};
    for (const auto &sig : signals) {
        SCOPED_TRACE(sig.name);
        // The script signals itself. The two commands after that tell apart a script that outlived
        // the signal: it would print "survived" and end with 5. For TERM, signal 15, the expected
        // code is 128 + 15 = 143.
        write_scanner(std::string("kill -s ") + sig.name + " $$\necho survived\nexit 5\n");
        const RunResult result = velora({"sbom"});
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "");
        EXPECT_TRUE(result.exited()) << result.status;
        EXPECT_EQ(result.code(), 128 + sig.number);
    }
}

// A scanner that reports which signal reached it: it signals its parent,
// the host tool, and then waits (at most 30 s, a hang guard) for the
// signal to be passed on.
std::string scanner_awaiting(const char *sig) {
    return std::string("for s in TERM INT HUP; do trap \"echo got $s; exit 3\" $s; done\n") +
           "kill -s " + sig + " $PPID\n"
           "i=0; while [ $i -lt 300 ]; do sleep 0.1; i=$((i+1)); done\n"
           "echo nothing came; exit 9\n";
}

TEST_F(LauncherPackage, SignalsToTheHostToolReachTheScannerAndItIsAwaited) {
    for (const char *sig : {"TERM", "INT", "HUP"}) {
        SCOPED_TRACE(sig);
        write_scanner(scanner_awaiting(sig));
        const RunResult result = velora({"sbom"});
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.out, std::string("got ") + sig + "\n");
        EXPECT_TRUE(result.exited()) << result.status;
        EXPECT_EQ(result.code(), 3);
    }
}

TEST_F(LauncherPackage, HostToolKeepsItsOwnSignalDispositions) {
    // A host with a SIGTERM handler of its own and SIGHUP ignored (nohup):
    // the handler is back after the call, and the hang-up stays ignored,
    // by the scanner too.
    const fs::path host = pkg_ / "host";
    compile(
        "#include <dlfcn.h>\n#include <signal.h>\n#include <stdio.h>\n#include <string.h>\n"
        "static void on_term(int sig) { (void)sig; }\n"
        "int main(int argc, char **argv) {\n"
        "    (void)argc;\n"
        "    struct sigaction action; memset(&action, 0, sizeof action);\n"
        "    action.sa_handler = on_term; sigaction(SIGTERM, &action, NULL);\n"
        "    signal(SIGHUP, SIG_IGN);\n"
        "    void *library = dlopen(argv[1], RTLD_NOW);\n"
        "    if (!library) return 100;\n"
        "    int (*enter)(int, char **) = (int (*)(int, char **))dlsym(library, \"kavrin_task_enter\");\n"
        "    char *words[] = {\"sbom\", NULL};\n"
        "    int status = enter(1, words);\n"
        "    struct sigaction term, hup;\n"
        "    sigaction(SIGTERM, NULL, &term); sigaction(SIGHUP, NULL, &hup);\n"
        "    printf(\"status=%d term=%s hup=%s\\n\", status, term.sa_handler == on_term ? \"own\" : \"other\",\n"
        "           hup.sa_handler == SIG_IGN ? \"ignored\" : \"other\");\n"
        "    return 0;\n"
        "}\n",
        host, false);
    write_scanner(
        "kill -s HUP $$\n"
        "trap 'echo got TERM; exit 3' TERM\n"
        "kill -s TERM $PPID\n"
        "i=0; while [ $i -lt 300 ]; do sleep 0.1; i=$((i+1)); done\n"
        "echo nothing came; exit 9\n");
    const RunResult result = run({host.string(), library_path().string()});
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, "got TERM\nstatus=3 term=own hup=ignored\n");
    EXPECT_TRUE(result.exited() && result.code() == 0) << result.status;
}

TEST_F(LauncherPackage, LaunchFailureIsReportedWithItsErrorNumber) {
    struct Case {
        const char *name;
        // A plain function pointer is enough because the lambdas capture nothing; the path they
        // need is handed in.
        void (*prepare)(const fs::path &scanner);
        std::string message;
        int code;
    };
    const Case cases[] = {
        {"scanner missing", [](const fs::path &) {}, "error: execvp failed: No such file or directory\n", ENOENT},
        {"scanner not executable",
         [](const fs::path &scanner) { write_file(scanner, "#!/bin/sh\necho ran\n", readable); },
         "error: execvp failed: Permission denied\n", EACCES},
        // Not run through a shell as a fallback: the scanner is a program.
        {"scanner of unknown format",
         [](const fs::path &scanner) { write_file(scanner, "echo ran\n", executable); },
         "error: execvp failed: Exec format error\n", ENOEXEC},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ignored;
        // Each case starts without a scanner, since the one before may have left a file with other
        // permission bits. The empty output expected below also proves that "echo ran" was not
        // executed.
        fs::remove(scanner_path(), ignored);
        c.prepare(scanner_path());
        const RunResult result = velora({"sbom", "-d", "/opt"});
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, c.message);
        EXPECT_TRUE(result.exited()) << result.status;
        EXPECT_EQ(result.code(), c.code);
    }
}

TEST_F(LauncherPackage, HostToolAcceptsOnlyTheKavrinCommand) {
    // A working scanner is in place on purpose: if a wrong command word were let through, "ran"
    // would appear on the output. The words tried differ by case or by one extra letter, so a
    // loose or prefix comparison would be caught.
    write_scanner("echo ran\n");
    const std::vector<std::string> argvs[] = {
        {velora_path().string()},
        {velora_path().string(), "scan", "-d", "/opt"},
        {velora_path().string(), "KAVRIN"},
        {velora_path().string(), "kavrinx", "sbom"},
    };
    for (const std::vector<std::string> &argv : argvs) {
        SCOPED_TRACE(argv.size() > 1 ? argv[1] : "(none)");
        const RunResult result = run(argv);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "usage: velora kavrin [options...]\n");
        EXPECT_TRUE(result.exited()) << result.status;
        EXPECT_EQ(result.code(), 2);
    }
}

TEST_F(LauncherPackage, HostToolReportsALibraryItCannotUse) {
    write_scanner("echo ran\n");
    const fs::path library = library_path();
    const fs::path no_entry = root_ / "no_entry.so";
    // A valid shared object that loads without trouble but lacks the expected symbol, so the
    // failure moves from loading to the symbol lookup.
    compile("int kavrin_other_entry(void) { return 0; }\n", no_entry, true);

    struct Case {
        const char *name;
        fs::path replacement;  // empty: no library at all
        std::string message_start;
    };
    // Only the start of each message is fixed, up to the colon and space; what follows is the
    // loader's own wording, which differs between systems.
    const Case cases[] = {
        {"library missing", {}, "velora: cannot load " + library.string() + ": "},
        {"not a library", root_ / "text.so", "velora: cannot load " + library.string() + ": "},
        {"library without the entry", no_entry, "velora: " + library.string() + " has no kavrin_task_enter: "},
    };
    write_file(root_ / "text.so", "not a shared object\n", readable);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Removed first because copy_file fails when the target exists. Removing a library that is
        // already gone, as after the first case, is no error.
        fs::remove(library);
        if (!c.replacement.empty()) {
            fs::copy_file(c.replacement, library);
        }
        const RunResult result = velora({"sbom"});
        EXPECT_EQ(result.out, "");
        // rfind with position 0 can match only at the very start, so this is a starts-with test.
        EXPECT_EQ(result.err.rfind(c.message_start, 0), 0u) << result.err;
        EXPECT_TRUE(result.exited()) << result.status;
        EXPECT_EQ(result.code(), 1);
    }
}

// ------------------------------------------------------- the library file

TEST(LauncherLibrary, NeedsTheCLibraryOnly) {
    const RunResult result = run({"readelf", "--dynamic", "--wide", LIBKAVRIN_PATH});
    ASSERT_TRUE(result.exited() && result.code() == 0) << result.err;
    std::vector<std::string> needed;
    std::istringstream lines(result.out);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t open = line.find("(NEEDED)");
        if (open == std::string::npos) {
            continue;
        }
        // If the opening bracket is missing, from is npos and the next search gives npos as well,
        // so the single assertion below covers both brackets.
        const std::size_t from = line.find('[', open);
        const std::size_t to = line.find(']', from);
        ASSERT_NE(to, std::string::npos) << line;
        needed.push_back(line.substr(from + 1, to - from - 1));
    }
    // Comparing the whole list refuses a further dependency, such as the C++ runtime, as well as a
    // missing one.
    EXPECT_EQ(needed, std::vector<std::string>{"libc.so.6"});
}

TEST(LauncherLibrary, ExportsExactlyItsTwoEntriesUnmangled) {
    const RunResult result = run({"nm", "--dynamic", "--defined-only", LIBKAVRIN_PATH});
    ASSERT_TRUE(result.exited() && result.code() == 0) << result.err;
    std::set<std::string> functions;
    std::istringstream lines(result.out);
    // Reads three fields per symbol. This works because --defined-only leaves out undefined
    // symbols, whose lines have no address and would shift the fields.
    for (std::string address, kind, name; lines >> address >> kind >> name;) {
        if (kind == "T") {
            functions.insert(name);
        }
    }
    // Kind T is a global function in the text section. The set is compared whole, so an extra
    // exported function fails the test, and a C++ mangled name would not match either.
    EXPECT_EQ(functions, (std::set<std::string>{"kavrin_task_enter", "strcat_s"}));

    // RTLD_NOW resolves all symbols during the load, so an unresolved function fails here and not
    // at its first call. Looking up through the handle makes sure the names are found by way of
    // this library and not just in the test program.
    void *library = dlopen(LIBKAVRIN_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    EXPECT_NE(dlsym(library, "kavrin_task_enter"), nullptr);
    EXPECT_NE(dlsym(library, "strcat_s"), nullptr);
    dlclose(library);
}

}  // namespace
}  // namespace kavrin
