/* Process-wide launcher state and the cached own executable path. */
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "launcher/launcher.h"

char launcher_unpack_directory[LAUNCHER_PATH_SIZE];
char launcher_main_entry_path[LAUNCHER_PATH_SIZE];
const unsigned char *launcher_payload_block;
size_t launcher_payload_size;
volatile sig_atomic_t launcher_extraction_began;
volatile pid_t launcher_child_pid;
volatile sig_atomic_t launcher_cleanup_requested;
int launcher_collected_exit_code = -1;

static char own_path[LAUNCHER_PATH_SIZE];

const char *own_executable_path(void) {
  if (own_path[0] == '\0') {
    memset(own_path, 0, sizeof own_path);
    /* readlink does not add a NUL. The byte kept back, zeroed by the memset, ends the path. A
       longer link is silently cut to 4095 bytes. */
    if (readlink("/proc/self/exe", own_path, sizeof own_path - 1) < 0) abort();
  }
  return own_path;
}
