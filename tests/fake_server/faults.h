#pragma once
// Misbehaviour on request: tests make the next matching request stall,
// lose its connection, or get a reply of their choosing.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace korval::fake {

enum class FaultAction {
  Stall,   // wait, then answer as usual (or stall inside the body)
  Refuse,  // close the connection without a reply
  Answer,  // reply with the rule's status, body and content type
};

enum class StallPhase { BeforeHead, DuringBody };

struct FaultRule {
  std::string method;  // empty: any method
  std::string path;    // exact, or a prefix when it ends in "*"
  FaultAction action = FaultAction::Answer;
  std::chrono::milliseconds stall{0};
  StallPhase phase = StallPhase::BeforeHead;
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;  // extra reply headers, e.g. Location
  bool chunked = false;  // send the body chunked, without a Content-Length
  int times = 1;         // how many matching requests it applies to
  int skip = 0;          // matching requests let through before it applies

  bool matches(const std::string& m, const std::string& p) const;
};

// {method, path, action: "stall"|"refuse"|"answer", stall_ms, phase:
// "head"|"body", status, body | body_base64, content_type, charset,
// headers: {name: value}, chunked, times, skip}.
// Returns nullopt (with `error`) for a malformed rule.
std::optional<FaultRule> fault_from_json(const nlohmann::json& j, std::string& error);

class FaultBook {
 public:
  void add(FaultRule rule);
  void clear();
  // The first rule matching the request, counted down; nullopt when none.
  std::optional<FaultRule> take(const std::string& method, const std::string& path);
  // How many rules still wait for their requests.
  std::size_t pending();
  // Waits for `d`, or less when the server stops. False when stopped.
  bool wait(std::chrono::milliseconds d);
  void stop();
  void restart();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool stopping_ = false;
  std::vector<FaultRule> rules_;
};

}  // namespace korval::fake
