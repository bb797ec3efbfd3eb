/*
 * Drives a serial line or pseudo-terminal through termios and poll. Open configures the descriptor
 * without parity and stores it in fd_ only once every step has succeeded. Write switches the
 * parity when a request needs a different one and then sends all the bytes, while Read waits for
 * input up to a limit. ApplyLine and ApplyParity only edit a termios structure; nothing reaches
 * the line until tcsetattr is called.
 */
#include "TermiosPort.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace example {

namespace {

// A write that cannot make progress for this long is given up.
constexpr int kWriteTimeoutMs = 1000;

// Reads errno at the time of the call, so build the message before close() or another call can
// overwrite it.
std::string Errno(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

}  // namespace

// Only exact matches count, and speed is not touched when there is none.
bool BaudToSpeed(int baud, speed_t& speed) {
    static const struct {
        int baud;
        speed_t speed;
    } kSpeeds[] = {
        {1200, B1200},   {2400, B2400},   {4800, B4800},     {9600, B9600},     {19200, B19200},
        {38400, B38400}, {57600, B57600}, {115200, B115200}, {230400, B230400},
    };
    for (const auto& s : kSpeeds) {
        if (s.baud == baud) {
            speed = s.speed;
            return true;
        }
    }
    return false;
}

// All values are checked before tio is changed, so a refused setting leaves the attributes as they
// were.
bool ApplyLine(termios& tio, const LineSettings& line, std::string& error) {
    speed_t speed = B0;
    if (!BaudToSpeed(line.baud, speed)) {
        error = "unsupported baud rate " + std::to_string(line.baud);
        return false;
    }
    tcflag_t size = CS8;
    switch (line.data_bits) {
        case 5:
            size = CS5;
            break;
        case 6:
            size = CS6;
            break;
        case 7:
            size = CS7;
            break;
        case 8:
            size = CS8;
            break;
        default:
            error = "unsupported data bits " + std::to_string(line.data_bits);
            return false;
    }
    if (line.stop_bits != 1 && line.stop_bits != 2) {
        error = "unsupported stop bits " + std::to_string(line.stop_bits);
        return false;
    }
    // cfmakeraw itself selects 8 data bits and turns parity off, so it has to come before the
    // requested size is set and before ApplyParity.
    cfmakeraw(&tio);
    tio.c_cflag &= ~(CSIZE | CSTOPB | CRTSCTS);
    // CLOCAL ignores the modem control lines and CREAD enables the receiver.
    tio.c_cflag |= size | CLOCAL | CREAD;
    if (line.stop_bits == 2) tio.c_cflag |= CSTOPB;
    tio.c_iflag &= ~(IXON | IXOFF | IXANY);
    // Reads are driven by poll(); read() returns what is there.
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    cfsetispeed(&tio, speed);
    cfsetospeed(&tio, speed);
    return true;
}

bool ApplyParity(termios& tio, int parity, std::string& error) {
    tcflag_t flags = 0;
    switch (parity) {
        case 0:
            break;
        case 1:
            flags = PARENB | PARODD;
            break;
        case 2:
            flags = PARENB;
            break;
#ifdef CMSPAR
        // With CMSPAR the parity bit is constant, and PARODD then chooses mark rather than space.
        // Where the platform lacks CMSPAR, 3 and 4 fall through to the unsupported case.
        case 3:
            flags = PARENB | CMSPAR | PARODD;
            break;
        case 4:
            flags = PARENB | CMSPAR;
            break;
#endif
        default:
            error = "unsupported parity " + std::to_string(parity);
            return false;
    }
    tcflag_t mask = PARENB | PARODD;
#ifdef CMSPAR
    mask |= CMSPAR;
#endif
    // Old parity bits are cleared first; otherwise a change from odd to even would leave PARODD
    // set and the line would stay odd.
    tio.c_cflag = (tio.c_cflag & ~mask) | flags;
    // Check received parity only when there is parity to check.
    if (parity == 0) {
        tio.c_iflag &= ~INPCK;
    } else {
        tio.c_iflag |= INPCK;
    }
    return true;
}

TermiosPort::TermiosPort(std::string path) : path_(std::move(path)) {}

TermiosPort::~TermiosPort() {
    Close();
}

bool TermiosPort::Open(const LineSettings& line, std::string& error) {
    // Releases a descriptor from an earlier Open, which would leak when fd_ is overwritten. If
    // this attempt then fails, the port stays closed.
    Close();
    // Non-blocking, so that a line without carrier cannot hold open().
    const int fd = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = Errno(("open " + path_).c_str());
        return false;
    }
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0) {
        error = Errno(("tcgetattr " + path_).c_str());
        ::close(fd);
        return false;
    }
    // The line starts without parity, as parity_ = 0 records below; Write changes it when asked.
    if (!ApplyLine(tio, line, error) || !ApplyParity(tio, 0, error)) {
        ::close(fd);
        return false;
    }
    if (::tcsetattr(fd, TCSANOW, &tio) != 0) {
        error = Errno(("tcsetattr " + path_).c_str());
        ::close(fd);
        return false;
    }
    // Whatever came in while nobody listened belongs to no request.
    ::tcflush(fd, TCIOFLUSH);
    fd_ = fd;
    parity_ = 0;
    return true;
}

