/*
 * Runs one recovery pass on its own thread: connect over TCP, open the pathway, take authority,
 * then either read the unit's name and version or write the firmware image, then release and
 * close. Each request is built by buildMessage and cut into 1024-byte pieces by sendAndWait;
 * sendFrame frames and sends each piece, which has to be answered through receiveFrame and
 * waitReply before the next goes out. Outcomes leave as sendMessage codes and progress values, and
 * the name and version taken from replies are shared with other threads under m_identityLock. run
 * reads the target, file and mode, so they belong before startCommand.
 */
#include "updater/updater.h"

#include "updater/recovery_bytes.h"
#include "updater/update_file.h"

#include <QDebug>
#include <QHostAddress>
#include <QMutexLocker>
#include <QNetworkInterface>
#include <QStringList>
#include <QTcpSocket>

#include <algorithm>

namespace {

constexpr uint16_t kClassCommand = 0x8000;
constexpr uint16_t kClassQuery = 0x8010;
constexpr uint16_t kFrameKindPlain = 0;
constexpr uint16_t kFrameKindFile = 1;

// Segment plans of large program images.
constexpr int64_t kFirstSegment = 0x10F010;
constexpr int64_t kMiddleSegment = 0x100000;
constexpr int64_t kLastGenericOffset = 0x50F010;
constexpr int kGenericSegments = 6;
constexpr int64_t kZSeriesSecondOffset = 0x18F010;
constexpr int64_t kZSeriesTail = 0x200000;
constexpr int64_t kBrox2Segment = 0x40F010;
constexpr int64_t kSegmentedFrom = 0x200000;
// Progress of a segmented write fills this share; the end brings 100.
constexpr double kSegmentShare = 70.0;

bool sameName(const QString& a, const char* b)
{
    return a.compare(QLatin1String(b), Qt::CaseInsensitive) == 0;
}

} // namespace

// Boot mode picks the image and version tags used in every request; both MAC addresses start as
// six 0xFF bytes until setTarget or findLocalMacAddress replaces them.
Updater::Updater(bool bootMode, QObject* parent)
    : QThread(parent)
    , m_bootMode(bootMode ? 1 : 0)
    , m_destinationMac(6, static_cast<char>(0xFF))
    , m_sourceMac(6, static_cast<char>(0xFF))
    , m_imageTag(bootMode ? QStringLiteral("FIRM:BOOT") : QStringLiteral("FIRM:PROG"))
    , m_versionTag(bootMode ? QStringLiteral("BVER") : QStringLiteral("PVER"))
{
}

Updater::~Updater()
{
    wait();
}

void Updater::setTarget(const QString& host, uint16_t port, const QByteArray& destinationMac)
{
    m_host = host;
    m_port = port;
    // A destination of any other size is ignored and the previous one kept.
    if (destinationMac.size() == 6)
        m_destinationMac = destinationMac;
}

void Updater::setUpdateFile(UpdateFile* file)
{
    m_file = file;
}

void Updater::startCommand(int32_t mode)
{
    m_runMode = mode;
    // While a pass is running no new one starts; the mode is only stored, and run reads it once,
    // after authority is taken.
    if (!isRunning())
        start(QThread::HighPriority);
}

QString Updater::deviceName() const
{
    // Locked because checkReply writes these strings on the worker thread while callers read them
    // from elsewhere.
    QMutexLocker lock(&m_identityLock);
    return m_deviceName;
}

QString Updater::deviceVersion() const
{
    QMutexLocker lock(&m_identityLock);
    return m_deviceVersion;
}

QByteArray Updater::buildMessage(uint16_t command, uint16_t paramCount, uint16_t commandClass, uint16_t argD,
    uint16_t argE, const QByteArray& params)
{
    QByteArray message;
    message.reserve(16 + params.size());
    // Header: command 0-1, zero 2, class 3-4, argD 5-6, argE 7-8, the value 1 at 9-10 and the sum
    // of 0-10 at 11; the parameter count sits at 12-13 and parameters from 14, then the sum from
    // 12 on and the sum of all before it. Example: securePathway's 12 parameter bytes make a
    // 28-byte message.
    appendUint16BE(message, command);
    message.append('\0');
    appendUint16BE(message, commandClass);
    appendUint16BE(message, argD);
    appendUint16BE(message, argE);
    appendUint16BE(message, 1);
    message.append(static_cast<char>(recovery_byteSum(message, 0, 11)));
    appendUint16BE(message, paramCount);
    message.append(params);
    message.append(static_cast<char>(recovery_byteSum(message, 12, message.size())));
    message.append(static_cast<char>(recovery_byteSum(message, 0, message.size())));
    return message;
}

