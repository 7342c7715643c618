// The working file of a scan whose process was killed mid-way: a real child
// process writes the new item list as a scan does and is killed, and the
// clean-up that runs soon after a start removes what it left, but never the
// working file of a process still running.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/output_files.h"
#include "sample_lib/items_output.h"
#include "sample_lib/sample_index_files.h"
#include "support/temp_dir.h"

namespace korval::sample_lib {
namespace {

namespace fs = std::filesystem;
using testing::IsolatedHome;
using testing::read_file;

// A child that starts writing the item list (a few megabytes of it), says so
// on a pipe and waits to be killed.
pid_t start_scan_writer(const fs::path& records) {
  int ready[2];
  if (::pipe(ready) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Never outlives the test, however the test ends.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::close(ready[0]);
    platform::keep_staged_output_records(records);
    ItemsOutput out(sample_items_path(), {}, std::nullopt);
    const std::string line(1024, 'x');
    for (int i = 0; i < 4096; ++i) out.append(line);
    (void)!::write(ready[1], "x", 1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char c = 0;
  const bool started = pid > 0 && ::read(ready[0], &c, 1) == 1;
  ::close(ready[0]);
  return started ? pid : -1;
}

std::vector<std::string> working_files() {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(sample_items_path().parent_path())) {
    const std::string name = e.path().filename().string();
    if (name.starts_with(".items.jsonl.korval-")) names.push_back(name);
  }
  return names;
}

void end(pid_t pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

// Ends the writer when the test leaves, whether it passed or not.
struct Writer {
  pid_t pid;
  ~Writer() { end(pid); }
};

// The records are kept in the test's folder while the test runs.
struct RecordsFolder {
  explicit RecordsFolder(const fs::path& folder) { platform::keep_staged_output_records(folder); }
  ~RecordsFolder() { platform::keep_staged_output_records({}); }
};

TEST(ScanLeftovers, TheWorkingFileOfAKilledScanGoesWithTheNextStartsCleanUp) {
  IsolatedHome home;
  const fs::path records = home.data_home() / "records";
  fs::create_directories(sample_items_path().parent_path());
  { std::ofstream(sample_items_path()) << "the index as it was\n"; }

  Writer killed{start_scan_writer(records)};
  Writer running{start_scan_writer(records)};
  ASSERT_GT(killed.pid, 0);
  ASSERT_GT(running.pid, 0);
  end(std::exchange(killed.pid, 0));
  ASSERT_EQ(working_files().size(), 2u);

  const RecordsFolder kept(records);
  platform::remove_abandoned_staged_outputs();
  // Only the one of the process that ended went.
  const std::vector<std::string> left = working_files();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_TRUE(left[0].starts_with(".items.jsonl.korval-" + std::to_string(running.pid) + "-")) << left[0];

  end(std::exchange(running.pid, 0));
  platform::remove_abandoned_staged_outputs();
  EXPECT_TRUE(working_files().empty());
  EXPECT_TRUE(fs::is_empty(records));
  EXPECT_EQ(read_file(sample_items_path()), "the index as it was\n");
}

}  // namespace
}  // namespace korval::sample_lib
