/* Checks that need the device's own kernel and clock, run inside the emulated device against
 * the installed programs: the store's locks failing a request (a removed set, a set never
 * given its value, a lock held past the bound), the clock, and aerkind's rule for stale
 * temporary files, which reads a file's age. Each case runs in an IPC namespace of its own, so
 * the records the web server uses are never touched; the list's directory is the device's.
 *
 *   device_checks CGI_BIN_DIR STORECTL LIST_PATH
 *
 * Prints "PASS name" or "FAIL name: why" per case and ends with "N passed, N failed". */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "sharememory.h"

static const char *cgi_bin;
static const char *storectl;
static const char *list_path;
static int passed;
static int failed;
/* A set to remove once a program queues on it (-1: none). */
static int remove_when_waiting = -1;

struct run {
    char out[4096];
    char err[4096];
    double seconds;
    int status;
};

static double now(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static void slurp(int fd, char *buffer, size_t size)
{
    size_t used = 0;
    ssize_t got;
    while (used + 1 < size && (got = read(fd, buffer + used, size - 1 - used)) > 0)
        used += (size_t)got;
    buffer[used] = '\0';
}

/* Runs a program the way the web server does: the CGI variables only, the body on stdin. */
static void run(struct run *result, const char *path, const char *method, const char *query,
                const char *content_type, const char *body)
{
    int in[2], out[2], err[2];
    char length[32], method_var[64], query_var[1024], type_var[256], length_var[64];
    memset(result, 0, sizeof *result);
    if (pipe(in) || pipe(out) || pipe(err)) {
        result->status = -1;
        return;
    }
    snprintf(length, sizeof length, "%zu", body ? strlen(body) : 0);
    snprintf(method_var, sizeof method_var, "REQUEST_METHOD=%s", method);
    snprintf(query_var, sizeof query_var, "QUERY_STRING=%s", query ? query : "");
    snprintf(type_var, sizeof type_var, "CONTENT_TYPE=%s", content_type ? content_type : "");
    snprintf(length_var, sizeof length_var, "CONTENT_LENGTH=%s", length);
    char *env[] = {method_var, query_var, type_var, length_var, NULL};

    double start = now();
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        close(in[1]);
        close(out[0]);
        close(err[0]);
        execle(path, path, (char *)NULL, env);
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    if (remove_when_waiting >= 0) {
        for (int i = 0; i < 5000 && semctl(remove_when_waiting, 0, GETNCNT) < 1; i++)
            usleep(1000);
        semctl(remove_when_waiting, 0, IPC_RMID);
    }
    if (body && write(in[1], body, strlen(body)) < 0)
        perror("write");
    close(in[1]);
    slurp(out[0], result->out, sizeof result->out);
    slurp(err[0], result->err, sizeof result->err);
    close(out[0]);
    close(err[0]);
    waitpid(pid, &result->status, 0);
    result->seconds = now() - start;
}

static void program(struct run *result, const char *name, const char *query)
{
    char path[512];
    snprintf(path, sizeof path, "%s/%s", cgi_bin, name);
    run(result, path, "GET", query, NULL, NULL);
}

static void verdict(const char *name, const char *why)
{
    if (why == NULL) {
        printf("PASS %s\n", name);
        passed++;
    } else {
        printf("FAIL %s: %s\n", name, why);
        failed++;
    }
    fflush(stdout);
}

static int ends_with(const char *text, const char *tail)
{
    size_t a = strlen(text), b = strlen(tail);
    return a >= b && strcmp(text + a - b, tail) == 0;
}

/* A fresh IPC namespace with the records made as the daemon makes them (storectl does). */
static int fresh_records(void)
{
    if (unshare(CLONE_NEWIPC) != 0)
        return -1;
    char *argv[] = {(char *)storectl, "show", "config", "StationID", NULL};
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        execv(storectl, argv);
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : -1;
}

enum fault { removed, never_given, held };

struct lock_case {
    const char *name;
    const char *program;
    const char *query;
    key_t key;
    enum fault fault;
    const char *answer;
    int waits; /* how many bounds the request waits before it answers */
};

static void lock_case(const struct lock_case *c, long bound_ms)
{
    char why[8192];
    pid_t pid = fork();
    if (pid != 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) > 1)
            verdict(c->name, "the case did not finish");
        else if (WEXITSTATUS(status) == 0)
            passed++;
        else
            failed++;
        return;
    }
    /* In the child: the namespace and the fault are its own. */
    if (fresh_records() != 0) {
        verdict(c->name, "no records in a fresh namespace");
        _exit(1);
    }
    int sem = semget(c->key, 1, 0);
    struct sembuf take = {0, -1, 0};
    if (c->fault == never_given) {
        semctl(sem, 0, IPC_RMID);
        sem = semget(c->key, 1, IPC_CREAT | IPC_EXCL | 0666);
    } else {
        semop(sem, &take, 1); /* without undo: held after this process too */
    }
    if (c->fault == removed)
        remove_when_waiting = sem;

    struct run r;
    program(&r, c->program, c->query);
    const double bound = (double)bound_ms / 1000.0;
    const char *message = c->fault == never_given ? "was never given its value"
                          : c->fault == held      ? "still held after"
                                                  : "P operation";
    const char *result = NULL;
    if (!WIFEXITED(r.status) || WEXITSTATUS(r.status) != 0)
        result = "the program did not exit with status 0";
    else if (!ends_with(r.out, c->answer))
        result = "wrong answer";
    else if (c->fault == removed && r.seconds >= bound)
        result = "a removed set kept the request waiting";
    else if (c->fault != removed &&
             (r.seconds < bound * c->waits * 0.95 || r.seconds > bound * c->waits + 2.0))
        result = "the request did not end at the lock's bound";
    else if (strstr(r.err, message) == NULL)
        result = "the wrong diagnosis";
    if (result != NULL) {
        snprintf(why, sizeof why, "%s (%.2f s, answer '%.200s', stderr '%.300s')", result,
                 r.seconds, r.out, r.err);
        verdict(c->name, why);
        _exit(1);
    }
    snprintf(why, sizeof why, "%s (%.2f s)", c->name, r.seconds);
    verdict(why, NULL);
    _exit(0);
}

