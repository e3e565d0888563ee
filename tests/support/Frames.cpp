/*
 * Appends a checksum to a copy of the caller's bytes.
 */
#include "Frames.h"

namespace tkv::test {

ByteArray withCrc(ByteArray bytes)
{
    AppendCRC(bytes);
    return bytes;
}

} // namespace tkv::test
