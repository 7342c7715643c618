#include "sample_lib/previous_items.h"

#include <algorithm>
#include <functional>
#include <thread>

#include "platform/file_reader.h"
#include "sample_lib/sample_index_files.h"
#include "sample_lib/sample_item_line.h"

namespace korval::sample_lib {
namespace {

// Below this many bytes a second thread costs more than it saves.
constexpr std::size_t kBytesPerThread = 1 << 20;
// Fewer bytes than a line usually has, so the records are placed once.
constexpr std::size_t kLineBytesGuess = 160;

// The records of the lines of `text` (which starts `base` bytes into the
// file), in file order; lines in another form than the written one are read
// in full, their text kept in `owned`.
void read_records(std::string_view text, std::size_t base,
                  std::vector<OldRecord, platform::LargeAllocator<OldRecord>>& out,
                  std::deque<std::string>& owned) {
  auto keep = [&](std::string s) -> std::string_view { return owned.emplace_back(std::move(s)); };
  const std::hash<std::string_view> hash;
  for_each_item_line(text, [&](std::string_view line) {
    auto written = read_written_item_line(line);
    if (written && !written->escaped && written->relpath_raw.empty()) {
      // The usual line: every member is a view into the file's text.
      out.push_back({written->relpath, written->size, written->mtime, line,
                     base + static_cast<std::size_t>(line.data() - text.data()), written->type, written->pack,
                     hash(written->relpath)});
      return;
    }
    auto item = read_sample_item(line);
    if (!item) return;
    const std::string_view key = keep(item_path_bytes(*item));
    out.push_back({key, item->size, item->mtime, keep(write_sample_item(*item)), OldRecord::kRebuilt,
                   keep(item->type), keep(item->pack), hash(key)});
  });
}

// Where the first line that starts at or after `at` starts.
std::size_t line_start_from(std::string_view text, std::size_t at) {
  if (at == 0) return 0;
  const std::size_t end = text.find('\n', at - 1);
  return end == std::string_view::npos ? text.size() : end + 1;
}

}  // namespace

bool PreviousItems::read_text(const std::filesystem::path& path, std::size_t parts) {
  platform::FileReader file;
  if (!file.open(path)) return false;
  const std::size_t size = static_cast<std::size_t>(file.size());
  // Taken before the bytes: a write while they are read gives the file
  // another version than this one.
  const auto version = file.version();
  // Not written here: every byte is read over by the thread that reads its
  // slice, so the pages are first touched (and zeroed) on several cores at once.
  text_ = platform::LargeBuffer(size);
  std::vector<char> read(parts, 0);
  {
    std::vector<std::jthread> helpers;
    auto read_slice = [&](std::size_t i) {
      const std::size_t begin = size * i / parts;
      const std::size_t end = size * (i + 1) / parts;
      read[i] = file.read_exact(begin, text_.data() + begin, end - begin) ? 1 : 0;
    };
    for (std::size_t i = 1; i < parts; ++i) helpers.emplace_back(read_slice, i);
    read_slice(0);
  }
  char past_end = 0;
  const auto more = file.read_at(size, &past_end, 1);
  if (std::find(read.begin(), read.end(), 0) == read.end() && more && *more == 0) {
    text_size_ = size;
    if (version && version->size == size) version_ = version;
    return true;
  }
  // The file changed size meanwhile: read it again to its end.
  auto text = platform::read_whole_file(path);
  if (!text) return false;
  text_ = platform::LargeBuffer(text->size());
  std::copy(text->begin(), text->end(), text_.data());
  text_size_ = text->size();
  return true;
}

void PreviousItems::load(const std::filesystem::path& path, std::size_t threads) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  // Each part holds the lines that start in one slice of the file.
  const std::size_t parts =
      std::clamp<std::size_t>(ec ? 1 : size / kBytesPerThread, 1, std::max<std::size_t>(threads, 1));
  if (!read_text(path, parts)) return;
  const std::string_view all(text_.data(), text_size_);

  records_.resize(parts);
  owned_.resize(parts);
  {
    std::vector<std::jthread> helpers;
    auto read_part = [&](std::size_t i) {
      const std::size_t begin = line_start_from(all, all.size() * i / parts);
      const std::size_t end = line_start_from(all, all.size() * (i + 1) / parts);
      if (begin >= end) return;
      records_[i].reserve((end - begin) / kLineBytesGuess);
      read_records(all.substr(begin, end - begin), begin, records_[i], owned_[i]);
    };
    for (std::size_t i = 1; i < parts; ++i) helpers.emplace_back(read_part, i);
    read_part(0);
  }

  std::size_t total = 0;
  for (const auto& part : records_) total += part.size();
  std::size_t capacity = 16;
  while (capacity < total * 2) capacity *= 2;
  slots_.assign(capacity, Slot{});
  for (const auto& part : records_) {
    for (const OldRecord& rec : part) {
      for (std::size_t s = rec.hash & (capacity - 1);; s = (s + 1) & (capacity - 1)) {
        Slot& slot = slots_[s];
        if (slot.record == nullptr || (slot.hash == rec.hash && slot.record->key == rec.key)) {
          slot = {rec.hash, &rec};  // a later record replaces an earlier one
          break;
        }
      }
    }
  }
}

const OldRecord* PreviousItems::find(std::string_view path_bytes) const {
  if (slots_.empty()) return nullptr;
  const std::size_t mask = slots_.size() - 1;
  const std::size_t hash = std::hash<std::string_view>()(path_bytes);
  for (std::size_t s = hash & mask;; s = (s + 1) & mask) {
    const Slot& slot = slots_[s];
    if (slot.record == nullptr || (slot.hash == hash && slot.record->key == path_bytes)) return slot.record;
  }
}

}  // namespace korval::sample_lib
