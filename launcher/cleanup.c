/* Ending the child and removing the unpack directory.
 *
 * The signal handler only records that a cleanup is wanted; the main flow
 * runs launcher_cleanup itself at points where that is safe: between
 * written chunks and entries during extraction, before the fork, and in the
 * wait loop, which sleeps in sigsuspend with the signals blocked so that a
 * request can't be missed. The cleanup therefore never runs on top of stdio,
 * malloc or a directory stream, and a second signal can't start a second
 * cleanup while one is in progress. */
#include <dirent.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "launcher/launcher.h"

#define POLL_INTERVAL_NS 200000000L
#define GRACE_POLLS 25

void launcher_signal_handler(int signal_number) {
  (void)signal_number;
  /* Before the magic was accepted there is nothing to clean up and the
   * launcher goes on as if the signal had not come. */
  if (launcher_extraction_began) launcher_cleanup_requested = 1;
}

void install_cleanup_handlers(void) {
  /* SIGHUP too: a closed terminal must not leave the unpack directory. */
  static const int signals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = launcher_signal_handler;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (size_t i = 0; i < sizeof signals / sizeof signals[0]; ++i)
    sigaction(signals[i], &action, NULL);
}

/* Polls the child without blocking. 1: gone (collected or not our child),
 * 0: still running, -1: wait error (already reported). */
static int poll_child(pid_t child) {
  for (;;) {
    int status = 0;
    pid_t r = waitpid(child, &status, WNOHANG);
    if (r == child) {
      launcher_collected_exit_code = (status >> 8) & 0xff;
      return 1;
    }
    if (r == 0) return 0;
    if (errno == EINTR) continue;
    if (errno == ECHILD) return 1;
    report_error_with_reason("waitpid", errno);
    return -1;
  }
}

void launcher_cleanup(void) {
  pid_t child = launcher_child_pid;
  if (child > 0) {
    int state = poll_child(child);
    for (int sleeps = 0; state == 0 && sleeps < GRACE_POLLS; ++sleeps) {
      struct timespec interval = {0, POLL_INTERVAL_NS};
      nanosleep(&interval, NULL); /* cut short by a signal: counts as full */
      state = poll_child(child);
    }
    /* Only a child that was not collected is signalled: a collected one's
     * process id may already belong to someone else. */
    if (state != 1) kill(child, SIGKILL);
  }
  if (launcher_extraction_began) (void)remove_directory_tree(launcher_unpack_directory);
}

void launcher_fail(int status) {
  if (launcher_extraction_began) launcher_cleanup();
  exit(status);
}

void launcher_honour_pending_signal(void) {
  if (launcher_cleanup_requested) launcher_fail(2);
}

int remove_directory_tree(const char *path) {
  DIR *directory = opendir(path);
  if (directory == NULL) return -1;
  size_t path_length = strlen(path);
  struct dirent *entry;
  while ((entry = readdir(directory)) != NULL) {
    if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
    size_t size = path_length + strlen(entry->d_name) + 2;
    char *entry_path = malloc(size);
    if (entry_path == NULL) {
      fputs("Error, couldn't allocate memory.\n", stdout);
      exit(2);
    }
    snprintf(entry_path, size, "%s/%s", path, entry->d_name);
    struct stat st;
    if (lstat(entry_path, &st) != 0) {
      free(entry_path);
      closedir(directory);
      return -1;
    }
    int result = S_ISDIR(st.st_mode) ? remove_directory_tree(entry_path) : unlink(entry_path);
    free(entry_path);
    if (result != 0) {
      closedir(directory);
      return result;
    }
  }
  closedir(directory);
  (void)rmdir(path);
  return 0;
}
