/*
 * Runs a benchmark's cases in child processes, with and without the program's memory policy, and
 * prints both sets of figures in one table. The parent starts its own binary again for each run;
 * two environment variables tell the child which policy it has and which file its figures go to.
 * In the child, figure() appends to that file; once the child has ended, the parent reads the
 * lines back and groups the values by name. The policy variable alone separates the two roles:
 * where it is set, the cases run at once and no further children are started.
 */
#include "side_by_side.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "platform/folders.h"
#include "platform/memory_policy.h"

namespace korval::bench {
namespace {

namespace fs = std::filesystem;

// Set in a child: which policy it runs under, and where its figures go.
constexpr const char* kPolicyVariable = "KORVAL_BENCH_MEMORY_POLICY";
constexpr const char* kFiguresVariable = "KORVAL_BENCH_FIGURES";
constexpr const char* kUnderPolicy = "program";
constexpr const char* kWithoutPolicy = "none";

struct Figure {
  std::string name;
  std::string unit;
  double value = 0;
};

// Reads back the lines of figure(): name, value and unit with tabs between them. A line short of a
// field, or with an empty unit, is dropped, and a missing file gives an empty list, so a run that
// recorded nothing is no error here.
std::vector<Figure> read_figures(const fs::path& file) {
  std::vector<Figure> figures;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    Figure f;
    std::string value;
    if (std::getline(fields, f.name, '\t') && std::getline(fields, value, '\t') &&
        std::getline(fields, f.unit)) {
      f.value = std::strtod(value.c_str(), nullptr);
      figures.push_back(std::move(f));
    }
  }
  return figures;
}

// One run of the cases in a fresh process of this program; its figures.
std::vector<Figure> run_child(char** argv, const char* policy, const fs::path& figures) {
  // The child writes to the same stdout, so a heading still held in this buffer would come out
  // after the child's output.
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setenv(kPolicyVariable, policy, 1);
    ::setenv(kFiguresVariable, figures.c_str(), 1);
    ::execv("/proc/self/exe", argv);
    std::perror("execv");
    ::_exit(127);
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) {
    std::perror("fork");
  } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::printf("(this run ended with status %d)\n", WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  }
  // Read even after a bad exit: figure() closes the file after each line, so what was recorded
  // before the failure is still there.
  return read_figures(figures);
}

// Takes a copy because it sorts. The list must not be empty, which the caller checks. 3, 1, 2
// gives 2; 4, 1 gives (1 + 4) / 2 = 2.5.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::string rounds_text(const std::vector<double>& values) {
  std::string text;
  for (double v : values) text += fmt::format("{}{:.2f}", text.empty() ? "" : " ", v);
  return text;
}

}  // namespace

void figure(std::string_view name, double value, std::string_view unit) {
  const char* file = std::getenv(kFiguresVariable);
  if (file == nullptr) return;
  std::ofstream(file, std::ios::app) << name << '\t' << fmt::format("{:.6f}", value) << '\t' << unit << '\n';
}

int run_under_both_policies(int argc, char** argv, const std::function<int(int, char**)>& cases) {
  if (const char* policy = std::getenv(kPolicyVariable)) {
    // First thing, as the program does, before any thread exists.
    if (std::string_view(policy) == kUnderPolicy) platform::set_memory_policy();
    return cases(argc, argv);
  }
  const char* rounds_setting = std::getenv("KORVAL_BENCH_ROUNDS");
  const int rounds = std::max(1, rounds_setting != nullptr ? std::atoi(rounds_setting) : 1);
  std::string folder = (platform::temp_dir() / "korval-bench-figures-XXXXXX").string();
  if (::mkdtemp(folder.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }

  // Figures by name, in the order first met; their values without the
  // policy and under it, a value a round.
  std::vector<std::string> order;
  std::map<std::string, std::string> units;
  std::map<std::string, std::vector<double>> without;
  std::map<std::string, std::vector<double>> under;
  for (int round = 0; round < rounds; ++round) {
    // Each round starts with the other policy, so neither always runs on a
    // machine the other has just warmed.
    const bool under_first = round % 2 == 1;
    for (int i = 0; i < 2; ++i) {
      // In round 0 under_first is false, so i = 0 runs without the policy and i = 1 under it;
      // round 1 turns the order round.
      const bool with_policy = (i == 0) == under_first;
      std::printf("── %s%s ──\n",
                  with_policy ? "under the program's memory policy" : "without the program's memory policy",
                  rounds > 1 ? fmt::format(", round {} of {}", round + 1, rounds).c_str() : "");
      // Each run needs a file of its own, since figure() appends and would mix two runs in one.
      const fs::path file = fs::path(folder) / fmt::format("{}-{}.tsv", round, i);
      for (auto& f : run_child(argv, with_policy ? kUnderPolicy : kWithoutPolicy, file)) {
        if (!units.contains(f.name)) order.push_back(f.name);
        units[f.name] = f.unit;
        (with_policy ? under : without)[f.name].push_back(f.value);
      }
    }
  }
  std::error_code ec;
  fs::remove_all(folder, ec);

  fmt::print(
      "\nthe program's memory policy: each figure without it and under it{}; difference = under / without - "
      "1 "
      "(memory: under - without)\n",
      rounds > 1 ? fmt::format(" (median of {} rounds)", rounds) : "");
  fmt::print("{:<66} {:>14} {:>14} {:>12}\n", "figure", "without", "under", "difference");
  for (const auto& name : order) {
    const auto& a = without[name];
    const auto& b = under[name];
    if (a.empty() || b.empty()) {
      fmt::print("{:<66} (measured in only one of the runs)\n", name);
      continue;
    }
    // 200 ms without and 180 ms under gives 180 / 200 - 1 = -10.0%; 150 MiB and 120 MiB gives
    // -30.0 MiB. A time of zero without the policy shows as 0.0% instead of being divided by.
    const double off = median(a);
    const double on = median(b);
    const std::string& unit = units[name];
    // Times as a share; memory, which may be near nothing or below it, as an amount.
    const std::string difference = unit == "MiB"
                                       ? fmt::format("{:+.1f} MiB", on - off)
                                       : fmt::format("{:+.1f}%", off > 0 ? (on / off - 1) * 100 : 0.0);
    fmt::print("{:<66} {:>10.2f} {:<3} {:>10.2f} {:<3} {:>12}\n", name, off, unit, on, unit, difference);
    if (rounds > 1) fmt::print("{:<66}   rounds: {} | {}\n", "", rounds_text(a), rounds_text(b));
  }
  return 0;
}

}  // namespace korval::bench
