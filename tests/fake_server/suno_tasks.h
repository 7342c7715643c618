#pragma once
// Generation tasks of the fake Suno relay: what each kind of task answers
// while it runs and once it is done, to the task-detail queries and to the
// callback relay.
#include <cstdint>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

namespace korval::fake {

struct SunoTask {
  std::string id;     // 32 hexadecimal digits
  std::string kind;   // music, lyrics, wav, mp4, midi, stems, cover, recovery, phrase, voice
  std::string type;   // stems: separate_vocal or split_stem
  std::string title;  // of music
  std::string style;
  std::string prompt;
  std::string model;
  std::string owner;
  bool fails = false;  // a prompt with "fail" in it fails after two polls
  int polls = 0;
  std::int64_t created_ms = 0;
};

struct SunoTasksArea {
  std::map<std::string, SunoTask> tasks;
  std::uint64_t serial = 0;
  int steps = 3;  // polls until a task is done
};

// The status a task shows after its polls so far.
std::string suno_task_status(const SunoTask& t, int steps);
// The reply of the task-detail query for the task's kind.
nlohmann::json suno_task_detail(const SunoTask& t, int steps, const std::string& base);
// The callback relay's record of the task.
nlohmann::json suno_callback_record(const SunoTask& t, int steps, const std::string& base);

}  // namespace korval::fake
