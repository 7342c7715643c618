#pragma once
// What the fake server received, kept so that tests can read back exactly
// what the program sent.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace korval::fake {

using Pairs = std::vector<std::pair<std::string, std::string>>;

struct RecordedPart {
  std::string name;
  std::string file_name;     // empty when the part carried none
  std::string content_type;  // empty when the part carried none
  std::string data;
};

struct RecordedRequest {
  std::int64_t seq = 0;
  std::string method;
  std::string path;
  std::string query;  // raw, without "?"
  Pairs query_params;
  Pairs headers;
  std::string body;                 // raw; empty for multipart bodies (see parts)
  Pairs form;                       // fields of an application/x-www-form-urlencoded body
  std::vector<RecordedPart> parts;  // multipart parts in the order sent

  std::optional<std::string> header(std::string_view name) const;
  std::optional<std::string> query_param(std::string_view name) const;
  std::optional<std::string> form_field(std::string_view name) const;
  const RecordedPart* part(std::string_view name) const;
  nlohmann::json to_json() const;
};

class RequestLog {
 public:
  void add(RecordedRequest r);
  std::vector<RecordedRequest> all() const;
  void clear();

 private:
  mutable std::mutex mu_;
  std::vector<RecordedRequest> requests_;
  std::int64_t next_seq_ = 1;
};

// "a=1&b=%20x" as decoded pairs ("+" is a blank).
Pairs parse_urlencoded(std::string_view text);

}  // namespace korval::fake
