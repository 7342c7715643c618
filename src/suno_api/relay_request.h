#pragma once
// One HTTP request made for the page, whose reply comes back as status and
// a body the page can always read as JSON.
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "base/result.h"
#include "commands/command_types.h"

namespace korval::suno_api {

struct HttpRelayResult {
  std::uint16_t status = 0;
  std::string body;
};

OJson http_relay_result_json(const HttpRelayResult& r);

// "{}" for a blank body; the text itself when it is one JSON value; else
// {"msg": text}.
std::string normalise_relay_body(const std::string& text);

// The limit of one request: `timeout_secs` seconds but at least 5, or 60
// when absent, each second `second` long (the settings' relay second;
// tests shorten it).
std::chrono::milliseconds relay_timeout(std::optional<std::uint64_t> timeout_secs,
                                        std::chrono::milliseconds second = std::chrono::seconds(1));

// The result, or the failure text ("请求失败：…", "读取响应失败：…").
Result<HttpRelayResult> relay_http_request(const std::string& url, const std::string& method,
                                           const std::map<std::string, std::string>& headers,
                                           const std::optional<std::string>& body,
                                           std::optional<std::uint64_t> timeout_secs,
                                           std::chrono::milliseconds second);

}  // namespace korval::suno_api
