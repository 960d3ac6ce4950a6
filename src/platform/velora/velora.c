/* Stand-in for the maker's host tool: "velora kavrin <words...>" loads
 * kavrin/libkavrin.so beside this executable and hands the words to
 * kavrin_task_enter. It stays blocked in that call for the whole scan. */
#define _XOPEN_SOURCE 700

#include <dlfcn.h>
#include <libgen.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

enum { PATH_BUFFER_SIZE = 4096 };
enum { EXIT_USAGE = 2, EXIT_LOAD_FAILED = 1 };

typedef int (*task_enter_fn)(int argc, char **argv);

/* Ctrl-C reaches the scanner too (same process group); it cleans up and
 * ends with status 1, which we must still be here to return. */
static void ignore_interrupt(int sig)
{
    (void)sig;
}

static void survive_interrupts(void)
{
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = ignore_interrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART; /* the launcher's wait must not fail with EINTR */
    sigaction(SIGINT, &action, NULL);
}

static int usage(void)
{
    fputs("usage: velora kavrin [options...]\n", stderr);
    return EXIT_USAGE;
}

/* Same lookup as the launcher: the folder of our own executable, with
 * symbolic links resolved. */
static int library_path(char *out, size_t size)
{
    char self[PATH_BUFFER_SIZE];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length < 0) {
        perror("velora: cannot read /proc/self/exe");
        return -1;
    }
    self[length] = '\0';

    char folder[PATH_BUFFER_SIZE];
    if (realpath(dirname(self), folder) == NULL) {
        perror("velora: cannot resolve the folder of the executable");
        return -1;
    }
    const int written = snprintf(out, size, "%s/kavrin/libkavrin.so", folder);
    if (written < 0 || (size_t)written >= size) {
        fprintf(stderr, "velora: path of the launcher library is too long\n");
        return -1;
    }
    return 0;
}

int main(int argc, char **argv)
{
    if (argc < 2 || strcmp(argv[1], "kavrin") != 0) {
        return usage();
    }

    char path[PATH_BUFFER_SIZE];
    if (library_path(path, sizeof path) != 0) {
        return EXIT_LOAD_FAILED;
    }

    void *library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (library == NULL) {
        fprintf(stderr, "velora: cannot load %s: %s\n", path, dlerror());
        return EXIT_LOAD_FAILED;
    }
    void *symbol = dlsym(library, "kavrin_task_enter");
    if (symbol == NULL) {
        fprintf(stderr, "velora: %s has no kavrin_task_enter: %s\n", path, dlerror());
        return EXIT_LOAD_FAILED;
    }
    /* ISO C has no object-to-function pointer conversion; POSIX guarantees
     * the representation, so copy the bytes. */
    task_enter_fn task_enter;
    memcpy(&task_enter, &symbol, sizeof task_enter);

    /* The scanner takes its options from slot 0 on and skips an empty slot 0,
     * so without words it gets "" rather than an empty vector. */
    char empty[] = "";
    char *no_words[] = {empty, NULL};
    char **words = argc > 2 ? argv + 2 : no_words;
    const int count = argc > 2 ? argc - 2 : 1;

    survive_interrupts();
    return task_enter(count, words);
}
