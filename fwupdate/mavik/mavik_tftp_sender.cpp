// One peer's transfer: its socket, its file and its resends.
#include "fwupdate/mavik/mavik_decompress.h"
#include "fwupdate/mavik/mavik_tftp.h"
#include "fwupdate/tftp/tftp.h"

#include <QDir>
#include <QUdpSocket>

#include <cerrno>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace MavikTftp {

namespace {

// The code a read request gets for a file that cannot be opened.
quint8 readOpenCode(uint8_t internal)
{
    return internal == TFTP_ERR_NONE ? MAVIK_TFTP_OK : MAVIK_TFTP_E_ACCESS;
}

bool isError(const QByteArray& datagram)
{
    return datagram.size() >= 2 && datagram[0] == 0 && datagram[1] == char(MAVIK_TFTP_ERROR);
}

} // namespace

Sender::Sender(TFTPServer_Mavik* server, const Peer& peer, QUdpSocket* socket)
    : m_server(server)
    , m_socket(socket)
    , m_peer(peer)
{
    m_socket->setParent(this);
    connect(m_socket, &QUdpSocket::readyRead, this, &Sender::readPendingDatagrams);
    init();
}

Sender::Sender(TFTPServer_Mavik* server, const Peer& peer, Sink sink)
    : m_server(server)
    , m_sink(std::move(sink))
    , m_peer(peer)
{
    init();
}

Sender::~Sender()
{
    closeFile();
}

void Sender::init()
{
    // A child, so that it follows the sender to another thread.
    m_timer.setParent(this);
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &Sender::resend);
}

bool Sender::send(const QByteArray& packet)
{
    if (m_retired)
        return false;
    bool sent = false;
    if (m_socket)
        sent = m_socket->write(packet) == packet.size();
    else if (m_sink)
        sent = m_sink(packet);
    // An unsent packet is resent on the schedule like a lost one, so that a
    // peer that cannot be reached any more is still dropped.
    m_lastPacket = packet;
    m_timer.start(mavikTftp_timings().resendMs);
    return sent;
}

void Sender::sendError(quint8 code)
{
    send(mavikTftp_error(code));
}

void Sender::receive(const QByteArray& datagram)
{
    m_timer.stop();
    m_resendCount = 0;
    m_heard = true;
    // The peer ended the transfer. No answer: a client that asks again at
    // once from the same port would take it for the answer to that request.
    if (isError(datagram)) {
        m_server->removeSender(m_peer);
        return;
    }
    const quint8 code = m_server->dispatch(datagram, this);
    if (code != MAVIK_TFTP_OK)
        sendError(code);
    // A datagram that asked for nothing (a stale ACK) leaves the schedule
    // of the last packet running.
    if (!m_timer.isActive() && !m_lastPacket.isEmpty() && !m_retired)
        m_timer.start(mavikTftp_timings().resendMs);
}

bool Sender::finished() const
{
    return m_heard && !fileOpen();
}

bool Sender::peerGone() const
{
    // Reading the error clears it, as a receive would have.
    int error = 0;
    socklen_t length = sizeof error;
    return getsockopt(static_cast<int>(m_socket->socketDescriptor()), SOL_SOCKET, SO_ERROR, &error, &length) == 0
        && error == ECONNREFUSED;
}

void Sender::readPendingDatagrams()
{
    if (!m_socket || m_retired)
        return;
    // The kernel refused an earlier packet: nothing listens on the peer's
    // port any more, and its transfer is over.
    if (peerGone()) {
        m_server->removeSender(m_peer);
        return;
    }
    if (!m_socket->hasPendingDatagrams()) {
        // The socket reports readiness again only after a read; a wake
        // without a datagram would otherwise leave every later one unheard.
        char byte = 0;
        m_socket->readDatagram(&byte, 1);
        return;
    }
    while (!m_retired && m_socket->hasPendingDatagrams()) {
        const qint64 size = m_socket->pendingDatagramSize();
        QByteArray datagram(static_cast<int>(qMax<qint64>(size, 0)), '\0');
        if (m_socket->readDatagram(datagram.data(), datagram.size()) < 0)
            continue;
        receive(datagram);
    }
}

void Sender::retire()
{
    m_retired = true;
    m_timer.stop();
    closeFile();
}

void Sender::resend()
{
    m_timer.stop();
    if (m_lastPacket.isEmpty() || m_retired)
        return;
    ++m_resendCount;
    if (m_resendCount > mavikTftp_timings().maxResends) {
        m_server->removeSender(m_peer);
        return;
    }
    send(m_lastPacket);
}

