// Music publishing on the studio side: direct-upload credentials, covers,
// chunked temporary uploads with status and merge, genres, the creator's
// works, batch saves, original works, ISRC applications and documents.
#include <charconv>

#include "fake_server/contract_area.h"
#include "fake_server/fake_server_context.h"
#include "fake_server/music_area.h"
#include "fake_server/seed_data.h"

namespace korval::fake {
namespace {

// The area is part of ctx.state, so its mutex must be held before this is called and for as long
// as the reference is used.
MusicArea& area(FakeServerContext& ctx) { return ctx.state.area<MusicArea>(); }

// The whole text must be a number that fits. from_chars takes no minus sign for an unsigned type,
// so "-1" is refused just like "" and "3x".
std::optional<std::uint64_t> to_u64(const std::string& text) {
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

// Null means that the part is absent, which stays distinct from a part sent empty. The pointer
// leads to the content of the part that was found, not to a copy.
const std::string* part_text(const httplib::Request& req, const std::string& name) {
  const auto* p = file_part(req, name);
  return p == nullptr ? nullptr : &p->content;
}

// Only malformed text gives nullopt. A valid array, number or null passes, so callers still check
// is_object before they read keys.
std::optional<Json> json_body(const httplib::Request& req) {
  try {
    return Json::parse(req.body);
  } catch (const Json::exception&) {
    return std::nullopt;
  }
}

// A missing key, a value of another type and a j that is no object all give "": {"title": 5} reads
// as no title. Callers can therefore test for empty alone.
std::string text_of(const Json& j, const char* key) {
  return j.is_object() && j.contains(key) && j[key].is_string() ? j[key].get<std::string>() : std::string();
}

// Keeps the value's own type, unlike text_of, and gives null where the key is missing.
Json member_of(const Json& j, const char* key) { return j.is_object() && j.contains(key) ? j[key] : Json(); }

// The signed twin of to_u64, used for ids that arrive as text; here "-3" is a valid number.
std::optional<std::int64_t> to_i64(const std::string& text) {
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

// A contract id as the batch save (a JSON number) or the original form (a
// text part) carries it.
std::optional<std::int64_t> contract_id_of(const Json& value) {
  if (value.is_number_integer()) return value.get<std::int64_t>();
  // The text "12" and the number 12 name the same contract. An empty form part gives no id, the
  // same as a missing one.
  if (value.is_string()) return to_i64(value.get<std::string>());
  return std::nullopt;
}

// What a submission says about its contract: the id, and whether it is a
// contract of this user that was signed before.
void note_contract(FakeServerContext& ctx, Json& work, const Json& id, const FakeUser& user) {
  // Both fields are written whatever the id holds: without a usable id, contract_id is null and
  // contract_signed is false. The submission is not refused for it; the result is just recorded on
  // the work. The caller holds the state mutex.
  const auto contract = contract_id_of(id);
  work["contract_id"] = contract ? Json(*contract) : Json();
  // This is the area the contract routes write, so a contract confirmed there counts as signed
  // here.
  const auto& all = ctx.state.area<ContractArea>().contracts;
  auto it = contract ? all.find(*contract) : all.end();
  work["contract_signed"] =
      it != all.end() && it->second.owner == user.username && it->second.status == "signed";
}

// An audio or cover address of a submission as the object-store key it names
// (the issued file URL, or the bare key), and whether that object is stored.
Json stored_file(FakeServerContext& ctx, const std::string& address) {
  // No address gives null, so a work without a cover differs from one whose cover is named but not
  // stored.
  if (address.empty()) return nullptr;
  const std::string prefix = ctx.state.base_url + "/objstore/files/";
  // rfind with position 0 tests just the start of the text. An address of base_url +
  // "/objstore/files/audio/5-x" becomes the key audio/5-x; anything without the prefix is taken as
  // the key unchanged, so an address outside the store is reported under its full text.
  const std::string key = address.rfind(prefix, 0) == 0 ? address.substr(prefix.size()) : address;
  return Json{{"key", key}, {"stored", area(ctx).objects.count(key) > 0}};
}

void direct_upload_token(FakeServerContext& ctx, const httplib::Request& req, httplib::Response& res) {
  std::lock_guard lock(ctx.state.mu);
  const FakeUser* user = require_user(ctx.state, req, res);
  if (user == nullptr) return;
  MusicArea& m = area(ctx);
  const std::string file_name = param(req, "file_name").value_or("");
  const std::string category = param(req, "category").value_or("");
  // The category is also the first part of the object key below, so just these two values are let
  // through.
  if (file_name.empty() || (category != "audio" && category != "cover")) {
    return reply_fail(res, 400, "缺少文件名或类别", 400);
  }
  // Switched-off direct upload is a successful reply with enabled false, not an error. The reason
  // is added when one is configured.
  if (!m.direct_enabled) {
    Json data = {{"enabled", false}};
    if (!m.disabled_reason.is_null()) data["reason"] = m.disabled_reason;
    return reply_ok(res, data);
  }
  IssuedCredential c;
  c.token = "qn-" + random_hex(12);
  // The counter keeps keys apart when files share a name: with next_object at 7, two audio uploads
  // get keys starting with audio/7- and audio/8-. The name goes through safe_component for the
  // key, while the credential keeps it as sent.
  c.key = category + "/" + std::to_string(m.next_object++) + "-" + safe_component(file_name);
  c.category = category;
  c.file_name = file_name;
  c.owner = user->username;
  const std::string upload_url =
      m.object_store_url.empty() ? ctx.state.base_url + "/objstore/upload" : m.object_store_url;
  // A configured object_store_url sends the upload elsewhere; otherwise it goes to this server's
  // own /objstore/upload.
  Json data = {{"enabled", true}, {"upload_url", upload_url}, {"token", c.token}, {"key", c.key}};
  // Without file_url the reply names the object by its key alone, a form that stored_file accepts
  // as well.
  if (m.issue_file_url) data["file_url"] = ctx.state.base_url + "/objstore/files/" + c.key;
  m.credentials[c.token] = c;
  reply_ok(res, data);
}

void upload_cover(FakeServerContext& ctx, const httplib::Request& req, httplib::Response& res) {
  std::lock_guard lock(ctx.state.mu);
  const FakeUser* user = require_user(ctx.state, req, res);
  if (user == nullptr) return;
  const auto* file = file_part(req, "cover");
  // A part that is present but has no bytes is refused like a missing one.
  if (file == nullptr || file->content.empty()) return reply_fail(res, 400, "请选择封面图片", 400);
  // The sequence number keeps two covers with the same file name apart. Authorization documents
  // draw from the same counter, so cover numbers may have gaps.
  StoredUpload up = stored_upload_of(
      *file,
      "music-cover-" + std::to_string(ctx.state.next_upload_seq++) + "-" + safe_component(file->filename),
      "music_cover", *user);
  reply_ok(res, Json{{"url", ctx.state.store_upload(std::move(up))}});
}

void upload_chunk(FakeServerContext& ctx, const httplib::Request& req, httplib::Response& res) {
  std::lock_guard lock(ctx.state.mu);
  const FakeUser* user = require_user(ctx.state, req, res);
  if (user == nullptr) return;
  MusicArea& m = area(ctx);
  const std::string* index_text = part_text(req, "chunk_index");
  const std::string* total_text = part_text(req, "total_chunks");
  const std::string* id = part_text(req, "file_id");
  const std::string* name = part_text(req, "filename");
  const auto* chunk = file_part(req, "chunk");
  auto index = index_text ? to_u64(*index_text) : std::nullopt;
  auto total = total_text ? to_u64(*total_text) : std::nullopt;
  // The order matters: index and total are compared last, once both are known to hold a value.
  // Indexes start at 0, so a total of 3 accepts 0, 1 and 2, and a total of 0 accepts none. A chunk
  // without bytes is allowed.
  if (!index || !total || id == nullptr || id->empty() || name == nullptr || chunk == nullptr ||
      *index >= *total) {
    return reply_fail(res, 400, "分片参数不完整", 400);
  }
  std::string upload_id = *id;
  // In this style the server picks the id. A first chunk sent under "abc" is filed under, say,
  // srv-upload-1; later chunks must carry that returned id, which is then known and kept. A chunk
  // that repeats "abc" would open another upload.
  if (m.chunk_id_style == "server" && !m.chunk_uploads.count(upload_id)) {
    upload_id = "srv-upload-" + std::to_string(m.next_server_upload++);
  }
  // The lookup creates the record on the first chunk, and an empty owner marks it as new. From
  // then on the id belongs to that user, and chunks from others are refused before they change
  // anything.
  ChunkUpload& up = m.chunk_uploads[upload_id];
  if (!up.owner.empty() && up.owner != user->username) return reply_fail(res, 403, "无权操作该上传", 403);
  up.owner = user->username;
  up.filename = *name;
  up.total_chunks = *total;
  // Stored by index, so a chunk sent again replaces the earlier one and uploaded counts distinct
  // chunks: sending 0, 1, 1 reports 2. content_types, by contrast, gains an entry with each send.
  up.chunks[*index] = chunk->content;
  up.content_types.push_back(chunk->content_type);
  Json data = {{"chunk_index", *index}, {"uploaded", up.chunks.size()}};
  // The name of the id field changes with the style too, so a client has to read whichever of the
  // two is present.
  if (m.chunk_id_style == "server") {
    data["uploadId"] = upload_id;
  } else {
    data["file_id"] = upload_id;
  }
  reply_ok(res, data);
}

void upload_status(FakeServerContext& ctx, const httplib::Request& req, httplib::Response& res) {
  std::lock_guard lock(ctx.state.mu);
  const FakeUser* user = require_user(ctx.state, req, res);
  if (user == nullptr) return;
  MusicArea& m = area(ctx);
  // A missing file_id becomes "", which finds nothing because upload_chunk refuses empty ids. An
  // upload of another user is answered as if it did not exist.
  auto it = m.chunk_uploads.find(param(req, "file_id").value_or(""));
  if (it == m.chunk_uploads.end() || it->second.owner != user->username) {
    return reply_fail(res, 404, "上传不存在", 200);
  }
  Json got = Json::array();
  for (const auto& [i, _] : it->second.chunks) got.push_back(i);
  reply_ok(res, Json{{"uploaded_chunks", got}, {"total_chunks", it->second.total_chunks}});
}

void merge_chunks(FakeServerContext& ctx, const httplib::Request& req, httplib::Response& res) {
  std::lock_guard lock(ctx.state.mu);
  const FakeUser* user = require_user(ctx.state, req, res);
  if (user == nullptr) return;
  MusicArea& m = area(ctx);
  auto body = json_body(req);
  if (!body || !body->is_object()) return reply_fail(res, 400, "请求格式错误", 400);
  const std::string id = text_of(*body, "file_id");
  const std::string filename = text_of(*body, "filename");
  auto it = m.chunk_uploads.find(id);
  if (it == m.chunk_uploads.end() || it->second.owner != user->username) {
    return reply_fail(res, 404, "上传不存在或已过期", 200);
  }
  const ChunkUpload& up = it->second;
  MergedAudio merged;
  // Chunks are joined by index, so the order in which they arrived does not matter. The first gap
  // ends the merge with its number counted from 1, so missing index 0 is reported as chunk 1. The
  // upload record is untouched at that point, and the client can send the missing chunk and merge
  // again.
  for (std::uint64_t i = 0; i < up.total_chunks; ++i) {
    auto c = up.chunks.find(i);
    if (c == up.chunks.end())
      return reply_fail(res, 400, "分片不完整，缺少第 " + std::to_string(i + 1) + " 片", 200);
    merged.data += c->second;
  }
  merged.upload_id = id;
  merged.filename = filename;
  merged.fast_mode = body->value("fast_mode", false);
  // The path depends on the id and file name alone, so a later merge with the same two replaces
  // the earlier result.
  merged.temp_path = "temp/music/" + safe_component(id) + "/" + safe_component(filename);
  // The path and size must be read here, before merged is moved into the map below.
  Json data = {{"tempPath", merged.temp_path}, {"size", merged.data.size()}, {"message", "合并完成"}};
  // Tags configured for this file name are laid over the reply. update overwrites equal keys, so a
  // configured tag can also replace tempPath, size or message.
  if (auto tags = m.merge_tags.find(filename); tags != m.merge_tags.end()) data.update(tags->second);
  m.merged[merged.temp_path] = std::move(merged);
  // Erased just after a complete merge, so a second merge of the same id is answered as not found.
  // up refers to this entry and must not be used past this line.
  m.chunk_uploads.erase(it);
  reply_ok(res, data);
}

void genres(FakeServerContext& ctx, const httplib::Request& req, httplib::Response& res) {
  std::lock_guard lock(ctx.state.mu);
  if (require_user(ctx.state, req, res) == nullptr) return;
  reply_ok(res, area(ctx).genres);
}

void my_music(FakeServerContext& ctx, const httplib::Request& req, httplib::Response& res) {
  std::lock_guard lock(ctx.state.mu);
  const FakeUser* user = require_user(ctx.state, req, res);
  if (user == nullptr) return;
  // A missing or unreadable page counts as 1. Page 0 shows the first page as well, though the
  // reply repeats the 0.
  const auto page = to_u64(param(req, "page").value_or("1")).value_or(1);
  const std::string status = param(req, "status").value_or("");
  Json list = Json::array();
  // All matches are collected before paging so that total covers the full filtered list and not
  // just the page returned.
  for (const auto& [id, work] : area(ctx).works) {
    if (work.value("owner", "") != user->username) continue;
    if (!status.empty() && work.value("status", "") != status) continue;
    list.push_back(work);
  }
  constexpr std::size_t kPageSize = 20;
  Json items = Json::array();
  // With 45 matches, page 3 starts at index 40 and returns 5 items; page 4 starts at 60, past the
  // end, and returns an empty list without an error.
  for (std::size_t i = (page > 0 ? page - 1 : 0) * kPageSize; i < list.size() && items.size() < kPageSize;
       ++i) {
    items.push_back(list[i]);
  }
  reply_ok(res, Json{{"list", items}, {"total", list.size()}, {"page", page}, {"page_size", kPageSize}});
}

void save_processed(FakeServerContext& ctx, const httplib::Request& req, httplib::Response& res) {
  std::lock_guard lock(ctx.state.mu);
  const FakeUser* user = require_user(ctx.state, req, res);
  if (user == nullptr) return;
  MusicArea& m = area(ctx);
  auto body = json_body(req);
  // is_object is tested first because a key lookup on an array or a number would throw. On an
  // object, the lookup adds a null for a missing tracks key, which then fails is_array.
  if (!body || !body->is_object() || !(*body)["tracks"].is_array())
    return reply_fail(res, 400, "缺少曲目列表", 400);
  Json results = Json::array();
  std::int64_t ok = 0, failed = 0;
  // Each track succeeds or fails by itself, and results keep the order of the request. A faulty
  // track does not undo or stop the others.
  for (const Json& t : (*body)["tracks"]) {
    Json r = {{"title", text_of(t, "title")}, {"fileName", text_of(t, "original_filename")}};
    std::string problem;
    if (text_of(t, "title").empty())
      problem = "缺少标题";
    else if (text_of(t, "audio_file").empty())
      problem = "缺少音频地址";
    if (problem.empty()) {
      // Ids are taken for accepted tracks alone. With the next id at 50 and three tracks of which
      // the second has no title, the ids are 50 and 51, with success_count 2 and failed_count 1.
      // Original works draw from the same counter, so the two kinds share one id range.
      const std::int64_t id = m.next_track_id++;
      // t is known to be an object here, since text_of gave a title. The track is kept as sent,
      // apart from the three fields set below, which override any the page supplied.
      Json saved = t;
      saved["id"] = id;
      saved["owner"] = user->username;
      saved["status"] = "pending";
      m.saved_tracks.push_back(saved);
      // A second, reduced record of the same track, under the same id, for the works list that
      // my_music pages through.
      Json work = {{"id", id},
                   {"title", text_of(t, "title")},
                   {"status", "pending"},
                   {"owner", user->username},
                   {"source", "batch"},
                   {"artist", text_of(t, "artist_name")},
                   {"genre_id", member_of(t, "genre_id")},
                   {"audio", stored_file(ctx, text_of(t, "audio_file"))},
                   {"cover", stored_file(ctx, text_of(t, "artwork"))},
                   {"partner_site_ids", member_of(*body, "partner_site_ids")}};
      // The contract and the partner sites come from the request body and not from the track, so
      // all tracks of one batch share them.
      note_contract(ctx, work, member_of(*body, "contract_id"), *user);
      m.works[id] = std::move(work);
      r["success"] = true;
      r["track_id"] = id;
      ++ok;
    } else {
      r["success"] = false;
      r["message"] = problem;
      ++failed;
    }
    results.push_back(r);
  }
  reply_ok(
      res,
      Json{{"total", results.size()}, {"success_count", ok}, {"failed_count", failed}, {"results", results}});
}

void upload_original(FakeServerContext& ctx, const httplib::Request& req, httplib::Response& res) {
  std::lock_guard lock(ctx.state.mu);
  const FakeUser* user = require_user(ctx.state, req, res);
  if (user == nullptr) return;
  MusicArea& m = area(ctx);
  // A missing part reads as empty text, so the checks below treat absent and empty fields alike.
  auto text = [&](const char* name) {
    const std::string* t = part_text(req, name);
    return t == nullptr ? std::string() : *t;
  };
  if (text("title").empty()) return reply_fail(res, 400, "请填写作品标题", 200);
  if (text("temp_audio_path").empty()) return reply_fail(res, 400, "请先上传音频", 200);
  const std::string track_type = text("track_type");
  // A single release proves its originality by stems or by screenshots and
  // recordings; a track of an EP may come without either.
  const bool has_proof =
      file_part(req, "stems_file") != nullptr || file_part(req, "proof_files[]") != nullptr;
  if (track_type != "ep" && !has_proof) return reply_fail(res, 400, "请上传分轨 ZIP", 200);
  // Presence of the part is enough here; its content is not looked at.
  if (text("copyright_type") == "company" && file_part(req, "auth_file") == nullptr) {
    return reply_fail(res, 400, "公司版权需上传授权证明", 200);
  }
  // Either field makes this an EP track, but the proof rule above looks at track_type alone: a
  // submission with release_format "ep" and another track_type still needs stems or proof files.
  const bool ep = text("release_format") == "ep" || track_type == "ep";
  EpAlbum* album = nullptr;
  if (ep && !text("ep_album_id").empty()) {
    // An id that is no number is handled like an unknown one. This check comes before the track id
    // is taken, so a refused submission leaves no work, no album and no gap in the ids.
    auto given = to_i64(text("ep_album_id"));
    auto it = given ? m.ep_albums.find(*given) : m.ep_albums.end();
    if (it == m.ep_albums.end() || it->second.owner != user->username)
      return reply_fail(res, 400, "EP 专辑不存在", 200);
    album = &it->second;
  }
  const std::int64_t id = m.next_track_id++;
  Json work = {{"id", id},
               {"title", text("title")},
               {"status", "pending"},
               {"owner", user->username},
               {"source", "original"},
               {"track_type", track_type},
               {"artist", text("artist")},
               {"version_title", text("version_title")},
               {"genre_id", text("genre_id")},
               {"isrc", text("isrc")},
               {"copyright_type", text("copyright_type")},
               {"copyright_owner", text("copyright_owner")},
               {"audio", stored_file(ctx, text("temp_audio_path"))}};
  // The form carries the id as text, which contract_id_of turns into a number, so the stored
  // contract_id looks the same as after a batch save.
  note_contract(ctx, work, text("contract_id"), *user);
  Json files = Json::object();
  // Text fields are told apart from uploads by their empty file name. Files are grouped by part
  // name, so two proof_files[] parts become one array with two entries; names and sizes are noted,
  // not contents.
  for (const auto& [name, part] : req.files) {
    if (!part.filename.empty())
      files[name].push_back({{"file_name", part.filename}, {"size", part.content.size()}});
  }
  work["files"] = files;
  Json data = {{"track_id", id}, {"ep_album_id", nullptr}};
  if (ep) {
    // An EP track without an album id opens a new album, which takes its title from this first
    // track's form. Later tracks join by sending back the ep_album_id from the reply; without it
    // each would start an album of its own.
    if (album == nullptr) {
      const std::int64_t album_id = m.next_ep_album++;
      album = &m.ep_albums[album_id];
      album->id = album_id;
      album->owner = user->username;
      album->title = text("ep_album_title");
    }
    // track_ids follows the order of arrival. The position given by the form is kept separately on
    // the work, as text.
    album->track_ids.push_back(id);
    data["ep_album_id"] = album->id;
    work["ep_album_id"] = album->id;
    work["ep_track_index"] = text("ep_track_index");
  }
  m.works[id] = std::move(work);
  reply_ok(res, data);
}

void isrc_application(FakeServerContext& ctx, const httplib::Request& req, httplib::Response& res) {
  std::lock_guard lock(ctx.state.mu);
  const FakeUser* user = require_user(ctx.state, req, res);
  if (user == nullptr) return;
  MusicArea& m = area(ctx);
  // The route admits digits only, but a number too large for 64 bits still gives no id and ends as
  // not found.
  const auto id = to_u64(req.matches[1]);
  auto it = id ? m.works.find(static_cast<std::int64_t>(*id)) : m.works.end();
  if (it == m.works.end() || it->second.value("owner", "") != user->username) {
    return reply_fail(res, 404, "作品不存在", 200);
  }
  auto body = json_body(req);
  if (!body || !body->is_object() || text_of(*body, "recording_title").empty()) {
    return reply_fail(res, 400, "ISRC 申请信息不完整", 200);
  }
  // The application is kept as sent, except that track_id and status are set by the server and
  // override what the page may have put there.
  Json app = *body;
  app["track_id"] = it->first;
  app["status"] = "pending";
  m.isrc_applications.push_back(app);
  // The size after the insertion serves as the id, so the first application gets 1.
  reply_ok(res, Json{{"application_id", m.isrc_applications.size()}, {"status", "pending"}});
}

void batch_process(FakeServerContext& ctx, const httplib::Request& req, httplib::Response& res) {
  std::lock_guard lock(ctx.state.mu);
  if (require_user(ctx.state, req, res) == nullptr) return;
  auto body = json_body(req);
  // As in save_processed, a missing key turns into null and fails the array test.
  if (!body || !body->is_object() || !(*body)["files"].is_array())
    return reply_fail(res, 400, "缺少文件列表", 200);
  Json items = Json::array();
  // Nothing is processed: each entry is echoed back as queued whatever it holds, and an empty list
  // is accepted with a count of 0.
  for (const Json& f : (*body)["files"]) items.push_back({{"file", f}, {"status", "queued"}});
  area(ctx).batch_processing.push_back(*body);
  reply_ok(res, Json{{"queued", items.size()}, {"items", items}});
}

void authorization_doc(FakeServerContext& ctx, const httplib::Request& req, httplib::Response& res) {
  std::lock_guard lock(ctx.state.mu);
  const FakeUser* user = require_user(ctx.state, req, res);
  if (user == nullptr) return;
  const auto* file = file_part(req, "auth_file");
  if (file == nullptr || file->content.empty()) return reply_fail(res, 400, "请选择授权证明文件", 200);
  // The path holds the user name and a number from the upload counter, so the same file sent twice
  // is kept as two documents.
  const std::string path = "auth/" + user->username + "/" + std::to_string(ctx.state.next_upload_seq++) +
                           "-" + safe_component(file->filename);
  area(ctx).auth_documents[path] = file->content;
  reply_ok(res, Json{{"path", path}, {"content_type", file->content_type}});
}

void configure(FakeServerContext& ctx, const httplib::Request& req, httplib::Response& res) {
  std::lock_guard lock(ctx.state.mu);
  MusicArea& m = area(ctx);
  Json body = Json::parse(req.body, nullptr, false);
  if (!body.is_object()) return reply_json(res, Json{{"error", "expected a JSON object"}}, 400);
  // Each setting changes only when its key is present, so a test can switch one without restating
  // the rest.
  if (body.contains("direct_enabled")) m.direct_enabled = body["direct_enabled"].get<bool>();
  if (body.contains("disabled_reason")) m.disabled_reason = body["disabled_reason"];
  if (body.contains("issue_file_url")) m.issue_file_url = body["issue_file_url"].get<bool>();
  if (body.contains("chunk_id_style")) m.chunk_id_style = body["chunk_id_style"].get<std::string>();
  if (body.contains("object_store_url")) m.object_store_url = body["object_store_url"].get<std::string>();
  if (body.contains("read_delay_us")) m.read_delay_us = body["read_delay_us"].get<std::int64_t>();
  if (body.contains("merge_tags")) {
    // Tags are set per file name; names from earlier calls stay unless they are given again.
    for (auto& [name, tags] : body["merge_tags"].items()) m.merge_tags[name] = tags;
  }
  reply_json(res, Json{{"ok", true}});
}

// What the tests look at after a page run: the stored objects, the saved
// batch tracks, the works, the EP albums and the ISRC applications.
void music_state(FakeServerContext& ctx, httplib::Response& res) {
  // Takes the lock for the whole snapshot, so objects, works and albums in one reply belong to the
  // same moment. Stored objects are described by size and hash, not by content.
  std::lock_guard lock(ctx.state.mu);
  const MusicArea& m = area(ctx);
  Json objects = Json::array();
  for (const auto& [key, o] : m.objects) {
    objects.push_back({{"key", key},
                       {"file_name", o.file_name},
                       {"content_type", o.content_type},
                       {"size", o.size},
                       {"sha256", o.sha256}});
  }
  Json works = Json::array();
  for (const auto& [id, w] : m.works) works.push_back(w);
  Json albums = Json::array();
  for (const auto& [id, a] : m.ep_albums) {
    albums.push_back({{"id", a.id}, {"owner", a.owner}, {"title", a.title}, {"track_ids", a.track_ids}});
  }
  reply_json(res, Json{{"objects", objects},
                       {"saved_tracks", m.saved_tracks},
                       {"works", works},
                       {"ep_albums", albums},
                       {"isrc_applications", m.isrc_applications}});
}

}  // namespace

MusicArea::MusicArea() {
  // Top-level entries appear with both forms of parent_id, null and 0 (id 2), so a reader of the
  // list has to handle either. Ids 21 and 22 hang under 2.
  genres = Json::array({
      {{"id", 1}, {"name", "流行"}, {"slug", "pop"}, {"parent_id", nullptr}, {"sort_order", 1}},
      {{"id", 2}, {"name", "电子"}, {"slug", "electronic"}, {"parent_id", 0}, {"sort_order", 2}},
      {{"id", 21}, {"name", "House"}, {"slug", "house"}, {"parent_id", 2}, {"sort_order", 1}},
      {{"id", 22}, {"name", "Techno"}, {"slug", "techno"}, {"parent_id", 2}, {"sort_order", 2}},
      {{"id", 3}, {"name", "说唱"}, {"slug", "hip-hop"}, {"parent_id", nullptr}, {"sort_order", 3}},
      {{"id", 4}, {"name", "国风"}, {"slug", "guofeng"}, {"parent_id", nullptr}, {"sort_order", 4}},
  });
  // Both works belong to the seeded creator, so other users do not see them in my_music. One is
  // published and one pending, which gives the status filter something to separate.
  works[4001] =
      Json{{"id", 4001}, {"title", "Night Drive"}, {"status", "published"}, {"owner", kCreatorName}};
  works[4002] = Json{{"id", 4002}, {"title", "Paper Moon"}, {"status", "pending"}, {"owner", kCreatorName}};
}

// The handlers capture ctx by reference, so it must outlive the routes registered on it.
void register_music_routes(FakeServerContext& ctx) {
  ctx.post("/api/music/direct-upload-token",
           [&ctx](const auto& req, auto& res) { direct_upload_token(ctx, req, res); });
  ctx.post("/api/music/uploadCover", [&ctx](const auto& req, auto& res) { upload_cover(ctx, req, res); });
  ctx.post("/api/music/uploadTempAudioChunk",
           [&ctx](const auto& req, auto& res) { upload_chunk(ctx, req, res); });
  ctx.get("/api/music/uploadTempAudioStatus",
          [&ctx](const auto& req, auto& res) { upload_status(ctx, req, res); });
  ctx.post("/api/music/mergeTempAudioChunks",
           [&ctx](const auto& req, auto& res) { merge_chunks(ctx, req, res); });
  ctx.get("/api/genres", [&ctx](const auto& req, auto& res) { genres(ctx, req, res); });
  ctx.get("/api/my-music", [&ctx](const auto& req, auto& res) { my_music(ctx, req, res); });
  ctx.post("/api/music/saveProcessedAudio",
           [&ctx](const auto& req, auto& res) { save_processed(ctx, req, res); });
  ctx.post("/api/music/upload-original",
           [&ctx](const auto& req, auto& res) { upload_original(ctx, req, res); });
  // The captured digits reach isrc_application as req.matches[1]; an address with other characters
  // in that place does not match this route.
  ctx.post(R"(/auth/tracks/(\d+)/isrc)",
           [&ctx](const auto& req, auto& res) { isrc_application(ctx, req, res); });
  ctx.post("/api/music/batchProcessAudio",
           [&ctx](const auto& req, auto& res) { batch_process(ctx, req, res); });
  ctx.post("/api/music/uploadAuthorizationDoc",
           [&ctx](const auto& req, auto& res) { authorization_doc(ctx, req, res); });
  ctx.control_post("/__fake/music/config", [&ctx](const auto& req, auto& res) { configure(ctx, req, res); });
  ctx.control_get("/__fake/music/state", [&ctx](const auto&, auto& res) { music_state(ctx, res); });
}

}  // namespace korval::fake
