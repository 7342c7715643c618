/*
 * Turns a charset label, as a page or a header spells it, into a pointer to one entry of a fixed
 * table of encodings. A lookup trims and lower-cases the label, then searches a hash index that is
 * built on the first call. The index joins the two tables: each group of labels names its
 * encoding, and that name is searched for in kEncodings. The pointers handed out lead into
 * kEncodings, which is never changed, so callers may keep them and must not free them.
 */
#include "http_client/encoding_labels.h"

#include <array>
#include <string>
#include <unordered_map>

namespace korval::http {
namespace {

using F = EncodingFamily;

// The legacy encodings go through glibc's iconv under the name that matches
// the standard's mapping most closely (GBK is decoded as gb18030, Shift_JIS
// as windows-31j, EUC-KR as windows-949, as the standard does).
const std::array<Encoding, 40> kEncodings = {{
    {"UTF-8", F::Utf8, ""},
    {"IBM866", F::Iconv, "IBM866"},
    {"ISO-8859-2", F::Iconv, "ISO-8859-2"},
    {"ISO-8859-3", F::Iconv, "ISO-8859-3"},
    {"ISO-8859-4", F::Iconv, "ISO-8859-4"},
    {"ISO-8859-5", F::Iconv, "ISO-8859-5"},
    {"ISO-8859-6", F::Iconv, "ISO-8859-6"},
    {"ISO-8859-7", F::Iconv, "ISO-8859-7"},
    {"ISO-8859-8", F::Iconv, "ISO-8859-8"},
    {"ISO-8859-8-I", F::Iconv, "ISO-8859-8"},
    {"ISO-8859-10", F::Iconv, "ISO-8859-10"},
    {"ISO-8859-13", F::Iconv, "ISO-8859-13"},
    {"ISO-8859-14", F::Iconv, "ISO-8859-14"},
    {"ISO-8859-15", F::Iconv, "ISO-8859-15"},
    {"ISO-8859-16", F::Iconv, "ISO-8859-16"},
    {"KOI8-R", F::Iconv, "KOI8-R"},
    {"KOI8-U", F::Iconv, "KOI8-RU"},
    {"macintosh", F::Iconv, "MACINTOSH"},
    {"windows-874", F::Iconv, "WINDOWS-874"},
    {"windows-1250", F::Iconv, "CP1250"},
    {"windows-1251", F::Iconv, "CP1251"},
    {"windows-1252", F::Iconv, "CP1252"},
    {"windows-1253", F::Iconv, "CP1253"},
    {"windows-1254", F::Iconv, "CP1254"},
    {"windows-1255", F::Iconv, "CP1255"},
    {"windows-1256", F::Iconv, "CP1256"},
    {"windows-1257", F::Iconv, "CP1257"},
    {"windows-1258", F::Iconv, "CP1258"},
    {"x-mac-cyrillic", F::Iconv, "MAC-CYRILLIC"},
    {"GBK", F::Iconv, "GB18030"},
    {"gb18030", F::Iconv, "GB18030"},
    {"Big5", F::Iconv, "BIG5-HKSCS"},
    {"EUC-JP", F::Iconv, "EUC-JP"},
    {"ISO-2022-JP", F::Iconv, "ISO-2022-JP"},
    {"Shift_JIS", F::Iconv, "WINDOWS-31J"},
    {"EUC-KR", F::Iconv, "UHC"},
    {"replacement", F::Replacement, ""},
    {"UTF-16BE", F::Utf16Be, ""},
    {"UTF-16LE", F::Utf16Le, ""},
    {"x-user-defined", F::UserDefined, ""},
}};

// One encoding with the labels that lead to it. The labels must be parted by exactly one blank:
// the splitting loop in label_index would turn a doubled blank into an empty label.
struct LabelGroup {
  // Must equal a name in kEncodings to the letter, upper and lower case included: "Shift_JIS"
  // finds its entry, "shift_jis" would not.
  std::string_view encoding;
  std::string_view labels;  // separated by blanks
};

// Labels are written in lower case because encoding_for_label lower-cases its input before the
// search, so a label with a capital here could not be found. A label may lead to an encoding of
// another name: "latin1" and "iso-8859-1" give windows-1252, and "iso-8859-9" gives windows-1254.
const LabelGroup kLabels[] = {
    {"UTF-8", "unicode-1-1-utf-8 unicode11utf8 unicode20utf8 utf-8 utf8 x-unicode20utf8"},
    {"IBM866", "866 cp866 csibm866 ibm866"},
    {"ISO-8859-2",
     "csisolatin2 iso-8859-2 iso-ir-101 iso8859-2 iso88592 iso_8859-2 iso_8859-2:1987 l2 latin2"},
    {"ISO-8859-3",
     "csisolatin3 iso-8859-3 iso-ir-109 iso8859-3 iso88593 iso_8859-3 iso_8859-3:1988 l3 latin3"},
    {"ISO-8859-4",
     "csisolatin4 iso-8859-4 iso-ir-110 iso8859-4 iso88594 iso_8859-4 iso_8859-4:1988 l4 latin4"},
    {"ISO-8859-5",
     "csisolatincyrillic cyrillic iso-8859-5 iso-ir-144 iso8859-5 iso88595 iso_8859-5 iso_8859-5:1988"},
    {"ISO-8859-6",
     "arabic asmo-708 csiso88596e csiso88596i csisolatinarabic ecma-114 iso-8859-6 iso-8859-6-e iso-8859-6-i "
     "iso-ir-127 iso8859-6 iso88596 iso_8859-6 iso_8859-6:1987"},
    {"ISO-8859-7",
     "csisolatingreek ecma-118 elot_928 greek greek8 iso-8859-7 iso-ir-126 iso8859-7 iso88597 iso_8859-7 "
     "iso_8859-7:1987 sun_eu_greek"},
    {"ISO-8859-8",
     "csiso88598e csisolatinhebrew hebrew iso-8859-8 iso-8859-8-e iso-ir-138 iso8859-8 iso88598 iso_8859-8 "
     "iso_8859-8:1988 visual"},
    {"ISO-8859-8-I", "csiso88598i iso-8859-8-i logical"},
    {"ISO-8859-10", "csisolatin6 iso-8859-10 iso-ir-157 iso8859-10 iso885910 l6 latin6"},
    {"ISO-8859-13", "iso-8859-13 iso8859-13 iso885913"},
    {"ISO-8859-14", "iso-8859-14 iso8859-14 iso885914"},
    {"ISO-8859-15", "csisolatin9 iso-8859-15 iso8859-15 iso885915 iso_8859-15 l9"},
    {"ISO-8859-16", "iso-8859-16"},
    {"KOI8-R", "cskoi8r koi koi8 koi8-r koi8_r"},
    {"KOI8-U", "koi8-ru koi8-u"},
    {"macintosh", "csmacintosh mac macintosh x-mac-roman"},
    {"windows-874", "dos-874 iso-8859-11 iso8859-11 iso885911 tis-620 windows-874"},
    {"windows-1250", "cp1250 windows-1250 x-cp1250"},
    {"windows-1251", "cp1251 windows-1251 x-cp1251"},
    {"windows-1252",
     "ansi_x3.4-1968 ascii cp1252 cp819 csisolatin1 ibm819 iso-8859-1 iso-ir-100 iso8859-1 iso88591 "
     "iso_8859-1 "
     "iso_8859-1:1987 l1 latin1 us-ascii windows-1252 x-cp1252"},
    {"windows-1253", "cp1253 windows-1253 x-cp1253"},
    {"windows-1254",
     "cp1254 csisolatin5 iso-8859-9 iso-ir-148 iso8859-9 iso88599 iso_8859-9 iso_8859-9:1989 l5 latin5 "
     "windows-1254 x-cp1254"},
    {"windows-1255", "cp1255 windows-1255 x-cp1255"},
    {"windows-1256", "cp1256 windows-1256 x-cp1256"},
    {"windows-1257", "cp1257 windows-1257 x-cp1257"},
    {"windows-1258", "cp1258 windows-1258 x-cp1258"},
    {"x-mac-cyrillic", "x-mac-cyrillic x-mac-ukrainian"},
    {"GBK", "chinese csgb2312 csiso58gb231280 gb2312 gb_2312 gb_2312-80 gbk iso-ir-58 x-gbk"},
    {"gb18030", "gb18030"},
    {"Big5", "big5 big5-hkscs cn-big5 csbig5 x-x-big5"},
    {"EUC-JP", "cseucpkdfmtjapanese euc-jp x-euc-jp"},
    {"ISO-2022-JP", "csiso2022jp iso-2022-jp"},
    {"Shift_JIS", "csshiftjis ms932 ms_kanji shift-jis shift_jis sjis windows-31j x-sjis"},
    {"EUC-KR",
     "cseuckr csksc56011987 euc-kr iso-ir-149 korean ks_c_5601-1987 ks_c_5601-1989 ksc5601 ksc_5601 "
     "windows-949"},
    {"replacement", "csiso2022kr hz-gb-2312 iso-2022-cn iso-2022-cn-ext iso-2022-kr replacement"},
    {"UTF-16BE", "unicodefffe utf-16be"},
    {"UTF-16LE", "csunicode iso-10646-ucs-2 ucs-2 unicode unicodefeff utf-16 utf-16le"},
    {"x-user-defined", "x-user-defined"},
};

// A plain scan with an exact comparison. It is run once for each group while the index is built,
// not for each lookup, so its cost does not matter. A name without an entry gives nullptr, which
// the index would store, and its labels would then look unknown to callers.
const Encoding* encoding_named(std::string_view name) {
  for (const auto& e : kEncodings) {
    // The loop variable has to be a reference: the address returned is that of the table's own
    // element, where a copy would be gone after the loop.
    if (e.name == name) return &e;
  }
  return nullptr;
}

// The map from lower-case label to encoding. It is a local static, so C++ builds it once even when
// several threads make the first call together, and later calls only read it.
const std::unordered_map<std::string, const Encoding*>& label_index() {
  static const auto index = [] {
    std::unordered_map<std::string, const Encoding*> m;
    for (const auto& group : kLabels) {
      const Encoding* e = encoding_named(group.encoding);
      std::string_view rest = group.labels;
      // Cuts one label off the front in each round. With "koi8-ru koi8-u" the first blank is at 7,
      // so "koi8-ru" is stored and "koi8-u" remains; then no blank is found, the rest is taken
      // whole and the loop ends.
      while (!rest.empty()) {
        std::size_t sp = rest.find(' ');
        // The key is an owned string, as the map needs. emplace keeps an existing entry, so a
        // label listed twice would stay with the group that comes first.
        m.emplace(std::string(rest.substr(0, sp)), e);
        rest = sp == std::string_view::npos ? std::string_view{} : rest.substr(sp + 1);
      }
    }
    return m;
  }();
  return index;
}

// Tests five characters by hand. std::isspace would also accept the vertical tab and depends on
// the locale.
bool is_ascii_whitespace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

}  // namespace

// Trims both ends, folds case and asks the index: " UTF8\r\n" becomes "utf8" and gives the UTF-8
// entry. White space inside the label stays and so prevents a match, and a label that is empty
// after trimming finds nothing.
const Encoding* encoding_for_label(std::string_view label) {
  while (!label.empty() && is_ascii_whitespace(label.front())) label.remove_prefix(1);
  while (!label.empty() && is_ascii_whitespace(label.back())) label.remove_suffix(1);
  std::string key;
  key.reserve(label.size());
  // Folds A to Z alone, without the locale. Bytes outside ASCII pass unchanged and cannot turn
  // into a letter of a known label.
  for (char c : label) key += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  const auto& index = label_index();
  auto it = index.find(key);
  return it == index.end() ? nullptr : it->second;
}

}  // namespace korval::http
