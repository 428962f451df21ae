// File modes and owners that stop root too: root reads and searches whatever the modes say,
// and changes the modes of any file, through three capabilities, which a thread can put aside
// for a while (capabilities belong to threads).
#pragma once

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <functional>
#include <stdexcept>

namespace testsupport {

// Runs fn on this thread without CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH and CAP_FOWNER in its
// effective set, so that a file of mode 000 cannot be opened and another user's file cannot
// have its mode changed, as for any other user; they come back after. For a user other than
// root nothing changes.
inline void withFileModesEnforced(const std::function<void()>& fn) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct saved[2]{};
  if (::syscall(SYS_capget, &header, saved) != 0) throw std::runtime_error("capget failed");
  __user_cap_data_struct reduced[2] = {saved[0], saved[1]};
  reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER));
  if (::syscall(SYS_capset, &header, reduced) != 0) throw std::runtime_error("capset failed");
  struct Restore {
    __user_cap_header_struct& header;
    __user_cap_data_struct* saved;
    ~Restore() { (void)::syscall(SYS_capset, &header, saved); }
  } restore{header, saved};
  fn();
}

}  // namespace testsupport
