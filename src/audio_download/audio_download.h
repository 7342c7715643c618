#pragma once
// A generated song saved from its address to a file: curl first, then the
// program's own client with two attempts. Whatever arrives must pass the
// same checks before it replaces the target, so an expired link never
// leaves a broken audio file (or costs the user the file that was there).
// A failure at the target ends the save at once: a new fetch would meet the
// same target (`SaveFailure`).
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace korval::audio_download {

struct AudioDownloadSettings {
  std::filesystem::path temp_dir;  // where korval-audio-dl is made
  std::string curl = "curl";
  std::string referer;  // the Suno web site's origin followed by "/"
  std::string user_agent =
      "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
      "Chrome/122.0.0.0 Safari/537.36";
  std::uint64_t min_size = 32768;
  // No generated song comes near this: a reply past it is refused before it
  // fills the disk.
  std::uint64_t max_size = 2ull << 30;
  // The fallback's longest wait for the next piece of data, and its pause
  // between the two attempts.
  std::chrono::milliseconds stall{20000};
  std::chrono::milliseconds retry_pause{400};
  std::chrono::milliseconds connect_timeout{15000};
  // curl fails a transfer that has moved no byte for this long (before the
  // reply head or after it); its retries stop once twice this has passed.
  std::chrono::seconds curl_stall{30};
};

// The program's own settings: $TMPDIR, curl on PATH, the build's Suno site.
AudioDownloadSettings default_audio_download_settings();

// The saved path, or the text the user reads.
Result<std::string> download_audio(const std::string& url, const std::string& target,
                                   const AudioDownloadSettings& settings);

// Why one way of fetching failed to save the song. A failure at the target
// (refused as no regular file, or the song could not be put there) is final:
// the same target would refuse the bytes of any other fetch, so neither the
// fallback nor a second attempt runs, and the user reads the target's own
// text. Whatever went wrong with the fetch or its bytes may fare better on
// the next try. The page, which tries a song's other addresses and fresh
// links in turn, ends its tries on the same texts (`audioSave.js`).
struct SaveFailure {
  std::string text;
  bool final = false;

  static SaveFailure at_target(std::string text) { return {std::move(text), true}; }
};
using SaveResult = Result<std::string, SaveFailure>;

// The answer when `saved` settles the save (the song saved, or a final
// failure); nothing when another fetch may still save it.
std::optional<Result<std::string>> settled(SaveResult&& saved);

// The file a save to `target` lands in (a link followed), or the target's
// refusal (a folder, pipe, device or socket), final.
Result<std::filesystem::path, SaveFailure> writable_target(const std::filesystem::path& target);

// Checks the working file (size, not an error page) and moves it onto the
// target; the target's old file stays until the new one replaces it.
SaveResult finish_audio_download(const std::filesystem::path& working, const std::filesystem::path& target,
                                 const AudioDownloadSettings& settings);

// What a reply past `max_size` is told.
std::string too_large_text(std::uint64_t max_size);

// Removes the working files a program that ended mid-download left in the
// working folder, unless a running program is still writing them.
void remove_download_leftovers(const std::filesystem::path& temp_dir);

namespace detail {
// Whether the first bytes of a reply are a text page (HTML, JSON) and no
// audio: its first sign, after a byte-order mark and blanks, opens markup.
bool looks_like_text_page(std::string_view head);
// The argument vector curl is started with.
std::vector<std::string> curl_arguments(const std::string& url, const std::filesystem::path& working,
                                        const AudioDownloadSettings& settings);
// The program's own client: two attempts with a pause between them, the
// second only when the first failure was not final.
Result<std::string> download_with_client(const std::string& url, const std::filesystem::path& working,
                                         const std::filesystem::path& target,
                                         const AudioDownloadSettings& settings);
}  // namespace detail

}  // namespace korval::audio_download
