/*
 * Stores trimmed text in a tag field that is still empty, and ignores blank text.
 */
#include "upload/id3/id3_tags.h"

#include "base/text_util.h"

namespace korval::upload {

void set_tag_if_empty(std::string& field, std::string_view value) {
  if (!field.empty()) return;
  std::string_view trimmed = trim_unicode_whitespace(value);
  if (!trimmed.empty()) field.assign(trimmed);
}

}  // namespace korval::upload