quint8 Sender::openForRead(const QByteArray& name, int mode)
{
    closeFile();
    const QByteArray request = TFTPServer_Mavik::requestName(name);
    const QByteArray path = TFTPServer_Mavik::folderPath(request);
    if (tftp_checkName(path.constData()) != TFTP_ERR_NONE)
        return MAVIK_TFTP_E_ACCESS;
    const std::string root = QFile::encodeName(m_server->workFolder()).toStdString();
    TFTPFd fd;
    uint8_t opened = tftp_openForRead(root, path.constData(), &fd);
    if (opened == TFTP_ERR_NOT_FOUND && !m_server->archivePath().isEmpty() && m_server->isEntry(request)) {
        // Not unpacked (any more): that one entry, for this transfer, never
        // over a file another transfer made meanwhile.
        Decompress decompress;
        if (decompress.extractEntry(
                m_server->archivePath(), m_server->workFolder(), request, &m_extracted, &m_extractedFolders)) {
            opened = tftp_openForRead(root, path.constData(), &fd);
            if (opened != TFTP_ERR_NONE)
                removeExtracted();
        }
    }
    if (opened != TFTP_ERR_NONE)
        return readOpenCode(opened);
    QIODevice::OpenMode openMode = QIODevice::ReadOnly;
    if (mode != MAVIK_TFTP_MODE_OCTET)
        openMode |= QIODevice::Text;
    if (!m_file.open(fd.get(), openMode, QFileDevice::AutoCloseHandle)) {
        removeExtracted();
        return MAVIK_TFTP_E_ACCESS;
    }
    fd.release();
    m_kind = Kind::Read;
    return MAVIK_TFTP_OK;
}

quint8 Sender::openForWrite(const QByteArray& name)
{
    closeFile();
    const QByteArray request = TFTPServer_Mavik::requestName(name);
    const QByteArray path = TFTPServer_Mavik::folderPath(request);
    if (tftp_checkName(path.constData()) != TFTP_ERR_NONE)
        return MAVIK_TFTP_E_ACCESS;
    // Never over a file already there, nor one of the update's files, even
    // while it is not on disk: other units may be fetching it.
    const QByteArray full = QFile::encodeName(m_server->workFolder()) + '/' + path;
    struct stat st { };
    if (m_server->isReserved(request) || m_server->isReceiving(path) || lstat(full.constData(), &st) == 0)
        return MAVIK_TFTP_E_EXISTS;
    if (!m_server->beginReceive(path))
        return MAVIK_TFTP_E_DISK_FULL;
    auto file = std::make_unique<TFTPWriteFile>();
    if (file->open(QFile::encodeName(m_server->workFolder()).toStdString(), path.constData()) != TFTP_ERR_NONE) {
        m_server->endReceive(path, false, 0);
        return MAVIK_TFTP_E_ACCESS;
    }
    m_writeFile = std::move(file);
    m_writePath = path;
    m_written = 0;
    m_kind = Kind::Write;
    return MAVIK_TFTP_OK;
}

bool Sender::fileOpen() const
{
    return m_file.isOpen() || m_writeFile != nullptr;
}

qint64 Sender::readBlock(QByteArray* out)
{
    out->resize(MAVIK_TFTP_BLOCK_SIZE);
    qint64 got = 0;
    // Text mode drops carriage returns, so one read may return less than
    // asked before the end; only the end makes a short block.
    while (got < MAVIK_TFTP_BLOCK_SIZE) {
        const qint64 n = m_file.read(out->data() + got, MAVIK_TFTP_BLOCK_SIZE - got);
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        got += n;
    }
    out->resize(static_cast<int>(got));
    if (got < MAVIK_TFTP_BLOCK_SIZE) {
        m_file.close();
        removeExtracted();
    }
    return got;
}

quint8 Sender::writeBlock(const QByteArray& bytes)
{
    if (!m_writeFile)
        return MAVIK_TFTP_E_ILLEGAL;
    if (!m_server->addReceived(bytes.size())) {
        endWrite(false);
        return MAVIK_TFTP_E_DISK_FULL;
    }
    m_written += bytes.size();
    if (m_writeFile->append(reinterpret_cast<const uint8_t*>(bytes.constData()), static_cast<size_t>(bytes.size()))
        != TFTP_ERR_NONE) {
        endWrite(false);
        return MAVIK_TFTP_E_DISK_FULL;
    }
    if (bytes.size() < MAVIK_TFTP_BLOCK_SIZE) {
        // Another server on the folder may have written the name meanwhile.
        const QByteArray full = QFile::encodeName(m_server->workFolder()) + '/' + m_writePath;
        struct stat st { };
        if (lstat(full.constData(), &st) == 0) {
            endWrite(false);
            return MAVIK_TFTP_E_EXISTS;
        }
        const bool committed = m_writeFile->commit() == TFTP_ERR_NONE;
        endWrite(committed);
        if (!committed)
            return MAVIK_TFTP_E_DISK_FULL;
    }
    return MAVIK_TFTP_OK;
}

void Sender::endWrite(bool committed)
{
    if (!m_writeFile)
        return;
    m_writeFile.reset(); // an unfinished write leaves no file
    m_server->endReceive(m_writePath, committed, m_written);
    m_writePath.clear();
    m_written = 0;
}

void Sender::removeExtracted()
{
    for (const QString& file : qAsConst(m_extracted))
        QFile::remove(file);
    // Innermost first; a folder something else was put in stays.
    for (int i = m_extractedFolders.size() - 1; i >= 0; --i)
        rmdir(QFile::encodeName(m_extractedFolders.at(i)).constData());
    m_extracted.clear();
    m_extractedFolders.clear();
}

void Sender::closeFile()
{
    m_file.close();
    endWrite(false);
    removeExtracted();
}

} // namespace MavikTftp
