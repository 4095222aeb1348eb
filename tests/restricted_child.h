// Root ignores file modes, so a test of a permission refusal runs its body in a child that has
// given up the override, as an ordinary user would be refused. The override goes from the
// bounding set too, so a program the child starts (the tool) has it neither; everything else
// root may do (give files away, mount) stays.
#pragma once
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <functional>

#include "child_process.h"

// The exit code of a child that could not give up the override: the test skips.
constexpr int ChildCannotDrop = 77;

inline bool dropPermissionOverride() {
  const int override[] = {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH};
  for (const int cap : override) {
    if (prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0) return false;
  }
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  if (syscall(SYS_capget, &header, data) != 0) return false;
  const std::uint32_t drop = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);
  for (auto& d : data) {
    d.effective &= ~drop;
    d.permitted &= ~drop;
    d.inheritable &= ~drop;
  }
  return syscall(SYS_capset, &header, data) == 0;
}

// Runs `body` in a forked child, without the override when run by root and `dropOverride`
// holds; the child's exit code is the result (128 + the signal when it was killed, -1 when
// there was no child).
inline int runRestricted(const std::function<int()>& body, bool dropOverride = true) {
  return runInChild([&] {
    if (dropOverride && geteuid() == 0 && !dropPermissionOverride()) return ChildCannotDrop;
    return body();
  });
}
