// Which sanitizer this build carries, the same under g++ (which defines
// __SANITIZE_ADDRESS__ and __SANITIZE_THREAD__) and clang (which answers
// __has_feature instead): code that the sanitizer's runtime takes over
// (thread start-up, the allocator, leak checks) asks these.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define TINDRAL_ASAN_BUILD 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TINDRAL_ASAN_BUILD 1
#endif
#endif
#ifndef TINDRAL_ASAN_BUILD
#define TINDRAL_ASAN_BUILD 0
#endif

#if defined(__SANITIZE_THREAD__)
#define TINDRAL_TSAN_BUILD 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TINDRAL_TSAN_BUILD 1
#endif
#endif
#ifndef TINDRAL_TSAN_BUILD
#define TINDRAL_TSAN_BUILD 0
#endif
