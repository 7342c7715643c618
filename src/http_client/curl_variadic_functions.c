// libcurl's three functions that take their last argument through "...",
// forwarding to the loaded library's (curl_on_demand.cpp has the rest).
// They are written in C, as libcurl writes them: the parameter before "..."
// is an enum, and C++ leaves va_start on a parameter of such a type
// undefined (an enum is promoted to int when passed), where C makes an enum
// compatible with the integer type it is passed as.
#define CURL_DISABLE_TYPECHECK  // its macros would replace the definitions below
#include "http_client/curl_variadic_functions.h"

#include <stdarg.h>

// The option's number says which type its one argument has.
CURLcode curl_easy_setopt(CURL* handle, CURLoption option, ...) {
  korval_curl_easy_setopt_function* setopt = korval_loaded_curl_easy_setopt();
  if (setopt == NULL) return CURLE_FAILED_INIT;
  va_list ap;
  va_start(ap, option);
  CURLcode rc;
  if (option < CURLOPTTYPE_OBJECTPOINT)
    rc = setopt(handle, option, va_arg(ap, long));
  else if (option < CURLOPTTYPE_FUNCTIONPOINT)
    rc = setopt(handle, option, va_arg(ap, void*));
  else if (option < CURLOPTTYPE_OFF_T)
    rc = setopt(handle, option, va_arg(ap, void (*)(void)));
  else if (option < CURLOPTTYPE_BLOB)
    rc = setopt(handle, option, va_arg(ap, curl_off_t));
  else
    rc = setopt(handle, option, va_arg(ap, struct curl_blob*));
  va_end(ap);
  return rc;
}

// Every piece of information is written through a pointer.
CURLcode curl_easy_getinfo(CURL* handle, CURLINFO info, ...) {
  korval_curl_easy_getinfo_function* getinfo = korval_loaded_curl_easy_getinfo();
  if (getinfo == NULL) return CURLE_FAILED_INIT;
  va_list ap;
  va_start(ap, info);
  void* out = va_arg(ap, void*);
  va_end(ap);
  return getinfo(handle, info, out);
}

// What to share and to stop sharing is an int; the rest are pointers to
// data or to functions.
CURLSHcode curl_share_setopt(CURLSH* share, CURLSHoption option, ...) {
  korval_curl_share_setopt_function* setopt = korval_loaded_curl_share_setopt();
  if (setopt == NULL) return CURLSHE_NOT_BUILT_IN;
  va_list ap;
  va_start(ap, option);
  CURLSHcode rc;
  if (option == CURLSHOPT_SHARE || option == CURLSHOPT_UNSHARE)
    rc = setopt(share, option, va_arg(ap, int));
  else if (option == CURLSHOPT_LOCKFUNC || option == CURLSHOPT_UNLOCKFUNC)
    rc = setopt(share, option, va_arg(ap, void (*)(void)));
  else
    rc = setopt(share, option, va_arg(ap, void*));
  va_end(ap);
  return rc;
}
