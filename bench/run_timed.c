/* Runs one command with its standard output on the null device and prints "wall_us cpu_us":
 * the time from just before the fork to its end, and the child's user plus system time, both
 * in microseconds. GNU time reports CPU time in hundredths of a second, too coarse for a
 * process that lives a millisecond. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static long long micros(struct timespec t) { return (long long)t.tv_sec * 1000000 + t.tv_nsec / 1000; }
static long long tv_micros(struct timeval t) { return (long long)t.tv_sec * 1000000 + t.tv_usec; }

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: run_timed COMMAND [ARGUMENT...]\n");
        return 2;
    }
    struct timespec start, end;
    clock_gettime(CLOCK_MONOTONIC, &start);
    const pid_t child = fork();
    if (child < 0) return 2;
    if (child == 0) {
        const int null = open("/dev/null", O_WRONLY);
        if (null < 0 || dup2(null, 1) < 0) _exit(127);
        execvp(argv[1], argv + 1);
        _exit(127);
    }
    int status = 0;
    struct rusage usage;
    if (wait4(child, &status, 0, &usage) != child) return 2;
    clock_gettime(CLOCK_MONOTONIC, &end);
    printf("%lld %lld\n", micros(end) - micros(start), tv_micros(usage.ru_utime) + tv_micros(usage.ru_stime));
    return WIFEXITED(status) ? WEXITSTATUS(status) : 2;
}
