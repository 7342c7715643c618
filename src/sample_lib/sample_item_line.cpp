/*
 * Writes an item as one compact JSON line with a fixed key order, and reads lines of that layout
 * back without a JSON parser. LineScanner walks the line once and hands out views of the
 * still-escaped field contents; item_of_written_line then unescapes them into an item of its own.
 * The views point into the caller's line, which must outlive the WrittenItemLine. A line in a
 * different but valid JSON form is declined rather than misread, so callers need another reader to
 * fall back on.
 */
#include "sample_lib/sample_item_line.h"

#include <charconv>
#include <limits>

namespace korval::sample_lib {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// The escape a JSON writer uses for a byte that must be escaped, else none.
const char* short_escape(unsigned char c) {
  switch (c) {
    case '"': return "\\\"";
    case '\\': return "\\\\";
    case '\b': return "\\b";
    case '\f': return "\\f";
    case '\n': return "\\n";
    case '\r': return "\\r";
    case '\t': return "\\t";
    default: return nullptr;
  }
}

// Copies runs of plain bytes in one go; `plain` is the start of the run not yet copied. For a,
// tab, b it copies "a", adds \t, and the last append adds "b". Bytes from 0x80 up pass unchanged,
// so UTF-8 text stays readable.
void append_string(std::string& out, std::string_view s) {
  out += '"';
  std::size_t plain = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed, and would be
    // taken for control characters.
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(s.substr(plain, i - plain));
    if (const char* e = short_escape(c)) {
      out += e;
    } else {
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
    plain = i + 1;
  }
  out.append(s.substr(plain));
  out += '"';
}

template <typename T>
void append_number(std::string& out, T v) {
  // The longest 64-bit values take 20 characters, sign included, so 24 are enough and the error
  // code needs no check.
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, end);
}

template <typename T>
void append_nullable(std::string& out, const std::optional<T>& v) {
  if (!v) {
    out += "null";
  } else if constexpr (std::is_same_v<T, std::string>) {
    append_string(out, *v);
  } else {
    append_number(out, *v);
  }
}

// Reads the written line from left to right; every step declines (false)
// on anything the writer would not have written.
class LineScanner {
 public:
  explicit LineScanner(std::string_view line) : s_(line) {}

  // Moves on only when the whole text matches. That lets the scanner probe for "null" or an
  // optional key and go on from the same place when it is not there.
  bool literal(std::string_view text) {
    if (s_.substr(pos_, text.size()) != text) return false;
    pos_ += text.size();
    return true;
  }

  // Gives the content between the quotes with its escapes still in place. `escaped` is only ever
  // set to true, so one flag can serve all the strings of a line.
  bool string(std::string_view& out, bool& escaped) {
    if (!literal("\"")) return false;
    const std::size_t start = pos_;
    while (pos_ < s_.size()) {
      const auto c = static_cast<unsigned char>(s_[pos_]);
      if (c == '"') {
        out = s_.substr(start, pos_ - start);
        ++pos_;
        return true;
      }
      if (c < 0x20) return false;
      if (c == '\\') {
        // Steps over the whole escape, so that the quote in \" does not end the string.
        if (!escape()) return false;
        escaped = true;
        continue;
      }
      ++pos_;
    }
    return false;
  }

  bool nullable_string(std::optional<std::string_view>& out, bool& escaped) {
    // The text "null" as a string begins with a quote, so it cannot be mistaken for the missing
    // value. `out` is left as it was, which is empty for a fresh record.
    if (literal("null")) return true;
    std::string_view v;
    if (!string(v, escaped)) return false;
    out = v;
    return true;
  }

  // A decimal integer as a writer gives it: no "+", no leading zero, no
  // "-0", no fraction or exponent, within the type's range.
  template <typename T>
  bool integer(T& out) {
    const std::size_t start = pos_;
    if (pos_ < s_.size() && s_[pos_] == '-') {
      // An unsigned field such as size declines a minus sign outright.
      if constexpr (std::is_unsigned_v<T>) return false;
      ++pos_;
    }
    const std::size_t digits = pos_;
    while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
    // Declines "01" (a zero with more digits behind it) and "-0" (a zero after a sign), while "0"
    // and "-5" pass. For "12.5" this reads 12, and the literal expected next then fails at the
    // dot.
    if (pos_ == digits || (s_[digits] == '0' && (pos_ - digits > 1 || digits != start))) return false;
    // Catches what does not fit the type: 2147483648 in a 32-bit field is out of range and
    // declines the line.
    auto [end, ec] = std::from_chars(s_.data() + start, s_.data() + pos_, out);
    return ec == std::errc() && end == s_.data() + pos_;
  }

  template <typename T>
  bool nullable_integer(std::optional<T>& out) {
    if (literal("null")) return true;
    T v{};
    if (!integer(v)) return false;
    out = v;
    return true;
  }

  bool at_end() const { return pos_ == s_.size(); }

 private:
  bool escape() {
    if (pos_ + 1 >= s_.size()) return false;
    const char e = s_[pos_ + 1];
    if (e == '"' || e == '\\' || e == 'b' || e == 'f' || e == 'n' || e == 'r' || e == 't') {
      pos_ += 2;
      return true;
    }
    // Only control characters the short forms leave out are written as \u00xx.
    if (e != 'u' || s_.substr(pos_ + 2, 2) != "00" || pos_ + 6 > s_.size()) return false;
    const char hi = s_[pos_ + 4];
    const char lo = s_[pos_ + 5];
    const auto nibble = [](char c) {
      return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    };
    if ((hi != '0' && hi != '1') || nibble(lo) < 0) return false;
    const auto c = static_cast<unsigned char>((hi - '0') << 4 | nibble(lo));
    if (short_escape(c) != nullptr) return false;
    pos_ += 6;
    return true;
  }

