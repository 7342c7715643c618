#pragma once
// The children this program starts for its own work (ffmpeg, the Python
// runtime, ...), each the leader of a process group of its own. They are
// this program's work: when the program ends, they end with it instead of
// running on, unwatched, after the window has closed.
#include <sys/types.h>

namespace korval::platform {

// Forks a child with the list of groups held, so the child is tracked the
// moment it exists: end_child_groups either ends it or runs before it was
// ever made, and once the program has begun to end no child is made at all
// (-1 with errno ECANCELED). In the child, `in_child(data)` runs and must
// never return (it execs or _exits). Otherwise as fork: -1 with errno.
pid_t fork_tracked_child(void (*in_child)(const void*), const void* data);

// Waits for the tracked child `pid` as waitpid does (`options` may hold
// WNOHANG). A reaped child is no longer tracked, so its process id, free for
// the system to give to another program, is never signalled afterwards.
pid_t reap_tracked_child(pid_t pid, int* status, int options);

// Ends every tracked child and everything in its group, and lets no new
// child start after it. Safe to call from any thread, more than once, while
// the program ends.
void end_child_groups();

}  // namespace korval::platform
