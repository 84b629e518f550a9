/*
 * Compiled as C: every public header must stay plain C and link against the
 * shared library. Calls a few functions with null services and sessions inside a
 * temporary platform root (nothing is written outside it). Returns 0 on
 * success.
 */
#define _XOPEN_SOURCE 700
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tavi/dispatch.h"
#include "tavi/services.h"
#include "tavi/version.h"

/* Callback for nftw. A failed removal returns non-zero, which ends the walk and leaves the rest of
   the tree behind. */
static int remove_entry(const char* path, const struct stat* status, int type, struct FTW* ftw) {
  (void)status;
  (void)type;
  (void)ftw;
  return remove(path);
}

/* Returns 1 for a failure so that main can add up the results and go on to the remaining checks. */
static int check(int condition, const char* what) {
  if (!condition) fprintf(stderr, "c_header_test: %s\n", what);
  return condition ? 0 : 1;
}

int main(void) {
  const char* base = getenv("TMPDIR");
  char root[1024];
  int failures = 0;
  KVXErrnoService* errno_service;
  uint32_t length = 5;

  /* An empty TMPDIR counts as unset. mkdtemp replaces the six X's in place, so root holds the real
     folder name afterwards. */
  snprintf(root, sizeof root, "%s/tavi-c-test-XXXXXX", base != NULL && *base ? base : "/tmp");
  if (mkdtemp(root) == NULL) {
    perror("mkdtemp");
    return 1;
  }
  /* Done before the first library call, so that settings inherited from the caller's environment
     do not steer the run. */
  setenv("KVX_PLATFORM_ROOT", root, 1);
  unsetenv("KVX_PLATFORM_CONSOLE_USER");
  unsetenv("KVXLogLevel");
  unsetenv("KVXLogFormat");

  failures += check(TaviLibraryVersion() != NULL && TaviLibraryVersion()[0] != '\0',
                    "no version text");
  failures += check(KVXServiceRetain(NULL) == NULL, "retain of null is not null");
  /* These three calls have no result to compare; a crash on the null service is what would fail
     the run. */
  KVXServiceRelease(NULL);
  KVXErrnoServiceSetErrno(NULL, 3);
  KVXLoggingServiceLog(NULL, "CHeaderTest", KVX_LOG_LEVEL_INFORMATIONAL, NULL, "value %d", 7);

  failures += check(DispatchLibReleaseSession(NULL) == 17, "release of a null session");
  failures += check(DispatchLibGetEndpointAddr(NULL, "IngestAnalytics", NULL, &length) == 17,
                    "address from a null session");

  failures += check(KVXLoggingServiceGetType() == KVX_LOGGING_SERVICE_TYPE, "logging type");
  failures += check(KVXErrnoServiceGetType() == KVX_ERRNO_SERVICE_TYPE, "errno type");

  errno_service = KVXErrnoServiceCreate();
  failures += check(errno_service != NULL, "no errno service");
  KVXErrnoServiceSetErrno(errno_service, 4);
  /* Retain adds a second reference to the one from creation, which is why two releases follow. */
  failures += check(KVXServiceRetain((KVXService*)errno_service) == (KVXService*)errno_service,
                    "retain does not return its argument");
  KVXServiceRelease((KVXService*)errno_service);
  KVXServiceRelease((KVXService*)errno_service);

  /* FTW_DEPTH visits a folder after its contents, since remove fails on a folder that is not
     empty; FTW_PHYS keeps the walk from following links out of root. */
  nftw(root, remove_entry, 16, FTW_DEPTH | FTW_PHYS);
  unsetenv("KVX_PLATFORM_ROOT");
  return failures == 0 ? 0 : 1;
}
