// Serving the embedded page: the lookup order, escapes and content types.
#include <gtest/gtest.h>

#include <brotli/encode.h>

#include <algorithm>
#include <optional>

#include "shell/page_files.h"

namespace korval::shell {
namespace {

// Builds small Brotli-packed file tables in memory and checks what the page server makes of them.
// Requests go through serve_page_file, which picks an entry, unpacks it and names its content
// type. The policy tests read the text of page_content_security_policy, and the entry document
// tests check that the same policy is written into the HTML head. Most lookups share one table;
// the entry document tests build their own.
struct Table {
  std::vector<std::string> paths;
  std::vector<std::string> packed;
  std::vector<EmbeddedFile> files;

  explicit Table(std::vector<std::pair<std::string, std::string>> entries) {
    for (auto& [path, plain] : entries) {
      // In and out value: first the capacity of the output buffer, then, after the call, the
      // number of bytes written.
      std::size_t size = BrotliEncoderMaxCompressedSize(plain.size()) + 16;
      std::string out(size, '\0');
      BrotliEncoderCompress(9, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, plain.size(),
                            reinterpret_cast<const uint8_t*>(plain.data()), &size,
                            reinterpret_cast<uint8_t*>(out.data()));
      // Cuts the unused tail, so the packed size recorded below is the real one.
      out.resize(size);
      paths.push_back(path);
      packed.push_back(out);
    }
    // A second loop is needed because the entries point into packed. Growing that vector moves its
    // strings, and short ones keep their bytes inside the string object, so pointers taken in the
    // first loop could dangle. For the same reason, don't add to packed afterwards or copy a
    // Table: the copy's files would still point into the source.
    for (std::size_t i = 0; i < paths.size(); ++i) {
      files.push_back({paths[i], reinterpret_cast<const unsigned char*>(packed[i].data()), packed[i].size(),
                       entries[i].second.size()});
    }
  }
};

// Built on first use and kept until exit, so results may refer to its data. It holds both page
// forms, /docs.html and /guide/index.html, to exercise each lookup step.
const Table& table() {
  static const Table t({{"/index.html", "<entry>"},
                        {"/assets/index-abc.js", "js"},
                        {"/assets/index-abc.css", "css"},
                        {"/basic-pitch/model.json", "{}"},
                        {"/basic-pitch/group1-shard1of1.bin", std::string(70000, '\x01')},
                        {"/docs.html", "docs"},
                        {"/guide/index.html", "guide"},
                        {"/曲目 a.txt", "cn"},
                        {"/assets/dm-sans-latin-opsz-normal-x.woff2", "w2"},
                        {"/assets/syne-latin-600-normal-x.woff", "w1"}});
  return t;
}

struct ServeCase {
  const char* request;
  const char* served_path;
  const char* content_type;
};

class Serving : public ::testing::TestWithParam<ServeCase> {};

TEST_P(Serving, FindsTheEntry) {
  const auto& c = GetParam();
  auto f = serve_page_file(table().files, c.request);
  // Must stop the test here, since the next lines dereference the result.
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(f->path, c.served_path) << c.request;
  EXPECT_EQ(f->content_type, c.content_type) << c.request;
}

// The content type follows the served path, not the request: "/docs" has no extension but yields
// text/html. Escapes are decoded before the lookup, so "%2F" works as a slash. "/docs/" still
// finds its page, but a double slash after a script name does not, and the malformed "%zz" falls
// back to the entry page too.
INSTANTIATE_TEST_SUITE_P(
    Table, Serving,
    ::testing::Values(ServeCase{"/", "/index.html", "text/html"}, ServeCase{"", "/index.html", "text/html"},
                      ServeCase{"/assets/index-abc.js", "/assets/index-abc.js", "text/javascript"},
                      ServeCase{"/assets/index-abc.css", "/assets/index-abc.css", "text/css"},
                      ServeCase{"/basic-pitch/model.json", "/basic-pitch/model.json", "application/json"},
                      ServeCase{"/basic-pitch/group1-shard1of1.bin", "/basic-pitch/group1-shard1of1.bin",
                                "application/octet-stream"},
                      ServeCase{"/docs", "/docs.html", "text/html"},
                      ServeCase{"/docs/", "/docs.html", "text/html"},
                      ServeCase{"/guide", "/guide/index.html", "text/html"},
                      ServeCase{"/%E6%9B%B2%E7%9B%AE%20a.txt", "/曲目 a.txt", "application/octet-stream"},
                      ServeCase{"/assets%2Findex-abc.js", "/assets/index-abc.js", "text/javascript"},
                      ServeCase{"/assets/dm-sans-latin-opsz-normal-x.woff2",
                                "/assets/dm-sans-latin-opsz-normal-x.woff2", "font/woff2"},
                      ServeCase{"/assets/syne-latin-600-normal-x.woff",
                                "/assets/syne-latin-600-normal-x.woff", "font/woff"},
                      // Unknown paths get the entry page.
                      ServeCase{"/studio/packs", "/index.html", "text/html"},
                      ServeCase{"/assets/index-abc.js//", "/index.html", "text/html"},
                      ServeCase{"/%zz", "/index.html", "text/html"}));

// The 70000 equal bytes pack into far fewer, so equality shows that the body was unpacked to its
// full length.
TEST(Serving, DecompressesEachEntry) {
  auto f = serve_page_file(table().files, "/basic-pitch/group1-shard1of1.bin");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->body, std::string(70000, '\x01'));
  EXPECT_EQ(serve_page_file(table().files, "/")->body, "<entry>");
}

TEST(Serving, PolicyAllowsOnlyOwnScripts) {
  const std::string csp = page_content_security_policy("http://127.0.0.1:18080");
  // The closing semicolon matters: it proves nothing follows 'wasm-unsafe-eval' in the directive
  // when no path is given.
  EXPECT_NE(csp.find("script-src 'self' 'wasm-unsafe-eval';"), std::string::npos);
  EXPECT_NE(csp.find("http://127.0.0.1:18080"), std::string::npos);
}

// Style sheets and fonts come with the page: no font host is asked at start.
TEST(Serving, PolicyTakesStylesAndFontsFromThePageOnly) {
  const std::string csp = page_content_security_policy("http://127.0.0.1:18080");
  EXPECT_NE(csp.find("style-src 'self' 'unsafe-inline';"), std::string::npos) << csp;
  EXPECT_NE(csp.find("font-src 'self';"), std::string::npos) << csp;
  // Inline style only: no inline script.
  EXPECT_EQ(csp.find("'unsafe-inline'"), csp.find("style-src 'self' 'unsafe-inline'") + 17) << csp;
  // The 17 above is the length of "style-src 'self' ", so the first match sits in that directive.
  // First and last match being equal means there is no second one.
  EXPECT_EQ(csp.rfind("'unsafe-inline'"), csp.find("'unsafe-inline'")) << csp;
  EXPECT_EQ(csp.find("fonts."), std::string::npos) << csp;
}

// The name must match at both ends: another folder in front or a .wasm ending loses the
// permission.
TEST(Serving, OnlyTheAnalysisWorkerMayEvaluateCode) {
  // path served, whether its policy allows evaluating code
  const std::pair<const char*, bool> cases[] = {
      {"/assets/worker-analysis-Ab12.js", true},
      {"/assets/index-Ab12.js", false},
      {"/index.html", false},
      {"/assets/worker-analysis-Ab12.wasm", false},
      {"/x/assets/worker-analysis-Ab12.js", false},
  };
  for (const auto& [path, evaluates] : cases) {
    const std::string csp = page_content_security_policy("http://127.0.0.1:18080", path);
    // The opening quote is part of the search. 'wasm-unsafe-eval' has a hyphen before
    // "unsafe-eval", so it does not count as a match.
    EXPECT_EQ(csp.find("'unsafe-eval'") != std::string::npos, evaluates) << path;
    EXPECT_NE(csp.find("script-src 'self' 'wasm-unsafe-eval'"), std::string::npos) << path;
  }
}

// The entry document carries the header's policy as the first element of
// <head>, whatever the head tag looks like; without a head the shell loads
// the entry through korval:// instead.
TEST(EntryDocument, CarriesThePolicyFirstInHead) {
  const std::string policy = page_content_security_policy("http://127.0.0.1:18080", "/index.html");
  // The policy goes in unescaped, so the comparison also requires that its single quotes stay as
  // they are.
  const std::string meta = "<meta http-equiv=\"Content-Security-Policy\" content=\"" + policy + "\">";
  // index.html as embedded, the document the web view is handed
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"<!doctype html><html><head><title>t</title></head></html>",
       "<!doctype html><html><head>" + meta + "<title>t</title></head></html>"},
      {"<!DOCTYPE html>\n<HTML lang=\"zh-CN\">\n  <HEAD data-x=\"1\">\n<title>t</title></HEAD>",
       "<!DOCTYPE html>\n<HTML lang=\"zh-CN\">\n  <HEAD data-x=\"1\">" + meta + "\n<title>t</title></HEAD>"},
      {"<html><header>x</header><head>", "<html><header>x</header><head>" + meta},
      {"<html><body>no head</body></html>", std::nullopt},
      {"<html><head", std::nullopt},
  };
  // The cases cover upper-case tags, attributes on the head, a <header> that must not pass for
  // <head>, and a head tag that is never closed, which counts as no head.
  for (const auto& [html, expected] : cases) {
    const Table t({{"/index.html", html}});
    EXPECT_EQ(entry_document(t.files, "http://127.0.0.1:18080"), expected) << html;
  }
  // A table without /index.html gives no document, even if another page has a head.
  const Table other({{"/other.html", std::string("<head>")}});
  EXPECT_EQ(entry_document(other.files, "http://x"), std::nullopt);
}

// The policy is an attribute value: quotes and markup in the server origin
// cannot end it.
TEST(EntryDocument, EscapesThePolicy) {
  const Table t({{"/index.html", std::string("<head></head>")}});
  const auto html = entry_document(t.files, "http://a\"><script>b</script>&");
  ASSERT_TRUE(html);
  EXPECT_EQ(html->find("<script>"), std::string::npos) << *html;
  // Each character is escaped once: the quote becomes &quot;, not &amp;quot;.
  EXPECT_NE(html->find("http://a&quot;&gt;&lt;script&gt;b&lt;/script&gt;&amp;"), std::string::npos) << *html;
  // Two quotes enclose the http-equiv value and two the content value, which makes 4. A fifth
  // would mean the one from the origin got through.
  EXPECT_EQ(std::count(html->begin(), html->end(), '"'), 4) << *html;
}

}  // namespace
}  // namespace korval::shell
