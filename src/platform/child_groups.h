#pragma once
// The children this program starts for its own work (ffmpeg, the Python
// runtime, ...), each the leader of a process group of its own. They are
// this program's work: when the program ends, they end with it instead of
// running on, unwatched, after the window has closed.
#include <sys/types.h>

namespace korval::platform {

// Called right after the child is started, before anyone can reap it.
void track_child_group(pid_t pid);

// Waits for the tracked child `pid` as waitpid does (`options` may hold
// WNOHANG). A reaped child is no longer tracked, so its process id, free for
// the system to give to another program, is never signalled afterwards.
pid_t reap_tracked_child(pid_t pid, int* status, int options);

// Ends every tracked child and everything in its group. Safe to call from
// any thread, more than once, while the program ends.
void end_child_groups();

}  // namespace korval::platform
