/*
 * Stores the sample index and reads it back, and builds the JSON reply that carries the manifest
 * and the items together. An item line is tried first with the quick reader of the written form; a
 * line it declines goes to read_general_item, which parses full JSON and gives the reason for a
 * failure. The manifest has only the general route. Paths that are not UTF-8 travel as
 * percent-escaped text, and a record whose escaped path cannot be decoded is refused on both
 * routes. The reply is first attempted inside the buffer the file was read into, and rebuilt from
 * a second read when that does not work.
 */
#include "sample_lib/sample_index_files.h"

#include <array>
#include <cstring>
#include <system_error>

#include "base/strict_json.h"
#include "base/text_util.h"
#include "base/utf8.h"
#include "platform/atomic_file.h"
#include "platform/file_reader.h"
#include "platform/folders.h"
#include "platform/large_buffer.h"
#include "platform/os_error.h"
#include "sample_lib/sample_item_line.h"

namespace korval::sample_lib {
namespace {

constexpr std::array<const char*, 13> kItemKeys = {"id",       "relpath", "pack",  "genre", "type",
                                                   "key_name", "key_pc",  "scale", "bpm",   "is_loop",
                                                   "size",     "mtime",   "ext"};
constexpr std::array<const char*, 6> kManifestKeys = {"index_version", "library_root", "generated_at",
                                                      "counts",        "packs",        "type_stats"};

// The sequence form of a record: its values in declared order, no more, no fewer.
template <std::size_t N>
Result<Json> object_from_sequence(const Json& seq, const std::array<const char*, N>& keys) {
  // The position in the sequence is the only link between a value and its key, so the order of the
  // key arrays is part of the format. An item needs exactly 13 values here, which leaves no place
  // for relpath_raw.
  if (seq.size() != N)
    return Err("invalid length " + std::to_string(seq.size()) + ", expected " + std::to_string(N) +
               " values");
  Json out = Json::object();
  for (std::size_t i = 0; i < N; ++i) out[keys[i]] = seq[i];
  return out;
}

// A record's document: one object, or the sequence of its values, read as
// the object it stands for; `what` names the record in the type error.
template <std::size_t N>
Result<StrictJson> parse_record(std::string_view text, const std::array<const char*, N>& keys,
                                const char* what) {
  auto doc = parse_strict_json(text);
  if (!doc) return doc;
  // The sequence is swapped for an object inside the same document, so the field readers that
  // follow deal with one shape only.
  if (doc->value.is_array()) {
    auto object = object_from_sequence(doc->value, keys);
    if (!object) return object.err();
    doc->value = std::move(*object);
  }
  if (!doc->value.is_object())
    return Err("invalid type: " + json_type_name(doc->value) + ", expected " + what);
  return doc;
}

// Returns false with the reason left in the reader, where the caller fetches it with r.error().
// Entries read before a bad count stay in `out`, so the caller must drop the record on failure.
bool read_count_map(RecordReader& r, const char* name, std::map<std::string, std::uint64_t>& out) {
  const Json* v = r.member(name, true);
  if (v == nullptr) return false;
  if (!v->is_object()) return r.type_error(*v, "a map");
  for (const auto& [k, count] : v->items()) {
    std::uint64_t n = 0;
    if (!json_to_u64(count, n)) return r.type_error(count, "u64");
    out[k] = n;
  }
  return true;
}

OJson count_map_json(const std::map<std::string, std::uint64_t>& m) {
  OJson out = OJson::object();
  for (const auto& [k, v] : m) out[k] = v;
  return out;
}

// An absent value becomes a JSON null, so its key is still written and the record keeps its
// thirteen keys.
template <typename T>
OJson nullable(const std::optional<T>& v) {
  if (!v) return nullptr;
  return *v;
}

// The length of the valid UTF-8 sequence `s` starts with (no overlong form,
// no surrogate, nothing past U+10FFFF), 0 when it starts with none.
std::size_t utf8_sequence_length(std::string_view s) {
  // Reads s[0] without a check, so `s` must not be empty. The later bytes are checked against the
  // size, which makes a sequence cut off at the end count as invalid.
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const auto cont = [&](std::size_t k) { return k < s.size() && (b(k) & 0xC0) == 0x80; };
  const unsigned char c = b(0);
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (!cont(1) || !cont(2)) return 0;
    // The second byte settles the edge cases: E0 80 would be an overlong form, and ED A0 starts
    // the surrogates at U+D800. The four-byte branch does the same for F0 80 (overlong) and F4 90
    // (U+110000).
    if ((c == 0xE0 && b(1) < 0xA0) || (c == 0xED && b(1) >= 0xA0)) return 0;
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    if ((c == 0xF0 && b(1) < 0x90) || (c == 0xF4 && b(1) >= 0x90)) return 0;
    return 4;
  }
  return 0;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Declared ahead because read_sample_item calls it; the body follows further down in the same
// unnamed namespace.
Result<SampleItem> read_general_item(std::string_view text);

}  // namespace

std::string path_bytes_text(std::string_view bytes) {
  static constexpr char kHexUpper[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() + 8);
  std::size_t i = 0;
  while (i < bytes.size()) {
    const std::size_t valid = utf8_sequence_length(bytes.substr(i));
    // "%" is valid UTF-8 but is escaped as well, or a real "%41" in a name would be decoded to "A"
    // later. The bytes 61 25 FF become "a%25%FF". After an invalid byte only that one byte is
    // consumed, so a valid sequence right behind it is still kept as text.
    if (valid > 0 && bytes[i] != '%') {
      out.append(bytes.substr(i, valid));
      i += valid;
      continue;
    }
    const auto b = static_cast<unsigned char>(bytes[i++]);
    out += '%';
    out += kHexUpper[b >> 4];
    out += kHexUpper[b & 0xF];
  }
  return out;
}

std::optional<std::string> path_bytes_of_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // Both digits must be there: in "%4" i + 2 equals the size and the text is refused, while
    // "%41" passes and gives "A".
    if (i + 2 >= text.size()) return std::nullopt;
    const int hi = hex_value(text[i + 1]);
    const int lo = hex_value(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi << 4 | lo);
    i += 2;
  }
  return out;
}

