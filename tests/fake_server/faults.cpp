/*
 * Parses fault rules from JSON, keeps them in order and hands the first one that applies to a
 * request. One mutex guards both the rules and the stop flag. Stalls wait on a condition variable,
 * so stop() can end them early; restart() must follow before waits last their full time again.
 */
#include "fake_server/faults.h"

#include "base/base64.h"

namespace korval::fake {

bool FaultRule::matches(const std::string& m, const std::string& p) const {
  if (!method.empty() && method != m) return false;
  if (!path.empty() && path.back() == '*')
    return p.compare(0, path.size() - 1, path, 0, path.size() - 1) == 0;
  return path == p;
}

std::optional<FaultRule> fault_from_json(const nlohmann::json& j, std::string& error) {
  if (!j.is_object()) {
    error = "rule must be a JSON object";
    return std::nullopt;
  }
  FaultRule r;
  r.method = j.value("method", "");
  r.path = j.value("path", "");
  const std::string action = j.value("action", "answer");
  if (action == "stall")
    r.action = FaultAction::Stall;
  else if (action == "refuse")
    r.action = FaultAction::Refuse;
  else if (action == "answer")
    r.action = FaultAction::Answer;
  else {
    error = "unknown action " + action;
    return std::nullopt;
  }
  r.stall = std::chrono::milliseconds(j.value("stall_ms", 0));
  r.phase = j.value("phase", "head") == "body" ? StallPhase::DuringBody : StallPhase::BeforeHead;
  r.status = j.value("status", 200);
  r.content_type = j.value("content_type", "application/json");
  if (j.contains("charset")) r.content_type += "; charset=" + j.value("charset", "");
  // body_base64 wins when both body forms are given; it can carry bytes that a JSON string cannot.
  if (j.contains("body_base64")) {
    auto bytes = base64_decode(j.value("body_base64", ""));
    if (!bytes) {
      error = "body_base64 is not Base64";
      return std::nullopt;
    }
    r.body.assign(bytes->begin(), bytes->end());
  } else if (j.contains("body")) {
    // A string is sent as its plain text, any other JSON value in serialised form.
    r.body = j["body"].is_string() ? j["body"].get<std::string>() : j["body"].dump();
  }
  if (j.contains("headers") && j["headers"].is_object()) {
    for (const auto& [name, value] : j["headers"].items()) {
      r.headers.emplace_back(name, value.is_string() ? value.get<std::string>() : value.dump());
    }
  }
  r.chunked = j.value("chunked", false);
  r.times = j.value("times", 1);
  r.skip = j.value("skip", 0);
  if (r.path.empty()) {
    error = "path is required";
    return std::nullopt;
  }
  return r;
}

void FaultBook::add(FaultRule rule) {
  std::lock_guard lock(mu_);
  rules_.push_back(std::move(rule));
}

void FaultBook::clear() {
  std::lock_guard lock(mu_);
  rules_.clear();
}

// With skip 2 and times 1, two matching requests pass, the third gets the fault and the rule is
// removed. While a rule is skipping, the search goes on, so a later rule may still catch the same
// request.
std::optional<FaultRule> FaultBook::take(const std::string& method, const std::string& path) {
  std::lock_guard lock(mu_);
  for (auto it = rules_.begin(); it != rules_.end(); ++it) {
    if (!it->matches(method, path)) continue;
    // A test that wants the third upload to fail lets the first two through.
    if (it->skip > 0) {
      --it->skip;
      continue;
    }
    FaultRule r = *it;
    // A rule with times 0 or less still applies once. The loop ends right after the erase, so the
    // invalid iterator is not used again.
    if (--it->times <= 0) rules_.erase(it);
    return r;
  }
  return std::nullopt;
}

std::size_t FaultBook::pending() {
  std::lock_guard lock(mu_);
  return rules_.size();
}

bool FaultBook::wait(std::chrono::milliseconds d) {
  std::unique_lock lock(mu_);
  // True after the full time, false once stopping. The lock is released while waiting, so other
  // requests can still take faults. The predicate also covers a stop() made before the wait began
  // and spurious wake-ups.
  return !cv_.wait_for(lock, d, [&] { return stopping_; });
}

void FaultBook::stop() {
  {
    std::lock_guard lock(mu_);
    // Set under the lock, so a waiter cannot miss it between testing the flag and going to sleep.
    stopping_ = true;
  }
  cv_.notify_all();
}

void FaultBook::restart() {
  std::lock_guard lock(mu_);
  stopping_ = false;
}

}  // namespace korval::fake
