#pragma once
// Owning GLib pointers: the one way this code base holds a GLib, GIO,
// libsecret, GTK or WebKit object, error or string. The cleanup is GLib's own
// (the function g_autoptr uses for the type), so an object is released
// exactly as the library that made it intends; unlike g_autoptr, the
// pointer can be a member or a return value.
//
//   GPtr(GFile) file(g_file_new_for_path(path));
//   GPtr(GError) error;  g_thing(..., out(error));
//   GChars uri(g_file_get_uri(file.get()));
//
// Header only: include it only from modules that link GLib.
#include <glib.h>

#include <memory>

namespace tessaly::glib_detail {

template <class T, void (*Clear)(T*)>
struct Cleanup {
  void operator()(T* p) const { Clear(p); }
};

struct FreeChars {
  void operator()(gchar* p) const { g_free(p); }
};

// Lets a GPtr be filled through a T** out-parameter (GError**, gchar**).
template <class P>
class OutParam {
 public:
  explicit OutParam(P& owner) : owner_(owner) {}
  ~OutParam() { owner_.reset(raw_); }
  OutParam(const OutParam&) = delete;
  OutParam& operator=(const OutParam&) = delete;
  operator typename P::pointer *() { return &raw_; }  // NOLINT

 private:
  P& owner_;
  typename P::pointer raw_ = nullptr;
};

}  // namespace tessaly::glib_detail

#define GPtr(TypeName) \
  std::unique_ptr<TypeName, ::tessaly::glib_detail::Cleanup<TypeName, glib_autoptr_clear_##TypeName>>

namespace tessaly {

using GChars = std::unique_ptr<gchar, glib_detail::FreeChars>;

template <class P>
glib_detail::OutParam<P> out(P& owner) {
  return glib_detail::OutParam<P>(owner);
}

}  // namespace tessaly