// Falls back to relpath when relpath_raw does not decode. read_sample_item refuses such items, so
// the fallback concerns items that were filled in some other way.
std::string item_path_bytes(const SampleItem& item) {
  if (item.relpath_raw.empty()) return item.relpath;
  return path_bytes_of_text(item.relpath_raw).value_or(item.relpath);
}

std::filesystem::path sample_index_dir() { return platform::data_home() / "KORVAL" / "sample-index"; }
std::filesystem::path sample_items_path() { return sample_index_dir() / "items.jsonl"; }
std::filesystem::path sample_manifest_path() { return sample_index_dir() / "manifest.json"; }

// Sets the keys in the order append_sample_item writes them by hand. A new field has to be added
// in both places, and in the two readers.
OJson sample_item_json(const SampleItem& item) {
  OJson j = OJson::object();
  j["id"] = item.id;
  j["relpath"] = item.relpath;
  j["pack"] = item.pack;
  j["genre"] = item.genre;
  j["type"] = item.type;
  j["key_name"] = nullable(item.key_name);
  j["key_pc"] = nullable(item.key_pc);
  j["scale"] = nullable(item.scale);
  j["bpm"] = nullable(item.bpm);
  j["is_loop"] = item.is_loop;
  j["size"] = item.size;
  j["mtime"] = item.mtime;
  j["ext"] = item.ext;
  if (!item.relpath_raw.empty()) j["relpath_raw"] = item.relpath_raw;
  return j;
}

OJson index_manifest_json(const IndexManifest& m) {
  OJson j = OJson::object();
  j["index_version"] = m.index_version;
  j["library_root"] = m.library_root;
  j["generated_at"] = m.generated_at;
  j["counts"] = count_map_json(m.counts);
  j["packs"] = m.packs;
  j["type_stats"] = count_map_json(m.type_stats);
  return j;
}

std::string write_sample_item(const SampleItem& item) {
  std::string line;
  append_sample_item(line, item);
  return line;
}

// The quick reader checks the layout but not the encoding of bytes from 0x80 up, hence the UTF-8
// test before it. Declining is not an error there: the general reader gets the same text and
// either reads it or supplies the message.
Result<SampleItem> read_sample_item(std::string_view text) {
  if (is_valid_utf8(text)) {
    if (auto written = read_written_item_line(text)) {
      SampleItem item = item_of_written_line(*written);
      if (item.relpath_raw.empty() || path_bytes_of_text(item.relpath_raw)) return item;
    }
  }
  return read_general_item(text);
}

