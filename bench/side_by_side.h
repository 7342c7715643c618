#pragma once
// Every native benchmark runs its cases twice, each time in a fresh process
// of its own: under the memory policy the program sets first thing
// (platform/memory_policy), and without it (the C library's own). The policy
// is the whole process's and cannot be undone once memory has been handed
// out, so the two never share a process. The output of both runs is printed,
// then each figure the cases recorded side by side with the difference.
#include <functional>
#include <string_view>

namespace korval::bench {

// Records a figure of the running case for the comparison: a time or an
// amount of memory, of which less is better. Outside a comparison (the
// program run by hand with KORVAL_BENCH_MEMORY_POLICY set) only printed.
void figure(std::string_view name, double value, std::string_view unit);

// The benchmark's main: `cases` runs in one child per policy and round
// (KORVAL_BENCH_ROUNDS, 1 unless set; with more, each figure is the median
// of its rounds and the rounds' own are printed). In such a child it is run
// at once, after the policy is set if it applies; it gets the program's own
// arguments, so a benchmark that starts itself for a part of its work still
// finds them.
int run_under_both_policies(int argc, char** argv, const std::function<int(int, char**)>& cases);

}  // namespace korval::bench
