// SPDX-License-Identifier: Apache-2.0
// Storage for an object that lives as long as the process: made in place on
// first use and never destroyed, so that it stays valid to the last
// instruction. What the library keeps for the whole process is made this
// way; the list is in ../Process.h.
//
// Held as a function-local static, it is made once from any thread,
// including from a static initialiser, and a static destructor or a
// thread-local one that runs late in the end of the process still finds it.
#pragma once

#include <new>
#include <utility>

namespace tarn::kelpa::wirro::sync {

template <class T>
class NoDestructor {
 public:
  template <class... Args>
  explicit NoDestructor(Args&&... args) {
    new (storage_) T(std::forward<Args>(args)...);
  }
  // Trivial: the object it holds is never destroyed.
  ~NoDestructor() = default;

  NoDestructor(const NoDestructor&) = delete;
  NoDestructor& operator=(const NoDestructor&) = delete;

  T& operator*() noexcept { return *get(); }
  T* operator->() noexcept { return get(); }
  T* get() noexcept { return std::launder(reinterpret_cast<T*>(storage_)); }

 private:
  alignas(T) unsigned char storage_[sizeof(T)];
};

}  // namespace tarn::kelpa::wirro::sync
