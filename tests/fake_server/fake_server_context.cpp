/*
 * Wraps route handlers so that a studio request is recorded, checked against the fault book and
 * only then answered. The wrapper copies the request, reads the body into both the copy and the
 * log record, and hands the copy to serve(), which picks between the handler and an injected
 * fault. Control routes skip the log and the faults. The wrappers keep a reference to the context,
 * so it must outlive the server's handling of requests. The remaining helpers build envelope
 * replies and look up users, parameters and file parts.
 */
#include "fake_server/fake_server_context.h"

#include <algorithm>
#include <cstdlib>

#include "fake_server/socket_drop.h"

namespace korval::fake {
namespace {

RecordedRequest record_head(const httplib::Request& req) {
  RecordedRequest rec;
  rec.method = req.method;
  rec.path = req.path;
  // The query is cut from the raw target, still encoded: "/a?x=1" records query "x=1", and the
  // decoded pairs go into query_params.
  std::size_t q = req.target.find('?');
  if (q != std::string::npos) rec.query = req.target.substr(q + 1);
  rec.query_params = parse_urlencoded(rec.query);
  for (const auto& [k, v] : req.headers) {
    // httplib adds these itself; they were not sent.
    if (k == "REMOTE_ADDR" || k == "REMOTE_PORT" || k == "LOCAL_ADDR" || k == "LOCAL_PORT") continue;
    rec.headers.emplace_back(k, v);
  }
  return rec;
}

bool is_form(const httplib::Request& req) {
  // A prefix match, so a type followed by "; charset=UTF-8" still counts as a form.
  return req.get_header_value("Content-Type").rfind("application/x-www-form-urlencoded", 0) == 0;
}

void take_form(httplib::Request& full, RecordedRequest& rec) {
  if (!is_form(full)) return;
  rec.form = parse_urlencoded(full.body);
  // params is a multimap: a form field named like a query parameter is added behind it, and
  // get_param_value then returns the query's value.
  for (const auto& [k, v] : rec.form) full.params.emplace(k, v);
}

void read_body(httplib::Request& full, const httplib::ContentReader& reader, RecordedRequest& rec) {
  if (full.is_multipart_form_data()) {
    // The first callback opens a part at its header, the second appends that part's data, which
    // may arrive in several pieces. The part being filled is therefore the last one in rec.parts.
    reader(
        [&](const httplib::MultipartFormData& f) {
          rec.parts.push_back({f.name, f.filename, f.content_type, {}});
          return true;
        },
        [&](const char* data, std::size_t n) {
          if (!rec.parts.empty()) rec.parts.back().data.append(data, n);
          return true;
        });
    // Copied once reading has ended, because a part's data is complete only then.
    for (const auto& p : rec.parts) {
      full.files.emplace(p.name, httplib::MultipartFormData{p.name, p.data, p.file_name, p.content_type});
    }
    return;
  }
  reader([&](const char* data, std::size_t n) {
    full.body.append(data, n);
    return true;
  });
  rec.body = full.body;
  take_form(full, rec);
}

// The client sees the connection closed without any reply.
void drop_connection(const httplib::Request& req) { shutdown_connections(req.local_port, req.remote_port); }

// Sends the head and the first half of the body, then waits before the rest.
void stall_inside_body(httplib::Response& res, FaultBook& faults, std::chrono::milliseconds stall) {
  std::string body = std::move(res.body);
  std::string type = res.get_header_value("Content-Type");
  // set_content_provider adds the type again, and leaving the old header in place would send it
  // twice.
  res.headers.erase("Content-Type");
  // A 5-byte body goes out as 2 bytes, the wait, then 3. With 1 byte, half is 0, so the wait comes
  // before the whole body.
  const std::size_t half = body.size() / 2;
  res.set_content_provider(
      body.size(), type,
      [body, half, stall, &faults](std::size_t offset, std::size_t, httplib::DataSink& sink) {
        if (offset == 0 && half > 0) return sink.write(body.data(), half);
        // wait() is false when the server is stopping; returning false then aborts the reply with
        // the body incomplete.
        if (!faults.wait(stall)) return false;
        return sink.write(body.data() + offset, body.size() - offset);
      });
}

void answer_with(httplib::Response& res, const FaultRule& rule) {
  res.status = rule.status;
  for (const auto& [name, value] : rule.headers) res.set_header(name, value);
  if (!rule.chunked) {
    res.set_content(rule.body, rule.content_type);
    return;
  }
  res.set_chunked_content_provider(
      rule.content_type, [body = rule.body](std::size_t offset, httplib::DataSink& sink) {
        constexpr std::size_t kChunk = 64 * 1024;
        // Sends at most 64 KiB per call. A 100 KiB body takes two calls: 64 KiB from offset 0,
        // then 36 KiB from offset 64 KiB, after which done() ends the stream. An empty body writes
        // nothing and is done on the first call.
        if (offset < body.size() && !sink.write(body.data() + offset, std::min(kChunk, body.size() - offset)))
          return false;
        if (offset + kChunk >= body.size()) sink.done();
        return true;
      });
}

// Taking a fault uses up one of its times, even if the connection is then dropped. Answer and
// Refuse never run the handler, so the state stays as it was.
void serve(FakeServerContext& ctx, const httplib::Request& req, httplib::Response& res, const Handler& h) {
  auto fault = ctx.faults.take(req.method, req.path);
  if (!fault) {
    h(req, res);
    return;
  }
  switch (fault->action) {
    case FaultAction::Answer: answer_with(res, *fault); return;
    case FaultAction::Refuse:
      drop_connection(req);
      // The socket is already shut down, so this status does not reach the client.
      res.status = 500;
      return;
    case FaultAction::Stall:
      if (fault->phase == StallPhase::BeforeHead) {
        // The handler runs after the wait, so the request changes the state only once the stall is
        // over. If the server stops first, the handler is not run at all.
        if (!ctx.faults.wait(fault->stall)) {
          drop_connection(req);
          return;
        }
        h(req, res);
        return;
      }
      // Here the handler runs before the stall: its changes are already made while the client
      // still waits for the second half of the body.
      h(req, res);
      stall_inside_body(res, ctx.faults, fault->stall);
      return;
  }
}

httplib::Server::HandlerWithContentReader with_body(FakeServerContext& ctx, Handler h) {
  return [&ctx, h = std::move(h)](const httplib::Request& req, httplib::Response& res,
                                  const httplib::ContentReader& reader) {
    // The incoming request is const, so the body, files and form fields are filled into a copy
    // that the handler receives.
    httplib::Request full = req;
    RecordedRequest rec = record_head(req);
    read_body(full, reader, rec);
    // Logged before serve(), so a refused request is in the log and a stalled one can be seen
    // there while it still waits.
    ctx.log.add(std::move(rec));
    serve(ctx, full, res, h);
  };
}

httplib::Server::Handler without_body(FakeServerContext& ctx, Handler h) {
  return [&ctx, h = std::move(h)](const httplib::Request& req, httplib::Response& res) {
    httplib::Request full = req;
    RecordedRequest rec = record_head(req);
    ctx.log.add(std::move(rec));
    serve(ctx, full, res, h);
  };
}

}  // namespace

void FakeServerContext::get(const std::string& pattern, Handler h) {
  server.Get(pattern, without_body(*this, h));
}
void FakeServerContext::post(const std::string& pattern, Handler h) {
  server.Post(pattern, with_body(*this, h));
}
void FakeServerContext::put(const std::string& pattern, Handler h) {
  server.Put(pattern, with_body(*this, h));
}
void FakeServerContext::patch(const std::string& pattern, Handler h) {
  server.Patch(pattern, with_body(*this, h));
}
void FakeServerContext::del(const std::string& pattern, Handler h) {
  // httplib hands a DELETE with a body to a content reader, one without to a
  // plain handler.
  server.Delete(pattern, with_body(*this, h));
  // The second registration catches a DELETE without a body; both forms record the request and
  // apply faults.
  server.Delete(pattern, without_body(*this, h));
}

void FakeServerContext::control_get(const std::string& pattern, Handler h) {
  server.Get(pattern, std::move(h));
}

// Registered as content readers: httplib tries those before plain handlers,
// so a plain POST route would lose to the studio routes' catch-all.
void FakeServerContext::control_post(const std::string& pattern, Handler h) {
  server.Post(pattern, [h = std::move(h)](const httplib::Request& req, httplib::Response& res,
                                          const httplib::ContentReader& reader) {
    httplib::Request full = req;
    reader([&](const char* data, std::size_t n) {
      full.body.append(data, n);
      return true;
    });
    h(full, res);
  });
}

// A DELETE with a body goes to the content readers, where the studio routes'
// catch-all would answer it: the route is registered in both forms.
void FakeServerContext::control_del(const std::string& pattern, Handler h) {
  server.Delete(pattern, [h](const httplib::Request& req, httplib::Response& res,
                             const httplib::ContentReader& reader) {
    // The body is read and discarded; left unread, its bytes could be taken for the next request
    // on a kept-alive connection.
    reader([](const char*, std::size_t) { return true; });
    h(req, res);
  });
  server.Delete(pattern, std::move(h));
}

void reply_json(httplib::Response& res, const Json& body, int http_status) {
  res.status = http_status;
  // dump() throws if a string in the body is not valid UTF-8.
  res.set_content(body.dump(), "application/json; charset=utf-8");
}

void reply_ok(httplib::Response& res, Json data) {
  reply_json(res, Json{{"code", 200}, {"data", std::move(data)}, {"message", "ok"}});
}

// `code` goes into the envelope and `http_status` into the status line, so a test can have the two
// differ.
void reply_fail(httplib::Response& res, int code, const std::string& message, int http_status) {
  reply_json(res, Json{{"code", code}, {"data", nullptr}, {"message", message}}, http_status);
}

// The scheme is compared with its case and one space, and the token starts after those 7
// characters. A missing header reads as empty and gives nullptr. The result points into
// state.users, so it must not be kept beyond the lock or a reset.
const FakeUser* bearer_user(const FakeState& state, const httplib::Request& req) {
  const std::string auth = req.get_header_value("Authorization");
  if (auth.rfind("Bearer ", 0) != 0) return nullptr;
  return state.user_for_token(auth.substr(7));
}

const FakeUser* require_user(const FakeState& state, const httplib::Request& req, httplib::Response& res) {
  const FakeUser* user = bearer_user(state, req);
  // The reply is complete at this point; a caller that gets nullptr just returns.
  if (user == nullptr) reply_fail(res, 401, "登录已失效，请重新登录", 401);
  return user;
}

// A parameter that is present but empty gives an empty string, not nullopt.
std::optional<std::string> param(const httplib::Request& req, const std::string& name) {
  if (!req.has_param(name)) return std::nullopt;
  return req.get_param_value(name);
}

StoredUpload stored_upload_of(const httplib::MultipartFormData& file, std::string name, std::string kind,
                              const FakeUser& owner) {
  StoredUpload up;
  up.name = std::move(name);
  up.kind = std::move(kind);
  up.owner = owner.username;
  up.original_name = file.filename;
  up.content_type = file.content_type;
  up.data = file.content;
  return up;
}

// The pointer refers into req.files and is valid only as long as that request.
const httplib::MultipartFormData* file_part(const httplib::Request& req, const std::string& name) {
  auto it = req.files.find(name);
  return it == req.files.end() ? nullptr : &it->second;
}

}  // namespace korval::fake