/* The clock as the programs see it: past 2038 a 32-bit time_t cannot hold it. */
static void clock_case(void)
{
    time_t t = time(NULL);
    struct stat status;
    char why[256];
    if (t == (time_t)-1) {
        verdict("clock", "time() failed");
        return;
    }
    if (stat(list_path, &status) != 0 && errno != ENOENT) {
        snprintf(why, sizeof why, "stat of the list failed: %s", strerror(errno));
        verdict("clock", why);
        return;
    }
    snprintf(why, sizeof why, "clock at %lld, %d-bit time_t", (long long)t,
             (int)(8 * sizeof(time_t)));
    verdict(why, NULL);
}

/* aerkind removes a temporary file of an earlier upload once it is older than any live writer
 * can be (5 s), and leaves a younger one. On a tmpfs of its own over the list's directory, in a
 * mount namespace of its own: the device's list stays as it is, and the files' times are the
 * device's clock (a share from the host would give the host's). */
static void stale_case(void)
{
    pid_t pid = fork();
    if (pid != 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) > 1)
            verdict("stale temporaries", "the case did not finish");
        else if (WEXITSTATUS(status) == 0)
            passed++;
        else
            failed++;
        return;
    }
    char directory[512];
    snprintf(directory, sizeof directory, "%s", list_path);
    char *slash = strrchr(directory, '/');
    if (slash != NULL)
        *slash = '\0';
    if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", NULL, MS_REC | MS_PRIVATE, NULL) != 0 ||
        mount("tmpfs", directory, "tmpfs", 0, NULL) != 0) {
        verdict("stale temporaries", "no tmpfs of its own over the list's directory");
        _exit(1);
    }

    char stale[512], live[512];
    snprintf(stale, sizeof stale, "%s.Stale1", list_path);
    snprintf(live, sizeof live, "%s.Live01", list_path);
    int fd1 = open(stale, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int fd2 = open(live, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd1 < 0 || fd2 < 0) {
        verdict("stale temporaries", "cannot make the temporaries");
        _exit(1);
    }
    struct timespec old[2];
    clock_gettime(CLOCK_REALTIME, &old[0]);
    old[0].tv_sec -= 60;
    old[1] = old[0];
    futimens(fd1, old);
    close(fd1);
    close(fd2);

    const char *body = "--b\r\nContent-Disposition: form-data; name=\"file\"; "
                       "filename=\"a.txt\"\r\nContent-Type: text/plain\r\n\r\n"
                       "STALE-CHECK\n\r\n--b--\r\n";
    char path[512];
    snprintf(path, sizeof path, "%s/aerkind", cgi_bin);
    struct run r;
    run(&r, path, "POST", NULL, "multipart/form-data; boundary=b", body);
    const char *why = NULL;
    if (!ends_with(r.out, "{ \"Res\": \"Success\" }"))
        why = "the upload failed";
    else if (access(stale, F_OK) == 0)
        why = "the stale temporary is still there";
    else if (access(live, F_OK) != 0)
        why = "the live temporary was removed";
    verdict("stale temporaries", why);
    _exit(why == NULL ? 0 : 1);
}

int main(int argc, char **argv)
{
    if (argc != 5) {
        fprintf(stderr, "usage: device_checks CGI_BIN_DIR STORECTL LIST_PATH BOUND_MS\n");
        return 2;
    }
    cgi_bin = argv[1];
    storectl = argv[2];
    list_path = argv[3];
    const long bound_ms = atol(argv[4]);
    signal(SIGPIPE, SIG_IGN);

    const char *failed_answer = "{ \"Res\": \"failed\" }";
    const struct lock_case cases[] = {
        {"stationmark, config set removed while it waits", "stationmark", "{\"id\": \"NEW1\"}",
         CONFIG_SEM_KEY, removed, failed_answer, 1},
        {"tunnex, config set never given its value", "tunnex", "{\"RN\": \"new.example\"}",
         CONFIG_SEM_KEY, never_given, failed_answer, 1},
        {"credset, config set never given its value", "credset", "{}", CONFIG_SEM_KEY, never_given,
         "{ \"Res\": -1 }", 1},
        {"fillmeter, monitor set never given its value", "fillmeter", "{}", MONITOR_SEM_KEY,
         never_given, "{ \"res\": \"unavailable\" }", 1},
        {"stationmark, config lock held", "stationmark", "{\"id\": \"NEW1\"}", CONFIG_SEM_KEY, held,
         failed_answer, 1},
        {"aersignal, monitor lock held", "aersignal", "{}", MONITOR_SEM_KEY, held,
         "{ \"Res\": \"unavailable\" }", 1},
    };
    clock_case();
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++)
        lock_case(&cases[i], bound_ms);
    stale_case();
    printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
