/* Runs a command once and prints its wall time and CPU time (user + system)
 * in microseconds and its peak memory (max RSS) in KiB:
 *
 *   rusage CMD [ARG...]   ->   "WALL_US CPU_US MAXRSS_KIB" on standard output
 *
 * The command's standard streams go to /dev/null. A child's max RSS counts
 * every memory image it had, the one it was forked with too, so the child is
 * forked from this small program rather than from the benchmark's Python.
 * Exits with the command's status, or 127 when it could not be run. */
#include <fcntl.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static long long now_us(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000000LL + t.tv_nsec / 1000;
}

static long long cpu_us(const struct rusage *usage) {
  return (usage->ru_utime.tv_sec + usage->ru_stime.tv_sec) * 1000000LL +
         usage->ru_utime.tv_usec + usage->ru_stime.tv_usec;
}

static void run(char **argv) {
  int null = open("/dev/null", O_RDWR);
  if (null < 0) _exit(127);
  dup2(null, 0);
  dup2(null, 1);
  dup2(null, 2);
  execvp(argv[0], argv);
  _exit(127);
}

int main(int argc, char **argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: rusage CMD [ARG...]\n");
    return 127;
  }
  long long start = now_us();
  pid_t pid = fork();
  if (pid < 0) return 127;
  if (pid == 0) run(argv + 1);
  int status;
  struct rusage usage;
  if (wait4(pid, &status, 0, &usage) != pid) return 127;
  long long wall = now_us() - start;
  printf("%lld %lld %ld\n", wall, cpu_us(&usage), usage.ru_maxrss);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 127;
}
