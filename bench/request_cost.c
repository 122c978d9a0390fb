/* What one CGI request costs the kernel: runs PROGRAM N times as a request (its environment is
 * this program's own, stdin INPUT, stdout /dev/null) and prints, per request, the wall and CPU
 * time, page faults and context switches (wait4's rusage), then from one more run under
 * ptrace the system calls it makes, and at its exit the resident bytes of the executable's own
 * mappings (the part of the file a start touched), its anonymous memory and its whole RSS
 * there (peak RSS: ru_maxrss, which counts this program's own pages at the exec, the same
 * for every program measured); that run's answer goes to OUTPUT. The traced run is apart
 * from the counted ones: ptrace's stops would count as context switches.
 *
 *   request_cost [-i INPUT] [-o OUTPUT] N PROGRAM
 *
 * Prints one line of NAME=VALUE figures; exits 1 when any request's status is not 0. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char **environ;

static const char *input = "/dev/null", *output = "/dev/null";

static void die(const char *what)
{
    perror(what);
    exit(2);
}

/* In the child: the request's standard input and output, then the program. */
static void become_request(char *program, int traced)
{
    int in = open(input, O_RDONLY);
    int out = open(traced ? output : "/dev/null", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open("/dev/null", O_WRONLY);
    if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0)
        _exit(126);
    close(in);
    close(out);
    close(err);
    if (traced && (ptrace(PTRACE_TRACEME, 0, NULL, NULL) != 0 || raise(SIGSTOP) != 0))
        _exit(126);
    char *argv[] = {program, NULL};
    execve(program, argv, environ);
    _exit(127);
}

static double seconds(struct timeval t)
{
    return (double)t.tv_sec + (double)t.tv_usec / 1e6;
}

/* One plain run (vfork: no copy of this process's pages to fault in); 1 when it failed. */
static int run_once(char *program, struct rusage *usage)
{
    int status;
    pid_t pid = vfork();
    if (pid < 0)
        die("vfork");
    if (pid == 0)
        become_request(program, 0);
    if (wait4(pid, &status, 0, usage) != pid)
        die("wait4");
    return !WIFEXITED(status) || WEXITSTATUS(status) != 0;
}

/* N plain runs: rusage summed over them. */
static int run_plain(long n, char *program)
{
    struct rusage sum = {0}, one;
    struct timespec start, end;
    int failures = 0;
    long maxrss = 0;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (long i = 0; i < n; ++i) {
        failures += run_once(program, &one);
        maxrss = one.ru_maxrss > maxrss ? one.ru_maxrss : maxrss;
        sum.ru_minflt += one.ru_minflt;
        sum.ru_majflt += one.ru_majflt;
        sum.ru_nvcsw += one.ru_nvcsw;
        sum.ru_nivcsw += one.ru_nivcsw;
        timeradd(&sum.ru_utime, &one.ru_utime, &sum.ru_utime);
        timeradd(&sum.ru_stime, &one.ru_stime, &sum.ru_stime);
    }
    clock_gettime(CLOCK_MONOTONIC, &end);
    double wall = (double)(end.tv_sec - start.tv_sec) + (double)(end.tv_nsec - start.tv_nsec) / 1e9;
    double each = (double)n;
    printf("requests=%ld failures=%d wall_ms=%.3f user_ms=%.3f sys_ms=%.3f minflt=%.1f majflt=%.2f "
           "vcsw=%.2f ivcsw=%.2f maxrss_kb=%ld",
           n, failures, wall * 1e3 / each, seconds(sum.ru_utime) * 1e3 / each,
           seconds(sum.ru_stime) * 1e3 / each, (double)sum.ru_minflt / each,
           (double)sum.ru_majflt / each, (double)sum.ru_nvcsw / each, (double)sum.ru_nivcsw / each,
           maxrss);
    return failures;
}

/* Sums, from smaps, the Rss of the executable's file mappings, the anonymous memory and the
 * whole Rss: walked from the page tables, unlike VmHWM, which a 6.1 kernel's per-task counters
 * leave behind for a process this short. */
