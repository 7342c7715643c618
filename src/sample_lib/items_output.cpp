#include "sample_lib/items_output.h"

#include <cstring>
#include <utility>

namespace korval::sample_lib {

ItemsOutput::ItemsOutput(std::filesystem::path path, std::string_view previous,
                         std::optional<platform::FileVersion> version)
    : path_(std::move(path)), previous_(previous), version_(version), matching_(version.has_value()) {
  // A full write creates its file at once, so a folder that refuses it is
  // known before the walk.
  if (!matching_) start_writing();
}

void ItemsOutput::append(std::string_view bytes) {
  if (matching_) {
    if (bytes.size() <= previous_.size() - matched_ &&
        std::memcmp(previous_.data() + matched_, bytes.data(), bytes.size()) == 0) {
      matched_ += bytes.size();
      return;
    }
    start_writing();
  }
  write(bytes);
}

void ItemsOutput::append_previous(std::size_t begin, std::size_t length) {
  if (matching_ && begin == matched_ && length <= previous_.size() - matched_) {
    matched_ += length;
    return;
  }
  append(previous_.substr(begin, length));
}

Status ItemsOutput::commit(bool* kept) {
  if (kept != nullptr) *kept = false;
  if (matching_) {
    // The whole previous text came out again, and the file still holds it.
    if (matched_ == previous_.size() && platform::file_version(path_) == version_) {
      if (kept != nullptr) *kept = true;
      return {};
    }
    start_writing();
  }
  if (failure_) return *failure_;
  return file_->commit();
}

void ItemsOutput::start_writing() {
  matching_ = false;
  if (auto opened = platform::FileReplacement::open(path_)) {
    file_.emplace(std::move(*opened));
  } else {
    failure_ = opened.err();
    return;
  }
  write(previous_.substr(0, matched_));
}

void ItemsOutput::write(std::string_view bytes) {
  if (failure_ || bytes.empty()) return;
  if (auto written = file_->append(bytes); !written) failure_ = written.err();
}

}  // namespace korval::sample_lib
