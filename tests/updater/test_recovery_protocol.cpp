// Request messages, transport frames, stuffing, frame cutting and reply
// checks, against bytes written out by hand from the byte tables.
#include "updater/recovery_bytes.h"
#include "updater/recovery_frame.h"
#include "updater/updater.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Spaces are removed before hex decoding, so the expected byte strings below can be grouped into
// fields for reading without changing their value.
QByteArray unhex(const char* text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

// Comparisons go through lowercase hex text, so a failing expectation prints the bytes on both
// sides instead of raw characters.
std::string hexOf(const QByteArray& bytes)
{
    return bytes.toHex().toStdString();
}

// These are the two six-byte fields of every frame built here. The frame checked at the end of
// MessagesArePiecedBy1024 shows they land in the order passed, at bytes 4 to 9 and 10 to 15.
const QByteArray kFF(6, static_cast<char>(0xFF));
const QByteArray kPc = unhex("02 51 00 00 00 01");

// A reply message as a unit sends it: header, result, optional second parameter.
QByteArray reply(uint16_t command, int32_t result, const QByteArray& second = QByteArray(), bool withSecond = false)
{
    // The result parameter is a 0x04 kind byte followed by the 32-bit result, most significant
    // byte first. The cast to uint32_t keeps a negative result as its two's-complement bytes, so
    // -1 goes out as ff ff ff ff.
    QByteArray params;
    params.append(static_cast<char>(0x04));
    appendUint32BE(params, static_cast<uint32_t>(result));
    if (withSecond)
        params.append(encodeByteArrayParam(second));
    // The parameter count follows withSecond, so a reply carries either its result alone or the
    // result and one byte-array parameter.
    return Updater::buildMessage(command, withSecond ? 2 : 1, 0x8000, 0, 0, params);
}

// Wraps the whole message as a single piece at offset 0 and stuffs it, the shape decodeFrame
// expects. A frame is the piece plus 27 bytes, so the length field of message size plus 25 is the
// frame size less the two bytes of that field itself.
QByteArray replyFrame(const QByteArray& message)
{
    return recovery_slipEncode(
        recovery_buildFrame(message, 0, message.size(), static_cast<uint16_t>(message.size() + 25), 0, kPc, kFF));
}

TEST(RecoveryProtocol, BigEndianFieldsAndTheirBounds)
{
    QByteArray buffer;
    appendUint16BE(buffer, 0xC0DB);
    appendUint32BE(buffer, 0x80000102u);
    // Both values are written most significant byte first.
    EXPECT_EQ(hexOf(buffer), "c0db80000102");
    bool ok = false;
    EXPECT_EQ(readUint16BE(buffer, 0, &ok), 0xC0DB);
    EXPECT_TRUE(ok);
    EXPECT_EQ(readUint32BE(buffer, 2, &ok), 0x80000102u);
    EXPECT_TRUE(ok);
    // The six-byte buffer has no room for four bytes at offset 3 or two at offset 5, and offset -1
    // is refused as well. Each failed read returns 0 and clears ok.
    EXPECT_EQ(readUint32BE(buffer, 3, &ok), 0u);
    EXPECT_FALSE(ok);
    EXPECT_EQ(readUint16BE(buffer, 5, &ok), 0);
    EXPECT_FALSE(ok);
    EXPECT_EQ(readUint16BE(buffer, -1, &ok), 0);
    EXPECT_FALSE(ok);
}

TEST(RecoveryProtocol, EveryCommandMessageMatchesItsHandWrittenBytes)
{
    const QByteArray empty = encodeStringParam(QString());
    // Each case pairs a built message with its bytes written out by hand. The name is streamed
    // into the failure so the offending command is identified.
    struct Case {
        const char* name;
        QByteArray message;
        const char* bytes;
    } cases[] = {
        {"secure pathway", Updater::buildMessage(1, 3, 0x8000, 0, 0, encodeByteParam(1) + empty + empty),
            "0001 00 8000 0000 0000 0001 82  0003 0101 8000000000 8000000000  05 0e"},
        {"acquire authority", Updater::buildMessage(2, 1, 0x8000, 0, 2, encodeByteParam(1)),
            "0002 00 8000 0000 0002 0001 85  0001 0101  03 10"},
        {"release authority", Updater::buildMessage(4, 1, 0x8000, 0, 2, encodeByteParam(0)),
            "0004 00 8000 0000 0002 0001 87  0001 0100  02 12"},
        {"update changeover", Updater::buildMessage(5, 1, 0x8000, 0, 3, encodeByteParam(1)),
            "0005 00 8000 0000 0003 0001 89  0001 0101  03 18"},
        {"version query", Updater::buildMessage(8, 1, 0x8010, 0xF1, 0, encodeStringParam("PVER")),
            "0008 00 8010 00f1 0000 0001 8a  0001 8000000004 50564552  c2 98"},
        {"file writing",
            Updater::buildMessage(6, 2, 0x8000, 2, 1, encodeStringParam("T") + encodeByteArrayParam("\xC0")),
            "0006 00 8000 0002 0001 0001 8a  0002 8000000001 54 8000000001 c0  18 44"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(hexOf(c.message), hexOf(unhex(c.bytes))) << c.name;
}

// Traced through the cases, 2048 bytes fill exactly two pieces with a full last piece, not a third
// empty one. 2049 bytes spill a single byte into a third piece, and asking for the piece just past
// the last gives 0.
TEST(RecoveryProtocol, MessagesArePiecedBy1024)
{
    struct Case {
        int64_t length;
        int64_t pieces;
        int last;
    } cases[] = {{1, 1, 1}, {1024, 1, 1024}, {2048, 2, 1024}, {2049, 3, 1}};
    for (const Case& c : cases) {
        EXPECT_EQ(recovery_pieceCount(c.length), c.pieces) << c.length;
        EXPECT_EQ(recovery_pieceLength(c.length, c.pieces - 1), c.last) << c.length;
        EXPECT_EQ(recovery_pieceLength(c.length, c.pieces), 0) << c.length;
    }
    // This is the second piece of a 2048-byte message, so the frame is 1024 + 27 = 1051 bytes. Its
    // first field reads 0x0419 = 1049 (1024 + 25) and the index argument 1 shows in bytes 2 to 3.
    // Next come the two address fields in the order passed, then the whole message length 0x800 at
    // bytes 18 to 21 and the piece offset 0x400 at bytes 22 to 25.
    const QByteArray message(2048, 'x');
    const QByteArray frame = recovery_buildFrame(message, 1024, 1024, 1024 + 25, 1, kFF, kPc);
    EXPECT_EQ(frame.size(), 1051);
    EXPECT_EQ(hexOf(frame.left(26)),
        "0419"
        "0001"
        "ffffffffffff"
        "025100000001"
        "0000"
        "00000800"
        "00000400");
}

TEST(RecoveryProtocol, DelimitersInsideAFrameAreStuffedButNotCounted)
{
    // Piece of 167 bytes at offset 0xC000: the length field reads 00 C0 and
    // the offset 00 00 C0 00; the piece itself holds C0 and DB.
    QByteArray message(0xC000 + 167, '\x11');
    // The piece opens with both bytes that stuffing has to replace, so escaping is tested inside
    // the data as well as in the header.
    message[0xC000] = static_cast<char>(0xC0);
    message[0xC001] = static_cast<char>(0xDB);
    const QByteArray frame = recovery_buildFrame(message, 0xC000, 167, 167 + 25, 0, kFF, kPc);
    // The 27 extra bytes are 26 of header before the piece and one sum byte after it.
    ASSERT_EQ(frame.size(), 167 + 27);
    EXPECT_EQ(hexOf(frame.left(2)), "00c0");
    EXPECT_EQ(hexOf(frame.mid(22, 6)), "0000c000c0db");
    // Stuffing turns each 0xC0 into DB DC and each 0xDB into DB DD, and adds one 0xC0 at each end,
    // as the expected hex shows.
    const QByteArray encoded = recovery_slipEncode(frame);
    // C0 in the length, the message length (00 00 C0 A7), the offset and the
    // piece, and DB in the piece, are escaped.
    EXPECT_EQ(hexOf(encoded.left(4)), "c000dbdc");
    // Bytes 24 to 33 of the stuffed frame hold the A7 that ends the message length, then the
    // offset 00 00 C0 00 with its C0 escaped, then the piece's C0 and DB, both escaped.
    EXPECT_EQ(hexOf(encoded.mid(24, 10)), "a70000dbdc00dbdcdbdd");
    // Escapes are counted on the unstuffed frame, so any 0xC0 or 0xDB adds exactly one byte,
    // including one that falls in the sum byte. The two further bytes are the delimiters, which
    // are then the only 0xC0 left.
    const int escapes = frame.count(static_cast<char>(0xC0)) + frame.count(static_cast<char>(0xDB));
    EXPECT_GE(escapes, 4);
    EXPECT_EQ(encoded.size(), frame.size() + escapes + 2);
    EXPECT_EQ(encoded.count(static_cast<char>(0xC0)), 2);

    // Sum of bytes 2.. before stuffing.
    uint32_t sum = 0;
    // The sum skips the two-byte length field and the last byte, and only its low eight bits are
    // compared.
    for (int i = 2; i < frame.size() - 1; ++i)
        sum += static_cast<uint8_t>(frame.at(i));
    EXPECT_EQ(static_cast<uint8_t>(frame.back()), static_cast<uint8_t>(sum));
}

TEST(RecoveryProtocol, DecodingKeepsStrayEscapesAndRefusesWrongSizes)
{
    QByteArray message;
    // A frame whose stuffed bytes decode back, with lengths of 0x80 and above.
    const QByteArray longReply = reply(9, 0, QByteArray("DNAME\0", 6) + QByteArray(0xA0, '\xC0'), true);
    ASSERT_GE(longReply.size(), 0x80);
    // Decoding the stuffed reply frame must give back exactly the message that went in.
    ASSERT_EQ(Updater::decodeFrame(replyFrame(longReply), &message), RecoveryDecode::Ok);
    EXPECT_EQ(message, longReply);

    // 0xDB before a byte other than DC/DD stays, with that byte.
    const QByteArray accepted = reply(1, 0);
    // The frame header is 26 bytes, so message byte 19 sits at frame index 26 + 19.
    const int size = accepted.size();
    QByteArray raw = recovery_buildFrame(accepted, 0, size, size + 25, 0, kPc, kFF);
    raw[26 + 19] = static_cast<char>(0xDB); // data-sum byte: no length field depends on it
    QByteArray stray = recovery_slipEncode(raw);
    // replace acts on every DB DD pair in the stuffed bytes, not only on the one written for byte
    // 19.
    stray.replace(QByteArray("\xDB\xDD", 2), QByteArray("\xDB", 1));
    // The stray escape is now followed by the total-sum byte; the decoded
    // size still matches, so the message carries the 0xDB.
    ASSERT_EQ(Updater::decodeFrame(stray, &message), RecoveryDecode::Ok);
    EXPECT_EQ(static_cast<uint8_t>(message.at(19)), 0xDB);

    // The length field is one above what the frame holds, so the decoded size no longer matches it
    // and the frame is malformed.
    QByteArray wrongSize = recovery_buildFrame(accepted, 0, size, size + 26, 0, kPc, kFF);
    EXPECT_EQ(Updater::decodeFrame(recovery_slipEncode(wrongSize), &message), RecoveryDecode::Malformed);
    // A single byte between two delimiters is refused as malformed rather than short.
    EXPECT_EQ(Updater::decodeFrame(QByteArray("\xC0\x00\xC0", 3), &message), RecoveryDecode::Malformed);

    // A message length beyond the piece, and a frame too short for its fields.
    QByteArray longLength = recovery_buildFrame(accepted, 0, size, size + 25, 0, kPc, kFF);
    // Byte 21 is the low byte of the message-length field. Raising it to one past the message size
    // claims more than the piece carries.
    longLength[21] = static_cast<char>(size + 1);
    EXPECT_EQ(Updater::decodeFrame(recovery_slipEncode(longLength), &message), RecoveryDecode::Short);
    // Six bytes cannot hold the 26-byte header.
    EXPECT_EQ(Updater::decodeFrame(recovery_slipEncode(unhex("0004 0000 ffff")), &message), RecoveryDecode::Short);
    // After the refused frames the output is empty, not the message decoded earlier in this test.
    EXPECT_TRUE(message.isEmpty());
}

TEST(RecoveryProtocol, TheCutterDropsLeadingBytesTakesOneFrameAtATimeAndIsCapped)
{
    RecoveryFrameCutter cutter;
    QByteArray frame;
    // The two bytes before the first 0xC0 are dropped. The frame opened there has no closing
    // delimiter yet, so the cutter asks for more.
    cutter.append(unhex("55 66 c0 01 02"));
    EXPECT_EQ(cutter.cut(&frame), RecoveryFrameCutter::Cut::NeedMore);
    cutter.append(unhex("c0 c0 c0 c0 00"));
    // The first 0xC0 of the second chunk closes the frame, and the frame is returned with its
    // delimiters. The next two bytes form the empty frame c0c0, which is handed out as a frame
    // too. The final c0 00 stays buffered as the start of another frame, hence size 2.
    ASSERT_EQ(cutter.cut(&frame), RecoveryFrameCutter::Cut::Frame);
    EXPECT_EQ(hexOf(frame), "c00102c0");
    ASSERT_EQ(cutter.cut(&frame), RecoveryFrameCutter::Cut::Frame);
    EXPECT_EQ(hexOf(frame), "c0c0");
    EXPECT_EQ(cutter.cut(&frame), RecoveryFrameCutter::Cut::NeedMore);
    EXPECT_EQ(cutter.size(), 2);

    cutter.clear();
    int guard = 0;
    RecoveryFrameCutter::Cut cut = RecoveryFrameCutter::Cut::NeedMore;
    // Only filler is appended, never a delimiter, and room() limits each append. The buffer may
    // therefore reach at most one byte past the cap. The guard ends the loop after 1000 rounds if
    // overflow is never reported.
    while (cut == RecoveryFrameCutter::Cut::NeedMore && guard++ < 1000) {
        cutter.append(QByteArray(std::min(cutter.room(), 4096), '\x55'));
        EXPECT_LE(cutter.size(), kRecoveryReceiveCap + 1);
        cut = cutter.cut(&frame);
    }
    // On overflow the cutter discards everything it held.
    EXPECT_EQ(cut, RecoveryFrameCutter::Cut::Overflow);
    EXPECT_EQ(cutter.size(), 0);
}

TEST(RecoveryProtocol, ReplyChecksGiveEachCommandsCode)
{
    // Each second parameter is a tag, a zero byte, then the text. An accepted check returns only
    // the text after the zero.
    const QByteArray version("PVER\0R1.020", 11);
    const QByteArray name("DNAME\0Sorn-D", 12);
    // Refusals map to a per-command code, while -1 from an unlisted command such as 77 gives 0. A
    // positive result such as 5 is not a refusal. Every parameter cut short or missing, and every
    // reply to a request other than the one sent, gives 18.
    struct Case {
        const char* what;
        QByteArray message;
        uint16_t code;
        QString text;
        uint16_t sent = 0; // the request answered; 0: the reply's own number
    } cases[] = {
        {"pathway refused", reply(1, -1), 9, {}},
        {"authority refused", reply(2, int32_t(0x80000001u)), 10, {}},
        {"release refused", reply(4, -1), 12, {}},
        {"disconnect refused", reply(13, -1), 11, {}},
        {"changeover: Z series", reply(5, int32_t(0x800000FFu)), 20, {}},
        {"changeover refused", reply(5, int32_t(0x800000FEu)), 13, {}},
        {"write: mismatched", reply(6, int32_t(0x8000020Au)), 17, {}},
        {"write refused", reply(6, -1), 14, {}},
        {"version refused", reply(8, -1, version, true), 15, {}},
        {"name refused", reply(9, -1, name, true), 16, {}},
        {"other command", reply(77, -1), 0, {}},
        {"pathway accepted", reply(1, 0), 0, {}},
        {"version", reply(8, 0, version, true), 0, "R1.020"},
        {"name", reply(9, 5, name, true), 0, "Sorn-D"},
        {"bare tag keeps the name", reply(9, 0, QByteArray("DNAME\0", 6), true), 0, {}},
        {"no result parameter", reply(1, 0).left(14), 18, {}},
        {"wrong first kind", reply(1, 0).replace(14, 1, "\x80"), 18, {}},
        {"result cut short", reply(1, 0).left(17), 18, {}},
        {"query without second", reply(9, 0), 18, {}},
        {"tag cut short", reply(9, 0, QByteArray("DNAM"), true), 18, {}},
        {"version tag cut short", reply(8, 0, QByteArray("PVE"), true), 18, {}},
        {"second longer than present", reply(9, 0, name, true).left(30), 18, {}},
        // A stale or duplicated reply is not the answer to the request sent.
        {"name reply to the version query", reply(9, 0, name, true), 18, {}, 8},
        {"changeover reply to a write", reply(5, 0), 18, {}, 6},
        {"refused reply to another request", reply(6, -1), 18, {}, 5},
    };
    for (const Case& c : cases) {
        // When sent is 0, the reply answers itself: its own command number is read from bytes 0
        // and 1, with nullptr passed since failure is not checked.
        const uint16_t sent = c.sent ? c.sent : readUint16BE(c.message, 0, nullptr);
        const RecoveryReplyCheck check = recovery_checkReply(c.message, sent);
        EXPECT_EQ(check.code, c.code) << c.what;
        EXPECT_EQ(check.text, c.text) << c.what;
    }
}

} // namespace
