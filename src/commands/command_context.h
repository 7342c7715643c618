#pragma once
// What a command body may reach besides its arguments. The shell fills it
// with the real window's facilities; tests fill it with their own.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"
#include "commands/built_in_settings.h"
#include "commands/command_types.h"

namespace korval {

namespace dialogs {
class DialogBackend;
}

// Sends a named event to the page. Safe to call from any thread.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void emit(const std::string& event, const OJson& payload) = 0;
};

// Stem separation: where model weights and runtime packages come from, the
// digests they must have, and how long the runtime's children may take.
struct StemSepSettings {
  std::string weights_host = built_in_stem_weights_host();  // no trailing "/"
  // SHA-256 of each model's weight file (hexadecimal), or its leading digits:
  // the weight files' names carry the first eight.
  std::map<std::string, std::string> weight_sha256 = {{"htdemucs", "8726e21a"}, {"htdemucs_6s", "34c22ccb"}};
  std::string runtime_site_base = built_in_runtime_site_base();  // ends in "/"
  // SHA-256 of each runtime package, by file name; a package without one is never fetched.
  std::map<std::string, std::string> package_sha256;
  // The resident separator's wait for "ready", and the longest silence
  // between two reply lines of a separation (the script reports at least
  // every few seconds while it works).
  std::chrono::milliseconds ready_limit = std::chrono::minutes(10);
  std::chrono::milliseconds reply_silence_limit = std::chrono::minutes(10);
  // The longest a separation may go without its percent changing. The
  // script's heartbeat repeats the percent it has reached, so a model that
  // hangs while the heartbeat goes on is ended here. The model reports its
  // percent as it works through the song, a step every few seconds even on
  // a slow processor: ten minutes without one is stuck.
  std::chrono::milliseconds progress_limit = std::chrono::minutes(10);
  std::chrono::milliseconds probe_limit = std::chrono::minutes(2);
  std::chrono::seconds probe_cache_life{45};
  std::vector<std::string> nvidia_smi = {"nvidia-smi", "/usr/bin/nvidia-smi", "/usr/lib/wsl/lib/nvidia-smi"};
  std::chrono::milliseconds nvidia_smi_limit = std::chrono::seconds(20);
  std::uint64_t package_piece_size = 16ull * 1024 * 1024;
  unsigned package_workers = 8;
  std::chrono::milliseconds attempt_pause = std::chrono::seconds(1);
  std::chrono::milliseconds piece_retry_step = std::chrono::milliseconds(250);
  std::chrono::milliseconds watch_interval = std::chrono::milliseconds(400);
  // A download (weights, packages) fails once no byte has arrived for this
  // long, before the reply's head as well as after it.
  std::chrono::seconds download_stall{30};
  // Each pip run of the torch switch (an install takes 1 to 3 minutes).
  std::chrono::milliseconds pip_limit = std::chrono::minutes(20);
  // How long a separator process, once killed, may take to end before it is
  // left to end by itself (a process stuck in the kernel ends only when it leaves it).
  std::chrono::milliseconds end_wait_limit = std::chrono::seconds(30);
};

// Time settings of the uploads to the studio server and the object store.
struct UploadTimings {
  // A request that carries a file fails once nothing has moved this long.
  std::chrono::milliseconds stall_window{30000};
  // Waits after the first and the second failed attempt of a chunk.
  std::chrono::milliseconds first_retry_wait{1000};
  std::chrono::milliseconds second_retry_wait{2000};
};

// The ACE-Step reference upload: the limit of each request (ticket and
// node), and of one ffmpeg conversion (a stuck input must not hold a worker).
struct AceSettings {
  std::chrono::milliseconds request_timeout = std::chrono::seconds(180);
  std::chrono::milliseconds convert_limit = std::chrono::minutes(10);
};

// Lyric video: how long the check for a Python with the speech-recognition
// module may take, the longest silence of the transcription script, and the
// longest its model may go without progress.
struct LyricVideoSettings {
  std::chrono::milliseconds probe_limit = std::chrono::seconds(60);
  std::chrono::milliseconds silence_limit = std::chrono::minutes(30);
  // The longest the model's fetch may receive no byte, or its load read
  // nothing, while the script only says that it waits.
  std::chrono::milliseconds model_stall_limit = std::chrono::minutes(5);
};

// Settings fixed when the program is built; tests replace them (and shorten
// the timings so waits and time-outs show in milliseconds).
struct Settings {
  std::string server_url;  // the studio server origin, no trailing "/"
  std::string version = KORVAL_VERSION;
  UploadTimings upload;
  // The second that the relay's time-outs are counted in.
  std::chrono::milliseconds relay_second{1000};
  // The user's local application-data folder; empty: $XDG_DATA_HOME or ~/.local/share.
  std::filesystem::path data_dir;
  StemSepSettings stem_sep;
  AceSettings ace;
  LyricVideoSettings lyric_video;
  // Every ffmpeg run is ended once it has made nothing and read nothing this
  // long (an input that never delivers, a hung mount).
  std::chrono::milliseconds ffmpeg_stall_limit = std::chrono::seconds(60);
};

// What an update reaches outside the process. Empty members keep the real
// program's own; tests fill them on their context to watch launches, stand
// in for the installed program and sign with their own key.
struct UpdateHooks {
  // Starts a program detached (the installer, the update helper).
  std::function<Status(const std::vector<std::string>& argv)> launch;
  std::filesystem::path program;  // the running program
  std::filesystem::path helper;   // korval-update beside the program
  std::string public_key_hex;     // installer signatures: the build setting KORVAL_UPDATE_PUBKEY
};

struct CommandContext {
  Settings settings;
  std::shared_ptr<EventSink> events;
  std::shared_ptr<::korval::dialogs::DialogBackend> dialogs;
  // Folder of the running program (ffmpeg, helper scripts, update helper).
  std::filesystem::path resource_dir;
  // Ends the program with the given status (used after starting an update).
  std::function<void(int)> request_exit;
  UpdateHooks update_hooks;

  void emit(const std::string& event, const OJson& payload) const {
    if (events) events->emit(event, payload);
  }
};

}  // namespace korval
