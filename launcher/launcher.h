/* The launcher: unpacks the attached payload into a per-run directory, runs
 * its main entry as a child with the user's arguments, waits, cleans up.
 *
 * Plain C on fixed buffers, libc only. Every routine is callable from tests;
 * the process entry point (launcher/main.c) only hands the payload block to
 * launcher_main. */
#ifndef VANTREL_LAUNCHER_H
#define VANTREL_LAUNCHER_H

#include <signal.h>
#include <stdbool.h>
#include <stddef.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

#define LAUNCHER_PATH_SIZE 4096
#define LAUNCHER_NAME_SIZE 1024
#define LAUNCHER_COPY_CHUNK 32768
#define LAUNCHER_DIRECTORY_REGISTRY_SIZE 1024
#define LAUNCHER_UNPACK_TEMPLATE "{TEMP}/onefile_{PID}_{TIME_US}_{RANDOM}"

/* ---- process-wide state (launcher_state.c) ---- */

/* Expanded unpack directory; read by the extraction and the cleanup. */
extern char launcher_unpack_directory[LAUNCHER_PATH_SIZE];
/* Full path of the first payload entry, empty until it has been written. */
extern char launcher_main_entry_path[LAUNCHER_PATH_SIZE];
/* Start of the attached payload block ("KAX"...) and its length in bytes,
 * length trailer included. */
extern const unsigned char *launcher_payload_block;
extern size_t launcher_payload_size;
/* True once the payload magic was accepted: the unpack directory is ours. */
extern volatile sig_atomic_t launcher_extraction_began;
/* Process id of the running child, 0 while there is none. */
extern volatile pid_t launcher_child_pid;
/* Set by the signal handler; the main flow runs the cleanup when it sees it. */
extern volatile sig_atomic_t launcher_cleanup_requested;
/* Exit code of the child when the cleanup collected a normally ended child,
 * -1 otherwise. */
extern int launcher_collected_exit_code;

/* The launcher's own file as /proc/self/exe reports it; read once and
 * cached. Aborts when the link can't be read. */
const char *own_executable_path(void);

/* ---- path templates (expand.c) ---- */

/* Expands a "{NAME}" template into out (size bytes incl. NUL). Returns false
 * for an unknown placeholder, literal text that does not fit, a value that
 * does not fit the remaining room, or a failed nested expansion. Aborts when
 * TAVRIX_ONEFILE_PARENT is set but is not all decimal digits. */
bool expand_path_template(char *out, const char *template_text, size_t size);

/* 8 bytes -> 11-character base64url token (no padding), NUL-terminated. */
void encode_random_token(const unsigned char bytes[8], char token[12]);
/* xorshift32 fallback when /dev/urandom can't be read. */
void fallback_random_bytes(unsigned char bytes[8]);

/* ---- payload extraction (payload.c) ---- */

enum unpack_status {
  UNPACK_DONE,
  UNPACK_NO_MAGIC,     /* no "KAX" at the start: nothing was touched */
  UNPACK_BAD_BLOCK,    /* the block was refused before anything was written */
  UNPACK_OPEN_FAILED,  /* failed_path could not be created (error_number) */
  UNPACK_WRITE_FAILED, /* writing stopped (error_number; ENAMETOOLONG: a
                          target path past LAUNCHER_PATH_SIZE) */
};
struct unpack_outcome {
  enum unpack_status status;
  int error_number;
  char failed_path[LAUNCHER_PATH_SIZE];
};

/* Writes every entry of the payload block (size bytes) under
 * unpack_directory, sets the main entry path, and marks the extraction as
 * begun once the magic is accepted. Stops at the first failure, leaving what
 * was written in place; prints nothing. A block that does not hold together
 * (fields past its end, a wrong length trailer) or whose entries could write
 * outside unpack_directory (absolute names, "." or ".." or empty components,
 * an entry below a symbolic-link entry) is refused before anything is
 * written. A pending termination request still ends the process. */
void unpack_payload_block(const unsigned char *block, size_t size, const char *unpack_directory,
                          struct unpack_outcome *outcome);

/* unpack_payload_block on the attached block. Returns only on success;
 * failures print their message, remove what was written and exit with
 * status 2. */
void unpack_attached_payload(const char *unpack_directory);
/* Creates the missing directories above the last component of path. */
void ensure_parent_directories(const char *path);
/* Makes sure directory path exists (mode 0700 when created), remembering
 * it so later entries skip the existence test. */
bool ensure_directory(const char *path);
/* "label: strerror(error_number)\n" on standard error. */
void report_error_with_reason(const char *label, int error_number);

/* ---- supervision and cleanup (cleanup.c) ---- */

/* Gives a running child its grace period (25 polls of 200 ms), kills it if
 * it is still there, then removes the unpack directory if extraction began.
 * Runs in the main flow only; see launcher_signal_handler. */
void launcher_cleanup(void);
/* Removes path and everything below it, depth first, links as links.
 * 0 on success, otherwise -1 or the failing step's result. */
int remove_directory_tree(const char *path);
/* Handler for SIGINT, SIGQUIT, SIGTERM and SIGHUP: only records the request. */
void launcher_signal_handler(int signal_number);
/* Installs launcher_signal_handler for SIGINT, SIGQUIT, SIGTERM, SIGHUP. */
void install_cleanup_handlers(void);
/* Exits with status after removing the unpack directory when it is ours. */
void launcher_fail(int status) __attribute__((noreturn));
/* Runs the cleanup and exits 2 when a signal asked for it during a step
 * that can't be interrupted safely (extraction, before the fork). */
void launcher_honour_pending_signal(void);

/* ---- run sequence (run.c) ---- */

/* The whole launcher run with the given payload block of payload_size
 * bytes; returns the exit status. */
int launcher_main(int argc, char **argv, const unsigned char *payload_block, size_t payload_size);

#ifdef __cplusplus
}
#endif

#endif
