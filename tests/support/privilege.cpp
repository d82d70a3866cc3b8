/*
 * Runs test code without the superuser's rights and prepares files for it. RunUnprivileged drops
 * the rights inside a forked child, because the change cannot be undone and would otherwise stick
 * to the test process. The probe uses that same path, so it fails wherever a real run would. For
 * an ordinary user nothing is changed.
 */
#include "support/privilege.h"

#include <grp.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <system_error>

namespace talivo::testing {

bool RunningAsSuperuser() { return ::geteuid() == 0; }

bool DropPrivileges() {
  if (!RunningAsSuperuser()) return true;
  // The groups go before the user: once the user ID has changed, the process no longer has the
  // right to change its groups.
  if (::setgroups(0, nullptr) != 0) return false;
  if (::setgid(kUnprivilegedGroup) != 0) return false;
  if (::setuid(kUnprivilegedUser) != 0) return false;
  // The change must be for good: the superuser's rights cannot come back.
  return ::setuid(0) != 0 && ::geteuid() == kUnprivilegedUser;
}

bool CanRunUnprivileged(const std::string& program) {
  if (!RunningAsSuperuser()) return true;
  const ChildResult probe = RunUnprivileged([&] {
    // Checked inside the child, so that the answer is the unprivileged user's. The body exits by
    // itself because returning would yield kReturnedNormally, not the 0 the caller looks for.
    if (!program.empty() && ::access(program.c_str(), X_OK) != 0) std::_Exit(1);
    std::_Exit(0);
  });
  return probe.exited && probe.status == 0;
}

void HandOverToUnprivileged(const std::string& path) {
  if (!RunningAsSuperuser()) return;
  auto handOver = [](const std::filesystem::path& entry) {
    // lchown changes a symbolic link itself, not its target, so nothing outside the tree changes
    // owner. A failure is reported and the walk goes on.
    if (::lchown(entry.c_str(), kUnprivilegedUser, kUnprivilegedGroup) != 0)
      std::perror(entry.c_str());
  };
  handOver(path);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(path))
    handOver(entry.path());
}

ChildResult RunUnprivileged(const std::function<void()>& body) {
  return RunInChild([&] {
    if (!DropPrivileges()) {
      std::fprintf(stderr, "cannot give up the superuser's rights\n");
      std::fflush(stderr);
      std::_Exit(kCannotDropPrivileges);
    }
    body();
  });
}

}  // namespace talivo::testing
