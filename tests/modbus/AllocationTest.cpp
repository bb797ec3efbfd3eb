// After construction the Modbus master allocates nothing: requests and
// replies live in the device's own buffers. Counted through the global
// operator new of this test program.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "ModbusKit.h"

namespace {

// Off except around the measured calls, so allocations by the test framework and by the set-up are
// not counted.
std::atomic<bool> g_counting{false};
std::atomic<long> g_allocations{0};

// Counts before it allocates. A size of zero becomes one because malloc(0) may return null, which
// operator new must not do.
void* Allocate(std::size_t size) {
    if (g_counting.load(std::memory_order_relaxed)) g_allocations.fetch_add(1);
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) {
    return Allocate(size);
}
void* operator new[](std::size_t size) {
    return Allocate(size);
}
// The memory comes from malloc, so the delete forms have to be replaced together with the new
// forms and release it with free.
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}

namespace {

using mbtest::Bytes;
using mbtest::TestModbus;

TEST(SPModbusAllocation, RequestsAndRepliesAllocateNothing) {
    TestModbus dev;
    // The recording driver stores each on_data call in this vector. Without the reserved room its
    // growth would be counted against the master.
    dev.data_calls.reserve(16);
    const Bytes read_reply = WithReferenceCrc({0x01, 0x03, 0x04, 0x00, 0x01, 0x00, 0x02});
    const Bytes coil_reply = WithReferenceCrc({0x01, 0x01, 0x01, 0x05});
    const Bytes write_reply = WithReferenceCrc({0x01, 0x10, 0x00, 0x00, 0x00, 0x02});
    const Bytes exception = WithReferenceCrc({0x01, 0x85, 0x02});
    Bytes buffer(64);
    const unsigned char coils[] = {1, 0, 1};
    const unsigned short regs[] = {1, 2};
    auto feed = [&](const Bytes& reply) {
        // Bytes go one at a time through a buffer that already exists. TestModbus::Feed copies its
        // input and would allocate.
        for (std::size_t i = 0; i < reply.size(); ++i) {
            buffer[0] = reply[i];
            dev.process(buffer.data(), 1);
        }
    };

    g_allocations = 0;
    g_counting = true;
    dev.modbus_read_registers(0, 2);
    feed(read_reply);
    dev.modbus_read_bits(0, 3);
    feed(coil_reply);
    dev.modbus_write_registers(0, 2, regs);
    feed(write_reply);
    dev.modbus_write_bits(0, 3, coils);
    // This request replaces the one before it, so the exception 0x85 (0x05 with the high bit set)
    // answers the single coil write.
    dev.modbus_write_bit(0, 1);
    feed(exception);
    dev.modbus_read_registers(0, 126);  // refused
    // Counting stops before the assertions, which may allocate themselves.
    g_counting = false;

    EXPECT_EQ(g_allocations.load(), 0);
    // Two reads and one write confirmation reached on_data, so the zero above was not won by
    // ignored replies.
    EXPECT_EQ(dev.data_calls.size(), 3u);
    EXPECT_EQ(dev.error_calls, 1);
}

}  // namespace
