#pragma once
// Local files for the page over HTTP on the loopback interface. WebKitGTK's
// media elements hand their address to GStreamer, which has no source for a
// scheme the program registers (korval-asset:// fails at once with
// MEDIA_ERR_SRC_NOT_SUPPORTED, "No URI handler implemented"), while http://
// goes through WebKit's own loader, ranges and all. So the page reaches local
// files through this server: bound to 127.0.0.1 on a port the system picks,
// every address starting with a token made fresh for each run, GET and HEAD
// of any local regular file, each answer read from the file as it is sent (a
// long recording is never held in memory) and byte ranges answered so media
// can seek. A POST to a file's address streams its body to the owner's
// opener (the lyric export's pieces: see main_window.cpp), which decides
// whether that file may be written at all.
//
// The server runs on a thread of its own, never on the window's: opening,
// reading or writing a file can wait (a slow mount, a pipe put where a file
// was), and the window must go on drawing meanwhile. It accepts connections
// itself and keeps each apart until its request head has come whole (looked
// at in place, never read away), so that another program on this machine,
// which has no token, cannot keep the page waiting: a request line without
// the token is refused there and then, whatever its method and headers,
// before a byte of a body is read and without ever taking a place; a
// connection whose head does not come in time is closed, and when too many
// wait, those that cannot be the page's go first. Only then is a connection
// libsoup's, at most `max_connections` at once, for one request. libsoup
// keeps a connection for another only for a server with listeners of its
// own; this one lends libsoup a second descriptor of the connection, and
// when an answer lets the client send another request, takes the
// connection back to wait for its next head like a new one (the page's
// fetch of 100 small files, measured, took a tenth less time so one after
// another, two fifths less all at once): every request, the second on a
// connection too, comes through the same wait, the same check and the same
// count of places, and a kept connection holds no place while it idles.
// Every other answer says `Connection: close`. A connection whose transfer
// stands still is closed, and so is a kept one left idle. The page's own
// request never waits for a place long: the web view opens a few
// connections to a host at most, so when every place is taken, the
// connection still the longest gives its up. After the system ran out of
// descriptors, accepting is taken up again.
#include <libsoup/soup.h>

#include <chrono>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/result.h"
#include "commands/dispatcher.h"
#include "shell/glib_handles.h"
#include "shell/request_head.h"

namespace korval::shell {

struct LocalFileServerOptions {
  // Where a POST's body goes; without one a POST is refused.
  StreamOpener on_post;
  // Connections served at once; more wait, their heads come, for one to end.
  unsigned max_connections = 64;
  // Connections waiting for their request head; past this, one is dropped
  // for each new one (whatever shows no token first, then the oldest).
  unsigned max_waiting_heads = 256;
  // A connection that has not sent a whole request head this long after it
  // was opened is closed.
  std::chrono::milliseconds head_limit{5000};
  // A connection kept after an answer on which no next request begins for
  // this long is closed.
  std::chrono::milliseconds idle_limit{15000};
  // A served connection on which nothing moved for this long (its reader
  // took nothing of the answer, or its sender sent nothing of the body) is
  // closed.
  std::chrono::milliseconds stall_limit{30000};
  // A served connection on which nothing moved for this long gives its
  // place to a request of the page's that waits for one.
  std::chrono::milliseconds yield_after{1000};
  // The longest body one POST may carry (the page posts a few MiB at a time).
  std::uint64_t post_limit = 64ull << 20;
  // After the system refused a connection for want of descriptors, the
  // next try waits this long.
  std::chrono::milliseconds accept_retry{250};
};

class LocalFileServer {
 public:
  static Result<std::unique_ptr<LocalFileServer>> start(LocalFileServerOptions options = {});
  ~LocalFileServer();
  LocalFileServer(const LocalFileServer&) = delete;
  LocalFileServer& operator=(const LocalFileServer&) = delete;

  // "http://127.0.0.1:<port>/<token>": a file's address is this followed by
  // its absolute path, each component percent-encoded.
  const std::string& base_url() const { return base_url_; }

