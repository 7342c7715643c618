// Reply bodies decoded by their charset or byte-order mark: any bytes under
// any Content-Type give valid UTF-8, and a body that is UTF-8 without a mark
// comes back as it is under a UTF-8 label.
#include "base/utf8.h"
#include "fuzz_support.h"
#include "http_client/body_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using korval::fuzz::require;
  const std::string_view input = korval::fuzz::text_of(data, size);
  // The Content-Type is the input up to its first line end, the body the rest.
  const std::size_t end = input.find('\n');
  const std::string_view content_type = input.substr(0, end);
  const std::string_view body = end == std::string_view::npos ? std::string_view{} : input.substr(end + 1);
  (void)korval::http::charset_of(content_type);
  require(korval::is_valid_utf8(korval::http::decode_body_text(body, content_type)), "decoded body is UTF-8");
  const std::string plain = korval::http::decode_body_text(body, "text/plain; charset=utf-8");
  require(korval::is_valid_utf8(plain), "decoded UTF-8 body is UTF-8");
  const bool marked =
      body.starts_with("\xEF\xBB\xBF") || body.starts_with("\xFE\xFF") || body.starts_with("\xFF\xFE");
  if (!marked && korval::is_valid_utf8(body)) require(plain == body, "a UTF-8 body stays as it is");
  return 0;
}
