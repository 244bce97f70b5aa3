/* Walking the attached payload block and writing its entries to disk. */
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#ifndef MADV_POPULATE_READ
#define MADV_POPULATE_READ 22
#endif

#include "launcher/launcher.h"

/* Directories already created or found during this run; never freed. */
static char *directory_registry[LAUNCHER_DIRECTORY_REGISTRY_SIZE];
static size_t directory_registry_count;

void report_error_with_reason(const char *label, int error_number) {
  fprintf(stderr, "%s: %s\n", label, strerror(error_number));
}

bool ensure_directory(const char *path) {
  for (size_t i = 0; i < directory_registry_count; ++i)
    if (strcmp(directory_registry[i], path) == 0) return true;
  struct stat st;
  if (lstat(path, &st) != 0 && mkdir(path, 0700) != 0) return false;
  if (directory_registry_count < LAUNCHER_DIRECTORY_REGISTRY_SIZE) {
    char *copy = strdup(path);
    if (copy) directory_registry[directory_registry_count++] = copy;
  }
  return true;
}

/* buffer holds a path of length len; makes the directories above its last
 * component, trying the immediate parent first and climbing only when that
 * fails. Works in place on one buffer so deep paths need no stack copies. */
static void ensure_parents_in_place(char *buffer, size_t len) {
  size_t cut = len;
  while (cut > 1 && buffer[cut - 1] != '/') --cut;
  if (cut <= 1) return; /* no '/' past index 0: the root is never cut */
  --cut;
  buffer[cut] = '\0';
  if (!ensure_directory(buffer)) {
    ensure_parents_in_place(buffer, cut);
    (void)ensure_directory(buffer); /* a failure shows up as the open error */
  }
  buffer[cut] = '/';
}

void ensure_parent_directories(const char *path) {
  char copy[LAUNCHER_PATH_SIZE];
  size_t len = strlen(path);
  if (len >= sizeof copy) abort();
  memcpy(copy, path, len + 1);
  ensure_parents_in_place(copy, len);
}

