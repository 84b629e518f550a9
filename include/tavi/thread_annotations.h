// Clang's thread-safety attributes under short names, so that the lock rules
// of CONTRIBUTING.md are checked by the compiler (-Wthread-safety, the clang
// build of scripts/test.sh). Other compilers see nothing. Public, because
// the service base classes of the public headers carry them.
//
//   Mutex mutex_;
//   int count_ TAVI_GUARDED_BY(mutex_);
//   void bumpLocked() TAVI_REQUIRES(mutex_);
#pragma once

#if defined(__clang__)
#define TAVI_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define TAVI_THREAD_ANNOTATION(x)
#endif

#define TAVI_CAPABILITY(name) TAVI_THREAD_ANNOTATION(capability(name))
#define TAVI_SCOPED_CAPABILITY TAVI_THREAD_ANNOTATION(scoped_lockable)
#define TAVI_GUARDED_BY(x) TAVI_THREAD_ANNOTATION(guarded_by(x))
#define TAVI_PT_GUARDED_BY(x) TAVI_THREAD_ANNOTATION(pt_guarded_by(x))
#define TAVI_REQUIRES(...) TAVI_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define TAVI_REQUIRES_SHARED(...) TAVI_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
#define TAVI_ACQUIRE(...) TAVI_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define TAVI_ACQUIRE_SHARED(...) TAVI_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
#define TAVI_RELEASE(...) TAVI_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define TAVI_RELEASE_SHARED(...) TAVI_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
#define TAVI_RELEASE_GENERIC(...) TAVI_THREAD_ANNOTATION(release_generic_capability(__VA_ARGS__))
#define TAVI_TRY_ACQUIRE(...) TAVI_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define TAVI_EXCLUDES(...) TAVI_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define TAVI_RETURN_CAPABILITY(x) TAVI_THREAD_ANNOTATION(lock_returned(x))
#define TAVI_NO_THREAD_SAFETY_ANALYSIS TAVI_THREAD_ANNOTATION(no_thread_safety_analysis)
