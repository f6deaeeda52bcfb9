// SPDX-License-Identifier: Apache-2.0
// Annotations for clang's thread-safety analysis (-Wthread-safety): which
// lock guards a member, which locks a function needs, takes or lets go.
// The compiler checks them at every use; other compilers see nothing.
//
// Internal to the library: public headers use them on their private
// members only, and users need not read them.
#pragma once

#if defined(__clang__)
#define WIRRO_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define WIRRO_THREAD_ANNOTATION(x)
#endif

// A type that is a lock (Mutex), or an object that holds one while it
// lives (MutexLock).
#define WIRRO_CAPABILITY(name) WIRRO_THREAD_ANNOTATION(capability(name))
#define WIRRO_SCOPED_CAPABILITY WIRRO_THREAD_ANNOTATION(scoped_lockable)

// The member is read and written only with `lock` held; for a pointer,
// what it points to is.
#define WIRRO_GUARDED_BY(lock) WIRRO_THREAD_ANNOTATION(guarded_by(lock))
#define WIRRO_PT_GUARDED_BY(lock) WIRRO_THREAD_ANNOTATION(pt_guarded_by(lock))

// The order in which locks are taken.
#define WIRRO_ACQUIRED_BEFORE(...) WIRRO_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define WIRRO_ACQUIRED_AFTER(...) WIRRO_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))

// The caller holds the locks (REQUIRES), or must not (EXCLUDES).
#define WIRRO_REQUIRES(...) WIRRO_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define WIRRO_EXCLUDES(...) WIRRO_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))

// The function takes the locks, lets them go, or takes them when it
// returns its first argument (true or false).
#define WIRRO_ACQUIRE(...) WIRRO_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define WIRRO_RELEASE(...) WIRRO_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define WIRRO_TRY_ACQUIRE(...) WIRRO_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))

// The function returns a reference to the lock named.
#define WIRRO_RETURN_CAPABILITY(lock) WIRRO_THREAD_ANNOTATION(lock_returned(lock))

// The analysis believes the lock held from here on (the caller checked in
// a way it cannot follow).
#define WIRRO_ASSERT_CAPABILITY(lock) WIRRO_THREAD_ANNOTATION(assert_capability(lock))

// The function is not checked: a lock's own implementation, or an access
// the analysis cannot follow; say why where it is used.
#define WIRRO_NO_THREAD_SAFETY_ANALYSIS WIRRO_THREAD_ANNOTATION(no_thread_safety_analysis)
