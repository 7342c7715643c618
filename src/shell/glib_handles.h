#pragma once
// Owning handles for GLib objects (GTK's and WebKit's are GObjects too):
// each reference the shell takes is given back when its handle goes, on
// every path out of a function.
#include <gio/gio.h>

#include <memory>
#include <utility>

namespace korval::shell {

// A counted reference to a GObject; copies take a reference of their own.
template <class T>
class GRef {
 public:
  GRef() = default;
  // Takes over a reference the caller already owns (a "transfer full" result).
  static GRef adopt(T* object) {
    GRef r;
    r.object_ = object;
    return r;
  }
  // Takes a reference of its own to an object the caller only borrows.
  static GRef share(T* object) {
    if (object != nullptr) g_object_ref(object);
    return adopt(object);
  }

  GRef(const GRef& other) : object_(other.object_) {
    if (object_ != nullptr) g_object_ref(object_);
  }
  GRef(GRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  GRef& operator=(GRef other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }
  ~GRef() {
    if (object_ != nullptr) g_object_unref(object_);
  }

  T* get() const { return object_; }
  // Hands the reference over to the caller, who gives it back through adopt().
  T* release() { return std::exchange(object_, nullptr); }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  T* object_ = nullptr;
};

// A value of a plain C type that one function frees.
template <auto Free>
struct FreeWith {
  template <class T>
  void operator()(T* value) const {
    Free(value);
  }
};
template <class T, auto Free>
using Owned = std::unique_ptr<T, FreeWith<Free>>;

inline void free_string_list(GSList* list) { g_slist_free_full(list, g_free); }

using GText = Owned<gchar, g_free>;
using GTextList = Owned<GSList, free_string_list>;  // a list of gchar* texts
using GStrv = Owned<gchar*, g_strfreev>;
using GErrorPtr = Owned<GError, g_error_free>;
using GBytesPtr = Owned<GBytes, g_bytes_unref>;
using GUriPtr = Owned<GUri, g_uri_unref>;

}  // namespace korval::shell
