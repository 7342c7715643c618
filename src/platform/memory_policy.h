#pragma once
// How the C library's allocator holds the program's memory. A command answer
// can be tens of megabytes (a whole file as Base64, a sample index, a long
// track list), made on whichever of the many task threads ran the command.
#include <chrono>
#include <cstddef>

namespace korval::platform {

// Blocks of this size or more are mapped on their own and given back to the
// system as soon as they are freed, on every thread. Smaller ones come from
// the arenas, whose memory is used again without a trip to the system: on
// these virtual machines each page first touched in a fresh mapping costs a
// trip to the host, and with every block of 1 MiB or more mapped on its own
// a text of 8 MiB built by appending, 50 times on a task thread, took 4.8 s
// instead of 0.8 s, and loading a sample index of 100,000 items 55 ms
// instead of 41. glibc takes no larger bound than this one (half a thread
// arena's heap); it is also the bound glibc itself rises to.
inline constexpr std::size_t kOwnMappingFrom = std::size_t{32} << 20;

// The free memory at the top of an arena that is kept when a block is freed
// there; more is given back at once, down to a few pages. This is a whole
// heap of a thread's arena: within a burst of large answers, the memory one
// answer's work leaves on a task thread (a large text and the copies it
// grew through, a list of 100,000 tracks) stays in its arena for the next;
// with half of it, reading a text list of 100,000 names ten times took 41%
// longer than with glibc's own bounds. The give-back after the burst
// returns it.
inline constexpr std::size_t kKeptFreeTop = std::size_t{64} << 20;

// glibc's own limit is eight arenas a core. Each arena keeps the memory its
// threads freed between blocks still in use, and its free top up to
// kKeptFreeTop: with eight, reading an archive of 100,000 names twenty times
// left the program 48 MB larger, with four 19 MB, with two 8 MB; the sample
// scan, the most parallel work, ran no slower with two than with glibc's
// limit.
inline constexpr unsigned kArenas = 4;

// After a burst of large answers, the free memory they leave is given back
// once none has come for this long: within a burst each answer reuses the
// memory of the one before, and a moment later the program is as small as
// it was.
inline constexpr std::chrono::milliseconds kGiveBackAfter{400};

// Set once, first thing in main(), before any other thread exists.
//
// Left to itself, glibc raises its bound for mapping a block on its own to
// the size of each such block that is freed (up to 32 MiB), and the bound
// for giving back the free top of an arena to twice that, in as many arenas
// as threads ran: a few dozen task threads held a gigabyte and a half after
// 35 answers of 25 MB. Fixed bounds and four arenas keep what is held to
// four free tops of at most kKeptFreeTop, and give_back_free_memory() takes
// those back too.
void set_memory_policy();

// On the thread that made a large answer, once it is on its way: notes the
// thread's arena, which holds the answer's memory wherever it is freed, and
// gives back the free memory of every arena so noted, and that between
// blocks in every arena, once no large answer has come for kGiveBackAfter.
// The waiting is done by a thread of its own.
void give_back_free_memory_soon();

// The two steps at once. note_large_work() notes the calling thread's arena;
// give_back_free_memory() gives back the free tops of the arenas noted since
// the last time (glibc's malloc_trim leaves the top of a thread's arena
// alone) and the whole free pages between blocks in every arena. It walks
// every arena, so it never runs on the window's thread.
void note_large_work();
void give_back_free_memory();

}  // namespace korval::platform
