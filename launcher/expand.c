/* Expansion of "{NAME}" path templates and the random token. */
#include <fcntl.h>
#include <pwd.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/time.h>
#include <unistd.h>

#include "launcher/launcher.h"

/* Sixty-four characters, one for each 6-bit value; '-' and '_' take the place of '+' and '/', so a
   token never adds a path separator. */
static const char token_alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

/* Bytes 0 to 5 become two 3-byte groups of four characters each. Bytes 6 and 7 become three more
   characters, so there are 11 in all. The last character carries only the low 4 bits of b[7], and
   its two lowest index bits are zero. */
void encode_random_token(const unsigned char b[8], char token[12]) {
  int k = 0;
  for (int i = 0; i < 6; i += 3) {
    /* Example: bytes 0x01 0x02 0x03 give the group 0x010203. Its four 6-bit fields are 0, 16, 8
       and 3, which encode as "AQID". */
    uint32_t group = ((uint32_t)b[i] << 16) | ((uint32_t)b[i + 1] << 8) | b[i + 2];
    token[k++] = token_alphabet[(group >> 18) & 63];
    token[k++] = token_alphabet[(group >> 12) & 63];
    token[k++] = token_alphabet[(group >> 6) & 63];
    token[k++] = token_alphabet[group & 63];
  }
  token[k++] = token_alphabet[b[6] >> 2];
  token[k++] = token_alphabet[((b[6] & 3) << 4) | (b[7] >> 4)];
  token[k++] = token_alphabet[(b[7] & 15) << 2];
  token[k] = '\0';
}

/* The value is only mixed into the fallback seed, so its unit (cycles or nanoseconds) does not
   matter. */
static uint64_t time_stamp_counter(void) {
#if defined(__x86_64__) || defined(__i386__)
  return __builtin_ia32_rdtsc();
#else
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (uint64_t)ts.tv_sec * 1000000000u + (uint64_t)ts.tv_nsec;
#endif
}

void fallback_random_bytes(unsigned char bytes[8]) {
  unsigned char on_stack[8];
  uint64_t address = (uint64_t)(uintptr_t)on_stack;
  uint64_t tsc = time_stamp_counter();
  /* Both 64-bit values are folded into 32 bits by XOR. A zero seed is replaced by 1 because
     xorshift would keep returning zero from it. */
  uint32_t s = (uint32_t)(address >> 32) ^ (uint32_t)address ^ (uint32_t)(tsc >> 32) ^ (uint32_t)tsc;
  if (s == 0) s = 1;
  for (int i = 0; i < 8; ++i) {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    /* Each 13/17/5 round advances the state once and keeps its low 8 bits as the next byte. */
    bytes[i] = (unsigned char)(s & 0xff);
  }
}

static void random_bytes(unsigned char bytes[8]) {
  int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    ssize_t got = read(fd, bytes, 8);
    close(fd);
    /* A short read is not retried; the fallback then overwrites whatever was read. */
    if (got == 8) return;
  }
  fallback_random_bytes(bytes);
}

/* Output under construction: text, its length and the buffer size. */
struct output {
  char *text;
  size_t length;
  size_t size;
};

static bool append_value(struct output *o, const char *value) {
  size_t n = strlen(value);
  /* An over-long value (a huge TMPDIR or HOME) is reported as a failed
   * expansion so the caller can say so, rather than aborting. */
  if (n >= o->size - o->length) return false;
  /* The test above reserves room for the NUL. With size 10 and length 6, a 3-character value fits
     and a 4-character value is refused. The copy includes the NUL, so the text stays terminated. */
  memcpy(o->text + o->length, value, n + 1);
  o->length += n;
  return true;
}

/* Removes every trailing slash, so "/tmp/" becomes "/tmp", and a value of just "/" becomes empty. */
static void trim_trailing_slashes(struct output *o) {
  while (o->length > 0 && o->text[o->length - 1] == '/') o->text[--o->length] = '\0';
}

/* Expands inner at the write position; the result becomes part of o. */
static bool append_nested(struct output *o, const char *inner) {
  /* The nested call treats the free tail as its whole buffer, so its limits apply only to the room
     still left. */
  if (!expand_path_template(o->text + o->length, inner, o->size - o->length)) return false;
  o->length += strlen(o->text + o->length);
  return true;
}

static bool all_digits(const char *s) {
  /* An empty string does not count as digits. */
  if (*s == '\0') return false;
  for (; *s; ++s)
    if (*s < '0' || *s > '9') return false;
  return true;
}

/* Names are matched case-insensitively. An unknown name returns false, which fails the whole
   expansion. */
