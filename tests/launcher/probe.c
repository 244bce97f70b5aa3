/* Main entry of the test launchers' payloads. Prints its arguments, the
 * launcher's environment protocol, its own path and mode, then acts on its
 * arguments in order:
 *   ready        print "ready" (after everything above)
 *   ignore-term  ignore SIGTERM
 *   wait-stdin   read standard input until end of file
 *   sleep=MS     sleep MS milliseconds
 *   kill-self    end by SIGKILL
 *   exit=N       exit with status N
 * Other arguments are only printed. */
#include <dirent.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

static const char *const protocol[] = {
    "TAVRIX_ONEFILE_PARENT",  "TAVRIX_ONEFILE_DIRECTORY", "TAVRIX_ORIGINAL_ARGV0",
    "TAVRIX_ONEFILE_TIME_US", "TAVRIX_ONEFILE_RANDOM",    "TAVRIX_ONEFILE_START"};

int main(int argc, char **argv) {
  for (int i = 0; i < argc; ++i) printf("argv[%d]=%s\n", i, argv[i]);
  for (size_t i = 0; i < sizeof protocol / sizeof protocol[0]; ++i) {
    const char *value = getenv(protocol[i]);
    printf("env %s=%s\n", protocol[i], value ? value : "(unset)");
  }
  char self[4096] = {0};
  if (readlink("/proc/self/exe", self, sizeof self - 1) < 0) strcpy(self, "?");
  struct stat st;
  printf("self=%s\n", self);
  printf("mode=%04o\n", stat(self, &st) == 0 ? (unsigned)(st.st_mode & 07777) : 0u);

  printf("fds=");
  DIR *fds = opendir("/proc/self/fd");
  for (struct dirent *e; fds && (e = readdir(fds)) != NULL;) {
    int fd = atoi(e->d_name);
    if (e->d_name[0] != '.' && fd > 2 && fd != dirfd(fds)) printf("%d,", fd);
  }
  if (fds) closedir(fds);
  struct sigaction chld;
  sigaction(SIGCHLD, NULL, &chld);
  printf("\nsigchld=%s\n", chld.sa_handler == SIG_IGN ? "ignored" : chld.sa_handler == SIG_DFL ? "default" : "caught");
  sigset_t mask;
  sigprocmask(SIG_SETMASK, NULL, &mask);
  printf("blocked=");
  for (int sig = 1; sig < 32; ++sig)
    if (sigismember(&mask, sig)) printf("%d,", sig);
  printf("\n");
  fflush(stdout);

  for (int i = 1; i < argc; ++i) {
    const char *a = argv[i];
    if (strcmp(a, "ready") == 0) {
      puts("ready");
      fflush(stdout);
    } else if (strcmp(a, "ignore-term") == 0) {
      signal(SIGTERM, SIG_IGN);
    } else if (strcmp(a, "wait-stdin") == 0) {
      char buffer[256];
      while (read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
      }
    } else if (strncmp(a, "sleep=", 6) == 0) {
      long ms = atol(a + 6);
      struct timespec t = {ms / 1000, (ms % 1000) * 1000000L};
      while (nanosleep(&t, &t) != 0) {
      }
    } else if (strcmp(a, "kill-self") == 0) {
      raise(SIGKILL);
    } else if (strncmp(a, "exit=", 5) == 0) {
      return atoi(a + 5);
    }
  }
  return 0;
}