 private:
  struct Connection {
    std::chrono::steady_clock::time_point last_active;
    unsigned requests = 0;                    // under way on it (one at most: libsoup is lent it for one)
    GSocket* socket = nullptr;                // `own`
    GRef<GSocket> own;                        // the connection; libsoup holds a second descriptor of it
    GSocketConnection* connection = nullptr;  // libsoup's; watched, not held
    bool keep = false;                        // its answer lets the client send another request
    long unsent = 0;                          // bytes in the system's send queue when last looked
    bool closing = false;                     // shut, not yet let go by libsoup
  };
  // A connection whose request head has not come whole yet, or that waits
  // for one served to end.
  struct Waiting {
    LocalFileServer* server = nullptr;
    GRef<GSocket> socket;
    GSource* watch = nullptr;  // while the head is not whole
    std::chrono::steady_clock::time_point since;
    std::size_t peeked = 0;  // bytes of the head seen so far
    HeadScan scan;
    bool kept = false;  // kept after an answer; `since` counts from its next head's first byte
  };
  // A connection refused before it was served, whose client may still be
  // sending what it meant to send after its head.
  struct Lingering {
    LocalFileServer* server = nullptr;
    GRef<GSocket> socket;
    GSource* watch = nullptr;
    std::chrono::steady_clock::time_point until;
    std::size_t taken = 0;
  };

  LocalFileServer() = default;
  Status listen();
  void serve_until_stopped();
  void watch_listener();
  void stop_watching_listener();
  static gboolean on_listener_ready(GSocket*, GIOCondition, gpointer self);
  void accept_waiting();
  void wait_for_head(GRef<GSocket> socket, bool kept);
  static gboolean on_head_bytes(GSocket*, GIOCondition, gpointer waiting);
  void look_at_head(Waiting* w);
  void drop_waiting(Waiting* w, std::string_view answer = {});
  void drop_least_likely_page();
  void linger(GRef<GSocket> socket);
  static gboolean on_lingering_bytes(GSocket*, GIOCondition, gpointer lingering);
  void end_lingering(Lingering* l);
  void admit();
  void admit_soon();
  void make_room_for_the_page();
  void serve(GRef<GSocket> socket);
  static void on_connection_gone(gpointer self, GObject* was);
  void close_overdue();
  void request_began(SoupServerMessage* msg);
  void request_ended(SoupServerMessage* msg);
  void request_moved(SoupServerMessage* msg);
  void request_done(SoupServerMessage* msg);
  static void on_head(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer self);
  static void on_request(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer self);
  // Checks a request on its head, before any body is read; false when it
  // was refused.
  bool check_head(SoupServerMessage* msg);
  void refuse_unread(SoupServerMessage* msg, guint status, std::string_view text);
  void answer_get(SoupServerMessage* msg);

  LocalFileServerOptions options_;
  std::string token_;
  std::string base_url_;
  int port_ = 0;
  std::thread thread_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  // Touched on the server's thread only.
  GRef<SoupServer> server_;
  GRef<GSocket> listener_;
  GSource* listener_watch_ = nullptr;
  GSource* retry_timer_ = nullptr;
  GSource* admit_soon_ = nullptr;
  bool admitting_ = false;                           // `admit` is running
  bool admit_again_ = false;                         // asked for while it ran
  std::map<std::string, Connection> connections_;    // by the peer's address and port
  std::list<std::unique_ptr<Waiting>> waiting_;      // oldest first
  std::list<std::unique_ptr<Lingering>> lingering_;  // oldest first
  std::vector<GRef<GSocket>> kept_;                  // given back by libsoup, to wait for their next head
  std::vector<char> peeked_;
};

// The bridge script with its placeholder for the server's address replaced
// by `base_url` (empty: the page falls back to korval-asset://).
std::string bridge_script_with_local_files(std::string_view script, std::string_view base_url);

// Bytes of a file sent in one piece of an answer.
inline constexpr std::size_t kLocalFileChunk = 256 * 1024;

}  // namespace korval::shell
