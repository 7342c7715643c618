#pragma once
// What one HTTP exchange is made of: the request a caller describes, the
// reply it gets back, and the transport failure it gets instead.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.h"

namespace korval::http {

enum class Method { Get, Head, Post, Put, Patch, Delete, Options };
std::string_view method_name(Method m);

struct Header {
  std::string name;
  std::string value;
};

// A field of an application/x-www-form-urlencoded body.
struct FormField {
  std::string name;
  std::string value;
};

// Parts of a multipart/form-data body. A part without a content type is sent
// without a Content-Type line.
struct TextPart {
  std::string name;
  std::string value;
};
struct BytesPart {
  std::string name;
  std::string data;
  std::optional<std::string> file_name;
  std::optional<std::string> content_type;
};
// Streamed from disk while the request is sent, never held whole in memory.
// The file is opened before anything goes out, so a missing file fails the
// request with the system's text and no connection is made.
struct FilePart {
  std::string name;
  std::filesystem::path path;
  std::string file_name;
  std::string content_type = "application/octet-stream";
};
using MultipartPart = std::variant<TextPart, BytesPart, FilePart>;

struct NoBody {};
struct FormBody {
  std::vector<FormField> fields;
};
struct MultipartBody {
  std::vector<MultipartPart> parts;
};
struct RawBody {
  std::string content_type;
  std::string data;
};
using Body = std::variant<NoBody, FormBody, MultipartBody, RawBody>;

// A JSON text as a body with the content type "application/json".
RawBody json_body(std::string json_text);

struct Progress {
  std::uint64_t uploaded = 0;
  std::uint64_t upload_total = 0;  // 0 while unknown
  std::uint64_t downloaded = 0;
  std::uint64_t download_total = 0;  // 0 while unknown
};

// The head of the final reply (after redirects), before its body.
struct ResponseHead {
  long status = 0;
  std::vector<Header> headers;
  std::optional<std::uint64_t> content_length;
  std::string url;
  std::optional<std::string> header(std::string_view name) const;
};

// Callbacks return false to stop the request; it then fails as aborted.
using ProgressFn = std::function<bool(const Progress&)>;
using HeadFn = std::function<bool(const ResponseHead&)>;
using ChunkFn = std::function<bool(std::string_view)>;

struct Request {
  Method method = Method::Get;
  std::string url;
  std::vector<Header> headers;  // after the client's defaults; same name replaces
  // Sent as "Authorization: Bearer {token}" exactly as given. It is dropped
  // when a redirect leads to another scheme, host or port.
  std::optional<std::string> bearer_token;
  // A request that starts on https follows redirects only to https, so a
  // party on the network cannot step in through a plain-http hop.
  bool https_redirects_only = false;
  Body body;
  std::optional<std::chrono::milliseconds> timeout;  // replaces the client's
  ProgressFn on_progress;
  HeadFn on_head;
  // When set, the body goes here chunk by chunk and is not kept in the
  // response, and the client's body size cap does not apply.
  ChunkFn on_body_chunk;
};

struct Response {
  long status = 0;
  std::vector<Header> headers;  // of the final reply, in the order received
  std::string body;             // raw bytes
  std::string url;              // after redirects

  // First header of that name (case-insensitive).
  std::optional<std::string> header(std::string_view name) const;
  // The body as UTF-8 text, decoded by the charset of its Content-Type.
  std::string text() const;
};

enum class ErrorKind {
  Builder,       // the request cannot be formed (URL, header value)
  File,          // a file part cannot be opened or read before sending
  Send,          // connecting, sending, waiting for the reply head (time-out included)
  Redirect,      // a redirect cannot be followed
  Body,          // reading the reply body (time-out included)
  BodyTooLarge,  // the reply body passed the client's cap
  Aborted,       // a callback of the caller stopped the request
};

struct TransportError {
  ErrorKind kind = ErrorKind::Send;
  std::string url;             // the request URL, named by Send and Redirect
  std::string detail;          // the cause (libcurl's words, or the system's for File)
  std::size_t body_limit = 0;  // BodyTooLarge only

  // The short English text shown for the failure, e.g.
  // "error sending request for url (https://host/path)".
  std::string text() const;
};

// The reply, or the transport failure with its kind (callers tell a failed
// send from a failed read).
using HttpResult = Result<Response, TransportError>;

}  // namespace korval::http