static bool append_placeholder(struct output *o, const char *name) {
  if (strcasecmp(name, "TEMP") == 0) {
    const char *tmp = getenv("TMPDIR");
    if (!append_value(o, tmp ? tmp : "/tmp")) return false;
    trim_trailing_slashes(o);
    return true;
  }
  if (strcasecmp(name, "PROGRAM") == 0) return append_value(o, own_executable_path());
  if (strcasecmp(name, "PROGRAM_BASE") == 0) {
    size_t start = o->length;
    if (!append_nested(o, "{PROGRAM}")) return false;
    size_t n = o->length - start;
    /* The suffix test ignores case, so "/opt/app.BIN" becomes "/opt/app". */
    if (n >= 4 && strcasecmp(o->text + o->length - 4, ".bin") == 0) {
      o->length -= 4;
      o->text[o->length] = '\0';
    }
    return true;
  }
  if (strcasecmp(name, "PROGRAM_DIR") == 0) {
    size_t start = o->length;
    if (!append_nested(o, "{PROGRAM}") || o->length == start) return false;
    /* The search starts at the appended program path, so a '/' in earlier output is never taken. */
    char *slash = strrchr(o->text + start, '/');
    if (slash == NULL) return false;
    if (slash == o->text + start) ++slash; /* program in the root: keep "/" */
    *slash = '\0';
    o->length = (size_t)(slash - o->text);
    return true;
  }
  if (strcasecmp(name, "PID") == 0) {
    const char *parent = getenv("TAVRIX_ONEFILE_PARENT");
    /* launcher_main stores its own process id here before expanding, so this branch gives that id. */
    if (parent) {
      if (!all_digits(parent)) abort();
      return append_value(o, parent);
    }
    char pid[128];
    snprintf(pid, sizeof pid, "%d", (int)getpid());
    return append_value(o, pid);
  }
  if (strcasecmp(name, "HOME") == 0) {
    const char *home = getenv("HOME");
    if (home == NULL) {
      struct passwd *account = getpwuid(getuid());
      if (account == NULL || account->pw_dir == NULL) return false;
      home = account->pw_dir;
    }
    if (!append_value(o, home)) return false;
    trim_trailing_slashes(o);
    return true;
  }
  if (strcasecmp(name, "CACHE_DIR") == 0) {
    const char *xdg = getenv("XDG_CACHE_HOME");
    /* Only an absolute XDG_CACHE_HOME is used; a relative or empty one falls back to
       "{HOME}/.cache". */
    if (xdg && xdg[0] == '/') {
      if (!append_value(o, xdg)) return false;
    } else if (!append_nested(o, "{HOME}/.cache")) {
      return false;
    }
    trim_trailing_slashes(o);
    return true;
  }
  if (strcasecmp(name, "RANDOM") == 0) {
    /* The token is kept in the environment, so later expansions in this process get the same
       value. launcher_main unsets the three cached variables first, so each run starts fresh. */
    const char *cached = getenv("TAVRIX_ONEFILE_RANDOM");
    if (cached) return append_value(o, cached);
    unsigned char bytes[8];
    char token[12];
    random_bytes(bytes);
    encode_random_token(bytes, token);
    setenv("TAVRIX_ONEFILE_RANDOM", token, 1);
    return append_value(o, token);
  }
  if (strcasecmp(name, "TIME_US") == 0) {
    const char *cached = getenv("TAVRIX_ONEFILE_TIME_US");
    if (cached) return append_value(o, cached);
    struct timeval now;
    char micros[128];
    gettimeofday(&now, NULL);
    /* Only the microsecond part is used, padded to six digits: 42 µs gives "000042". */
    snprintf(micros, sizeof micros, "%06ld", (long)now.tv_usec);
    setenv("TAVRIX_ONEFILE_TIME_US", micros, 1);
    return append_value(o, micros);
  }
  if (strcasecmp(name, "TIME") == 0) {
    const char *cached = getenv("TAVRIX_ONEFILE_START");
    if (cached) return append_value(o, cached);
    struct timeval now;
    char start[1024];
    gettimeofday(&now, NULL);
    /* Seconds and microseconds are joined by '_', for example "1000_5". */
    snprintf(start, sizeof start, "%ld_%ld", (long)now.tv_sec, (long)now.tv_usec);
    setenv("TAVRIX_ONEFILE_START", start, 1);
    return append_value(o, start);
  }
  return false;
}

/* Example: "{TEMP}/onefile_{PID}" with TMPDIR unset and the parent variable "123" gives
   "/tmp/onefile_123". A '}' outside a name is copied as literal text. */
bool expand_path_template(char *out, const char *template_text, size_t size) {
  struct output o = {out, 0, size};
  char name[LAUNCHER_NAME_SIZE];
  size_t name_length = 0;
  bool in_name = false;

  if (size == 0) return false;
  out[0] = '\0';
  for (const char *p = template_text; *p; ++p) {
    char c = *p;
    if (c == '{') {
      in_name = true; /* a second '{' restarts the name */
      name_length = 0;
    } else if (in_name && c == '}') {
      in_name = false;
      name[name_length] = '\0';
      if (!append_placeholder(&o, name)) return false;
    } else if (in_name) {
      /* A name may hold at most LAUNCHER_NAME_SIZE - 1 characters, leaving room for its NUL. */
      if (name_length + 1 >= sizeof name) return false;
      name[name_length++] = c;
    } else {
      /* Each literal character needs room for itself and the NUL after it. */
      if (o.length + 2 > o.size) return false;
      out[o.length++] = c;
      out[o.length] = '\0';
    }
  }
  return true; /* an unfinished placeholder is dropped */
}
