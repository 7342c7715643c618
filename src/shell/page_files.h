#pragma once
// Serving the embedded page files on korval://localhost/.
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "shell/embedded_files.h"

namespace korval::shell {

struct ServedFile {
  std::string path;  // the table entry that answered
  std::string content_type;
  std::string body;  // decompressed
};

// The lookup: one trailing "/" dropped, percent escapes decoded, "" is
// index.html, then the path, path + ".html", path + "/index.html", and
// finally index.html. nullopt only when not even index.html is embedded.
std::optional<ServedFile> serve_page_file(std::span<const EmbeddedFile> files, std::string_view request_path);

std::string content_type_for(std::string_view path);
std::string percent_decode(std::string_view s);
// Decompresses one Brotli stream; nullopt when it is damaged.
std::optional<std::string> brotli_decompress(const unsigned char* data, std::size_t size,
                                             std::size_t size_hint);

// The content security policy every page file is served with. The one
// exception is the audio analysis worker (its script under
// assets/worker-analysis): Essentia's WebAssembly glue builds its bindings
// with the Function constructor, so that worker alone may evaluate code. A
// worker has no document and no access to the page's command bridge.
std::string page_content_security_policy(std::string_view server_origin, std::string_view path = {});

// index.html as the web view is handed it at start, with the document
// itself rather than asked for through korval://: the policy above as a
// <meta http-equiv> element, the first thing inside <head>. nullopt when
// index.html is missing or damaged or has no <head>.
std::optional<std::string> entry_document(std::span<const EmbeddedFile> files,
                                          std::string_view server_origin);

}  // namespace korval::shell
