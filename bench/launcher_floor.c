/* Floor for the launcher benchmark: the least work any unpack-and-run
 * launcher must do. Writes files of the given sizes, in 32 KiB chunks, into
 * a fresh directory under TMPDIR (or /tmp), forks and executes /bin/true,
 * waits, and removes the directory.
 *
 *   launcher_floor SIZE...    (one size in bytes per file)
 *
 * Built with -DFLOOR_DATA='"file"', the bytes come from that file linked
 * into the program's own read-only data, as a launcher carries its payload;
 * without it they come from one hot 32 KiB buffer (the strictest floor). */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#define CHUNK 32768

#ifdef FLOOR_DATA
__asm__(".section .rodata.floor,\"a\",@progbits\n.globl floor_data\n.balign 64\nfloor_data:\n"
        ".incbin \"" FLOOR_DATA "\"\n.previous\n");
extern const unsigned char floor_data[];
#define SOURCE(offset) (floor_data + (offset))
#else
static unsigned char hot[CHUNK];
#define SOURCE(offset) ((void)(offset), hot)
#endif

int main(int argc, char **argv) {
#ifndef FLOOR_DATA
  memset(hot, 0x5a, sizeof hot);
#endif
  const char *tmp = getenv("TMPDIR");
  char dir[4096], path[4200];
  snprintf(dir, sizeof dir, "%s/floor_%ld", tmp ? tmp : "/tmp", (long)getpid());
  if (mkdir(dir, 0700) != 0) return 1;

  size_t offset = 0;
  for (int i = 1; i < argc; ++i) {
    size_t size = strtoull(argv[i], NULL, 10);
    snprintf(path, sizeof path, "%s/f%d", dir, i);
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0700);
    if (fd < 0) return 1;
    for (size_t done = 0; done < size;) {
      size_t n = size - done < CHUNK ? size - done : CHUNK;
      if (write(fd, SOURCE(offset + done), n) != (ssize_t)n) return 1;
      done += n;
    }
    close(fd);
    offset += size;
  }

  pid_t child = fork();
  if (child == 0) {
    execl("/bin/true", "true", (char *)NULL);
    _exit(127);
  }
  int status;
  waitpid(child, &status, 0);

  for (int i = 1; i < argc; ++i) {
    snprintf(path, sizeof path, "%s/f%d", dir, i);
    unlink(path);
  }
  rmdir(dir);
  return 0;
}
