#pragma once
// The lenient Base64 reader of cover pictures: white space anywhere is
// skipped and a padded group may be followed by more groups, since covers
// come from pages and tags that wrap or concatenate their Base64 text.
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/result.h"

namespace korval::upload {

// The bytes, or "无效的封面 base64 数据" / "封面 base64 数据不完整".
Result<Bytes> decode_cover_base64(std::string_view text);

}  // namespace korval::upload
