/*
 * Writes and reads big-endian fields with bounds checks, sums bytes modulo 256, and encodes
 * parameters as a kind byte followed by the value.
 */
#include "updater/recovery_bytes.h"

#include "pbd/jlib/jlib_bytes.h"

#include <algorithm>

void appendUint16BE(QByteArray& buffer, uint16_t value)
{
    uint8_t bytes[2];
    jlib_store16be(bytes, value);
    buffer.append(reinterpret_cast<const char*>(bytes), 2);
}

void appendUint32BE(QByteArray& buffer, uint32_t value)
{
    uint8_t bytes[4];
    jlib_store32be(bytes, value);
    buffer.append(reinterpret_cast<const char*>(bytes), 4);
}

uint16_t readUint16BE(const QByteArray& buffer, int offset, bool* ok)
{
    // The 64-bit sum keeps offset + 2 from overflowing int; example: a 3-byte buffer read at
    // offset 2 gives 0 with *ok false.
    const bool present = offset >= 0 && static_cast<int64_t>(offset) + 2 <= buffer.size();
    if (ok)
        *ok = present;
    return present ? jlib_load16be(reinterpret_cast<const uint8_t*>(buffer.constData()) + offset) : 0;
}

uint32_t readUint32BE(const QByteArray& buffer, int offset, bool* ok)
{
    const bool present = offset >= 0 && static_cast<int64_t>(offset) + 4 <= buffer.size();
    if (ok)
        *ok = present;
    return present ? jlib_load32be(reinterpret_cast<const uint8_t*>(buffer.constData()) + offset) : 0;
}

uint8_t recovery_byteSum(const QByteArray& buffer, int from, int to)
{
    uint32_t sum = 0;
    // Both bounds are clamped to the buffer, and the 32-bit sum is cut to its low byte: 0xFF +
    // 0x02 = 0x101 gives 0x01.
    for (int i = std::max(from, 0); i < std::min(to, buffer.size()); ++i)
        sum += static_cast<uint8_t>(buffer.at(i));
    return static_cast<uint8_t>(sum);
}

QByteArray encodeByteParam(uint8_t value)
{
    QByteArray out;
    out.append(static_cast<char>(kRecoveryParamByte));
    out.append(static_cast<char>(value));
    return out;
}

QByteArray encodeByteArrayParam(const QByteArray& bytes)
{
    QByteArray out;
    // One kind byte and four length bytes come before the data; an empty string encodes as 0x80
    // followed by four zero bytes.
    out.reserve(5 + bytes.size());
    out.append(static_cast<char>(kRecoveryParamBytes));
    appendUint32BE(out, static_cast<uint32_t>(bytes.size()));
    out.append(bytes);
    return out;
}

QByteArray encodeStringParam(const QString& text)
{
    return encodeByteArrayParam(text.toUtf8());
}
