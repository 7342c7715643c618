// korval-asset://localhost/<percent-encoded absolute path>: local files for
// the page, GET only, with byte ranges.
#include <libsoup/soup.h>

#include <fmt/format.h>

#include "platform/directory.h"
#include "shell/glib_handles.h"
#include "shell/local_files.h"
#include "shell/schemes.h"

namespace korval::shell {
namespace {

std::vector<std::pair<std::string, std::string>> cors_headers() {
  return {{"Access-Control-Allow-Origin", "korval://localhost"},
          {"Access-Control-Expose-Headers", "Content-Range, Content-Length, Accept-Ranges"},
          {"Accept-Ranges", "bytes"}};
}

}  // namespace

// Checks run from cheap to costly: method, file, range, and only then is the file opened. Each
// exit finishes the request once, with the CORS headers on error replies too, so that the page can
// read them.
void handle_asset_request(WebKitURISchemeRequest* request, gpointer) {
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  // A null method is let through like GET.
  if (method != nullptr && g_strcmp0(method, "GET") != 0 && g_strcmp0(method, "HEAD") != 0) {
    finish_request(request, 405, "Method Not Allowed", "text/plain", "method not allowed", cors_headers());
    return;
  }
  const std::string url_path = request_raw_path(request);
  const std::string path = local_path_from_url_path(url_path);

  // Kept optional so that an empty file, of size 0, differs from one that cannot be found or
  // measured.
  std::optional<std::uint64_t> found_size;
  if (!path.empty() && platform::is_file(path)) {
    if (auto size = platform::file_size(path)) found_size = *size;
  }
  if (!found_size) {
    finish_request(request, 404, "Not Found", "text/plain", "not found", cors_headers());
    return;
  }
  const std::uint64_t size = *found_size;
  std::optional<std::string_view> range_header;
  // Declared outside the block because range_header is only a view into it and is read by
  // decide_range below.
  std::string range_value;
  if (SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(request)) {
    if (const char* r = soup_message_headers_get_one(h, "Range")) {
      range_value = r;
      range_header = range_value;
    }
  }
  RangeDecision d = decide_range(range_header, size);
  auto headers = cors_headers();
  const std::string type = local_content_type(path);
  if (d.outcome == RangeOutcome::Unsatisfiable) {
    // The star form names no range, only the total size, from which the client can choose a valid
    // one.
    headers.emplace_back("Content-Range", fmt::format("bytes */{}", size));
    finish_request(request, 416, "Range Not Satisfiable", type, "", headers);
    return;
  }

  const auto file = GRef<GFile>::adopt(g_file_new_for_path(path.c_str()));
  const auto in = GRef<GInputStream>::adopt(G_INPUT_STREAM(g_file_read(file.get(), nullptr, nullptr)));
  // The file can vanish or be unreadable although the earlier check found it, so opening has its
  // own 404.
  if (!in) {
    finish_request(request, 404, "Not Found", "text/plain", "not found", cors_headers());
    return;
  }
  if (d.outcome == RangeOutcome::Whole) {
    // Streamed rather than loaded, so a large file does not have to fit in memory.
    finish_request_stream(request, 200, "OK", type, in.get(), static_cast<gint64>(size), headers);
    return;
  }
  // A partial answer: the range is read into memory (bounded by the open-range cap).
  const std::uint64_t len = d.range.last - d.range.first + 1;
  std::string body(len, '\0');
  gsize got = 0;
  // A failed seek skips the read. Reaching the end of the file early still counts as success, with
  // got below len.
  bool ok = g_seekable_seek(G_SEEKABLE(in.get()), static_cast<goffset>(d.range.first), G_SEEK_SET, nullptr,
                            nullptr) &&
            g_input_stream_read_all(in.get(), body.data(), len, &got, nullptr, nullptr);
  if (!ok) {
    finish_request(request, 500, "Internal Server Error", "text/plain", "read failed", cors_headers());
    return;
  }
  // Body and header both follow the bytes really read: with first 100 and 50 bytes read, the range
  // sent is 100-149, even if more was asked for.
  body.resize(got);
  headers.emplace_back("Content-Range",
                       fmt::format("bytes {}-{}/{}", d.range.first, d.range.first + got - 1, size));
  finish_request(request, 206, "Partial Content", type, std::move(body), headers);
}

}  // namespace korval::shell
