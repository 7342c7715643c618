// Where the reference WAV may go: https anywhere, plain http only to this
// machine; redirect targets are read against the address they came from.
#include <gtest/gtest.h>

#include "ace/node_address.h"

namespace korval::ace {
namespace {

TEST(NodeAddress, HttpsOrLoopbackHttpOnly) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"https://node.example.com/upload", true},
      {"HTTPS://node.example.com:8443/u?x=1", true},
      {"http://127.0.0.1:9000/ace-node/source", true},
      {"http://127.5.6.7/x", true},
      {"http://localhost:8080/x", true},
      {"http://[::1]:81/x", true},
      {"http://node.example.com/upload", false},
      {"http://127.0.0.1.evil.example/x", false},
      {"http://10.0.0.2/x", false},
      {"file:///etc/passwd", false},
      {"ftp://127.0.0.1/x", false},
      {"gopher://127.0.0.1/x", false},
      {"//node.example.com/x", false},
      {"", false},
      {"not a url", false},
  };
  for (const auto& [url, allowed] : cases) EXPECT_EQ(is_allowed_node_address(url), allowed) << url;
}

TEST(NodeAddress, RedirectTargetsAndOrigins) {
  // A target with a leading slash replaces the whole path and drops the query; a bare name
  // replaces only the last segment, so /up/load becomes /up/next.
  EXPECT_EQ(resolve_location("https://a.example/up/load?x=1", "/other"), "https://a.example/other");
  EXPECT_EQ(resolve_location("https://a.example/up/load", "next"), "https://a.example/up/next");
  EXPECT_EQ(resolve_location("https://a.example/up", "http://b.example/z"), "http://b.example/z");
  // An origin has its host in lower case and its port written out, 443 for https, so two origins
  // compare as plain strings.
  EXPECT_EQ(origin_of("https://A.example/x"), "https://a.example:443");
  EXPECT_EQ(origin_of("http://127.0.0.1:9000/x"), "http://127.0.0.1:9000");
  EXPECT_NE(origin_of("http://127.0.0.1:9000/x"), origin_of("http://127.0.0.1:9001/x"));
}

}  // namespace
}  // namespace korval::ace
