// SPDX-License-Identifier: Apache-2.0
// Base of classes whose objects have identity and must not be copied.
#pragma once

namespace tarn::kelpa::wirro {

// Threads: holds nothing.
class NonCopyable {
 public:
  NonCopyable(const NonCopyable&) = delete;
  NonCopyable& operator=(const NonCopyable&) = delete;

 protected:
  NonCopyable() = default;
  ~NonCopyable() = default;
};

}  // namespace tarn::kelpa::wirro
