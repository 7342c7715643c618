#pragma once
// How the C library's allocator holds the program's memory. A command answer
// can be tens of megabytes (a whole file as Base64, a sample index, a long
// track list), made on whichever of the many task threads ran the command.
#include <cstddef>

#include "platform/large_buffer.h"

namespace korval::platform {

// Blocks of this size or more are mapped on their own and given back to the
// system as soon as they are freed, on every thread: the same bound as the
// program's own large memory (kLargeFrom).
inline constexpr std::size_t kOwnMappingFrom = kLargeFrom;

// glibc's own limit is eight arenas a core. Each arena keeps the memory its
// threads freed between blocks still in use: with eight, reading an archive
// of 100,000 names twenty times left the program 48 MB larger, with four
// 19 MB, with two 8 MB; the sample scan, the most parallel work, ran no
// slower with two than with glibc's limit.
inline constexpr unsigned kArenas = 4;

// Set once, first thing in main(), before any other thread exists.
//
// Left to itself, glibc raises its bound for mapping a block on its own to
// the size of each such block that is freed (up to 32 MiB), and the bound
// for giving back the free top of an arena to twice that. After the first
// large answer every later one of up to that size was carved from the arena
// of the task thread that made it, and each arena kept its free top, tens of
// megabytes, for good (malloc_trim never trims the top of a thread's
// arena): a few dozen task threads held a gigabyte and a half after 35
// answers of 25 MB. A fixed bound keeps every large block a mapping of its
// own, and a free top of more than twice that is given back.
void set_memory_policy();

// Gives back to the system the whole free pages the allocator holds in
// every arena. For after a command that made many small blocks (a list of
// many thousand entries) on a task thread; it walks every arena, so it runs
// on that thread, never the window's.
void give_back_free_memory();

}  // namespace korval::platform