  std::string_view s_;
  std::size_t pos_ = 0;
};

}  // namespace

std::optional<WrittenItemLine> read_written_item_line(std::string_view line) {
  WrittenItemLine l;
  LineScanner s(line);
  bool& e = l.escaped;
  // The chain stops at the first mismatch and the half-filled record is dropped. The relpath_raw
  // step passes when its key is absent, since the failed probe has not moved the position and "}"
  // is tried next; when the key is present, a string must follow. Blanks between tokens or another
  // key order decline the line.
  const bool read =
      s.literal("{\"id\":") && s.string(l.id, e) && s.literal(",\"relpath\":") && s.string(l.relpath, e) &&
      s.literal(",\"pack\":") && s.string(l.pack, e) && s.literal(",\"genre\":") && s.string(l.genre, e) &&
      s.literal(",\"type\":") && s.string(l.type, e) && s.literal(",\"key_name\":") &&
      s.nullable_string(l.key_name, e) && s.literal(",\"key_pc\":") && s.nullable_integer(l.key_pc) &&
      s.literal(",\"scale\":") && s.nullable_string(l.scale, e) && s.literal(",\"bpm\":") &&
      s.nullable_integer(l.bpm) && s.literal(",\"is_loop\":") && s.string(l.is_loop, e) &&
      s.literal(",\"size\":") && s.integer(l.size) && s.literal(",\"mtime\":") && s.integer(l.mtime) &&
      s.literal(",\"ext\":") && s.string(l.ext, e) &&
      (!s.literal(",\"relpath_raw\":") || s.string(l.relpath_raw, e)) && s.literal("}") && s.at_end();
  if (!read) return std::nullopt;
  return l;
}

std::string unescape_written(std::string_view content, bool escaped) {
  // The flag speaks for the whole line, so a field may have no backslash even when it is set; the
  // search spares such a field the slow loop.
  if (!escaped || content.find('\\') == std::string_view::npos) return std::string(content);
  std::string out;
  out.reserve(content.size());
  for (std::size_t i = 0; i < content.size(); ++i) {
    if (content[i] != '\\') {
      out += content[i];
      continue;
    }
    // The reads ahead have no bounds checks. They rely on content the scanner has accepted, where
    // an escape is always complete.
    const char e = content[++i];
    switch (e) {
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        // Only \u00xx is ever accepted by the scanner.
        const auto nibble = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
        // At this point i is on the "u", so i + 3 and i + 4 are the last two digits. Adding 4
        // leaves i on the final digit, and the loop's ++i steps past it.
        out += static_cast<char>(nibble(content[i + 3]) << 4 | nibble(content[i + 4]));
        i += 4;
        break;
      }
      default: out += e; break;  // '"' and '\'
    }
  }
  return out;
}

// Does not check that relpath_raw can be decoded; read_sample_item does that on the result.
SampleItem item_of_written_line(const WrittenItemLine& l) {
  const bool e = l.escaped;
  SampleItem item;
  item.id = unescape_written(l.id, e);
  item.relpath = unescape_written(l.relpath, e);
  item.pack = unescape_written(l.pack, e);
  item.genre = unescape_written(l.genre, e);
  item.type = unescape_written(l.type, e);
  if (l.key_name) item.key_name = unescape_written(*l.key_name, e);
  item.key_pc = l.key_pc;
  if (l.scale) item.scale = unescape_written(*l.scale, e);
  item.bpm = l.bpm;
  item.is_loop = unescape_written(l.is_loop, e);
  item.size = l.size;
  item.mtime = l.mtime;
  item.ext = unescape_written(l.ext, e);
  item.relpath_raw = unescape_written(l.relpath_raw, e);
  return item;
}

// Adds to `out` without clearing it, so many records can be gathered in one string, and leaves the
// line end to the caller. The key texts and their order must match the literals in
// read_written_item_line, or the lines written here would be declined there.
void append_sample_item(std::string& out, const SampleItem& item) {
  out += "{\"id\":";
  append_string(out, item.id);
  out += ",\"relpath\":";
  append_string(out, item.relpath);
  out += ",\"pack\":";
  append_string(out, item.pack);
  out += ",\"genre\":";
  append_string(out, item.genre);
  out += ",\"type\":";
  append_string(out, item.type);
  out += ",\"key_name\":";
  append_nullable(out, item.key_name);
  out += ",\"key_pc\":";
  append_nullable(out, item.key_pc);
  out += ",\"scale\":";
  append_nullable(out, item.scale);
  out += ",\"bpm\":";
  append_nullable(out, item.bpm);
  out += ",\"is_loop\":";
  append_string(out, item.is_loop);
  out += ",\"size\":";
  append_number(out, item.size);
  out += ",\"mtime\":";
  append_number(out, item.mtime);
  out += ",\"ext\":";
  append_string(out, item.ext);
  // The key is left out when empty, which the scanner allows for.
  if (!item.relpath_raw.empty()) {
    out += ",\"relpath_raw\":";
    append_string(out, item.relpath_raw);
  }
  out += '}';
}

}  // namespace korval::sample_lib