void Updater::run()
{
    // The signals carry these types across threads, so they are registered before any is emitted.
    qRegisterMetaType<uint16_t>("uint16_t");
    qRegisterMetaType<uint32_t>("uint32_t");
    m_progressBase = 0;
    m_progressSpan = 0;
    m_receiveBuffer.clear();

    if (!connectTarget()) {
        emit sendMessage(kCodeConnectFailed);
    } else if (securePathway() && acquireAuthority()) {
        const int32_t mode = m_runMode;
        if (mode == RunConnect)
            runConnect();
        else if (mode == RunUpdate)
            runUpdate();
        // A unit that closed the connection (say, mid-write) takes no
        // release or disconnect: their send failures would only replace
        // the failed step's own message.
        if (linkAlive()) {
            releaseAuthority();
            disconnectPathway();
        }
    }
    // Runs on every path, so commandCompleted always follows with no socket left.
    if (m_socket)
        m_socket->close();
    m_socket.reset();
    emit commandCompleted();
}

bool Updater::connectTarget()
{
    m_socket = std::make_unique<QTcpSocket>();
    // Unbuffered: a frame goes straight to the kernel and a reply is read
    // straight from it, with no notifier work in between.
    m_socket->connectToHost(m_host, m_port, QIODevice::ReadWrite | QIODevice::Unbuffered);
    const bool connected = m_socket->waitForConnected(m_timeouts.connectMs);
    // Every piece waits for its answer: small frames must leave at once.
    if (connected)
        m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    // Runs even after a failed connect; no address then matches and the source MAC becomes six
    // 0xFF bytes.
    findLocalMacAddress();
    return connected;
}

void Updater::findLocalMacAddress()
{
    const QHostAddress local = m_socket ? m_socket->localAddress() : QHostAddress();
    const auto interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface& interface : interfaces) {
        const auto flags = interface.flags();
        if (!(flags & QNetworkInterface::IsUp) || (flags & QNetworkInterface::IsLoopBack))
            continue;
        for (const QNetworkAddressEntry& entry : interface.addressEntries()) {
            // Only the IPv4 address the socket is bound to, on an up, non-loopback interface,
            // counts.
            if (entry.ip().protocol() != QAbstractSocket::IPv4Protocol || entry.ip() != local)
                continue;
            const QStringList parts = interface.hardwareAddress().split(QLatin1Char(':'));
            // A hardware address that is not six ':'-separated parts ends the search on this
            // interface and the next one is tried.
            if (parts.size() != 6)
                break;
            QByteArray mac;
            for (const QString& part : parts)
                mac.append(static_cast<char>(part.toUInt(nullptr, 16)));
            m_sourceMac = mac;
            return;
        }
    }
    m_sourceMac = QByteArray(6, static_cast<char>(0xFF));
}

bool Updater::securePathway()
{
    const QByteArray params = encodeByteParam(1) + encodeStringParam(QString()) + encodeStringParam(QString());
    // The last two arguments are the codes sendAndWait reports when a frame can't be sent and when
    // the reply fails or is refused; each step pairs its command number with its own codes.
    return sendAndWait(buildMessage(1, 3, kClassCommand, 0, 0, params), kFrameKindPlain, 1, 9);
}

bool Updater::acquireAuthority()
{
    return sendAndWait(buildMessage(2, 1, kClassCommand, 0, 2, encodeByteParam(1)), kFrameKindPlain, 2, 10);
}

bool Updater::releaseAuthority()
{
    return sendAndWait(buildMessage(4, 1, kClassCommand, 0, 2, encodeByteParam(0)), kFrameKindPlain, 3, 12);
}

bool Updater::changeUpdateMode(uint8_t flag)
{
    return sendAndWait(buildMessage(5, 1, kClassCommand, 0, 3, encodeByteParam(flag)), kFrameKindPlain, 5, 13);
}

bool Updater::getVersion()
{
    // A text reply to command 8 or 9 lands in m_deviceVersion or m_deviceName through checkReply.
    return sendAndWait(
        buildMessage(8, 1, kClassQuery, 0xF1, 0, encodeStringParam(m_versionTag)), kFrameKindPlain, 7, 15);
}

bool Updater::getDeviceName()
{
    return sendAndWait(
        buildMessage(9, 1, kClassQuery, 0xF1, 0, encodeStringParam(QStringLiteral("DNAME"))), kFrameKindPlain, 8, 16);
}

bool Updater::disconnectPathway()
{
    const QByteArray params = encodeByteParam(0) + encodeStringParam(QString()) + encodeStringParam(QString());
    return sendAndWait(buildMessage(13, 3, kClassCommand, 0, 0, params), kFrameKindPlain, 4, 11);
}

