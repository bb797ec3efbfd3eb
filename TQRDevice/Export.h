#pragma once

// The library is built with hidden visibility; only what carries this mark is
// part of its exported interface.
#if defined(__GNUC__)
#define TQR_EXPORT __attribute__((visibility("default")))
#else
#define TQR_EXPORT
#endif
