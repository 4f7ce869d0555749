#pragma once

#include <QString>

// A full disk for one test: the test runs again in a child process inside a mount namespace of
// its own (unshare --mount), where a small tmpfs, filled to its last block, is mounted over a
// folder. The mount ends with the child, also when the child crashes.
namespace FullDisk {

// Whether this process is such a child.
bool inside();
// In the parent: runs the current test in a child inside a private mount namespace and fails
// with the child's output when the child's test fails. Skips the test without root.
void runInside();
// In the child: mounts a tmpfs of `kilobytes` over `folder` (made if missing) and fills it with
// one file, `filler`, until the disk says it is full. False when any step fails.
bool mountOver(const QString& folder, int kilobytes = 128);
inline constexpr const char* filler = ".filler";

} // namespace FullDisk