void Updater::runConnect()
{
    // The name is read first, and kCodeConnected follows only when both replies were accepted.
    if (getDeviceName() && getVersion())
        emit sendMessage(kCodeConnected);
}

bool Updater::linkAlive() const
{
    return m_socket && m_socket->state() == QAbstractSocket::ConnectedState;
}

void Updater::runUpdate()
{
    // Without image bytes the unit is not switched over: an empty write
    // would end in "Update was completed".
    if (!m_file || m_file->imageData().isEmpty()) {
        emit sendMessage(kCodeWriteRefused);
        emit sendMessage(kCodeWriteFailed);
        return;
    }
    const bool segmented = needsSegmentedWrite();
    logWritePlan(writePlan(segmented));
    // The unit goes into update mode before any image byte is sent; a failure there ends the pass
    // before the write.
    if (!changeUpdateMode(1))
        return;
    bool written = false;
    if (segmented) {
        m_segmentCounter = 0;
        bool complete = false;
        do {
            // Segments go out in order until one fails or the plan marks one as complete.
            written = writeFileSegment(&complete);
        } while (written && !complete);
    } else {
        written = writeFile();
    }
    // The steps after the write report no progress.
    m_progressBase = 0;
    m_progressSpan = 0;
    if (written) {
        emit progress(100);
        emit sendMessage(kCodeUpdated);
    } else {
        emit sendMessage(kCodeWriteFailed);
    }
}

bool Updater::needsSegmentedWrite() const
{
    if (!m_file)
        return false;
    const QString name = deviceName();
    // In program mode a known name outside these four never segments; in boot mode, or before a
    // name is known, the length alone decides.
    if (!name.isEmpty() && !m_bootMode) {
        if (!sameName(name, "Z-Series") && !sameName(name, "Sorn-D") && !sameName(name, "Brox2")
            && !sameName(name, "P-Series"))
            return false;
    }
    const int64_t used = m_file->usedLength();
    const int64_t size = m_file->fileSize();
    // A used length of 0 falls back to the file size; 0x200000 is 2,097,152 bytes, so an image of
    // exactly 2 MiB already segments.
    const int64_t length = used == 0 ? size : std::min(used, size);
    return length >= kSegmentedFrom;
}

bool Updater::writeFile()
{
    m_progressSpan = 0;
    const QByteArray params = encodeStringParam(m_imageTag) + encodeByteArrayParam(m_file->data(0, -1));
    return sendAndWait(
        buildMessage(6, 2, kClassCommand, 2, 1, params), kFrameKindFile, kCodeWriteFailed, kCodeWriteRefused);
}

Updater::SegmentPlan Updater::segmentFor(uint16_t counter) const
{
    const int64_t total = m_file->usedLength();
    const QString name = deviceName();
    if (sameName(name, "Z-Series")) {
        // Example with 0x300000 bytes used and held: segment 0 runs from 0 for 0x10F010 bytes;
        // segment 1 starts at 0x18F010 and, since 0x18F010 + 0x200000 passes the end, runs to it
        // (0x170FF0 bytes) and completes.
        const int64_t offset = counter == 0 ? 0 : kZSeriesSecondOffset;
        const int64_t length = offset + kZSeriesTail < total ? kFirstSegment : std::max<int64_t>(0, total - offset);
        return {offset, length, counter >= 1};
    }
    // One segment from 0 of 0x40F010 bytes, which writePlan cuts to the held image.
    if (sameName(name, "Brox2"))
        return {0, kBrox2Segment, true};
    int64_t offset = 0;
    int64_t length = kFirstSegment;
    // Segments 1 to 4 start at 0x10F010, 0x20F010, 0x30F010 and 0x40F010 with 0x100000 bytes each;
    // segment 5 runs from 0x50F010 to the end.
    if (counter >= 1 && counter <= 4) {
        offset = kFirstSegment + (counter - 1) * kMiddleSegment;
        length = kMiddleSegment;
    } else if (counter >= 5) {
        offset = kLastGenericOffset;
        length = std::max<int64_t>(0, total - kLastGenericOffset);
    }
    // A segment completes the plan as the sixth or once it reaches the end: with 0x300000 bytes,
    // segment 2 (0x20F010 + 0x100000 past 0x300000) is the last.
    return {offset, length, counter + 1 >= kGenericSegments || offset + length >= total};
}

