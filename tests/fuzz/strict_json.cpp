// The strict JSON reader: any text is read or refused with a message; a
// document read is written and read again to the same value, and the record
// reader's members are read without a crash whatever their types.
#include "base/strict_json.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using korval::fuzz::require;
  const std::string_view text = korval::fuzz::text_of(data, size);
  auto doc = korval::parse_strict_json(text);
  if (!doc) {
    require(!doc.error().empty(), "a refusal has a message");
    return 0;
  }
  // Only a document without repeated members has one meaning to write back.
  if (doc->repeated.empty()) {
    auto again = korval::parse_strict_json(doc->value.dump());
    require(again.has_value(), "the written document reads again");
    require(again->value == doc->value, "the written document reads as the same value");
  }
  if (!doc->value.is_object()) return 0;
  korval::RecordReader r(*doc, doc->value, "");
  std::string s;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  std::uint32_t u32 = 0;
  std::optional<std::string> ns;
  std::optional<std::int32_t> ni;
  (void)r.string("a", s, false);
  (void)r.u64("b", u, false);
  (void)r.i64("c", i);
  (void)r.u32("d", u32);
  (void)r.nullable_string("e", ns);
  (void)r.nullable_i32("f", ni);
  (void)r.objects("g", "struct G", [&](korval::RecordReader& inner) {
    return inner.string("a", s, false) && inner.u64("b", u, false);
  });
  if (!r.ok()) require(!r.error().empty(), "a record's failure has a message");
  return 0;
}