static void memory_at_exit(pid_t pid, long *exe_kb, long *anon_kb, long *rss_kb)
{
    char path[64], exe[4096], line[4608];
    snprintf(path, sizeof path, "/proc/%d/exe", (int)pid);
    ssize_t length = readlink(path, exe, sizeof exe - 1);
    exe[length < 0 ? 0 : length] = '\0';
    snprintf(path, sizeof path, "/proc/%d/smaps", (int)pid);
    FILE *smaps = fopen(path, "r");
    if (smaps == NULL)
        die("smaps");
    int in_exe = 0;
    long kb;
    *exe_kb = *anon_kb = *rss_kb = 0;
    while (fgets(line, sizeof line, smaps) != NULL) {
        unsigned long from, to;
        if (sscanf(line, "%lx-%lx ", &from, &to) == 2) {
            /* a mapping's first line: "FROM-TO PERMS OFFSET DEV INODE [PATH]" */
            char *name = strchr(line, '/');
            if (name != NULL)
                name[strcspn(name, "\n")] = '\0';
            in_exe = name != NULL && strcmp(name, exe) == 0;
        } else if (sscanf(line, "Rss: %ld kB", &kb) == 1) {
            *rss_kb += kb;
            *exe_kb += in_exe ? kb : 0;
        } else if (sscanf(line, "Anonymous: %ld kB", &kb) == 1) {
            *anon_kb += kb;
        }
    }
    fclose(smaps);
}

/* One run under ptrace: its system calls from the exec on (the exec counted), and its memory
 * at the exit stop, when its mappings are still in place. */
static int run_traced(char *program)
{
    pid_t pid = fork();
    if (pid < 0)
        die("fork");
    if (pid == 0)
        become_request(program, 1);
    int status;
    if (waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status))
        die("waitpid");
    if (ptrace(PTRACE_SETOPTIONS, pid, NULL,
               (void *)(PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACEEXEC | PTRACE_O_TRACEEXIT |
                        PTRACE_O_EXITKILL)) != 0)
        die("PTRACE_SETOPTIONS");
    long calls = 0, exe_kb = 0, anon_kb = 0, rss_kb = 0;
    int execed = 0, inside = 0, signal = 0;
    for (;;) {
        if (ptrace(PTRACE_SYSCALL, pid, NULL, (void *)(long)signal) != 0)
            die("PTRACE_SYSCALL");
        signal = 0;
        if (waitpid(pid, &status, 0) != pid)
            die("waitpid");
        if (WIFEXITED(status) || WIFSIGNALED(status))
            break;
        int stop = WSTOPSIG(status), event = status >> 16;
        if (stop == (SIGTRAP | 0x80)) {
            inside = !inside;
            /* The execve's entry came before the exec: counted once the exec is seen. */
            calls += execed && inside;
        } else if (event == PTRACE_EVENT_EXEC) {
            execed = 1;
            inside = 1;
            calls = 1;
        } else if (event == PTRACE_EVENT_EXIT) {
            memory_at_exit(pid, &exe_kb, &anon_kb, &rss_kb);
        } else if (event == 0) {
            signal = stop;
        }
    }
    printf(" syscalls=%ld exe_rss_kb=%ld anon_kb=%ld rss_kb=%ld\n", calls, exe_kb, anon_kb, rss_kb);
    return !WIFEXITED(status) || WEXITSTATUS(status) != 0;
}

static void usage(void)
{
    fputs("request_cost [-i INPUT] [-o OUTPUT] N PROGRAM\n", stderr);
    exit(2);
}

int main(int argc, char **argv)
{
    int option;
    while ((option = getopt(argc, argv, "+i:o:")) != -1) {
        if (option == 'i')
            input = optarg;
        else if (option == 'o')
            output = optarg;
        else
            usage();
    }
    if (argc - optind != 2)
        usage();
    long n = strtol(argv[optind], NULL, 10);
    if (n < 1)
        usage();
    int failures = run_plain(n, argv[optind + 1]);
    failures += run_traced(argv[optind + 1]);
    fflush(stdout);
    return failures != 0;
}
