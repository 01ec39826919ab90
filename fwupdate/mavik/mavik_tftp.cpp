// The server socket, the map of senders and the packet layouts.
#include "fwupdate/mavik/mavik_tftp.h"

#include "fwupdate/mavik/mavik_decompress.h"

#include <QDir>
#include <QDirIterator>
#include <QUdpSocket>

#include <atomic>

using namespace MavikTftp;

namespace {

// Shared by every sender and read each time a resend timer starts, so a new schedule set from
// another thread applies from the next packet sent.
std::atomic<int> g_resendMs{MAVIK_TFTP_RESEND_MS};
std::atomic<int> g_maxResends{MAVIK_TFTP_MAX_RESENDS};

// Builds the 4-byte big-endian prefix every packet starts with, opcode then number; for example
// opcode 3 and block 258 give the bytes 00 03 01 02.
QByteArray header(quint16 opcode, quint16 number)
{
    QByteArray out(4, '\0');
    out[0] = static_cast<char>(opcode >> 8);
    out[1] = static_cast<char>(opcode & 0xFF);
    out[2] = static_cast<char>(number >> 8);
    out[3] = static_cast<char>(number & 0xFF);
    return out;
}

} // namespace

void mavikTftp_setTimings(const MavikTftpTimings& timings)
{
    g_resendMs.store(timings.resendMs);
    g_maxResends.store(timings.maxResends);
}

MavikTftpTimings mavikTftp_timings()
{
    MavikTftpTimings t;
    t.resendMs = g_resendMs.load();
    t.maxResends = g_maxResends.load();
    return t;
}

QByteArray mavikTftp_data(quint16 block, const QByteArray& bytes)
{
    return header(MAVIK_TFTP_DATA, block) + bytes;
}

QByteArray mavikTftp_ack(quint16 block)
{
    return header(MAVIK_TFTP_ACK, block) + QByteArray(1, '\0');
}

QByteArray mavikTftp_error(quint8 code)
{
    // The code fills only the low byte of the 16-bit code field, and two zero bytes follow; for
    // example code 6 gives 00 05 00 06 00 00.
    QByteArray out = header(MAVIK_TFTP_ERROR, 0);
    out[3] = static_cast<char>(code);
    return out + QByteArray(2, '\0');
}

namespace MavikTftp {

uint qHash(const Peer& peer, uint seed)
{
    // Equal peers (same port and address) always get equal hashes; peers differing only in port
    // are split by the XOR.
    return ::qHash(peer.address, seed) ^ peer.port;
}

Sender* Senders::find(const Peer& peer) const
{
    // Both a missing key and a sender already deleted (its QPointer nulled) come back as null.
    return m_map.value(peer).data();
}

void Senders::insert(Sender* sender)
{
    // Any earlier sender of the same peer is retired first, so one peer never has two live
    // senders; reparenting makes the map's object own it.
    remove(sender->peer());
    sender->setParent(this);
    m_map.insert(sender->peer(), sender);
}

bool Senders::remove(const Peer& peer)
{
    const QPointer<Sender> sender = m_map.take(peer);
    if (!sender)
        return false;
    // Retiring stops the timer and closes the file at once; deletion is deferred because this runs
    // from inside the sender's own receive or resend.
    sender->retire();
    sender->deleteLater();
    return true;
}

void Senders::removeAll()
{
    for (const QPointer<Sender>& sender : qAsConst(m_map)) {
        if (sender) {
            sender->retire();
            sender->deleteLater();
        }
    }
    m_map.clear();
}

} // namespace MavikTftp

TFTPServer_Mavik::TFTPServer_Mavik(QObject* parent)
    : QObject(parent)
    , m_senders(new Senders(this))
{
    // ERROR has no handler: dispatch answers it with code 4, while a running sender catches the
    // peer's ERROR before dispatching.
    m_opcodes[MAVIK_TFTP_RRQ] = std::make_unique<OpcodeReadReq>(this);
    m_opcodes[MAVIK_TFTP_WRQ] = std::make_unique<OpcodeWriteReq>(this);
    m_opcodes[MAVIK_TFTP_DATA] = std::make_unique<OpcodeData>(this);
    m_opcodes[MAVIK_TFTP_ACK] = std::make_unique<OpcodeAck>(this);
}

