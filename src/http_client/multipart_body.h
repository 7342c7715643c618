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

  // Opens every file part first: a file that cannot be opened gives the
  // system's text in `file_error` and nothing else is built. A part that
  // libcurl refuses gives nullptr with `file_error` empty.
  static std::unique_ptr<MimeBody> build(CURL* easy, const MultipartBody& body, std::string* read_error,
                                         std::string& file_error);

 private:
  curl_mime* mime_ = nullptr;
  std::vector<std::unique_ptr<OpenFile>> files_;
};

}  // namespace korval::http::detail
