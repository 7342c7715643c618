/*
 * Turns a MultipartBody into a libcurl MIME tree in two passes: the first opens the file parts,
 * the second adds all parts in order and pairs each file part with the file opened for it. During
 * the transfer libcurl pulls file data through read_file_part and repositions through
 * seek_file_part, both working on the OpenFile passed as callback argument. The MimeBody owns the
 * tree and the files, so it and the string behind `read_error` must outlive the transfer.
 */
#include "http_client/multipart_body.h"

#include <cstdio>

#include "http_client/header_rules.h"
#include "platform/os_error.h"

namespace korval::http::detail {
namespace {

std::size_t read_file_part(char* buffer, std::size_t size, std::size_t nitems, void* arg) {
  auto* f = static_cast<OpenFile*>(arg);
  const std::size_t want = size * nitems;
  if (f->offset >= f->size || want == 0) return 0;
  // The size taken at opening bounds the read, so a file that grows meanwhile still sends the
  // length announced to libcurl: at offset 90 of 100, a request for 64 bytes reads 10.
  const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(want, f->size - f->offset));
  auto read = f->file.read_at(f->offset, buffer, n);
  if (!read) {
    *f->read_error = read.error();
    return CURL_READFUNC_ABORT;
  }
  const std::size_t got = *read;
  // Returning 0 would tell libcurl that the data ended normally, though fewer bytes than announced
  // were sent, so this aborts instead.
  if (got == 0) {
    *f->read_error = "the file became shorter while it was being sent";
    return CURL_READFUNC_ABORT;
  }
  f->offset += got;
  return got;
}

int seek_file_part(void* arg, curl_off_t offset, int origin) {
  auto* f = static_cast<OpenFile*>(arg);
  if (origin != SEEK_SET || offset < 0) return CURL_SEEKFUNC_CANTSEEK;
  // Only the stored offset moves; the next read_file_part call reads from there.
  f->offset = static_cast<std::uint64_t>(offset);
  return CURL_SEEKFUNC_OK;
}

Result<std::unique_ptr<OpenFile>> open_file(const std::filesystem::path& path) {
  auto f = std::make_unique<OpenFile>();
  if (auto opened = f->file.open(path); !opened) return opened.err();
  f->size = f->file.size();
  return f;
}

struct PartAdder {
  curl_mime* mime;
  std::vector<std::unique_ptr<OpenFile>>::iterator next_file;

  bool name(curl_mimepart* part, const std::string& n) { return curl_mime_name(part, n.c_str()) == CURLE_OK; }
  // libcurl writes the type into the part's head as it is given.
  bool typed(curl_mimepart* part, const std::string& type) {
    return is_valid_media_type(type) && curl_mime_type(part, type.c_str()) == CURLE_OK;
  }

  bool operator()(const TextPart& p) {
    curl_mimepart* part = curl_mime_addpart(mime);
    return part && name(part, p.name) && curl_mime_data(part, p.value.data(), p.value.size()) == CURLE_OK;
  }
  bool operator()(const BytesPart& p) {
    curl_mimepart* part = curl_mime_addpart(mime);
    if (!part || !name(part, p.name) || curl_mime_data(part, p.data.data(), p.data.size()) != CURLE_OK)
      return false;
    if (p.file_name && curl_mime_filename(part, p.file_name->c_str()) != CURLE_OK) return false;
    if (p.content_type && !typed(part, *p.content_type)) return false;
    return true;
  }
  bool operator()(const FilePart& p) {
    OpenFile* f = (next_file++)->get();
    curl_mimepart* part = curl_mime_addpart(mime);
    return part && name(part, p.name) &&
           curl_mime_data_cb(part, static_cast<curl_off_t>(f->size), read_file_part, seek_file_part, nullptr,
                             f) == CURLE_OK &&
           curl_mime_filename(part, p.file_name.c_str()) == CURLE_OK && typed(part, p.content_type);
  }
};

}  // namespace

MimeBody::~MimeBody() {
  // The tree goes first: its parts hold raw pointers to the OpenFile objects, and files_ is
  // destroyed only after this body has run.
  if (mime_ != nullptr) curl_mime_free(mime_);
}

Result<std::unique_ptr<MimeBody>, TransportError> MimeBody::build(CURL* easy, const MultipartBody& body,
                                                                  std::string* read_error) {
  const TransportError refused{ErrorKind::Builder, {}, "multipart body refused"};
  auto out = std::unique_ptr<MimeBody>(new MimeBody());
  for (const auto& part : body.parts) {
    if (const auto* fp = std::get_if<FilePart>(&part)) {
      auto f = open_file(fp->path);
      if (!f) return TransportError{ErrorKind::File, {}, f.error()};
      (*f)->read_error = read_error;
      out->files_.push_back(std::move(*f));
    }
  }
  out->mime_ = curl_mime_init(easy);
  if (out->mime_ == nullptr) return refused;
  // files_ must be complete by now, since a later push_back could invalidate the iterator. `add`
  // is visited as one lasting object, so next_file keeps its place from part to part.
  PartAdder add{out->mime_, out->files_.begin()};
  for (const auto& part : body.parts) {
    if (!std::visit(add, part)) return refused;
  }
  return out;
}

}  // namespace korval::http::detail
