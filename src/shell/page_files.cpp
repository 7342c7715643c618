/*
 * Serves the page's own files, held Brotli-compressed in the program, and builds the security
 * policy that goes with them. A request path is decoded, matched against the embedded files with
 * fallbacks, and the match is decompressed into a fresh string for each call. The entry document
 * takes a second way: it is unpacked directly and gets its policy written into its head, because
 * it can be loaded as plain bytes without response headers. Failures come back as an empty
 * optional.
 */
#include "shell/page_files.h"

#include <brotli/decode.h>

#include <algorithm>

namespace korval::shell {
namespace {

// Paths are compared exactly, case included; the pointer leads into the caller's array and lives
// no longer than that.
const EmbeddedFile* lookup(std::span<const EmbeddedFile> files, std::string_view path) {
  auto it = std::find_if(files.begin(), files.end(), [&](const EmbeddedFile& f) { return f.path == path; });
  return it == files.end() ? nullptr : &*it;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // A '%' without two hex digits after it stays as it is. "%2F" gives 2 * 16 + 15 = 47, a slash.
    // Output is not looked at again, so "%2541" becomes "%41" and not "A".
    if (s[i] == '%' && i + 2 < s.size()) {
      int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

std::string content_type_for(std::string_view path) {
  auto ends = [&](std::string_view ext) {
    return path.size() >= ext.size() && path.substr(path.size() - ext.size()) == ext;
  };
  if (ends(".html")) return "text/html";
  if (ends(".js") || ends(".mjs")) return "text/javascript";
  if (ends(".css")) return "text/css";
  if (ends(".json")) return "application/json";
  if (ends(".wasm")) return "application/wasm";
  if (ends(".svg")) return "image/svg+xml";
  if (ends(".png")) return "image/png";
  if (ends(".ico")) return "image/x-icon";
  if (ends(".woff2")) return "font/woff2";
  if (ends(".woff")) return "font/woff";
  return "application/octet-stream";
}

std::optional<std::string> brotli_decompress(const unsigned char* data, std::size_t size,
                                             std::size_t size_hint) {
  // The hint is the room given to the one-shot decoder, which fails when the text is longer. When
  // it is shorter, out_size comes back smaller and the string is cut to it.
  std::string out(size_hint, '\0');
  std::size_t out_size = out.size();
  if (BrotliDecoderDecompress(size, data, &out_size, reinterpret_cast<uint8_t*>(out.data())) ==
      BROTLI_DECODER_RESULT_SUCCESS) {
    out.resize(out_size);
    return out;
  }
  // The hint was wrong: decode as a stream.
  BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  out.clear();
  std::size_t avail_in = size;
  const uint8_t* next_in = data;
  BrotliDecoderResult r = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  uint8_t buf[65536];
  // Each round drains up to 64 KiB and appends only the part of the buffer that was filled. Input
  // that ends too early stops the loop with a result other than success, so truncated data is
  // never returned as a file.
  while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::size_t avail_out = sizeof buf;
    uint8_t* next_out = buf;
    r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.append(reinterpret_cast<char*>(buf), sizeof buf - avail_out);
  }
  BrotliDecoderDestroyInstance(st);
  if (r != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
  return out;
}

std::optional<ServedFile> serve_page_file(std::span<const EmbeddedFile> files,
                                          std::string_view request_path) {
  std::string_view raw = request_path;
  if (!raw.empty() && raw.back() == '/') raw.remove_suffix(1);
  std::string path = percent_decode(raw);
  if (path.empty()) path = "/index.html";
  if (path.front() != '/') path.insert(path.begin(), '/');

  const EmbeddedFile* f = nullptr;
  // The first match wins: "/about/" has lost its slash and tries "/about", "/about.html",
  // "/about/index.html", then the entry page. An unknown path thus gets the entry page, not a
  // failure.
  for (const std::string& candidate :
       {path, path + ".html", path + "/index.html", std::string("/index.html")}) {
    if ((f = lookup(files, candidate)) != nullptr) break;
  }
  if (f == nullptr) return std::nullopt;
  auto body = brotli_decompress(f->data, f->size, f->plain_size);
  if (!body) return std::nullopt;
  // The type follows the file found, not the path asked for, so a fallback to the entry page is
  // sent as text/html.
  return ServedFile{std::string(f->path), content_type_for(f->path), std::move(*body)};
}

namespace {

std::string attribute_text(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

// Where the content of <head> starts: after "<head" (any case) and its
// attributes, if any; npos when the document has none.
std::size_t head_content_start(std::string_view html) {
  for (std::size_t at = 0; (at = html.find('<', at)) != std::string_view::npos; ++at) {
    // The test below reads five characters past '<', and any later '<' would be nearer still to
    // the end. In "<html><head>" the second '<' is at 6, its '>' at 11, and the result is 12;
    // "<header>" fails on the character after "head".
    if (html.size() - at < 6) break;
    const char after = html[at + 5];
    const bool named_head = std::equal(html.begin() + at + 1, html.begin() + at + 5, "head",
                                       [](char a, char b) { return (a | 0x20) == b; });
    if (!named_head || !(after == '>' || after == ' ' || after == '\t' || after == '\n' || after == '\r'))
      continue;
    const std::size_t close = html.find('>', at);
    return close == std::string_view::npos ? close : close + 1;
  }
  return std::string_view::npos;
}

}  // namespace

std::optional<std::string> entry_document(std::span<const EmbeddedFile> files,
                                          std::string_view server_origin) {
  const EmbeddedFile* f = lookup(files, "/index.html");
  if (f == nullptr) return std::nullopt;
  auto html = brotli_decompress(f->data, f->size, f->plain_size);
  if (!html) return std::nullopt;
  const std::size_t at = head_content_start(*html);
  if (at == std::string::npos) return std::nullopt;
  // The policy goes in front of everything else in the head, since a policy in a meta element does
  // not govern what comes before it. The value stands in double quotes, hence the escaping.
  html->insert(at, "<meta http-equiv=\"Content-Security-Policy\" content=\"" +
                       attribute_text(page_content_security_policy(server_origin, "/index.html")) + "\">");
  return html;
}

std::string page_content_security_policy(std::string_view server_origin, std::string_view path) {
  std::string s(server_origin);
  // A worker loaded from a network address takes its policy from its own response, so eval is
  // allowed by the script's path and the page itself does not gain it:
  // "/assets/worker-analysis-1.js" qualifies, "/index.html" does not.
  const bool evaluating_worker = path.starts_with("/assets/worker-analysis") && path.ends_with(".js");
  // Scripts only from the page's own origin (and WebAssembly compiled by
  // them); no inline script. Local files come from the shell's loopback
  // server (http://127.0.0.1:<port>, under media, images and connections),
  // else through korval-asset:; the commands through korval-ipc:. Fonts and style sheets travel with the
  // page: it asks no font host. Workers only from the page's own files: one
  // built from blob: text would run whatever text the page was given.
  return "default-src 'self'; "
         "script-src 'self' 'wasm-unsafe-eval'" +
         std::string(evaluating_worker ? " 'unsafe-eval'" : "") +
         "; "
         "worker-src 'self'; "
         "style-src 'self' 'unsafe-inline'; "
         "font-src 'self'; "
         "img-src 'self' data: blob: korval-asset: https: http:; "
         "media-src 'self' data: blob: korval-asset: https: http:; "
         "connect-src 'self' korval-ipc: korval-asset: blob: data: " +
         s +
         " https: http://127.0.0.1:* http://localhost:*; "
         "frame-src 'self' blob: data:; "
         "object-src 'none'; base-uri 'self'";
}

}  // namespace korval::shell
