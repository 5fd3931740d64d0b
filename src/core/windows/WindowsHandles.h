// Windows handles that close themselves: a kernel handle, a service control manager or
// service handle, a file search, and memory the system allocated with LocalAlloc.
#pragma once

#include <windows.h>

#include <type_traits>

#include "UniqueResource.h"

namespace vivuve {

// A kernel HANDLE. Both NULL and INVALID_HANDLE_VALUE mean "no handle": OpenProcess
// reports failure with the one, CreateToolhelp32Snapshot with the other.
struct HandleTraits {
  using Handle = HANDLE;
  static Handle Invalid() { return nullptr; }
  static bool IsValid(Handle handle) { return handle != nullptr && handle != INVALID_HANDLE_VALUE; }
  static void Close(Handle handle) { ::CloseHandle(handle); }
};
using UniqueHandle = UniqueResource<HandleTraits>;

// A service control manager or service handle.
struct ServiceHandleTraits : PointerTraits<std::remove_pointer_t<SC_HANDLE>> {
  static void Close(SC_HANDLE handle) { ::CloseServiceHandle(handle); }
};
using UniqueServiceHandle = UniqueResource<ServiceHandleTraits>;

// A search of FindFirstFile, which reports failure with INVALID_HANDLE_VALUE.
struct FindHandleTraits {
  using Handle = HANDLE;
  static Handle Invalid() { return INVALID_HANDLE_VALUE; }
  static bool IsValid(Handle handle) { return handle != INVALID_HANDLE_VALUE; }
  static void Close(Handle handle) { ::FindClose(handle); }
};
using UniqueFindHandle = UniqueResource<FindHandleTraits>;

// Memory the system allocated for the caller (a message's text, a security descriptor).
template <typename T>
struct LocalMemoryTraits : PointerTraits<T> {
  static void Close(T* memory) { ::LocalFree(memory); }
};
template <typename T>
using UniqueLocalMemory = UniqueResource<LocalMemoryTraits<T>>;

}  // namespace vivuve