namespace {

Result<SampleItem> read_general_item(std::string_view text) {
  auto doc = parse_record(text, kItemKeys, "a SampleItem");
  if (!doc) return doc.err();

  SampleItem item;
  RecordReader r(*doc, doc->value, "");
  // The && chain stops at the first field that fails, so the error reported is that of the
  // earliest bad field in this order. The value of the chain is not used, as r.ok() tells the
  // outcome afterwards.
  r.string("id", item.id) && r.string("relpath", item.relpath) && r.string("pack", item.pack) &&
      r.string("genre", item.genre) && r.string("type", item.type) &&
      r.nullable_string("key_name", item.key_name) && r.nullable_i32("key_pc", item.key_pc) &&
      r.nullable_string("scale", item.scale) && r.nullable_i32("bpm", item.bpm) &&
      r.string("is_loop", item.is_loop) && r.u64("size", item.size) && r.i64("mtime", item.mtime) &&
      r.string("ext", item.ext) && r.string("relpath_raw", item.relpath_raw, false);
  if (!r.ok()) return Err(r.error());
  if (!item.relpath_raw.empty() && !path_bytes_of_text(item.relpath_raw))
    return Err("invalid relpath_raw: not a path written as text");
  return item;
}

}  // namespace

std::string write_index_manifest(const IndexManifest& manifest) {
  return index_manifest_json(manifest).dump();
}

std::string index_manifest_file_text(const IndexManifest& manifest) {
  return index_manifest_json(manifest).dump(2);
}

Result<IndexManifest> parse_index_manifest(std::string_view text) {
  auto doc = parse_record(text, kManifestKeys, "an IndexManifest");
  if (!doc) return doc.err();

  IndexManifest m;
  RecordReader r(*doc, doc->value, "");
  // Reading stops at the first bad field, and a manifest that fails anywhere is dropped whole. The
  // value of index_version is not compared with anything here.
  if (!(r.u32("index_version", m.index_version) && r.string("library_root", m.library_root) &&
        r.string("generated_at", m.generated_at) && read_count_map(r, "counts", m.counts))) {
    return Err(r.error());
  }
  const Json* packs = r.member("packs", true);
  if (packs == nullptr) return Err(r.error());
  if (!packs->is_array()) return Err("invalid type: " + json_type_name(*packs) + ", expected a sequence");
  for (const auto& p : *packs) {
    if (!p.is_string()) return Err("invalid type: " + json_type_name(p) + ", expected a string");
    m.packs.push_back(p.get<std::string>());
  }
  if (!read_count_map(r, "type_stats", m.type_stats)) return Err(r.error());
  return m;
}

// A missing file, bytes that are not UTF-8 and a malformed manifest give the same empty result, so
// a caller cannot tell them apart.
std::optional<IndexManifest> read_index_manifest() {
  auto text = platform::read_whole_file(sample_manifest_path());
  if (!text || !is_valid_utf8(*text)) return std::nullopt;
  auto manifest = parse_index_manifest(*text);
  if (!manifest) return std::nullopt;
  return std::move(*manifest);
}

Result<std::vector<SampleItem>> read_sample_items_file(const std::filesystem::path& path) {
  auto text = platform::read_whole_file(path);
  if (!text) return text.err();
  std::vector<SampleItem> items;
  // Only a failed read of the file is an error. The result may hold fewer items than the file has
  // lines, and an empty file gives an empty list.
  for_each_item_line(*text, [&](std::string_view line) {
    if (auto item = read_sample_item(line)) items.push_back(std::move(*item));
  });
  return items;
}

