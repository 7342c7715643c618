// What the local file server sees of a connection's first bytes.
#include <gtest/gtest.h>

#include <string>

#include "shell/request_head.h"

namespace korval::shell {
namespace {

// Feeds hand-written request bytes to scan_request_head and checks the three things it reports:
// whether the head has ended, whether its target starts with the token, and whether the method is
// HEAD. The bytes are plain strings, so no socket or server takes part. State and owner are judged
// apart: the owner is settled once the request line has ended, while the state stays Partial until
// an empty line follows. The last test turns to the size limit given as the third argument.
TEST(RequestHead, TellsAWholeHeadAndWhoseItIs) {
  const std::string token = "0123abcd";
  struct Case {
    std::string what, bytes;
    HeadState state;
    HeadOwner owner;
  };
  const std::string whole = "GET /0123abcd/tmp/a.wav HTTP/1.1\r\nHost: 127.0.0.1:1\r\n\r\n";
  // The owner is Unknown only while the request line is unfinished. Once it has ended, Page needs
  // a target that begins with a slash, the token exactly as written and another slash; everything
  // else is Stranger, even while the state is still Partial.
  for (const Case& c : {
           Case{"nothing yet", "", HeadState::Partial, HeadOwner::Unknown},
           Case{"a line's start", "GET /0123", HeadState::Partial, HeadOwner::Unknown},
           Case{"the line only", "GET /0123abcd/a HTTP/1.1\r\n", HeadState::Partial, HeadOwner::Page},
           Case{"a whole head", whole, HeadState::Whole, HeadOwner::Page},
           Case{"with a body after it", whole + "xyz", HeadState::Whole, HeadOwner::Page},
           Case{"bare line feeds", "HEAD /0123abcd/a HTTP/1.1\nHost: x\n\n", HeadState::Whole,
                HeadOwner::Page},
           Case{"blank lines first", "\r\n\r\nGET /0123abcd/a HTTP/1.1\r\n\r\n", HeadState::Whole,
                HeadOwner::Page},
           Case{"no token", "GET /tmp/a.wav HTTP/1.1\r\n\r\n", HeadState::Whole, HeadOwner::Stranger},
           Case{"the token's start only", "GET /0123abc/a HTTP/1.1\r\n", HeadState::Partial,
                HeadOwner::Stranger},
           Case{"the token without its slash", "GET /0123abcd HTTP/1.1\r\n", HeadState::Partial,
                HeadOwner::Stranger},
           Case{"the token elsewhere", "GET /x/0123abcd/a HTTP/1.1\r\n", HeadState::Partial,
                HeadOwner::Stranger},
           Case{"no target", "GARBAGE\r\n\r\n", HeadState::Whole, HeadOwner::Stranger},
           // What libsoup would read as the token's address is not the page's.
           Case{"an absolute target", "GET http://127.0.0.1:1/0123abcd/a HTTP/1.1\r\n", HeadState::Partial,
                HeadOwner::Stranger},
           Case{"the token in a query", "GET /?t=0123abcd HTTP/1.1\r\n", HeadState::Partial,
                HeadOwner::Stranger},
           Case{"the token in capitals", "GET /0123ABCD/a HTTP/1.1\r\n", HeadState::Partial,
                HeadOwner::Stranger},
           Case{"a double slash first", "GET //0123abcd/a HTTP/1.1\r\n", HeadState::Partial,
                HeadOwner::Stranger},
           Case{"the token escaped", "GET /%30123abcd/a HTTP/1.1\r\n", HeadState::Partial,
                HeadOwner::Stranger},
           Case{"two spaces", "GET  /0123abcd/a HTTP/1.1\r\n", HeadState::Partial, HeadOwner::Stranger},
       }) {
    // The limit of 1024 is longer than each case, so TooLong cannot get in the way here.
    const HeadScan scan = scan_request_head(c.bytes, token, 1024);
    EXPECT_EQ(scan.state, c.state) << c.what;
    EXPECT_EQ(scan.owner, c.owner) << c.what;
  }
}

// The answer to a HEAD request has no body, refusals included.
TEST(RequestHead, TellsAHeadRequestByItsWholeLine) {
  struct Case {
    std::string bytes;
    bool head;
  };
  // The same bytes without their line end give false, since the method counts only once the line
  // is complete.
  for (const Case& c : {Case{"HEAD /x HTTP/1.1\r\n", true}, Case{"\r\nHEAD /x HTTP/1.1\r\n\r\n", true},
                        Case{"HEAD /x HTTP/1.1", false}, Case{"GET /x HTTP/1.1\r\n", false},
                        Case{"HEADER /x HTTP/1.1\r\n", false}, Case{"head /x HTTP/1.1\r\n", false}}) {
    EXPECT_EQ(scan_request_head(c.bytes, "0123abcd", 1024).head, c.head) << c.bytes;
  }
}

TEST(RequestHead, GivesUpOnAHeadPastTheLimit) {
  // 14 bytes of line start and 100 of filler make 114 with no line end: over a limit of 100, under
  // one of 200.
  const std::string start = "GET /0123abcd/" + std::string(100, 'a');
  EXPECT_EQ(scan_request_head(start, "0123abcd", 100).state, HeadState::TooLong);
  EXPECT_EQ(scan_request_head(start, "0123abcd", 200).state, HeadState::Partial);
  // A whole head that fills the limit exactly is still whole.
  const std::string whole = "GET /0123abcd/a HTTP/1.1\r\n\r\n";
  EXPECT_EQ(scan_request_head(whole, "0123abcd", whole.size()).state, HeadState::Whole);
}

}  // namespace
}  // namespace korval::shell
