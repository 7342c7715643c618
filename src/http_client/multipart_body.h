#pragma once
// Builds libcurl's MIME body from a MultipartBody. File parts are opened up
// front and read through a callback while the request is sent.
#include <curl/curl.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "http_client/http_types.h"
#include "platform/file_reader.h"

namespace korval::http::detail {

struct OpenFile {
  platform::FileReader file;
  std::uint64_t size = 0;
  std::uint64_t offset = 0;
  std::string* read_error = nullptr;  // set when reading fails mid-send
};

// Owns the MIME tree and the files it reads from.
class MimeBody {
 public:
  ~MimeBody();
  curl_mime* mime() const { return mime_; }

  // Opens every file part first: a file that cannot be opened fails as a
  // File error with the system's text and nothing else is built; a part
  // that libcurl refuses fails as a Builder error. The URL is the caller's
  // to fill in. `read_error` receives a failed read while the body is sent.
  static Result<std::unique_ptr<MimeBody>, TransportError> build(CURL* easy, const MultipartBody& body,
                                                                 std::string* read_error);

 private:
  curl_mime* mime_ = nullptr;
  std::vector<std::unique_ptr<OpenFile>> files_;
};

}  // namespace korval::http::detail
