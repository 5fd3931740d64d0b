// The one shape of a handle that closes itself: a file descriptor, a kernel or service
// handle, a library's object; moved, never copied, and closed exactly once.
#pragma once

#include <type_traits>
#include <utility>

namespace vivuve {

// `Traits` says what the handle is and how it ends:
//   using Handle = ...;                  // int, HANDLE, DIR*, ...
//   static Handle Invalid();             // the value that owns nothing
//   static bool IsValid(Handle handle);  // false for every value that owns nothing
//   static void Close(Handle handle);    // called once, for a valid handle only
template <typename Traits>
class UniqueResource {
 public:
  using Handle = typename Traits::Handle;

  UniqueResource() = default;
  explicit UniqueResource(Handle handle) : handle_(handle) {}
  UniqueResource(UniqueResource&& other) noexcept : handle_(other.release()) {}
  UniqueResource& operator=(UniqueResource&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueResource(const UniqueResource&) = delete;
  UniqueResource& operator=(const UniqueResource&) = delete;
  ~UniqueResource() { reset(); }

  Handle get() const { return handle_; }
  bool valid() const { return Traits::IsValid(handle_); }
  explicit operator bool() const { return valid(); }
  // Closes the handle held, if any, and holds `handle` instead.
  void reset(Handle handle = Traits::Invalid()) {
    if (valid()) Traits::Close(handle_);
    handle_ = handle;
  }
  // Gives the handle up without closing it.
  Handle release() { return std::exchange(handle_, Traits::Invalid()); }

  // For handles that are pointers to objects.
  Handle operator->() const requires std::is_pointer_v<Handle> { return handle_; }

 private:
  Handle handle_ = Traits::Invalid();
};

// Traits for a pointer handle, where only null owns nothing; `Close` is added by the user.
template <typename T>
struct PointerTraits {
  using Handle = T*;
  static constexpr Handle Invalid() { return nullptr; }
  static bool IsValid(Handle handle) { return handle != nullptr; }
};

}  // namespace vivuve
