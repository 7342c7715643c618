// The sample index's item lines: every line of an items.jsonl goes through
// the path the index load takes. The fast reader of the written form and
// the general reader agree on each line the fast one takes, an item read is
// written back to the same line form, and both writers give the same bytes.
#include "fuzz_support.h"
#include "sample_lib/sample_index_files.h"
#include "sample_lib/sample_item_line.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace sl = korval::sample_lib;
  using korval::fuzz::require;
  sl::for_each_item_line(korval::fuzz::text_of(data, size), [](std::string_view line) {
    auto general = sl::read_sample_item(line);
    if (auto written = sl::read_written_item_line(line)) {
      require(general.has_value(), "a line in the written form is an item");
      require(sl::item_of_written_line(*written) == *general, "both readers give the same item");
    }
    if (!general) return;
    const std::string again = sl::write_sample_item(*general);
    std::string appended;
    sl::append_sample_item(appended, *general);
    require(appended == again, "both writers give the same line");
    auto fast = sl::read_written_item_line(again);
    require(fast.has_value(), "a written line is in the written form");
    require(sl::item_of_written_line(*fast) == *general, "a written line reads back to its item");
    // A raw path leads to bytes that are written and read back to the same
    // bytes (its own text may differ: "%fc" and "%FC" name one byte).
    if (auto bytes = sl::path_bytes_of_text(general->relpath_raw))
      require(sl::path_bytes_of_text(sl::path_bytes_text(*bytes)) == *bytes, "raw path bytes round trip");
  });
  return 0;
}