TFTPServer_Mavik::~TFTPServer_Mavik()
{
    // Senders and socket are children; their files close with them.
    delete m_senders;
    // Null makes removeSender do nothing during the rest of the teardown.
    m_senders = nullptr;
}

bool TFTPServer_Mavik::start(const QHostAddress& address, QObject* owner)
{
    // Already started: the earlier port and owner stay and the address is ignored.
    if (m_socket)
        return true;
    m_owner = owner;
    auto socket = std::make_unique<QUdpSocket>();
    // Never SO_REUSEADDR: two servers of the process must not share a port.
    bool bound = socket->bind(address, MAVIK_TFTP_PORT, QAbstractSocket::DontShareAddress);
    // Spare ports are tried in order and the first that binds is kept; if 69 and 50111 both fail,
    // 50112 is next.
    for (quint32 port = MAVIK_TFTP_FIRST_SPARE_PORT; !bound && port <= MAVIK_TFTP_LAST_SPARE_PORT; ++port)
        bound = socket->bind(address, static_cast<quint16>(port), QAbstractSocket::DontShareAddress);
    if (!bound)
        return false;
    m_port = socket->localPort();
    m_socket = socket.release();
    m_socket->setParent(this);
    connect(m_socket, &QUdpSocket::readyRead, this, &TFTPServer_Mavik::readPendingDatagrams);
    return true;
}

