// Runs a piece of code in a child process without the superuser's rights, so
// that tests of unreadable inputs and unwritable directories mean the same
// whether the tests run as the superuser or as an ordinary user.
#ifndef TALIVO_TESTS_SUPPORT_PRIVILEGE_H
#define TALIVO_TESTS_SUPPORT_PRIVILEGE_H

#include <sys/types.h>

#include <functional>
#include <string>

#include "support/child_process.h"

namespace talivo::testing {

// The user and group a child of the superuser becomes (the customary
// "nobody").
inline constexpr uid_t kUnprivilegedUser = 65534;
inline constexpr gid_t kUnprivilegedGroup = 65534;

// The status of a child that could not give up the superuser's rights.
inline constexpr int kCannotDropPrivileges = 78;

bool RunningAsSuperuser();

// Whether a child can run without the superuser's rights: always for an
// ordinary user; for the superuser when it can change to the unprivileged
// user and, if `program` is given, that user may execute it.  Tried once in
// a child process.
bool CanRunUnprivileged(const std::string& program = "");

// In a child process: gives up the superuser's rights for good
// (supplementary groups, group, then user).  Does nothing for an ordinary
// user.  False when a step fails.
bool DropPrivileges();

// Makes the directory tree belong to the user an unprivileged child runs as,
// so that such a child can read and write in it (and a permission taken
// away from its owner really keeps it out).  Does nothing for an ordinary
// user, who owns the tree already.
void HandOverToUnprivileged(const std::string& path);

// RunInChild, with the body run after DropPrivileges.  A child that cannot
// drop them ends with kCannotDropPrivileges before running the body.
ChildResult RunUnprivileged(const std::function<void()>& body);

}  // namespace talivo::testing

#endif  // TALIVO_TESTS_SUPPORT_PRIVILEGE_H
