// refuse-clone3 PROGRAM [ARG...]: runs PROGRAM with the clone3 system call
// refused with EPERM and every other one allowed, as the seccomp profiles of
// container runtimes before 2021 had it (Docker before 20.10.10).

#include <seccomp.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: refuse-clone3 PROGRAM [ARG...]\n", stderr);
    return 2;
  }
  scmp_filter_ctx filter = seccomp_init(SCMP_ACT_ALLOW);
  int rc = filter ? seccomp_rule_add(filter, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(clone3), 0) : -ENOMEM;
  if (rc == 0) rc = seccomp_load(filter);
  if (rc != 0) {
    std::fprintf(stderr, "refuse-clone3: cannot install the filter: %s\n", std::strerror(-rc));
    return 2;
  }
  seccomp_release(filter);
  execv(argv[1], argv + 1);
  std::fprintf(stderr, "refuse-clone3: %s: %s\n", argv[1], std::strerror(errno));
  return 127;
}
