/* Build-time tool: writes an attached payload block.
 *
 *   payload_pack OUTPUT [ENTRY...]
 *
 * ENTRY is x:NAME=FILE (executable file), f:NAME=FILE (regular file) or
 * l:NAME=TARGET (symbolic link). Entries are written in the order given; the
 * first one is the main entry the launcher runs. Layout: "KAX", the entries
 * (name, NUL, flags, then a NUL-terminated link target or a little-endian
 * 64-bit size and the content), a 0x00 end marker, and a little-endian 64-bit
 * count of the bytes from the magic through the end marker. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#define MAX_NAME 1023

static FILE *out;
static uint64_t written;

static void die(const char *what, const char *detail) {
  fprintf(stderr, "payload_pack: %s: %s\n", what, detail);
  exit(1);
}

static void put(const void *data, size_t n) {
  if (fwrite(data, 1, n, out) != n) die("write failed", "output");
  written += n;
}

static void put_u64(uint64_t v) {
  unsigned char b[8];
  for (int i = 0; i < 8; ++i) b[i] = (unsigned char)(v >> (8 * i));
  put(b, 8);
}

/* Names are relative, '/'-separated, without "." or ".." components. */
static void check_name(const char *name) {
  size_t n = strlen(name);
  if (n == 0 || n > MAX_NAME) die("bad entry name length", name);
  if (name[0] == '/') die("absolute entry name", name);
  const char *p = name;
  while (*p) {
    const char *end = strchr(p, '/');
    size_t len = end ? (size_t)(end - p) : strlen(p);
    if (len == 0 || (len == 1 && p[0] == '.') || (len == 2 && p[0] == '.' && p[1] == '.'))
      die("bad entry name component", name);
    p += len;
    if (*p == '/') ++p;
  }
}

/* The launcher refuses a block with an entry below a link entry (it would
 * write through the link), so such a list is refused here, at build time. */
static const char *link_names[4096];
static int link_count;
static const char *names_seen[4096];
static int names_count;

static int is_below(const char *name, const char *link_name) {
  size_t n = strlen(link_name);
  return strncmp(name, link_name, n) == 0 && name[n] == '/';
}

static void check_not_below_link(const char *name, int is_link) {
  for (int i = 0; i < link_count; ++i)
    if (is_below(name, link_names[i])) die("entry below a link entry", name);
  if (is_link)
    for (int i = 0; i < names_count; ++i)
      if (is_below(names_seen[i], name)) die("link entry above another entry", name);
  if (names_count == (int)(sizeof names_seen / sizeof names_seen[0])) die("too many entries", name);
  names_seen[names_count++] = name;
  if (is_link) link_names[link_count++] = name;
}

static void put_file(const char *name, const char *path, unsigned char flags) {
  FILE *in = fopen(path, "rb");
  if (!in) die("cannot open", path);
  struct stat st;
  if (fstat(fileno(in), &st) != 0 || !S_ISREG(st.st_mode)) die("not a regular file", path);
  put(name, strlen(name) + 1);
  put(&flags, 1);
  put_u64((uint64_t)st.st_size);
  static unsigned char buffer[1 << 16];
  uint64_t copied = 0;
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, in)) > 0) {
    put(buffer, n);
    copied += n;
  }
  if (ferror(in) || copied != (uint64_t)st.st_size) die("short read", path);
  fclose(in);
}

int main(int argc, char **argv) {
  if (argc < 2) {
    fputs("usage: payload_pack OUTPUT [x:NAME=FILE | f:NAME=FILE | l:NAME=TARGET]...\n", stderr);
    return 1;
  }
  out = fopen(argv[1], "wb");
  if (!out) die("cannot create", argv[1]);
  put("KAX", 3);
  for (int i = 2; i < argc; ++i) {
    char *entry_arg = argv[i];
    char *eq = strchr(entry_arg, '=');
    if (strlen(entry_arg) < 3 || entry_arg[1] != ':' || !eq) die("bad entry", entry_arg);
    *eq = '\0';
    const char *name = entry_arg + 2;
    const char *value = eq + 1;
    check_name(name);
    check_not_below_link(name, entry_arg[0] == 'l');
    switch (entry_arg[0]) {
      case 'x': put_file(name, value, 1); break;
      case 'f': put_file(name, value, 0); break;
      case 'l': {
        unsigned char flags = 2;
        if (strlen(value) > MAX_NAME) die("link target too long", value);
        put(name, strlen(name) + 1);
        put(&flags, 1);
        put(value, strlen(value) + 1);
        break;
      }
      default: die("bad entry kind", entry_arg);
    }
  }
  put("", 1); /* end marker */
  uint64_t block_length = written;
  put_u64(block_length);
  if (fclose(out) != 0) die("cannot finish", argv[1]);
  return 0;
}
