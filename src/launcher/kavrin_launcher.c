/* Keep an Annex K libc from declaring its own strcat_s; this file defines it. */
#define __STDC_WANT_LIB_EXT1__ 0
#define _XOPEN_SOURCE 700

#include "kavrin_launcher.h"

#include <errno.h>
#include <libgen.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

enum { PATH_BUFFER_SIZE = 4096 };

enum {
    APPEND_OK = 0,
    APPEND_NO_DEST = 22,
    APPEND_BAD_SIZE = 34,
    APPEND_NO_TERMINATOR = 150, /* also: source missing */
    APPEND_NO_ROOM = 162,       /* also: source is the destination */
    APPEND_OVERLAP = 182
};

static const size_t max_dest_size = 2147483647u;

/* perror-style report; hands back the errno that caused it. */
static int report_failure(const char *message)
{
    const int error = errno;
    perror(message);
    return error;
}

/* The signals that end a scan. Sent to the host tool (kill <pid>, a closed
 * terminal), they are passed on to the scanner, which cleans up and ends;
 * the host tool returns only after that. */
static const int forwarded_signals[] = {SIGINT, SIGTERM, SIGHUP};
enum { FORWARDED_COUNT = sizeof forwarded_signals / sizeof forwarded_signals[0] };

static volatile sig_atomic_t scanner_pid = 0;

static void forward_signal(int sig)
{
    const int saved = errno;
    if (scanner_pid > 0) {
        (void)kill((pid_t)scanner_pid, sig);
    }
    errno = saved;
}

/* While the scanner runs; the host tool's own dispositions are kept in
 * previous and put back by restore_host_signals. */
static void forward_host_signals(struct sigaction *previous)
{
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = forward_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int i = 0; i < FORWARDED_COUNT; ++i) {
        (void)sigaction(forwarded_signals[i], &action, &previous[i]);
        /* A hang-up ignored by the host tool (nohup) is ignored by the
         * scanner too. */
        if (forwarded_signals[i] == SIGHUP && previous[i].sa_handler == SIG_IGN) {
            (void)sigaction(forwarded_signals[i], &previous[i], NULL);
        }
    }
}

static void restore_host_signals(const struct sigaction *previous)
{
    for (int i = 0; i < FORWARDED_COUNT; ++i) {
        (void)sigaction(forwarded_signals[i], &previous[i], NULL);
    }
}

int kavrin_task_enter(int argc, char **argv)
{
    (void)argc;
    char host_path[PATH_BUFFER_SIZE];
    char scanner_path[PATH_BUFFER_SIZE];

    /* The package is found from the host tool's executable, not from this
     * library's own location. */
    const ssize_t length = readlink("/proc/self/exe", host_path, sizeof host_path - 1);
    if (length < 0) {
        return report_failure("error: Init execute link path failed");
    }
    host_path[length] = '\0';

    if (realpath(dirname(host_path), scanner_path) == NULL) {
        return report_failure("error: Init execute dir name failed");
    }

    /* Too long a path leaves the buffer empty; the exec below then fails
     * and reports it. */
    (void)strcat_s(scanner_path, sizeof scanner_path, "/kavrin/kavrin");

    /* Held back until the child's number is known, so none is lost between
     * the fork and the record of the child; the child gets the host tool's
     * mask back before it starts the scanner. */
    sigset_t forwarded;
    sigset_t host_mask;
    sigemptyset(&forwarded);
    for (int i = 0; i < FORWARDED_COUNT; ++i) {
        sigaddset(&forwarded, forwarded_signals[i]);
    }
    struct sigaction previous[FORWARDED_COUNT];
    (void)sigprocmask(SIG_BLOCK, &forwarded, &host_mask);
    forward_host_signals(previous);

    const pid_t child = fork();
    if (child < 0) {
        const int error = report_failure("error: execvp fork failed");
        restore_host_signals(previous);
        (void)sigprocmask(SIG_SETMASK, &host_mask, NULL);
        return error;
    }
    if (child == 0) {
        /* The scanner installs its own handlers; until then the host tool's
         * dispositions hold, and exec resets the forwarding handler itself. */
        restore_host_signals(previous);
        (void)sigprocmask(SIG_SETMASK, &host_mask, NULL);
        /* The path has a slash, so there is nothing to search for. */
        execv(scanner_path, argv);
        const int error = errno;
        perror("error: execvp failed");
        /* Never return into the host tool, nor run its exit handlers. */
        _exit(error);
    }

    scanner_pid = child;
    (void)sigprocmask(SIG_SETMASK, &host_mask, NULL);

    int status = 0;
    pid_t waited;
    do {
        waited = waitpid(child, &status, 0);
    } while (waited < 0 && errno == EINTR);
    const int wait_error = errno;
    scanner_pid = 0;
    restore_host_signals(previous);
    if (waited < 0) {
        errno = wait_error;
        return report_failure("error: execvp waitpid failed");
    }
    /* A scanner ended by a signal did not finish: report it as the shells
     * do, never as success. */
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : 1;
}

int strcat_s(char *dest, size_t destsz, const char *src)
{
    if (destsz == 0 || destsz > max_dest_size) {
        return APPEND_BAD_SIZE;
    }
    if (dest == NULL) {
        return APPEND_NO_DEST;
    }
    if (src == NULL) {
        dest[0] = '\0';
        return APPEND_NO_TERMINATOR;
    }

    const size_t len = strnlen(dest, destsz);
    /* Never read more of the source than could still fit. */
    const size_t n = strnlen(src, destsz - len);

    /* Addresses as integers: the two may belong to different objects. */
    const uintptr_t d = (uintptr_t)dest;
    const uintptr_t s = (uintptr_t)src;
    if ((d < s && s <= d + len + n) || (s < d && d <= s + n)) {
        dest[0] = '\0';
        return (s >= d + len && len == destsz) ? APPEND_NO_TERMINATOR : APPEND_OVERLAP;
    }
    if (len + n >= destsz || d == s) {
        dest[0] = '\0';
        return len == destsz ? APPEND_NO_TERMINATOR : APPEND_NO_ROOM;
    }

    memcpy(dest + len, src, n);
    dest[len + n] = '\0';
    return APPEND_OK;
}
