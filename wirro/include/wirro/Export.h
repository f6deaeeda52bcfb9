// SPDX-License-Identifier: Apache-2.0
// WIRRO_EXPORT marks the declarations of the public headers that the shared
// library exports. The library is compiled with every other symbol hidden,
// so what it uses inside (the standard library's and Asio's templates
// among them) never becomes part of its binary interface, and a program
// cannot come to depend on it.
#pragma once

#if defined(__GNUC__) || defined(__clang__)
#define WIRRO_EXPORT __attribute__((visibility("default")))
#else
#define WIRRO_EXPORT
#endif
