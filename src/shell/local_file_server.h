#pragma once
// Local files for the page over HTTP on the loopback interface. WebKitGTK's
// media elements hand their address to GStreamer, which has no source for a
// scheme the program registers (korval-asset:// fails at once with
// MEDIA_ERR_SRC_NOT_SUPPORTED, "No URI handler implemented"), while http://
// goes through WebKit's own loader, ranges and all. So the page reaches local
// files through this server: bound to 127.0.0.1 on a port the system picks,
// every address starting with a token made fresh for each run, GET and HEAD
// of any local file, each answer read from the file as it is sent (a long
// recording is never held in memory) and byte ranges answered so media can
// seek. A POST to a file's address hands its body to the owner's handler
// (the lyric export's pieces: see main_window.cpp), which decides whether
// that file may be written at all.
#include <libsoup/soup.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/bytes.h"
#include "base/result.h"
#include "shell/glib_handles.h"

namespace korval::shell {

class LocalFileServer {
 public:
  // What a POST's handler calls, on the server's main context, once the
  // body is taken: the error text, or nothing when it was taken.
  using PostDone = std::function<void(std::optional<std::string> error)>;
  // path: the address's absolute path; body: the request's body.
  using PostHandler = std::function<void(const std::string& path, Bytes body, PostDone done)>;

  // Listens on the thread-default main context of the caller, which must
  // keep running it. Without a handler a POST is refused.
  static Result<std::unique_ptr<LocalFileServer>> start(PostHandler on_post = {});
  ~LocalFileServer();
  LocalFileServer(const LocalFileServer&) = delete;
  LocalFileServer& operator=(const LocalFileServer&) = delete;

  // "http://127.0.0.1:<port>/<token>": a file's address is this followed by
  // its absolute path, each component percent-encoded.
  const std::string& base_url() const { return base_url_; }

 private:
  LocalFileServer() = default;
  static void on_request(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer self);
  void answer(SoupServerMessage* msg) const;
  void take_post(SoupServerMessage* msg, const std::string& path) const;

  GRef<SoupServer> server_;
  PostHandler on_post_;
  std::string token_;
  std::string base_url_;
};

// The bridge script with its placeholder for the server's address replaced
// by `base_url` (empty: the page falls back to korval-asset://).
std::string bridge_script_with_local_files(std::string_view script, std::string_view base_url);

// Bytes of a file sent in one piece of an answer.
inline constexpr std::size_t kLocalFileChunk = 256 * 1024;

}  // namespace korval::shell
