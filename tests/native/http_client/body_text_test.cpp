// Reply bodies decoded as a browser decodes them.
#include <gtest/gtest.h>

#include "http_client/body_text.h"

namespace korval::http {
namespace {

// Each row gives raw reply bytes and a Content-Type value, with the UTF-8 text they must decode
// to. Together the rows fix the order of choice: a byte order mark wins over the charset label,
// the label comes next, and UTF-8 is used when the label is absent or unknown.
TEST(BodyText, CharsetByteOrderMarkAndBadBytes) {
  struct Case {
    const char* name;
    // Bodies holding a NUL byte are built with an explicit length, since a bare literal would end
    // at the first NUL: FF FE 41 00 42 would keep three bytes of its five.
    std::string body;
    std::string content_type;
    std::string text;
  } cases[] = {
      {"no charset means UTF-8", "{\"m\":\"好\"}", "application/json", "{\"m\":\"好\"}"},
      {"GBK by label", "\xC4\xE3\xBA\xC3", "application/json; charset=gbk", "你好"},
      {"gb2312 is decoded as GBK", "\xC4\xE3\xBA\xC3", "text/html;charset=\"GB2312\"", "你好"},
      {"UTF-8 mark beats the label", "\xEF\xBB\xBF\xE5\xA5\xBD", "text/plain; charset=gbk", "好"},
      {"UTF-16LE mark", std::string("\xFF\xFE\x7D\x59", 4), "application/json", "好"},
      {"UTF-16BE mark", std::string("\xFE\xFF\x59\x7D", 4), "application/json; charset=utf-8", "好"},
      {"utf-16 label is little-endian", std::string("{\0}\0", 4), "application/json; charset=utf-16", "{}"},
      {"unknown label means UTF-8", "\xE5\xA5\xBD", "text/plain; charset=klingon", "好"},
      {"latin1 is windows-1252", "\x80\x81 \xE9", "text/plain; charset=ISO-8859-1", "€\xC2\x81 é"},
      {"invalid UTF-8 becomes U+FFFD", "a\xFF\xE5\xA5z", "application/json", "a\xEF\xBF\xBD\xEF\xBF\xBDz"},
      {"broken GBK pair becomes U+FFFD", "\xC4", "text/plain; charset=gbk", "\xEF\xBF\xBD"},
      {"odd UTF-16 byte becomes U+FFFD", std::string("\xFF\xFE\x41\x00\x42", 5), "", "A\xEF\xBF\xBD"},
      {"lone surrogate becomes U+FFFD", std::string("\xFF\xFE\x00\xD8\x41\x00", 6), "",
       "\xEF\xBF\xBD"
       "A"},
      {"replacement encoding", "abc", "text/plain; charset=iso-2022-kr", "\xEF\xBF\xBD"},
      {"Shift_JIS", "\x82\xA0", "text/plain; charset=shift_jis", "あ"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_body_text(c.body, c.content_type), c.text) << c.name;
}

TEST(BodyText, CharsetParameterIsFoundAmongOthers) {
  // The parameter's name matches in any case, and blanks and quotes are dropped, but the value
  // keeps its own case.
  EXPECT_EQ(charset_of("text/html; q=1; Charset = \"UTF-8\" ; x=y"), "UTF-8");
  EXPECT_EQ(charset_of("text/html"), "");
  // The name must match as a whole: charsetx only begins with charset.
  EXPECT_EQ(charset_of("text/html; charsetx=gbk"), "");
}

}  // namespace
}  // namespace korval::http
