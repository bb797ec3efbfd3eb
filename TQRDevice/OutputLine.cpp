#include <TQRDevice/internal/OutputLine.h>

#include <cerrno>
#include <iostream>

namespace tqr {
namespace out {

void Write(const char* text, std::size_t n) {
    // Drivers read errno after the library's error lines; writing one must
    // not change it.
    const int saved_errno = errno;
    // Through std::cout, where hosts redirect the library's lines. One
    // unformatted write: with the standard streams synchronised with stdio
    // (the default) that is one locked fwrite, so lines of other threads
    // cannot land inside it, and the order with printf output is kept.
    std::cout.write(text, static_cast<std::streamsize>(n));
    std::cout.flush();
    errno = saved_errno;
}

}  // namespace out
}  // namespace tqr
