// Which sanitizers the code being compiled is built with: TB_SANITIZED
// (AddressSanitizer or ThreadSanitizer) and TB_ADDRESS_SANITIZED, for
// GCC's macros and Clang's __has_feature alike. Not here: what the suite
// does differently under them (CounterRun.cpp).
#pragma once

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TB_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TB_SANITIZED 1
#endif
#endif

#if defined(__SANITIZE_ADDRESS__)
#define TB_ADDRESS_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TB_ADDRESS_SANITIZED 1
#endif
#endif