bool TFTPServer_Mavik::setFile(const QString& firmwareFile, const QString& archivePath, const QString& workFolder)
{
    if (!QFile::exists(firmwareFile))
        return false;
    m_firmwareFile = firmwareFile;
    m_archivePath = archivePath;
    m_workFolder = workFolder;
    // Both sets are rebuilt, so names of an earlier package stop being reserved.
    m_entries.clear();
    m_reserved.clear();
    if (!archivePath.isEmpty()) {
        Decompress decompress;
        QList<QByteArray> names;
        decompress.entryNames(archivePath, &names);
        for (const QByteArray& name : qAsConst(names)) {
            m_entries.insert(name);
            // Entries are kept as exact bytes for isEntry and as case-folded Latin-1 for the
            // case-ignoring isReserved.
            m_reserved.insert(QString::fromLatin1(name).toCaseFolded());
        }
    }
    const QDir folder(workFolder);
    // Files at any depth, hidden and system ones too, noted relative to the folder so they compare
    // with request names.
    QDirIterator files(workFolder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    for (int n = 0; n < MAVIK_TFTP_PREPARED_MAX && files.hasNext(); ++n)
        m_reserved.insert(folder.relativeFilePath(files.next()).toCaseFolded());
    return true;
}

QByteArray TFTPServer_Mavik::requestName(const QByteArray& name)
{
    return mavik_entryPath(name);
}

QByteArray TFTPServer_Mavik::folderPath(const QByteArray& requestName)
{
    return QFile::encodeName(QString::fromLatin1(requestName));
}

bool TFTPServer_Mavik::isReserved(const QByteArray& name) const
{
    return m_reserved.contains(QString::fromLatin1(name).toCaseFolded());
}

bool TFTPServer_Mavik::beginReceive(const QByteArray& path)
{
    // A second concurrent write of one path, or a ninth file, is refused; the file counts when the
    // write starts.
    if (m_receiving.contains(path) || m_receivedFiles >= MAVIK_TFTP_RECEIVE_FILES_MAX)
        return false;
    m_receiving.insert(path);
    ++m_receivedFiles;
    return true;
}

bool TFTPServer_Mavik::addReceived(qint64 bytes)
{
    // Example: with 67108700 bytes taken, a 512-byte block makes 67109212, above the 67108864 cap,
    // so it is refused and the count stays.
    if (m_receivedBytes + bytes > MAVIK_TFTP_RECEIVE_BYTES_MAX)
        return false;
    m_receivedBytes += bytes;
    return true;
}

void TFTPServer_Mavik::endReceive(const QByteArray& path, bool committed, qint64 bytes)
{
    m_receiving.remove(path);
    // A committed write keeps its file and bytes counted against the caps; only a dropped write
    // gives them back.
    if (committed)
        return;
    --m_receivedFiles;
    m_receivedBytes -= bytes;
}

void TFTPServer_Mavik::removeSender(const Peer& peer)
{
    if (m_senders)
        m_senders->remove(peer);
}

void TFTPServer_Mavik::destroy()
{
    m_senders->removeAll();
    if (m_socket) {
        m_socket->close();
        m_socket->deleteLater();
        // Null lets start() bind again and stops the reading loop.
        m_socket = nullptr;
    }
    m_port = 0;
}

quint8 TFTPServer_Mavik::dispatch(const QByteArray& datagram, Sender* sender)
{
    if (datagram.size() < 2)
        return MAVIK_TFTP_E_ILLEGAL;
    // Big-endian, so bytes 00 01 give 1, a read request.
    const quint16 opcode
        = static_cast<quint16>((static_cast<quint8>(datagram[0]) << 8) | static_cast<quint8>(datagram[1]));
    const auto handler = m_opcodes.find(opcode);
    if (handler == m_opcodes.end())
        return MAVIK_TFTP_E_ILLEGAL;
    return handler->second->handle(datagram.mid(2), sender);
}

void TFTPServer_Mavik::accept(std::unique_ptr<Sender> sender, const QByteArray& datagram)
{
    const quint8 code = dispatch(datagram, sender.get());
    if (code != MAVIK_TFTP_OK) {
        // The ERROR leaves from the new sender's own socket, and closeFile releases whatever the
        // handler opened before the pointer deletes the sender with its timer.
        sender->sendError(code);
        sender->closeFile();
        return; // the sender goes with the pointer
    }
    // Only a first datagram that succeeded leaves a live sender.
    m_senders->insert(sender.release());
}

void TFTPServer_Mavik::readPendingDatagrams()
{
    while (m_socket && m_socket->hasPendingDatagrams()) {
        const qint64 size = m_socket->pendingDatagramSize();
        // The pending size can be -1; it is clamped to an empty buffer.
        QByteArray datagram(static_cast<int>(qMax<qint64>(size, 0)), '\0');
        QHostAddress from;
        quint16 fromPort = 0;
        if (m_socket->readDatagram(datagram.data(), datagram.size(), &from, &fromPort) < 0)
            continue;
        // A running transfer's datagrams reach its sender's own socket; a
        // request here meanwhile repeats the one that started it. What the
        // peer sent there before (its ERROR, or the kernel's refusal) is
        // taken first, as it may have ended the transfer. Once the transfer
        // is over, a request from its peer is a new one. Another address
        // that uses the same port is another peer.
        const Peer peer{from, fromPort};
        if (Sender* live = m_senders->find(peer)) {
            live->readPendingDatagrams();
            // Looked up again: reading may have removed the sender after a peer's ERROR or a
            // refused packet.
            live = m_senders->find(peer);
            if (live && !live->finished())
                continue;
            // A finished transfer's sender goes, so this request starts a new one.
            m_senders->remove(peer);
        }
        // Answers leave from the address the peer asked (with its scope), not
        // from whichever address of the adapter the route would pick: a
        // client sends its ACKs and DATA to the address it asked only.
        auto socket = std::make_unique<QUdpSocket>();
        // Port 0 lets the system choose the transfer's own port.
        if (!socket->bind(m_socket->localAddress(), 0, QAbstractSocket::DontShareAddress))
            continue;
        socket->connectToHost(from, fromPort);
        // A peer not connected in time gets no answer; the datagram is dropped.
        if (!socket->waitForConnected(MAVIK_TFTP_CONNECT_WAIT_MS))
            continue;
        accept(std::make_unique<Sender>(this, peer, socket.release()), datagram);
    }
}

void TFTPServer_Mavik::deliver(quint16 peerPort, const QByteArray& datagram, Sender::Sink sink)
{
    // Seam peers carry a null address, so they differ only by port.
    const Peer peer{QHostAddress(), peerPort};
    if (Sender* sender = m_senders->find(peer)) {
        sender->receive(datagram);
        return;
    }
    accept(std::make_unique<Sender>(this, peer, std::move(sink)), datagram);
}
