/* A heap call counter to preload into the service: counts malloc, calloc,
 * realloc, aligned allocations and free across all threads. SIGUSR2 writes
 * "allocations N frees M" to the file named by ALLOC_COUNT_FILE (standard
 * error when unset), so a benchmark reads the counts before and after a known
 * number of requests. Build:
 *   cc -O2 -shared -fPIC -o alloc_count.so alloc_count.c -ldl
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdatomic.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static atomic_ulong allocations;
static atomic_ulong frees;

static void* (*real_malloc)(size_t);
static void* (*real_calloc)(size_t, size_t);
static void* (*real_realloc)(void*, size_t);
static void (*real_free)(void*);
static int (*real_posix_memalign)(void**, size_t, size_t);
static void* (*real_aligned_alloc)(size_t, size_t);

/* dlsym itself may call calloc before the real one is known. */
static char bootstrap[4096];
static size_t bootstrap_used;

static void resolve(void) {
  real_malloc = dlsym(RTLD_NEXT, "malloc");
  real_calloc = dlsym(RTLD_NEXT, "calloc");
  real_realloc = dlsym(RTLD_NEXT, "realloc");
  real_free = dlsym(RTLD_NEXT, "free");
  real_posix_memalign = dlsym(RTLD_NEXT, "posix_memalign");
  real_aligned_alloc = dlsym(RTLD_NEXT, "aligned_alloc");
}

static int in_bootstrap(void* p) {
  return (char*)p >= bootstrap && (char*)p < bootstrap + sizeof bootstrap;
}

void* malloc(size_t n) {
  if (!real_malloc) resolve();
  atomic_fetch_add_explicit(&allocations, 1, memory_order_relaxed);
  return real_malloc(n);
}

void* calloc(size_t count, size_t n) {
  if (!real_calloc) {
    size_t size = (count * n + 15) & ~(size_t)15;
    if (bootstrap_used + size > sizeof bootstrap) return NULL;
    void* p = bootstrap + bootstrap_used;
    bootstrap_used += size;
    return p;
  }
  atomic_fetch_add_explicit(&allocations, 1, memory_order_relaxed);
  return real_calloc(count, n);
}

void* realloc(void* p, size_t n) {
  if (!real_realloc) resolve();
  atomic_fetch_add_explicit(&allocations, 1, memory_order_relaxed);
  return real_realloc(p, n);
}

int posix_memalign(void** out, size_t alignment, size_t n) {
  if (!real_posix_memalign) resolve();
  atomic_fetch_add_explicit(&allocations, 1, memory_order_relaxed);
  return real_posix_memalign(out, alignment, n);
}

void* aligned_alloc(size_t alignment, size_t n) {
  if (!real_aligned_alloc) resolve();
  atomic_fetch_add_explicit(&allocations, 1, memory_order_relaxed);
  return real_aligned_alloc(alignment, n);
}

void free(void* p) {
  if (p == NULL || in_bootstrap(p)) return;
  if (!real_free) resolve();
  atomic_fetch_add_explicit(&frees, 1, memory_order_relaxed);
  real_free(p);
}

static char* put_number(char* at, unsigned long v) {
  char digits[24];
  int n = 0;
  do {
    digits[n++] = (char)('0' + v % 10);
    v /= 10;
  } while (v != 0);
  while (n > 0) *at++ = digits[--n];
  return at;
}

/* Only async-signal-safe calls here. */
static void report(int signo) {
  (void)signo;
  char line[96];
  char* at = line;
  memcpy(at, "allocations ", 12);
  at = put_number(at + 12, atomic_load(&allocations));
  memcpy(at, " frees ", 7);
  at = put_number(at + 7, atomic_load(&frees));
  *at++ = '\n';
  const char* path = getenv("ALLOC_COUNT_FILE");
  int fd = path ? open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644) : 2;
  if (fd < 0) return;
  (void)!write(fd, line, (size_t)(at - line));
  if (path) close(fd);
}

__attribute__((constructor)) static void install(void) {
  resolve();
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = report;
  action.sa_flags = SA_RESTART;
  sigaction(SIGUSR2, &action, NULL);
}
