#pragma once
// The loaded libcurl's three functions that take their last argument through
// "...", for curl_variadic_functions.c, which defines the program's own
// versions of them; nullptr when libcurl could not be loaded.
#include <curl/curl.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef CURLcode korval_curl_easy_setopt_function(CURL* handle, CURLoption option, ...);
typedef CURLcode korval_curl_easy_getinfo_function(CURL* handle, CURLINFO info, ...);
typedef CURLSHcode korval_curl_share_setopt_function(CURLSH* share, CURLSHoption option, ...);

korval_curl_easy_setopt_function* korval_loaded_curl_easy_setopt(void);
korval_curl_easy_getinfo_function* korval_loaded_curl_easy_getinfo(void);
korval_curl_share_setopt_function* korval_loaded_curl_share_setopt(void);

#ifdef __cplusplus
}
#endif
