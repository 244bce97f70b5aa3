/* The launcher's run sequence: environment protocol, unpack directory,
 * extraction, child start, wait, cleanup. */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include "launcher/launcher.h"

#define EXEC_ATTEMPTS 10
#define EXEC_RETRY_SLEEP_US 100000

static void on_child_signal(int signal_number) { (void)signal_number; }

static void set_directory_variable(const char *own_path) {
  char directory[LAUNCHER_PATH_SIZE];
  strcpy(directory, own_path);
  char *slash = strrchr(directory, '/');
  if (slash == NULL)
    strcpy(directory, ".");
  else if (slash == directory)
    directory[1] = '\0';
  else
    *slash = '\0';
  setenv("TAVRIX_ONEFILE_DIRECTORY", directory, 1);
}

/* Runs in the child: the launcher's argument vector with its first element
 * replaced by the launcher's own path, retried while the file is busy. */
static void exec_main_entry(char **argv, const char *own_path) __attribute__((noreturn));
static void exec_main_entry(char **argv, const char *own_path) {
  char *fallback[2] = {(char *)own_path, NULL};
  char **child_argv = argv[0] ? argv : fallback;
  child_argv[0] = (char *)own_path;
  int error_number = 0;
  for (int attempt = 0; attempt < EXEC_ATTEMPTS; ++attempt) {
    execv(launcher_main_entry_path, child_argv);
    error_number = errno;
    if (error_number != ETXTBSY) break;
    usleep(EXEC_RETRY_SLEEP_US);
  }
  report_error_with_reason("Error, couldn't launch child (exec)", error_number);
  _exit(2);
}

/* Waits for the child while watching for a cleanup request. The signals are
 * blocked outside sigsuspend, so a request or the child's end can't slip in
 * between the check and the sleep. */
static int wait_for_child(pid_t child, const sigset_t *unblocked) {
  bool cleaned = false;
  for (;;) {
    int status = 0;
    pid_t r = waitpid(child, &status, WNOHANG);
    if (r == child) return (status >> 8) & 0xff;
    if (r < 0) {
      if (errno == EINTR) continue;
      if (errno != ECHILD) return 2;
      /* Collected by the cleanup: pass on its exit code when it ended by
       * itself, 0 when it was killed. */
      return launcher_collected_exit_code >= 0 ? launcher_collected_exit_code : 0;
    }
    if (launcher_cleanup_requested && !cleaned) {
      launcher_cleanup();
      cleaned = true;
      continue;
    }
    sigsuspend(unblocked);
  }
}

int launcher_main(int argc, char **argv, const unsigned char *payload_block, size_t payload_size) {
  (void)argc;
  launcher_payload_block = payload_block;
  launcher_payload_size = payload_size;

  unsetenv("TAVRIX_ONEFILE_START");
  unsetenv("TAVRIX_ONEFILE_TIME_US");
  unsetenv("TAVRIX_ONEFILE_RANDOM");
  char pid_text[128];
  snprintf(pid_text, sizeof pid_text, "%ld", (long)getpid());
  setenv("TAVRIX_ONEFILE_PARENT", pid_text, 1);

  if (!expand_path_template(launcher_unpack_directory, LAUNCHER_UNPACK_TEMPLATE,
                            sizeof launcher_unpack_directory)) {
    fprintf(stderr, "Error, couldn't runtime expand spec '%s'.\n", LAUNCHER_UNPACK_TEMPLATE);
    return 2;
  }

  /* Read before extraction: when /proc is missing this aborts while there
   * is still nothing on disk to remove. */
  const char *own_path = own_executable_path();

  install_cleanup_handlers();
  unpack_attached_payload(launcher_unpack_directory);

  set_directory_variable(own_path);
  setenv("TAVRIX_ORIGINAL_ARGV0", argv[0] ? argv[0] : "", 1);

  /* From here to sigsuspend the termination signals and SIGCHLD stay
   * blocked; the child restores the original mask before exec. */
  struct sigaction child_action, original_child_action;
  memset(&child_action, 0, sizeof child_action);
  child_action.sa_handler = on_child_signal;
  child_action.sa_flags = SA_RESTART | SA_NOCLDSTOP;
  sigemptyset(&child_action.sa_mask);
  sigaction(SIGCHLD, &child_action, &original_child_action);
  sigset_t blocked, original, while_waiting;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGINT);
  sigaddset(&blocked, SIGQUIT);
  sigaddset(&blocked, SIGTERM);
  sigaddset(&blocked, SIGHUP);
  sigaddset(&blocked, SIGCHLD);
  sigprocmask(SIG_BLOCK, &blocked, &original);
  /* The wait sleeps with the caller's mask, except that the child's end must
   * always wake it, even when the caller left SIGCHLD blocked. */
  while_waiting = original;
  sigdelset(&while_waiting, SIGCHLD);
  launcher_honour_pending_signal();

  fflush(NULL);
  pid_t child = fork();
  if (child < 0) {
    int error_number = errno;
    launcher_cleanup();
    report_error_with_reason("Error, couldn't launch child (fork)", error_number);
    return 2;
  }
  if (child == 0) {
    /* The application gets SIGCHLD and the mask as the launcher got them. */
    sigaction(SIGCHLD, &original_child_action, NULL);
    sigprocmask(SIG_SETMASK, &original, NULL);
    exec_main_entry(argv, own_path);
  }
  launcher_child_pid = child;

  int status = wait_for_child(child, &while_waiting);
  launcher_cleanup();
  return status;
}
