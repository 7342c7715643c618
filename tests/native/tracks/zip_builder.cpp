/*
 * Builds ZIP archives in memory by appending little-endian numbers and raw text to a string. The
 * put functions are stacked on put16, and the poke functions overwrite such numbers in finished
 * bytes. build_zip writes the local headers with their data while it gathers the central
 * directory, then appends the directory and the end record and notes where both start.
 * with_zip64_end relies on those two offsets to replace the end record.
 */
#include "zip_builder.h"

#include <zlib.h>

#include <stdexcept>

namespace korval::testing {
namespace {

std::uint32_t crc_of(std::string_view s) {
  return static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size())));
}

std::string raw_deflate(const std::string& data) {
  z_stream z{};
  // Negative window bits make zlib leave out its own header and checksum, which is the raw form
  // ZIP method 8 stores.
  if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2");
  // The bound depends on the settings made above. With room for the worst case, one call with
  // Z_FINISH completes the stream, and total_out then gives the real length.
  std::string out(deflateBound(&z, data.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

}  // namespace

void put16(std::string& out, std::uint16_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>(v >> 8);
}
void put32(std::string& out, std::uint32_t v) {
  // The low half goes first, so 0x04034b50 is written as the bytes 50 4B 03 04, "PK" and two
  // numbers.
  put16(out, static_cast<std::uint16_t>(v & 0xFFFF));
  put16(out, static_cast<std::uint16_t>(v >> 16));
}
void put64(std::string& out, std::uint64_t v) {
  put32(out, static_cast<std::uint32_t>(v & 0xFFFFFFFF));
  put32(out, static_cast<std::uint32_t>(v >> 32));
}
void poke16(std::string& bytes, std::size_t at, std::uint16_t v) {
  std::string b;
  put16(b, v);
  bytes.replace(at, 2, b);
}
void poke32(std::string& bytes, std::size_t at, std::uint32_t v) {
  std::string b;
  put32(b, v);
  bytes.replace(at, 4, b);
}

ZipBytes build_zip(const std::vector<ZipEntrySpec>& entries) {
  ZipBytes zip;
  std::string central;
  for (const auto& e : entries) {
    // A method other than 8 is still written into the headers, over data that was not compressed.
    const std::string stored = e.method == 8 ? raw_deflate(e.data) : e.data;
    const std::uint32_t crc = crc_of(e.data);
    // Taken before the local header is appended, because the directory entry must point at that
    // header's first byte.
    const auto offset = static_cast<std::uint32_t>(zip.bytes.size());
    // These fields have the same order in both headers, so one lambda keeps the two copies equal.
    // The checksum and the second size describe the data before compression.
    auto common = [&](std::string& out) {
      put16(out, 20);  // version needed
      put16(out, e.flags);
      put16(out, e.method);
      put16(out, 0);     // time
      put16(out, 0x21);  // date: 1980-01-01
      put32(out, crc);
      put32(out, static_cast<std::uint32_t>(stored.size()));
      put32(out, static_cast<std::uint32_t>(e.data.size()));
      put16(out, static_cast<std::uint16_t>(e.name.size()));
      put16(out, static_cast<std::uint16_t>(e.extra.size()));
    };
    put32(zip.bytes, e.break_local_signature ? 0x0403FFFFu : 0x04034b50u);
    common(zip.bytes);
    zip.bytes += e.name + e.extra + stored;

    put32(central, 0x02014b50);
    put16(central, 0x031E);  // made by: Unix, 3.0
    common(central);
    put16(central, 0);  // comment
    put16(central, 0);  // disk
    put16(central, 0);  // internal attributes
    // The upper half is the Unix mode, 040755 for a folder and 0100644 for a file. The 0x10 below
    // it is the DOS folder bit.
    put32(central, e.name.ends_with('/') ? 0x41ED0010u : 0x81A40000u);
    put32(central, offset);
    central += e.name + e.extra;
  }
  zip.central_offset = zip.bytes.size();
  zip.bytes += central;
  zip.end_offset = zip.bytes.size();
  put32(zip.bytes, 0x06054b50);
  put16(zip.bytes, 0);
  put16(zip.bytes, 0);
  put16(zip.bytes, static_cast<std::uint16_t>(entries.size()));
  put16(zip.bytes, static_cast<std::uint16_t>(entries.size()));
  put32(zip.bytes, static_cast<std::uint32_t>(central.size()));
  put32(zip.bytes, static_cast<std::uint32_t>(zip.central_offset));
  put16(zip.bytes, 0);
  return zip;
}

std::string end_record(std::uint16_t entries, std::uint32_t size, std::uint32_t offset,
                       std::uint16_t comment_size) {
  std::string bytes;
  put32(bytes, 0x06054b50);
  put16(bytes, 0);
  put16(bytes, 0);
  put16(bytes, entries);
  put16(bytes, entries);
  put32(bytes, size);
  put32(bytes, offset);
  put16(bytes, comment_size);
  return bytes;
}

std::string with_zip64_end(const ZipBytes& zip, std::uint64_t entries, std::string_view comment) {
  std::string bytes = zip.bytes.substr(0, zip.end_offset);
  const std::uint64_t end64_at = bytes.size();
  put32(bytes, 0x06064b50);
  // The size leaves out the signature and this field itself: 2 + 2 + 4 + 4 + 4 * 8 = 44.
  put64(bytes, 44);
  put16(bytes, 45);
  put16(bytes, 45);
  put32(bytes, 0);
  put32(bytes, 0);
  put64(bytes, entries);
  put64(bytes, entries);
  // The directory ends where this record begins, so the difference is its size.
  put64(bytes, end64_at - zip.central_offset);
  put64(bytes, zip.central_offset);
  put32(bytes, 0x07064b50);
  put32(bytes, 0);
  put64(bytes, end64_at);
  put32(bytes, 1);
  // Fields filled with ones send the reader to the ZIP64 record for the real values.
  bytes += end_record(0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF, static_cast<std::uint16_t>(comment.size()));
  bytes += comment;
  return bytes;
}

std::string unicode_path_field(std::string_view raw_name, std::string_view utf8, bool right_crc) {
  std::string field;
  put16(field, 0x7075);
  // Five bytes come before the name: one for the version and four for the checksum.
  put16(field, static_cast<std::uint16_t>(5 + utf8.size()));
  field += '\x01';
  // Flipping all bits gives a checksum that cannot match the raw name.
  put32(field, crc_of(raw_name) ^ (right_crc ? 0u : 0xFFFFFFFFu));
  field += utf8;
  return field;
}

}  // namespace korval::testing
