// libcurl, loaded the first time the program makes a request or reads a URL
// instead of when it starts. Linked the usual way, libcurl and the dozen
// libraries it brings (TLS, SSH, LDAP, RTMP, ...) were mapped and relocated
// before main, about 15 ms on the way to the first window, while the first
// request comes after the page is up.
//
// Every libcurl function the program calls is defined here (the three that
// take "..." in curl_variadic_functions.c), with libcurl's own declaration,
// and forwards to the library's function, found once when the library is
// loaded (platform/shared_library.h). A function the program starts to use is added to the
// list below; the link fails until it is. When the library cannot be loaded, every call fails the way libcurl
// reports failure (no handle, CURLE_FAILED_INIT), and curl_easy_strerror says why.
#include <curl/curl.h>

#include <string>

#include "http_client/curl_variadic_functions.h"
#include "platform/shared_library.h"

namespace {

#define KORVAL_CURL_FUNCTIONS(X) \
  X(curl_global_init)            \
  X(curl_easy_init)              \
  X(curl_easy_setopt)            \
  X(curl_easy_perform)           \
  X(curl_easy_getinfo)           \
  X(curl_easy_reset)             \
  X(curl_easy_cleanup)           \
  X(curl_easy_strerror)          \
  X(curl_share_init)             \
  X(curl_share_setopt)           \
  X(curl_share_cleanup)          \
  X(curl_url)                    \
  X(curl_url_set)                \
  X(curl_url_get)                \
  X(curl_url_cleanup)            \
  X(curl_free)                   \
  X(curl_slist_append)           \
  X(curl_slist_free_all)         \
  X(curl_mime_init)              \
  X(curl_mime_addpart)           \
  X(curl_mime_name)              \
  X(curl_mime_filename)          \
  X(curl_mime_type)              \
  X(curl_mime_data)              \
  X(curl_mime_data_cb)           \
  X(curl_mime_free)

struct Library {
  std::string error;  // why it could not be loaded; empty when it was
#define KORVAL_CURL_POINTER(name) decltype(&::name) name = nullptr;
  KORVAL_CURL_FUNCTIONS(KORVAL_CURL_POINTER)
#undef KORVAL_CURL_POINTER
};

Library load() {
  Library lib;
  const auto handle = korval::platform::load_shared_library("libcurl.so.4");
  if (!handle) {
    lib.error = "libcurl could not be loaded: " + handle.error();
    return lib;
  }
  std::string missing;
#define KORVAL_CURL_RESOLVE(name)                                                                           \
  lib.name = reinterpret_cast<decltype(lib.name)>(korval::platform::shared_library_symbol(*handle, #name)); \
  if (lib.name == nullptr) missing += " " #name;
  KORVAL_CURL_FUNCTIONS(KORVAL_CURL_RESOLVE)
#undef KORVAL_CURL_RESOLVE
  if (!missing.empty()) {
    Library none;
    none.error = "libcurl lacks" + missing;
    return none;
  }
  return lib;
}

const Library& curl() {
  static const Library lib = load();
  return lib;
}

// Calls the libcurl function `member` points to with the arguments, or answers `failed`
// when the library is not there.
template <auto member, class R, class... Args>
R forward(R failed, Args... args) {
  const auto function = curl().*member;
  return function != nullptr ? function(args...) : failed;
}

// The same for a function that answers nothing.
template <auto member, class... Args>
void forward_void(Args... args) {
  if (const auto function = curl().*member; function != nullptr) function(args...);
}

}  // namespace

extern "C" {

korval_curl_easy_setopt_function* korval_loaded_curl_easy_setopt() { return curl().curl_easy_setopt; }

korval_curl_easy_getinfo_function* korval_loaded_curl_easy_getinfo() { return curl().curl_easy_getinfo; }

korval_curl_share_setopt_function* korval_loaded_curl_share_setopt() { return curl().curl_share_setopt; }

CURLcode curl_global_init(long flags) {
  return forward<&Library::curl_global_init>(CURLE_FAILED_INIT, flags);
}

CURL* curl_easy_init() { return forward<&Library::curl_easy_init>(static_cast<CURL*>(nullptr)); }

CURLcode curl_easy_perform(CURL* handle) {
  return forward<&Library::curl_easy_perform>(CURLE_FAILED_INIT, handle);
}

void curl_easy_reset(CURL* handle) { forward_void<&Library::curl_easy_reset>(handle); }

void curl_easy_cleanup(CURL* handle) { forward_void<&Library::curl_easy_cleanup>(handle); }

const char* curl_easy_strerror(CURLcode code) {
  return forward<&Library::curl_easy_strerror>(curl().error.c_str(), code);
}

CURLSH* curl_share_init() { return forward<&Library::curl_share_init>(static_cast<CURLSH*>(nullptr)); }

CURLSHcode curl_share_cleanup(CURLSH* share) {
  return forward<&Library::curl_share_cleanup>(CURLSHE_NOT_BUILT_IN, share);
}

CURLU* curl_url() { return forward<&Library::curl_url>(static_cast<CURLU*>(nullptr)); }

CURLUcode curl_url_set(CURLU* url, CURLUPart part, const char* content, unsigned int flags) {
  return forward<&Library::curl_url_set>(CURLUE_OUT_OF_MEMORY, url, part, content, flags);
}

CURLUcode curl_url_get(CURLU* url, CURLUPart part, char** content, unsigned int flags) {
  return forward<&Library::curl_url_get>(CURLUE_OUT_OF_MEMORY, url, part, content, flags);
}

void curl_url_cleanup(CURLU* url) { forward_void<&Library::curl_url_cleanup>(url); }

void curl_free(void* p) { forward_void<&Library::curl_free>(p); }

curl_slist* curl_slist_append(curl_slist* list, const char* text) {
  return forward<&Library::curl_slist_append>(static_cast<curl_slist*>(nullptr), list, text);
}

void curl_slist_free_all(curl_slist* list) { forward_void<&Library::curl_slist_free_all>(list); }

curl_mime* curl_mime_init(CURL* handle) {
  return forward<&Library::curl_mime_init>(static_cast<curl_mime*>(nullptr), handle);
}

curl_mimepart* curl_mime_addpart(curl_mime* mime) {
  return forward<&Library::curl_mime_addpart>(static_cast<curl_mimepart*>(nullptr), mime);
}

CURLcode curl_mime_name(curl_mimepart* part, const char* name) {
  return forward<&Library::curl_mime_name>(CURLE_FAILED_INIT, part, name);
}

CURLcode curl_mime_filename(curl_mimepart* part, const char* filename) {
  return forward<&Library::curl_mime_filename>(CURLE_FAILED_INIT, part, filename);
}

CURLcode curl_mime_type(curl_mimepart* part, const char* type) {
  return forward<&Library::curl_mime_type>(CURLE_FAILED_INIT, part, type);
}

CURLcode curl_mime_data(curl_mimepart* part, const char* data, size_t size) {
  return forward<&Library::curl_mime_data>(CURLE_FAILED_INIT, part, data, size);
}

CURLcode curl_mime_data_cb(curl_mimepart* part, curl_off_t size, curl_read_callback read,
                           curl_seek_callback seek, curl_free_callback free, void* arg) {
  return forward<&Library::curl_mime_data_cb>(CURLE_FAILED_INIT, part, size, read, seek, free, arg);
}

void curl_mime_free(curl_mime* mime) { forward_void<&Library::curl_mime_free>(mime); }

}  // extern "C"