static uint64_t read_u64_le(const unsigned char *p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

/* Writes size bytes from the block, in chunks of at most 32 KiB; checks for
 * a pending signal between chunks. 0, or the errno of the failed write. */
static int write_content(int fd, const unsigned char *content, uint64_t size) {
  while (size > 0) {
    size_t chunk = size < LAUNCHER_COPY_CHUNK ? (size_t)size : LAUNCHER_COPY_CHUNK;
    size_t done = 0;
    while (done < chunk) {
      ssize_t n = write(fd, content + done, chunk - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return n == 0 ? ENOSPC : errno;
      done += (size_t)n;
    }
    content += chunk;
    size -= chunk;
    launcher_honour_pending_signal();
  }
  return 0;
}

static void add_execute_bits(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) {
    report_error_with_reason("fstat", errno);
    return;
  }
  mode_t mode = (st.st_mode & 07777) | S_IXUSR;
  if (mode & S_IRGRP) mode |= S_IXOTH;
  if (fchmod(fd, mode) != 0) report_error_with_reason("fchmod", errno);
}

/* A name is relative, made of non-empty components other than "." and
 * "..": joined to the unpack directory it stays below it. */
static bool name_stays_inside(const char *name) {
  for (const char *p = name;;) {
    const char *slash = strchr(p, '/');
    size_t length = slash ? (size_t)(slash - p) : strlen(p);
    if (length == 0 || (length == 1 && p[0] == '.') || (length == 2 && p[0] == '.' && p[1] == '.'))
      return false;
    if (slash == NULL) return true;
    p = slash + 1;
  }
}

/* One entry's header fields, read within [p, end). */
struct entry_view {
  const char *name;
  bool is_link;
  const unsigned char *content; /* regular file */
  uint64_t size;
  const unsigned char *next;    /* behind the entry */
};

/* Length of the NUL-terminated text at p when its NUL lies before end and
 * the text is shorter than LAUNCHER_NAME_SIZE; -1 otherwise. */
static long bounded_text(const unsigned char *p, const unsigned char *end) {
  size_t room = (size_t)(end - p);
  if (room > LAUNCHER_NAME_SIZE) room = LAUNCHER_NAME_SIZE;
  const unsigned char *nul = memchr(p, 0, room);
  return nul ? (long)(nul - p) : -1;
}

/* Reads the entry at p; false when a field runs past end. An empty name is
 * the end marker. */
static bool read_entry(const unsigned char *p, const unsigned char *end, struct entry_view *e) {
  long name_length = bounded_text(p, end);
  if (name_length < 0) return false;
  e->name = (const char *)p;
  p += name_length + 1;
  if (name_length == 0) {
    e->next = p;
    return true;
  }
  if (p >= end) return false;
  e->is_link = (*p++ & 2) != 0;
  if (e->is_link) {
    long target_length = bounded_text(p, end);
    if (target_length < 0) return false;
    e->next = p + target_length + 1;
    return true;
  }
  if ((size_t)(end - p) < 8) return false;
  e->size = read_u64_le(p);
  p += 8;
  if (e->size > (uint64_t)(end - p)) return false;
  e->content = p;
  e->next = p + e->size;
  return true;
}

/* True when name lies below the symbolic-link entry link_name. */
static bool below(const char *name, const char *link_name) {
  size_t n = strlen(link_name);
  return strncmp(name, link_name, n) == 0 && name[n] == '/';
}

/* Checks the entries behind the magic against the block's length and the
 * naming rules, so that a faulty block writes nothing. Payload blocks are
 * made by our own builder; this guards against a damaged or foreign one. */
static bool payload_is_sound(const unsigned char *block, size_t size) {
  if (size < 3 + 1 + 8) return false;
  const unsigned char *entries = block + 3;
  const unsigned char *end = block + size - 8; /* trailer */
  struct entry_view e;
  for (const unsigned char *p = entries;; p = e.next) {
    if (!read_entry(p, end, &e)) return false;
    if (e.name[0] == '\0') {
      /* End marker, then the trailer counting the bytes up to here. */
      return e.next == end && read_u64_le(end) == (uint64_t)(end - block);
    }
    if (!name_stays_inside(e.name)) return false;
    if (!e.is_link) continue;
    /* Nothing may be written through a link the payload itself made. */
    struct entry_view other;
    for (const unsigned char *q = entries; read_entry(q, end, &other) && other.name[0]; q = other.next)
      if (below(other.name, e.name)) return false;
  }
}

/* Maps the whole block into the page tables with one call, which is much
 * cheaper than taking a page fault for every few pages while copying. Only
 * a speed-up: failures are ignored. */
static void prefault_block(const unsigned char *block, size_t size) {
  long page = sysconf(_SC_PAGESIZE);
  uintptr_t start = (uintptr_t)block & ~(uintptr_t)(page - 1);
  size_t length = (size_t)((uintptr_t)block + size - start);
  if (madvise((void *)start, length, MADV_POPULATE_READ) != 0)
    (void)madvise((void *)start, length, MADV_WILLNEED);
}

static void fail(struct unpack_outcome *outcome, enum unpack_status status, int error_number) {
  outcome->status = status;
  outcome->error_number = error_number;
}

void unpack_payload_block(const unsigned char *block, size_t size, const char *unpack_directory,
                          struct unpack_outcome *outcome) {
  static char name[LAUNCHER_NAME_SIZE];
  static char target[LAUNCHER_PATH_SIZE];
  const unsigned char *cursor = block;
  outcome->status = UNPACK_DONE;
  outcome->error_number = 0;
  outcome->failed_path[0] = '\0';

  if (size < 3 || cursor[0] != 'K' || cursor[1] != 'A' || cursor[2] != 'X') {
    fail(outcome, UNPACK_NO_MAGIC, 0);
    return;
  }
  launcher_extraction_began = 1;
  cursor += 3;
  if (!payload_is_sound(block, size)) {
    fail(outcome, UNPACK_BAD_BLOCK, 0);
    return;
  }
  prefault_block(block, size);

  size_t directory_length = strlen(unpack_directory);
  for (;;) {
    launcher_honour_pending_signal();
    size_t name_length = strlen((const char *)cursor);
    if (name_length == 0) return; /* end marker */
    if (directory_length + 1 + name_length >= sizeof target) {
      fail(outcome, UNPACK_WRITE_FAILED, ENAMETOOLONG);
      return;
    }
    memcpy(name, cursor, name_length + 1);
    cursor += name_length + 1;

    memcpy(target, unpack_directory, directory_length);
    target[directory_length] = '/';
    memcpy(target + directory_length + 1, name, name_length + 1);
    if (launcher_main_entry_path[0] == '\0') strcpy(launcher_main_entry_path, target);

    unsigned char flags = *cursor++;
    if (flags & 2) {
      size_t link_length = strlen((const char *)cursor);
      memcpy(name, cursor, link_length + 1);
      cursor += link_length + 1;
      ensure_parent_directories(target);
      (void)remove(target);
      if (symlink(name, target) != 0) {
        fail(outcome, UNPACK_OPEN_FAILED, errno);
        strcpy(outcome->failed_path, target);
        return;
      }
      continue;
    }

    uint64_t content_size = read_u64_le(cursor);
    cursor += 8;
    ensure_parent_directories(target);
    /* An earlier link entry of the same name is replaced, not written
     * through. */
    int fd = open(target, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0 && errno == ELOOP && unlink(target) == 0)
      fd = open(target, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) {
      fail(outcome, UNPACK_OPEN_FAILED, errno);
      strcpy(outcome->failed_path, target);
      return;
    }
    int error_number = write_content(fd, cursor, content_size);
    cursor += content_size;
    if (error_number == 0 && (flags & 1)) add_execute_bits(fd);
    if (close(fd) != 0 && error_number == 0) error_number = errno;
    if (error_number != 0) {
      fail(outcome, UNPACK_WRITE_FAILED, error_number);
      return;
    }
  }
}

/* The failures remove what was written before they print: a message to a
 * closed pipe (SIGPIPE) must not leave the unpack directory behind. */
void unpack_attached_payload(const char *unpack_directory) {
  static struct unpack_outcome outcome;
  unpack_payload_block(launcher_payload_block, launcher_payload_size, unpack_directory, &outcome);
  switch (outcome.status) {
    case UNPACK_DONE:
      return;
    case UNPACK_NO_MAGIC:
      fputs("Error, couldn't find attached data header.\n", stdout);
      break;
    case UNPACK_BAD_BLOCK:
      launcher_cleanup();
      fputs("Error, couldn't find attached data header.\n", stdout);
      break;
    case UNPACK_OPEN_FAILED:
      launcher_cleanup();
      fprintf(stderr, "Error, failed to open '%s' for writing.\n", outcome.failed_path);
      break;
    case UNPACK_WRITE_FAILED:
      launcher_cleanup();
      report_error_with_reason("Error, couldn't unpack file to target path.", outcome.error_number);
      break;
  }
  exit(2);
}
