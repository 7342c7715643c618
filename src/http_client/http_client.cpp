/*
 * Runs one HTTP exchange on a borrowed libcurl handle and returns a Response or a TransportError.
 * send first checks the URL and headers, then leases a handle, sets its options and calls
 * curl_easy_perform, which runs the callbacks before it returns. The callbacks share one Transfer,
 * reached through their user pointer: they collect the reply there and note why they stopped, and
 * classify_failure reads those notes. Much of what libcurl is given is only pointed to, so it must
 * live until the perform call is over.
 */
#include "http_client/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

#include "http_client/curl_handles.h"
#include "http_client/form_encoding.h"
#include "http_client/header_rules.h"
#include "http_client/multipart_body.h"

namespace korval::http {
namespace {

struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using HeaderList = std::unique_ptr<curl_slist, SlistDeleter>;

// Other 3xx codes, such as 304, are not followed and count as final replies.
bool is_followed_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// What the callbacks learn while one request runs.
struct Transfer {
  Transfer(const Request& r, const ClientOptions& o) : request(r), options(o) {}
  // Only referred to, as are the options, so both must outlive the transfer.
  const Request& request;
  const ClientOptions& options;
  CURL* easy = nullptr;
  Response response;
  ResponseHead head;          // the head being received
  bool head_done = false;     // the final reply's head has arrived
  bool saw_redirect = false;  // a redirect was being followed
  // A callback can only tell libcurl to stop, which yields a general error code; this flag and
  // aborted keep the actual reason for classify_failure.
  bool too_large = false;
  bool aborted = false;
  // MimeBody::build receives its address. Text in it outranks the other causes in
  // classify_failure.
  std::string file_read_error;

