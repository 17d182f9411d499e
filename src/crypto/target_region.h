// Target regions: the functions defined between NORV_TARGET_REGION_BEGIN("avx2") and
// NORV_TARGET_REGION_END are compiled for the named instruction sets (in the compilers' target
// attribute syntax, "sha,sse4.1" for two), and nothing else in the file is. They may run only
// after the CPU was found to support those instruction sets.
#pragma once

#define NORV_PRAGMA(text) _Pragma(#text)

#if defined(__clang__)
#define NORV_TARGET_REGION_BEGIN(isa) \
  NORV_PRAGMA(clang attribute push(__attribute__((target(isa))), apply_to = function))
#define NORV_TARGET_REGION_END NORV_PRAGMA(clang attribute pop)
#else
#define NORV_TARGET_REGION_BEGIN(isa) NORV_PRAGMA(GCC push_options) NORV_PRAGMA(GCC target(isa))
#define NORV_TARGET_REGION_END NORV_PRAGMA(GCC pop_options)
#endif
