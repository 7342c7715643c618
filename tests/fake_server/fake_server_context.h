#pragma once
// What a route file of the fake studio server gets: the HTTP server to add
// routes to, the shared state, the request log and the fault book, and the
// helpers every area answers with.
#include <functional>
#include <string>

#include <httplib.h>

#include "fake_server/fake_state.h"
#include "fake_server/faults.h"
#include "fake_server/recorded_request.h"

namespace korval::fake {

using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

struct FakeServerContext {
  httplib::Server& server;
  FakeState& state;
  RequestLog& log;
  FaultBook& faults;

  // Studio routes: every request is recorded, then meets an injected fault
  // when one matches, then reaches the handler. The handler finds multipart
  // parts in req.files and the fields of a URL-encoded form in req.params
  // (beside the query's). Patterns are httplib regular expressions.
  void get(const std::string& pattern, Handler h);
  void post(const std::string& pattern, Handler h);
  void put(const std::string& pattern, Handler h);
  void patch(const std::string& pattern, Handler h);
  void del(const std::string& pattern, Handler h);
  // Control routes (/__fake/...): not recorded, never faulted. The body of
  // a POST is in req.body.
  void control_get(const std::string& pattern, Handler h);
  void control_post(const std::string& pattern, Handler h);
  void control_del(const std::string& pattern, Handler h);
};

// The studio envelope {code, data, message}.
void reply_json(httplib::Response& res, const Json& body, int http_status = 200);
void reply_ok(httplib::Response& res, Json data = nullptr);
void reply_fail(httplib::Response& res, int code, const std::string& message, int http_status);

// The user of the request's "Authorization: Bearer" token, or nullptr.
// Call with state.mu held.
const FakeUser* bearer_user(const FakeState& state, const httplib::Request& req);
// As bearer_user, answering 401 in the envelope when there is none.
const FakeUser* require_user(const FakeState& state, const httplib::Request& req, httplib::Response& res);

// A form field or query parameter, or nullopt.
std::optional<std::string> param(const httplib::Request& req, const std::string& name);
// The content of a multipart part, or nullptr.
const httplib::MultipartFormData* file_part(const httplib::Request& req, const std::string& name);
// An uploaded file part as the state keeps it, under the given stored name.
StoredUpload stored_upload_of(const httplib::MultipartFormData& file, std::string name, std::string kind,
                              const FakeUser& owner);

}  // namespace korval::fake