namespace {

// Reads the whole file after what `out` already holds, to its end rather
// than to the size seen at opening; the system's text when it cannot be read.
Status append_whole_file(const std::filesystem::path& path, std::string& out) {
  platform::FileReader file;
  if (auto opened = file.open(path); !opened) return opened;
  std::size_t end = out.size();
  // Room for the closing bytes a reply adds, so that it is not copied again.
  platform::reserve_large(out, end + static_cast<std::size_t>(file.size()) + 4);
  // The one extra byte leaves room for the read that reports the end. With a 100-byte file the
  // first read may fill 100 of 101 bytes and the next returns 0; without it the buffer would be
  // full and have to grow just to find the end.
  out.resize(end + static_cast<std::size_t>(file.size()) + 1);
  for (std::uint64_t offset = 0;;) {
    // Reached when the file has grown since it was opened. It also keeps the read from being asked
    // for 0 bytes, which would look like the end of the file.
    if (end == out.size()) out.resize(out.size() + 65536);
    auto got = file.read_at(offset, out.data() + end, out.size() - end);
    if (!got) return got.err();
    if (*got == 0) break;
    end += *got;
    offset += *got;
  }
  out.resize(end);
  return {};
}

// The reply built with the items file read once into the reply itself: each
// line in the written form is moved down over what was read before it (a
// line's place in the file is never before its place in the reply, as the
// line end it follows is one byte, as is the comma that replaces it). False
// when a line in another form is met, which may grow when written again.
bool reply_in_place(std::string& out, std::size_t items_start) {
  // This view points into `out` itself, so the string must not be resized or appended to until the
  // loop is over; a reallocation would leave the view dangling.
  const std::string_view text = std::string_view(out).substr(items_start);
  std::size_t put = items_start;
  bool whole = true;
  for_each_item_line(text, [&](std::string_view line) {
    // for_each_item_line cannot be stopped early, so the remaining lines are just ignored once one
    // has to be written again.
    if (!whole) return;
    auto written = read_written_item_line(line);
    if (!written) {
      // Unreadable lines are passed over; any other is written again.
      whole = !read_general_item(line);
      return;
    }
    // The field is still in its JSON-escaped form here, yet the verdict is the same as for the
    // decoded text: the scanner accepts no escape that stands for "%" or a hexadecimal digit.
    if (!written->relpath_raw.empty() && !path_bytes_of_text(written->relpath_raw)) {
      whole = !read_general_item(line);
      return;
    }
    // With items_start 20 and a first line of 10 bytes, put becomes 30, the comma replaces the LF
    // there and the second line stays at 31. A dropped CR, blank or line makes the later ones move
    // down. Source and target may overlap, which memmove allows and memcpy does not.
    if (put != items_start) out[put++] = ',';
    std::memmove(out.data() + put, line.data(), line.size());
    put += line.size();
  });
  // On false the buffer is already partly overwritten, and the caller may keep only what lies
  // before items_start.
  if (!whole) return false;
  out.resize(put);
  out += "]}";
  return true;
}

}  // namespace

Result<std::string> sample_index_reply_text(const IndexManifest& manifest,
                                            const std::filesystem::path& path) {
  std::string out = "{\"manifest\":";
  out += write_index_manifest(manifest);
  out += ",\"items\":[";
  const std::size_t items_start = out.size();
  if (auto read = append_whole_file(path, out); !read) return read.err();
  if (reply_in_place(out, items_start)) return out;

  // A line in another form: the lines before it were moved already, so the
  // file is read again and the reply written beside it.
  auto text = platform::read_whole_file(path);
  if (!text) return text.err();
  // Keeps the manifest and the opening of the items list, and drops the half-moved lines.
  out.resize(items_start);
  out.reserve(items_start + text->size() + 2);
  bool first = true;
  for_each_item_line(*text, [&](std::string_view line) {
    // A line in the written form is its item's reply text already.
    if (auto written = read_written_item_line(line);
        written && (written->relpath_raw.empty() || path_bytes_of_text(written->relpath_raw))) {
      if (!first) out += ',';
      out.append(line);
    } else if (auto item = read_general_item(line)) {
      if (!first) out += ',';
      append_sample_item(out, *item);
    } else {
      return;
    }
    // Skipped lines return before this point, so they leave no stray comma, even at the start of
    // the list.
    first = false;
  });
  out += "]}";
  return out;
}

Status write_sample_items_file(const std::filesystem::path& path, const std::vector<SampleItem>& items) {
  std::string text;
  for (const auto& item : items) {
    append_sample_item(text, item);
    text += '\n';
  }
  return write_sample_items_text(path, text);
}

// A folder that already exists is not an error for create_directories, so this works for the first
// scan and for later ones.
Status write_sample_items_text(const std::filesystem::path& path, const std::string& text) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return platform::os_failure(ec);
  return platform::write_file_atomically(path, text);
}

Status write_index_manifest_file(const std::filesystem::path& path, const IndexManifest& manifest) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return platform::os_failure(ec);
  return platform::write_file_atomically(path, index_manifest_file_text(manifest));
}

}  // namespace korval::sample_lib