std::vector<Updater::SegmentPlan> Updater::writePlan(bool segmented) const
{
    const int64_t held = m_file->imageData().size();
    if (!segmented)
        return {{0, held, true}};
    std::vector<SegmentPlan> plan;
    for (uint16_t counter = 0; counter < kGenericSegments; ++counter) {
        SegmentPlan segment = segmentFor(counter);
        // Clamping keeps each segment inside the held bytes: with 0x300000 held, segment 2 shrinks
        // to 0xF0FF0 bytes, and one starting past the end to 0.
        segment.length = std::clamp<int64_t>(held - segment.offset, 0, segment.length);
        plan.push_back(segment);
        if (segment.complete)
            break;
    }
    return plan;
}

void Updater::logWritePlan(const std::vector<SegmentPlan>& plan) const
{
    const int64_t held = m_file->imageData().size();
    // Written ranges, segments that follow on one another joined.
    std::vector<std::pair<int64_t, int64_t>> written;
    for (const SegmentPlan& segment : plan) {
        if (segment.length <= 0)
            continue;
        // Joined ranges make a generic plan log as one write; the Z-Series example above logs
        // writes 0x000000-0x10F010 and 0x18F010-0x300000 and leaves 0x10F010-0x18F010.
        if (!written.empty() && written.back().second == segment.offset)
            written.back().second += segment.length;
        else
            written.emplace_back(segment.offset, segment.offset + segment.length);
    }
    const auto hex = [](int64_t value) {
        return QStringLiteral("0x") + QString::number(value, 16).toUpper().rightJustified(6, QLatin1Char('0'));
    };
    const auto range = [&hex](int64_t from, int64_t to) { return hex(from) + QLatin1Char('-') + hex(to); };
    QStringList writes;
    QStringList leaves;
    int64_t at = 0;
    for (const auto& [from, to] : written) {
        if (from > at)
            leaves << range(at, from);
        writes << range(from, to);
        at = std::max(at, to);
    }
    if (at < held)
        leaves << range(at, held);
    qInfo().noquote() << QStringLiteral("Recovery write %1 for \"%2\": writes %3; leaves %4 of the %5-byte image")
                             .arg(m_imageTag, deviceName(), writes.join(QLatin1String(", ")),
                                 leaves.isEmpty() ? QStringLiteral("nothing") : leaves.join(QLatin1String(", ")),
                                 hex(held));
}

bool Updater::writeFileSegment(bool* complete)
{
    const std::vector<SegmentPlan> plan = writePlan(true);
    // The plan is rebuilt on every call and the index clamped to its last entry, so a counter past
    // the plan repeats the last segment.
    const size_t index = std::min<size_t>(m_segmentCounter, plan.size() - 1);
    const SegmentPlan& segment = plan[index];
    // Progress follows the bytes the plan really sends, not the image size
    // or a segment's nominal length.
    double done = 0;
    double total = 0;
    for (size_t i = 0; i < plan.size(); ++i) {
        total += static_cast<double>(plan[i].length);
        if (i < index)
            done += static_cast<double>(plan[i].length);
    }
    m_segmentOffset = static_cast<uint32_t>(segment.offset);
    m_segmentLength = static_cast<uint32_t>(segment.length);
    // With segments of 0x10F010, 0x100000 and 0xF0FF0 bytes (3,145,728 in all), the second starts
    // at 1,110,032 / 3,145,728 × 70 ≈ 24.7 and spans 1,048,576 / 3,145,728 × 70 ≈ 23.3.
    m_progressBase = done / total * kSegmentShare;
    m_progressSpan = static_cast<double>(segment.length) / total * kSegmentShare;
    // Tags number the segments: "FIRM:PROG00", "FIRM:PROG01" and so on in program mode.
    const QString tag = m_imageTag + QStringLiteral("%1").arg(m_segmentCounter, 2, 10, QLatin1Char('0'));
    const QByteArray params
        = encodeStringParam(tag) + encodeByteArrayParam(m_file->data(segment.offset, segment.length));
    ++m_segmentCounter;
    *complete = segment.complete;
    return sendAndWait(
        buildMessage(6, 2, kClassCommand, 2, 1, params), kFrameKindFile, kCodeWriteFailed, kCodeWriteRefused);
}

bool Updater::sendFrame(const QByteArray& message, uint32_t offset, int pieceLength, uint16_t frameKind)
{
    if (!m_socket || m_socket->state() != QAbstractSocket::ConnectedState)
        return false;
    // The length field is the piece plus 25, the frame's size less its own 2 bytes.
    const QByteArray frame = recovery_buildFrame(message, offset, pieceLength, static_cast<uint16_t>(pieceLength + 25),
        frameKind, m_destinationMac, m_sourceMac);
    const QByteArray encoded = recovery_slipEncode(frame);
    if (m_socket->write(encoded) != encoded.size())
        return false;
    // Usually the kernel takes the frame at once; otherwise wait for it.
    m_socket->flush();
    return m_socket->bytesToWrite() == 0 || m_socket->waitForBytesWritten(m_timeouts.writeMs);
}