// May be called repeatedly: fd_ becomes -1 after the first close, so no descriptor is closed
// twice.
void TermiosPort::Close() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    parity_ = -1;
}

bool TermiosPort::Write(const unsigned char* data, std::size_t length, int parity,
                        std::string& error) {
    if (fd_ < 0) {
        error = path_ + " is not open";
        return false;
    }
    // The attributes are touched only when the parity differs from the last one applied.
    if (parity != parity_) {
        termios tio{};
        if (::tcgetattr(fd_, &tio) != 0) {
            error = Errno("tcgetattr");
            return false;
        }
        if (!ApplyParity(tio, parity, error)) return false;
        // TCSANOW, not TCSADRAIN: draining could wait without bound on a
        // line nobody reads, and a master has nothing queued between a
        // reply and its next request anyway.
        if (::tcsetattr(fd_, TCSANOW, &tio) != 0) {
            error = Errno("tcsetattr");
            return false;
        }
        // Recorded only after tcsetattr succeeds, so a failed change is tried again on the next
        // write.
        parity_ = parity;
    }
    std::size_t done = 0;
    // The descriptor is non-blocking, so write() may take only part of the data; done marks where
    // to resume.
    while (done < length) {
        const ssize_t n = ::write(fd_, data + done, length - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p{fd_, POLLOUT, 0};
            // The limit applies to each stall, not to the whole transfer: a slow line that keeps
            // taking bytes can run longer than kWriteTimeoutMs in total.
            const int ready = ::poll(&p, 1, kWriteTimeoutMs);
            if (ready > 0) continue;
            if (ready < 0 && errno == EINTR) continue;
            error = ready == 0 ? "write timed out" : Errno("poll");
            return false;
        }
        error = Errno("write");
        return false;
    }
    return true;
}

std::vector<unsigned char> TermiosPort::Read(std::chrono::milliseconds timeout) {
    std::vector<unsigned char> chunk;
    if (fd_ < 0) return chunk;
    // A negative poll time-out would wait for ever.
    const int wait_ms = static_cast<int>(std::max<long long>(0, timeout.count()));
    pollfd p{fd_, POLLIN, 0};
    const int ready = ::poll(&p, 1, wait_ms);
    // POLLIN is tested on its own, so bytes still waiting when the line hangs up are read first.
    if (ready <= 0 || !(p.revents & POLLIN)) {
        // Hang-up or error: nothing to read. Sleep out the time instead of
        // spinning on a line that keeps reporting it.
        if (ready > 0) ::poll(nullptr, 0, wait_ms);
        return chunk;
    }
    unsigned char buffer[512];
    const ssize_t n = ::read(fd_, buffer, sizeof buffer);
    // End of file and read errors also come back as an empty chunk, which the caller sees as no
    // data.
    if (n > 0) chunk.assign(buffer, buffer + n);
    return chunk;
}

}  // namespace example
