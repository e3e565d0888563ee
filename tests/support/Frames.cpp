#include "Frames.h"

namespace tkv::test {

ByteArray withCrc(ByteArray bytes)
{
    std::uint8_t low = 0;
    std::uint8_t high = 0;
    GetCRC(bytes, static_cast<std::int16_t>(bytes.size()), low, high);
    bytes.push_back(low);
    bytes.push_back(high);
    return bytes;
}

} // namespace tkv::test
