#pragma once
// TAVO_UNDER_ASAN is 1 in a build under AddressSanitizer, whichever compiler
// made it (GCC defines __SANITIZE_ADDRESS__, clang answers __has_feature).

#if defined(__SANITIZE_ADDRESS__)
#define TAVO_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TAVO_UNDER_ASAN 1
#endif
#endif
#ifndef TAVO_UNDER_ASAN
#define TAVO_UNDER_ASAN 0
#endif
