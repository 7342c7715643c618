#pragma once
// The new items.jsonl as the scan produces it, in walk order. An incremental
// scan of a library where nothing changed produces the previous file's bytes
// again: while the text matches that file nothing is written, and when all
// of it matched the file is left in place as it is. At the first difference
// the matched part is written out and the rest streams on, so the file put
// in place is always the one a full write would give.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>

#include "base/result.h"
#include "platform/atomic_file.h"
#include "platform/file_reader.h"

namespace korval::sample_lib {

class ItemsOutput {
 public:
  // `previous` is the text of the file at `path` as read at `version`; it
  // must outlive this output. Without a version everything is written.
  ItemsOutput(std::filesystem::path path, std::string_view previous,
              std::optional<platform::FileVersion> version);

  void append(std::string_view bytes);
  // Appends `length` bytes of the previous text from `begin`: where they are
  // the very bytes that come next, they match without being compared.
  void append_previous(std::size_t begin, std::size_t length);
  // Puts the text in place; the first failure to create or write the file
  // is the answer. True in `kept` when the previous file was left as it is.
  Status commit(bool* kept = nullptr);

 private:
  // Leaves matching: the temporary file is created and the matched part written.
  void start_writing();
  void write(std::string_view bytes);

  std::filesystem::path path_;
  std::string_view previous_;
  std::optional<platform::FileVersion> version_;
  bool matching_ = false;
  std::size_t matched_ = 0;
  std::optional<platform::FileReplacement> file_;
  std::optional<Err> failure_;
};

}  // namespace korval::sample_lib
