// A plug-in may declare the utilities itself instead of including the
// library's header; the declaration below must link against the library.
#include <gtest/gtest.h>

unsigned short crc16(unsigned char* buffer, unsigned short length);

namespace {

TEST(PlainDeclarationTest, Crc16LinksAsAnOrdinaryCppFunction) {
    unsigned char request[] = {0x01, 0x03, 0x00, 0x00, 0x00, 0x0A};
    EXPECT_EQ(crc16(request, sizeof request), 0xC5CD);
}

}  // namespace