bool Updater::receiveFrame(QByteArray* frame)
{
    char chunk[4096];
    for (;;) {
        switch (m_receiveBuffer.cut(frame)) {
        case RecoveryFrameCutter::Cut::Frame:
            return true;
        case RecoveryFrameCutter::Cut::Overflow:
            return false;
        case RecoveryFrameCutter::Cut::NeedMore:
            break;
        }
        // What the socket holds already is taken before waiting for more.
        const qint64 count = m_socket->read(chunk, std::min<qint64>(sizeof chunk, m_receiveBuffer.room()));
        if (count > 0) {
            m_receiveBuffer.append(QByteArray(chunk, static_cast<int>(count)));
            continue;
        }
        // A read error, or no new data within replyMs, ends the wait with false.
        if (count < 0 || !m_socket->waitForReadyRead(m_timeouts.replyMs))
            return false;
    }
}

bool Updater::waitReply(uint16_t command, uint16_t replyFailureCode)
{
    QByteArray frame;
    if (!receiveFrame(&frame)) {
        emit sendMessage(replyFailureCode);
        return false;
    }
    // A bare pair of delimiters is taken as an acknowledgement with no message, and the frame with
    // two zero bytes between delimiters as an illegal-command answer.
    static const QByteArray illegal("\xC0\x00\x00\xC0", 4);
    static const QByteArray ack("\xC0\xC0", 2);
    if (frame.size() < 2 || static_cast<uint8_t>(frame.front()) != kSlipEnd
        || static_cast<uint8_t>(frame.back()) != kSlipEnd)
        return false;
    if (frame == illegal) {
        emit sendMessage(kRecoveryCodeIllegalCommand);
        return false;
    }
    if (frame == ack)
        return true;
    QByteArray message;
    switch (decodeFrame(frame, &message)) {
    case RecoveryDecode::Ok:
        break;
    // A Short result reports the wrong-command code before the step's own code; a malformed frame
    // reports only the step's code.
    case RecoveryDecode::Short:
        emit sendMessage(kRecoveryCodeWrongCommand);
        emit sendMessage(replyFailureCode);
        return false;
    case RecoveryDecode::Malformed:
        emit sendMessage(replyFailureCode);
        return false;
    }
    if (checkReply(message, command))
        return true;
    emit sendMessage(replyFailureCode);
    return false;
}

bool Updater::checkReply(const QByteArray& message, uint16_t command)
{
    const RecoveryReplyCheck check = recovery_checkReply(message, command);
    if (check.code != 0) {
        emit sendMessage(check.code);
        return false;
    }
    if (check.textKind != RecoveryReplyCheck::Text::None) {
        // Written under the lock so deviceName and deviceVersion, called on another thread, see
        // either the old or the new string.
        QMutexLocker lock(&m_identityLock);
        (check.textKind == RecoveryReplyCheck::Text::Version ? m_deviceVersion : m_deviceName) = check.text;
    }
    return true;
}

bool Updater::sendAndWait(
    const QByteArray& message, uint16_t frameKind, uint16_t sendFailureCode, uint16_t replyFailureCode)
{
    // Every reply to this request has to carry this number in its bytes 0-1.
    const uint16_t command = readUint16BE(message, 0, nullptr);
    const int64_t length = message.size();
    const int64_t pieces = recovery_pieceCount(length);
    int64_t sent = 0;
    // Example: a 2500-byte message goes as pieces of 1024, 1024 and 452 bytes at offsets 0, 1024
    // and 2048, each answered before the next is sent.
    for (int64_t i = 0; i < pieces; ++i) {
        const int64_t offset = i * kRecoveryPieceSize;
        const int piece = recovery_pieceLength(length, i);
        if (!sendFrame(message, static_cast<uint32_t>(offset), piece, frameKind)) {
            emit sendMessage(sendFailureCode);
            return false;
        }
        // Only writeFileSegment sets a nonzero span, so every other request, the single-message
        // write included, reports no progress.
        if (m_progressSpan != 0) {
            sent += piece + kRecoveryFrameOverhead;
            emit progress(static_cast<uint32_t>(m_progressBase + static_cast<double>(sent) / length * m_progressSpan));
        }
        if (!waitReply(command, replyFailureCode))
            return false;
    }
    return true;
}
