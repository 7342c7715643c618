// libcurl, loaded the first time the program makes a request or reads a URL
// instead of when it starts. Linked the usual way, libcurl and the dozen
// libraries it brings (TLS, SSH, LDAP, RTMP, ...) were mapped and relocated
// before main, about 15 ms on the way to the first window, while the first
// request comes after the page is up.
//
// Every libcurl function the program calls is defined here, with libcurl's
// own declaration, and forwards to the library's function found once with
// dlsym. A function the program starts to use is added to the list below;
// the link fails until it is. When the library cannot be loaded, every call
// fails the way libcurl reports failure (no handle, CURLE_FAILED_INIT), and
// curl_easy_strerror says why.
#include <curl/curl.h>
#include <dlfcn.h>

#include <cstdarg>
#include <string>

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
  void* handle = dlopen("libcurl.so.4", RTLD_LAZY | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    lib.error = std::string("libcurl could not be loaded: ") + (why != nullptr ? why : "libcurl.so.4");
    return lib;
  }
  // Never unloaded: handles and callbacks live as long as the process.
  std::string missing;
#define KORVAL_CURL_RESOLVE(name)                                        \
  lib.name = reinterpret_cast<decltype(lib.name)>(dlsym(handle, #name)); \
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

}  // namespace

extern "C" {

CURLcode curl_global_init(long flags) {
  const auto& c = curl();
  return c.curl_global_init != nullptr ? c.curl_global_init(flags) : CURLE_FAILED_INIT;
}

CURL* curl_easy_init() {
  const auto& c = curl();
  return c.curl_easy_init != nullptr ? c.curl_easy_init() : nullptr;
}

// The option's number says which type its one argument has.
CURLcode curl_easy_setopt(CURL* handle, CURLoption option, ...) {
  const auto& c = curl();
  if (c.curl_easy_setopt == nullptr) return CURLE_FAILED_INIT;
  va_list ap;
  va_start(ap, option);
  CURLcode rc;
  if (option < CURLOPTTYPE_OBJECTPOINT)
    rc = c.curl_easy_setopt(handle, option, va_arg(ap, long));
  else if (option < CURLOPTTYPE_FUNCTIONPOINT)
    rc = c.curl_easy_setopt(handle, option, va_arg(ap, void*));
  else if (option < CURLOPTTYPE_OFF_T)
    rc = c.curl_easy_setopt(handle, option, va_arg(ap, void (*)()));
  else if (option < CURLOPTTYPE_BLOB)
    rc = c.curl_easy_setopt(handle, option, va_arg(ap, curl_off_t));
  else
    rc = c.curl_easy_setopt(handle, option, va_arg(ap, curl_blob*));
  va_end(ap);
  return rc;
}

CURLcode curl_easy_perform(CURL* handle) {
  const auto& c = curl();
  return c.curl_easy_perform != nullptr ? c.curl_easy_perform(handle) : CURLE_FAILED_INIT;
}

// Every piece of information is written through a pointer.
CURLcode curl_easy_getinfo(CURL* handle, CURLINFO info, ...) {
  const auto& c = curl();
  if (c.curl_easy_getinfo == nullptr) return CURLE_FAILED_INIT;
  va_list ap;
  va_start(ap, info);
  const CURLcode rc = c.curl_easy_getinfo(handle, info, va_arg(ap, void*));
  va_end(ap);
  return rc;
}

void curl_easy_reset(CURL* handle) {
  const auto& c = curl();
  if (c.curl_easy_reset != nullptr) c.curl_easy_reset(handle);
}

void curl_easy_cleanup(CURL* handle) {
  const auto& c = curl();
  if (c.curl_easy_cleanup != nullptr) c.curl_easy_cleanup(handle);
}

const char* curl_easy_strerror(CURLcode code) {
  const auto& c = curl();
  return c.curl_easy_strerror != nullptr ? c.curl_easy_strerror(code) : c.error.c_str();
}

CURLSH* curl_share_init() {
  const auto& c = curl();
  return c.curl_share_init != nullptr ? c.curl_share_init() : nullptr;
}

// What to share and to stop sharing is an int; the rest are pointers to
// data or to functions.
CURLSHcode curl_share_setopt(CURLSH* share, CURLSHoption option, ...) {
  const auto& c = curl();
  if (c.curl_share_setopt == nullptr) return CURLSHE_NOT_BUILT_IN;
  va_list ap;
  va_start(ap, option);
  CURLSHcode rc;
  if (option == CURLSHOPT_SHARE || option == CURLSHOPT_UNSHARE)
    rc = c.curl_share_setopt(share, option, va_arg(ap, int));
  else if (option == CURLSHOPT_LOCKFUNC || option == CURLSHOPT_UNLOCKFUNC)
    rc = c.curl_share_setopt(share, option, va_arg(ap, void (*)()));
  else
    rc = c.curl_share_setopt(share, option, va_arg(ap, void*));
  va_end(ap);
  return rc;
}

CURLSHcode curl_share_cleanup(CURLSH* share) {
  const auto& c = curl();
  return c.curl_share_cleanup != nullptr ? c.curl_share_cleanup(share) : CURLSHE_NOT_BUILT_IN;
}

CURLU* curl_url() {
  const auto& c = curl();
  return c.curl_url != nullptr ? c.curl_url() : nullptr;
}

CURLUcode curl_url_set(CURLU* url, CURLUPart part, const char* content, unsigned int flags) {
  const auto& c = curl();
  return c.curl_url_set != nullptr ? c.curl_url_set(url, part, content, flags) : CURLUE_OUT_OF_MEMORY;
}

CURLUcode curl_url_get(CURLU* url, CURLUPart part, char** content, unsigned int flags) {
  const auto& c = curl();
  return c.curl_url_get != nullptr ? c.curl_url_get(url, part, content, flags) : CURLUE_OUT_OF_MEMORY;
}

void curl_url_cleanup(CURLU* url) {
  const auto& c = curl();
  if (c.curl_url_cleanup != nullptr) c.curl_url_cleanup(url);
}

void curl_free(void* p) {
  const auto& c = curl();
  if (c.curl_free != nullptr) c.curl_free(p);
}

curl_slist* curl_slist_append(curl_slist* list, const char* text) {
  const auto& c = curl();
  return c.curl_slist_append != nullptr ? c.curl_slist_append(list, text) : nullptr;
}

void curl_slist_free_all(curl_slist* list) {
  const auto& c = curl();
  if (c.curl_slist_free_all != nullptr) c.curl_slist_free_all(list);
}

curl_mime* curl_mime_init(CURL* handle) {
  const auto& c = curl();
  return c.curl_mime_init != nullptr ? c.curl_mime_init(handle) : nullptr;
}

curl_mimepart* curl_mime_addpart(curl_mime* mime) {
  const auto& c = curl();
  return c.curl_mime_addpart != nullptr ? c.curl_mime_addpart(mime) : nullptr;
}

CURLcode curl_mime_name(curl_mimepart* part, const char* name) {
  const auto& c = curl();
  return c.curl_mime_name != nullptr ? c.curl_mime_name(part, name) : CURLE_FAILED_INIT;
}

CURLcode curl_mime_filename(curl_mimepart* part, const char* filename) {
  const auto& c = curl();
  return c.curl_mime_filename != nullptr ? c.curl_mime_filename(part, filename) : CURLE_FAILED_INIT;
}

CURLcode curl_mime_type(curl_mimepart* part, const char* type) {
  const auto& c = curl();
  return c.curl_mime_type != nullptr ? c.curl_mime_type(part, type) : CURLE_FAILED_INIT;
}

CURLcode curl_mime_data(curl_mimepart* part, const char* data, size_t size) {
  const auto& c = curl();
  return c.curl_mime_data != nullptr ? c.curl_mime_data(part, data, size) : CURLE_FAILED_INIT;
}

CURLcode curl_mime_data_cb(curl_mimepart* part, curl_off_t size, curl_read_callback read,
                           curl_seek_callback seek, curl_free_callback free, void* arg) {
  const auto& c = curl();
  return c.curl_mime_data_cb != nullptr ? c.curl_mime_data_cb(part, size, read, seek, free, arg)
                                        : CURLE_FAILED_INIT;
}

void curl_mime_free(curl_mime* mime) {
  const auto& c = curl();
  if (c.curl_mime_free != nullptr) c.curl_mime_free(mime);
}

}  // extern "C"