  bool keeps_body() const { return !request.on_body_chunk; }
};

// Accepts the value only if the number uses all of it: "12" gives 12, while "12, 12" stops after
// two characters and gives nothing. stoull throws on text without a number or on overflow, which
// also gives nothing, so a bad header does not fail the request.
std::optional<std::uint64_t> declared_length(const ResponseHead& head) {
  auto v = head.header("Content-Length");
  if (!v) return std::nullopt;
  try {
    std::size_t used = 0;
    unsigned long long n = std::stoull(*v, &used);
    if (used != v->size()) return std::nullopt;
    return n;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Called for every header line of every reply of the exchange, redirects
// and interim replies included; only the final reply's head is kept.
std::size_t on_header_line(char* data, std::size_t size, std::size_t nitems, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * nitems;
  std::string_view line(data, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  // A status line starts a new reply, so headers of an earlier redirect or interim reply are
  // dropped here and do not mix with the final ones.
  if (line.substr(0, 5) == "HTTP/") {
    t->head = ResponseHead{};
    return n;
  }
  if (!line.empty()) {
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return n;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    // Repeated names stay separate entries, in the order received.
    t->head.headers.push_back({std::string(line.substr(0, colon)), std::string(value)});
    return n;
  }
  // The blank line that ends a head.
  long status = 0;
  curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
  // Interim replies such as 100 end with a blank line too, but the final head is still to come.
  if (status < 200) return n;
  // With redirects switched off, or without a Location, a 302 is itself the final reply and goes
  // on below.
  if (t->options.max_redirects > 0 && is_followed_redirect(status) && t->head.header("Location")) {
    t->saw_redirect = true;
    return n;
  }
  t->head.status = status;
  t->head.content_length = declared_length(t->head);
  char* url = nullptr;
  curl_easy_getinfo(t->easy, CURLINFO_EFFECTIVE_URL, &url);
  t->head.url = url != nullptr ? url : "";
  t->head_done = true;
  t->response.status = status;
  t->response.headers = t->head.headers;
  t->response.url = t->head.url;
  // Asked last, when the head and the response are filled in. Returning 0 instead of n makes
  // libcurl end the transfer.
  if (t->request.on_head && !t->request.on_head(t->head)) {
    t->aborted = true;
    return 0;
  }
  return n;
}

// Either passes the bytes on as they arrive or gathers them in the response, never both. The view
// given to on_body_chunk is valid during that call only.
std::size_t on_body_bytes(char* data, std::size_t size, std::size_t nitems, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * nitems;
  t->head_done = true;
  if (!t->keeps_body()) {
    if (!t->request.on_body_chunk(std::string_view(data, n))) {
      t->aborted = true;
      return 0;
    }
    return n;
  }
  // Tested before appending, so the body never exceeds the limit: with a limit of 10 and 8 bytes
  // held, 2 more fit and 3 more stop the transfer. This also covers replies that declare no length
  // and bodies that grow when decoded.
  if (t->response.body.size() + n > t->options.max_body_bytes) {
    t->too_large = true;
    return 0;
  }
  if (t->response.body.empty()) {
    // Room once for the length the head names (a hint: it may be short when
    // the body is decoded), so a long reply is not copied as it grows.
    curl_off_t length = -1;
    // The length is -1 when unknown. The cap keeps a huge declared length from reserving more than
    // the limit.
    if (curl_easy_getinfo(t->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length > 0)
      t->response.body.reserve(std::min(static_cast<std::size_t>(length), t->options.max_body_bytes));
  }
  t->response.body.append(data, n);
  return n;
}

// Installed only when the request has an on_progress, so it is called without a test. libcurl
// reports a total of 0 while the size is unknown, and a non-zero return ends the transfer.
int on_progress(void* user, curl_off_t dl_total, curl_off_t dl_now, curl_off_t ul_total, curl_off_t ul_now) {
  auto* t = static_cast<Transfer*>(user);
  Progress p{static_cast<std::uint64_t>(ul_now), static_cast<std::uint64_t>(ul_total),
             static_cast<std::uint64_t>(dl_now), static_cast<std::uint64_t>(dl_total)};
  if (!t->request.on_progress(p)) {
    t->aborted = true;
    return 1;
  }
  return 0;
}

bool has_header(const std::vector<Header>& headers, std::string_view name) {
  return std::any_of(headers.begin(), headers.end(),
                     [&](const Header& h) { return header_name_equals(h.name, name); });
}

// libcurl drops a header sent as "Name:" and sends an empty one as "Name;".
bool append_header(HeaderList& list, const Header& h) {
  // Checked before the line is put together, since libcurl sends the line as given and a line
  // break in it would start another header.
  if (!is_valid_header_name(h.name) || !is_valid_header_value(h.value)) return false;
  const std::string line = h.value.empty() ? h.name + ";" : h.name + ": " + h.value;
  curl_slist* next = curl_slist_append(list.get(), line.c_str());
  // On failure the list still owns its old entries, and they are freed as usual.
  if (next == nullptr) return false;
  // The appended list starts at the old head, or at a new one when it was empty.
  static_cast<void>(list.release());
  // Needs the release before it: reset would otherwise free the old entries, which next still
  // contains.
  list.reset(next);
  return true;
}

// Expects the name with its colon, as in "Expect:", which tells libcurl to leave out the header it
// would add itself.
bool suppress_header(HeaderList& list, const char* name_colon) {
  curl_slist* next = curl_slist_append(list.get(), name_colon);
  if (next == nullptr) return false;
  // The appended list starts at the old head, or at a new one when it was empty.
  static_cast<void>(list.release());
  list.reset(next);
  return true;
}

// Default headers, then the request's own (which replace defaults of the
// same name), the Bearer header, and the body's content type.
bool build_headers(const ClientOptions& options, const Request& request, HeaderList& list) {
  for (const auto& h : options.default_headers) {
    // Names are compared without case, so a request's "accept" replaces a default "Accept".
    if (has_header(request.headers, h.name)) continue;
    if (!append_header(list, h)) return false;
  }
  for (const auto& h : request.headers) {
    if (!append_header(list, h)) return false;
  }
  if (request.bearer_token && !append_header(list, {"Authorization", "Bearer " + *request.bearer_token}))
    return false;
  // A server that never answers "100 Continue" would delay every upload.
  if (!suppress_header(list, "Expect:")) return false;
  // Only raw bodies state a type here. For form and multipart bodies libcurl writes the
  // Content-Type itself, with the boundary for multipart.
  const auto* raw = std::get_if<RawBody>(&request.body);
  if (raw != nullptr && !raw->content_type.empty() && !has_header(request.headers, "Content-Type")) {
    if (!append_header(list, {"Content-Type", raw->content_type})) return false;
  }
  // No body, or a raw body of no stated type (the relay's): no Content-Type
  // at all, rather than libcurl's form default.
  bool untyped =
      std::holds_alternative<NoBody>(request.body) || (raw != nullptr && raw->content_type.empty());
  if (untyped && !has_header(request.headers, "Content-Type")) {
    if (!suppress_header(list, "Content-Type:")) return false;
  }
  return true;
}

// Holds a handle for one scope and gives it back on each way out of send. Copying is forbidden
// because two leases would release the same handle twice. The handle may be null, so get() has to
// be checked.
class EasyLease {
 public:
  explicit EasyLease(detail::ClientHandles& handles) : handles_(handles), easy_(handles.acquire()) {}
  ~EasyLease() { handles_.release(easy_); }
  EasyLease(const EasyLease&) = delete;
  EasyLease& operator=(const EasyLease&) = delete;
  CURL* get() const { return easy_; }

 private:
  detail::ClientHandles& handles_;
  CURL* easy_;
};

// The order of the tests matters: causes noted on this side come first, because libcurl's code for
// a stopped callback does not tell them apart. What remains is sorted by how far the exchange got.
TransportError classify_failure(const Transfer& t, CURLcode rc, const std::string& url, const char* errbuf) {
  TransportError e;
  e.url = url;
  // The buffer has the more exact message, but libcurl does not fill it for every error.
  e.detail = errbuf[0] != '\0' ? errbuf : curl_easy_strerror(rc);
  if (!t.file_read_error.empty()) {
    e.kind = ErrorKind::Send;
    e.detail = t.file_read_error;
  } else if (t.too_large || rc == CURLE_FILESIZE_EXCEEDED) {
    e.kind = ErrorKind::BodyTooLarge;
    e.body_limit = t.options.max_body_bytes;
  } else if (t.aborted) {
    e.kind = ErrorKind::Aborted;
  } else if (rc == CURLE_TOO_MANY_REDIRECTS ||
             (t.saw_redirect && !t.head_done &&
              (rc == CURLE_UNSUPPORTED_PROTOCOL || rc == CURLE_URL_MALFORMAT))) {
    // A redirect to a scheme that is not allowed ends here. The same code without a redirect, or
    // after the final head, falls through to the kinds below.
    e.kind = ErrorKind::Redirect;
  } else if (t.head_done) {
    e.kind = ErrorKind::Body;
  } else {
    e.kind = ErrorKind::Send;
  }
  return e;
}

}  // namespace

HttpClient::HttpClient(ClientOptions options)
    : options_(std::move(options)), handles_(std::make_unique<detail::ClientHandles>()) {}

// Defined here, where curl_handles.h is included, because destroying the unique_ptr needs the
// complete ClientHandles.
HttpClient::~HttpClient() = default;

// Problems found before the transfer, such as a bad URL or header, return without any network
// traffic. An HTTP error status is not a failure: a 404 comes back as a Response.
HttpResult HttpClient::send(const Request& request) const {
  const std::string url = normalize_request_url(request.url);
  if (url.empty()) return TransportError{ErrorKind::Builder, request.url, "invalid URL"};
  // Declared before the lease, so it is destroyed after the handle has been given back and the
  // handle never holds a freed list.
  HeaderList headers;
  if (!build_headers(options_, request, headers)) {
    return TransportError{ErrorKind::Builder, url, "invalid header name or value"};
  }

  EasyLease lease(*handles_);
  CURL* easy = lease.get();
  if (easy == nullptr) return TransportError{ErrorKind::Builder, url, "libcurl handle could not be created"};

  Transfer t(request, options_);
  t.easy = easy;
  // Declared after the lease, so the parts are freed while the handle is still leased.
  std::unique_ptr<detail::MimeBody> mime;
  if (const auto* mp = std::get_if<MultipartBody>(&request.body)) {
    auto built = detail::MimeBody::build(easy, *mp, &t.file_read_error);
    if (!built) {
      TransportError e = std::move(built).error();
      e.url = url;
      return e;
    }
    mime = std::move(*built);
  }
  // Kept outside the visit below because libcurl does not copy CURLOPT_POSTFIELDS; a string local
  // to the visitor would be gone before the transfer starts.
  std::string form_text;
  if (const auto* form = std::get_if<FormBody>(&request.body)) form_text = encode_form(form->fields);

  // Zeroed so that classify_failure can tell whether libcurl wrote a message.
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  // Keeps libcurl from using signals for timeouts, which would affect the whole process when
  // several threads run.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_SHARE, handles_->share);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  // Applies only if the first URL is https: from there a redirect to http fails, while a request
  // that starts on http may go to either.
  const bool keep_https = request.https_redirects_only && url.rfind("https://", 0) == 0;
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, keep_https ? "https" : "http,https");
  if (options_.cookie_store) curl_easy_setopt(easy, CURLOPT_COOKIEFILE, "");
  if (options_.ca_file) curl_easy_setopt(easy, CURLOPT_CAINFO, options_.ca_file->c_str());
  if (options_.user_agent) curl_easy_setopt(easy, CURLOPT_USERAGENT, options_.user_agent->c_str());
  if (options_.max_redirects > 0) {
    // libcurl keeps a custom Authorization header to the first scheme, host
    // and port, so the token never follows a redirect to another origin.
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, static_cast<long>(options_.max_redirects));
    curl_easy_setopt(easy, CURLOPT_UNRESTRICTED_AUTH, 0L);
  }
  // The request's value wins even when it is zero, which then means no limit: a client default of
  // 30 seconds is not used for a request that sets 0.
  const auto timeout = request.timeout.value_or(options_.timeout);
  if (timeout.count() > 0) curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  if (options_.connect_timeout.count() > 0) {
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.connect_timeout.count()));
  }
  if (options_.low_speed) {
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(options_.low_speed->bytes_per_second));
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options_.low_speed->window.count()));
  }
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header_line);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body_bytes);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
  // libcurl can refuse a reply early when its declared length is over the limit; on_body_bytes
  // counts the rest. A streamed body has no such limit.
  if (t.keeps_body()) {
    curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options_.max_body_bytes));
  }
  if (request.on_progress) {
    // libcurl leaves progress calls off by default, so setting the function alone would have no
    // effect.
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &t);
  }

  // The body, then the method (a custom method keeps the body libcurl set up).
  std::visit(
      [&](const auto& body) {
        using B = std::decay_t<decltype(body)>;
        if constexpr (std::is_same_v<B, FormBody>) {
          curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(form_text.size()));
          curl_easy_setopt(easy, CURLOPT_POSTFIELDS, form_text.c_str());
        } else if constexpr (std::is_same_v<B, RawBody>) {
          // The explicit size lets the data hold NUL bytes; otherwise libcurl would measure it
          // with strlen. The data stays in the caller's request and is not copied.
          curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.data.size()));
          curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.data.data());
        } else if constexpr (std::is_same_v<B, MultipartBody>) {
          curl_easy_setopt(easy, CURLOPT_MIMEPOST, mime->mime());
        } else if (request.method == Method::Post || request.method == Method::Put ||
                   request.method == Method::Patch) {
          // States a length of zero, so that libcurl does not try to read a body from its read
          // callback.
          curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
          curl_easy_setopt(easy, CURLOPT_POSTFIELDS, "");
        }
      },
      request.body);
  // Comes after the body because the body options switch the handle to POST. A GET with a body
  // therefore only changes the method's name; CURLOPT_HTTPGET would drop the body.
  switch (request.method) {
    case Method::Get:
      if (std::holds_alternative<NoBody>(request.body))
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
      else
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, "GET");
      break;
    // Besides sending HEAD, this stops libcurl from waiting for the body that a Content-Length
    // seems to announce.
    case Method::Head: curl_easy_setopt(easy, CURLOPT_NOBODY, 1L); break;
    case Method::Post: break;
    case Method::Put:
    case Method::Patch:
    case Method::Delete:
    case Method::Options:
      // The temporary string may go at once, since libcurl copies this option's text.
      curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, std::string(method_name(request.method)).c_str());
      break;
  }

  const CURLcode rc = curl_easy_perform(easy);
  if (rc != CURLE_OK) return classify_failure(t, rc, url, errbuf);
  // Fills in status and URL from the handle when the transfer succeeded without a final head being
  // recorded. The URL text belongs to the handle, so it is copied before the lease ends.
  if (!t.head_done) {
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &t.response.status);
    char* effective = nullptr;
    curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective);
    t.response.url = effective != nullptr ? effective : url;
  }
  return std::move(t.response);
}

}  // namespace korval::http
