/*
 * Computes the JSON replies for a generation task from its fields alone. The poll count is first
 * turned into a status word; the detail reply and the callback record both start from that word
 * and share the builders for songs, lyrics, stems and notes, so they agree on ids and URLs. Tasks
 * are only read here: the caller advances `polls`, and asking twice without doing so gives the
 * same answer. `base` goes in front of each file URL and needs no trailing slash.
 */
#include "fake_server/suno_tasks.h"

#include <fmt/format.h>

namespace korval::fake {
namespace {

using nlohmann::json;

// A stable UUID for the n-th result of a task.
std::string track_uuid(const SunoTask& t, int n) {
  // substr throws when its start lies past the end. Doubling the id lets one of 10 characters
  // reach the furthest start used, 20; with 32 digits the second half is never touched.
  const std::string h = t.id + t.id;
  // The literal 4 and a stand in the version and variant places of a UUID. `n` fills the last four
  // digits, so n = 1 ends in "0001" and the results of one task differ.
  return fmt::format("{}-{}-4{}-a{}-{}{:04x}", h.substr(0, 8), h.substr(8, 4), h.substr(13, 3),
                     h.substr(17, 3), h.substr(20, 8), n);
}

bool done(const SunoTask& t, int steps) { return t.polls >= steps; }

json music_items(const SunoTask& t, const std::string& base) {
  json items = json::array();
  for (int n = 0; n < 2; ++n) {
    const std::string song = fmt::format("{}/suno-dl/song/{}-{}.wav", base, t.id, n);
    items.push_back({{"id", track_uuid(t, n)},
                     {"title", t.title.empty() ? "Fake Song" : t.title},
                     {"audio_url", song},
                     {"stream_audio_url", song + "?stream=1"},
                     {"image_url", fmt::format("{}/suno-dl/img/{}.png", base, t.id)},
                     {"duration", 3.0},
                     {"tags", t.style},
                     {"prompt", t.prompt},
                     {"model_name", t.model},
                     {"createTime", t.created_ms}});
  }
  return items;
}

json lyrics_items(const SunoTask& t) {
  return json::array({{{"text", "[Verse]\n夜色里的灯\n照亮回家的路\n\n[Chorus]\n唱吧 唱吧"},
                       {"title", t.prompt.empty() ? "歌词" : t.prompt.substr(0, 30)},
                       {"status", "complete"}}});
}

// Both parts span about four units of time: the piano plays the melody twice, its last note
// running from 3.75 to 3.97, and the last bass note runs from 3.5 to 3.95. Each note ends before
// the next one of its part starts.
json midi_data() {
  json piano = json::array(), bass = json::array();
  const int melody[] = {60, 62, 64, 65, 67, 65, 64, 62};
  for (int i = 0; i < 16; ++i)
    piano.push_back(
        {{"pitch", melody[i % 8]}, {"start", i * 0.25}, {"end", i * 0.25 + 0.22}, {"velocity", 90}});
  for (int i = 0; i < 8; ++i)
    bass.push_back(
        {{"pitch", i % 2 == 0 ? 36 : 43}, {"start", i * 0.5}, {"end", i * 0.5 + 0.45}, {"velocity", 100}});
  return {{"state", "complete"},
          {"instruments",
           json::array({{{"name", "Piano"}, {"notes", piano}}, {{"name", "Bass"}, {"notes", bass}}})}};
}

json stem_result(const SunoTask& t, const std::string& base) {
  auto url = [&](const std::string& stem) {
    return fmt::format("{}/suno-dl/song/{}-{}.wav", base, t.id, stem);
  };
  // Any type other than "split_stem" gets the two-way split. The stem name goes into the file name
  // as spelled, so URLs here end in "-Vocals.wav" but below in "-vocals.wav".
  if (t.type == "split_stem") {
    json origin = json::array();
    int n = 0;
    for (const char* stem : {"Vocals", "Drums", "Bass", "Other"})
      origin.push_back({{"id", track_uuid(t, n++)},
                        {"stem_type_group_name", stem},
                        {"audio_url", url(stem)},
                        {"duration", 3.0}});
    return {{"originData", origin}};
  }
  return {{"vocalUrl", url("vocals")}, {"instrumentalUrl", url("instrumental")}};
}

json envelope(json data) { return {{"code", 200}, {"msg", "success"}, {"data", std::move(data)}}; }

}  // namespace

// Failure is tested first, so a failing task does not turn into SUCCESS as its polls go on. With
// steps = 3, music shows PENDING at 0 polls, TEXT_SUCCESS at 1, FIRST_SUCCESS at 2 and SUCCESS
// from 3 on; other kinds stay PENDING until done.
std::string suno_task_status(const SunoTask& t, int steps) {
  if (t.fails && t.polls >= 2) return "GENERATE_AUDIO_FAILED";
  if (done(t, steps)) return "SUCCESS";
  if (t.kind == "music" && t.polls == steps - 1) return "FIRST_SUCCESS";
  if (t.kind == "music" && t.polls == steps - 2) return "TEXT_SUCCESS";
  return "PENDING";
}

json suno_task_detail(const SunoTask& t, int steps, const std::string& base) {
  const std::string status = suno_task_status(t, steps);
  const bool ok = status == "SUCCESS";
  // Covers, recoveries, phrases and voices have reply shapes of their own and return before the
  // general one is built.
  if (t.kind == "cover") {
    json images = ok ? json::array({fmt::format("{}/suno-dl/img/{}.png", base, t.id)}) : json::array();
    return envelope({{"taskId", t.id}, {"successFlag", ok ? 1 : 0}, {"response", {{"images", images}}}});
  }
  if (t.kind == "recovery") {
    // Built without envelope(), which would put code 200 on a recovery that is still running.
    if (!ok) return {{"code", 201}, {"msg", "processing"}, {"data", nullptr}};
    return envelope(json::array({{{"id", track_uuid(t, 0)},
                                  {"title", "已恢复音频"},
                                  {"status", "success"},
                                  {"audio_url", fmt::format("{}/suno-dl/song/{}-0.wav", base, t.id)}}}));
  }
  if (t.kind == "phrase")
    return envelope({{"taskId", t.id},
                     {"status", ok ? "wait_validating" : "processing"},
                     {"validateInfo", ok ? "请对着麦克风唱：月光照在窗前" : ""}});
  if (t.kind == "voice")
    return envelope({{"taskId", t.id},
                     {"status", ok ? "success" : "processing"},
                     {"voiceId", ok ? "voice-" + t.id.substr(0, 12) : ""}});

  json data = {{"taskId", t.id}, {"status", status}};
  // The envelope still says code 200; the failure shows in `status` and the error fields, and
  // there is no "response" key.
  if (status == "GENERATE_AUDIO_FAILED") {
    data["errorMessage"] = "Generation refused: the prompt contains sensitive words";
    data["errorCode"] = 501;
    return envelope(data);
  }
  // Stays an empty object while the task runs, and for midi even afterwards, since the notes go
  // into `data` itself.
  json response = json::object();
  if (ok) {
    if (t.kind == "music") response = {{"taskId", t.id}, {"sunoData", music_items(t, base)}};
    if (t.kind == "lyrics") response = {{"taskId", t.id}, {"data", lyrics_items(t)}};
    if (t.kind == "wav") response = {{"audioWavUrl", fmt::format("{}/suno-dl/song/{}-wav.wav", base, t.id)}};
    if (t.kind == "mp4") response = {{"videoUrl", fmt::format("{}/suno-dl/video/{}.mp4", base, t.id)}};
    if (t.kind == "stems") response = stem_result(t, base);
    if (t.kind == "midi") data["midiData"] = midi_data();
  }
  data["response"] = response;
  return envelope(data);
}

json suno_callback_record(const SunoTask& t, int steps, const std::string& base) {
  const std::string status = suno_task_status(t, steps);
  // Starts as the record of a running task, so an early return already carries these fields;
  // `ready` and `failed` are never both true.
  json data = {{"task_id", t.id},    {"ready", false},   {"failed", false},
               {"callbackType", ""}, {"status_code", 0}, {"tracks", json::array()}};
  if (status == "GENERATE_AUDIO_FAILED") {
    data["failed"] = true;
    data["callbackType"] = "error";
    data["status_code"] = 501;
    data["message"] = "Generation refused: the prompt contains sensitive words";
    return envelope(data);
  }
  // Covers, recoveries and voices are read from the task detail only.
  if (status != "SUCCESS" || t.kind == "cover" || t.kind == "recovery" || t.kind == "phrase" ||
      t.kind == "voice")
    return envelope(data);
  data["ready"] = true;
  data["callbackType"] = "complete";
  data["status_code"] = 200;
  if (t.kind == "music") data["tracks"] = music_items(t, base);
  if (t.kind == "lyrics") data["tracks"] = lyrics_items(t);
  if (t.kind == "wav")
    data["tracks"] =
        json::array({{{"id", "wav"}, {"audio_url", fmt::format("{}/suno-dl/song/{}-wav.wav", base, t.id)}}});
  if (t.kind == "mp4") data["video_url"] = fmt::format("{}/suno-dl/video/{}.mp4", base, t.id);
  // Merges the stem URLs into `data` beside "ready", leaving "tracks" empty.
  if (t.kind == "stems") data.update(stem_result(t, base));
  if (t.kind == "midi") data["midiData"] = midi_data();
  return envelope(data);
}

}  // namespace korval::fake
