// TFTP server (RFC 1350 packets, 512-byte blocks, no options) from which a
// Mavik unit fetches the files of an unpacked firmware package.
//
// Runs on the Qt event loop of the thread that owns it; no locks. Each peer
// (its address and UDP port together) gets a MavikTftp::Sender with a
// socket of its own, bound
// to the server's address and scope and connected to the peer (so that its
// answers come from the address the peer asked), the last packet it sent
// and a resend timer. A transfer that ends (its last block, an error, the
// peer's ERROR, the peer's port refusing a packet, or the resends running
// out) frees its socket and file, and its peer is served again. Two units
// whose TFTP stacks pick the same port are two peers.
//
// Ports: 69 when it can be bound (it needs root), else the first free one of
// 50111 ... 60999. The port is never shared with another socket.
//
// Files: a request names a file in the work folder, read like an archive
// entry's name (Latin-1 bytes, every backslash a slash except the second
// byte of a two-byte character, see mavik_entryPath). Absolute names,
// ".." segments, names longer than 255 bytes and names that resolve outside
// the folder are refused with ERROR 2. A file missing from the folder is
// taken out of the package archive only for an entry of exactly that name,
// never over a file already there, for the one transfer, and what that
// transfer made is deleted after its last block was read (or when it
// fails). A write lands in a temporary file that replaces nothing: a name
// that exists, belongs to an entry of the package or to a file prepared in
// the folder when the server was given it (case ignored), or is being
// written, is refused with ERROR 6; past the receive caps below, ERROR 3.
#pragma once

#include "fwupdate/tftp/tftp_file.h"

#include <QByteArray>
#include <QFile>
#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <map>
#include <memory>

class QUdpSocket;
class TFTPServer_Mavik;

constexpr quint16 MAVIK_TFTP_PORT = 69;
constexpr quint16 MAVIK_TFTP_FIRST_SPARE_PORT = 50111;
constexpr quint16 MAVIK_TFTP_LAST_SPARE_PORT = 60999;
constexpr int MAVIK_TFTP_CONNECT_WAIT_MS = 30000;
constexpr int MAVIK_TFTP_BLOCK_SIZE = 512;
constexpr int MAVIK_TFTP_RESEND_MS = 1000;
constexpr int MAVIK_TFTP_MAX_RESENDS = 10;
// What one server may receive by write requests. A unit only fetches files
// during an update; what it may send back (a log) is small and rare, so a
// few files and the size of one transfer's cap (TFTP_RECEIVE_LIMIT) keep a
// peer from filling the temporary folder.
constexpr int MAVIK_TFTP_RECEIVE_FILES_MAX = 8;
constexpr qint64 MAVIK_TFTP_RECEIVE_BYTES_MAX = 64ll * 1024 * 1024;
// Files of the work folder noted as prepared, at most (a package holds a
// few dozen).
constexpr int MAVIK_TFTP_PREPARED_MAX = 10000;

// Opcodes of the packets.
constexpr quint16 MAVIK_TFTP_RRQ = 1;
constexpr quint16 MAVIK_TFTP_WRQ = 2;
constexpr quint16 MAVIK_TFTP_DATA = 3;
constexpr quint16 MAVIK_TFTP_ACK = 4;
constexpr quint16 MAVIK_TFTP_ERROR = 5;

// Error codes sent in ERROR packets; 0 is success inside the server.
constexpr quint8 MAVIK_TFTP_OK = 0;
constexpr quint8 MAVIK_TFTP_E_NOT_FOUND = 1;
constexpr quint8 MAVIK_TFTP_E_ACCESS = 2;
constexpr quint8 MAVIK_TFTP_E_DISK_FULL = 3;
constexpr quint8 MAVIK_TFTP_E_ILLEGAL = 4;
constexpr quint8 MAVIK_TFTP_E_UNKNOWN_ID = 5; // also answers an unknown mode
constexpr quint8 MAVIK_TFTP_E_EXISTS = 6;

// Transfer modes by index; "octet" is untranslated, the others text.
constexpr int MAVIK_TFTP_MODE_NETASCII = 0;
constexpr int MAVIK_TFTP_MODE_OCTET = 1;
constexpr int MAVIK_TFTP_MODE_MAIL = 2;

// Resend schedule, read whenever a timer starts; tests shorten it.
struct MavikTftpTimings {
    int resendMs = MAVIK_TFTP_RESEND_MS;
    int maxResends = MAVIK_TFTP_MAX_RESENDS;
};
void mavikTftp_setTimings(const MavikTftpTimings& timings);
MavikTftpTimings mavikTftp_timings();

// The packets as the server sends them: DATA with 0..512 bytes, a 5-byte
// ACK (block and a zero byte) and a 6-byte ERROR (code in one byte, empty
// message).
QByteArray mavikTftp_data(quint16 block, const QByteArray& bytes);
QByteArray mavikTftp_ack(quint16 block);
QByteArray mavikTftp_error(quint8 code);

namespace MavikTftp {

class Sender;

// A transfer's peer: its address and UDP port together.
struct Peer {
    QHostAddress address;
    quint16 port = 0;
    bool operator==(const Peer& other) const { return port == other.port && address == other.address; }
};
uint qHash(const Peer& peer, uint seed = 0);

// One packet kind. handle() takes the bytes after the opcode and returns the
// TFTP error code to answer with, 0 for success.
class Opcode : public QObject {
    Q_OBJECT
public:
    explicit Opcode(TFTPServer_Mavik* server);
    virtual quint8 handle(const QByteArray& bytes, Sender* sender) = 0;

protected:
    TFTPServer_Mavik* server() const { return m_server; }

private:
    TFTPServer_Mavik* m_server;
};

// Read request: name, mode, then serve().
class OpcodeReadReq : public Opcode {
    Q_OBJECT
public:
    using Opcode::Opcode;
    quint8 handle(const QByteArray& bytes, Sender* sender) override;
    virtual quint8 serve(const QByteArray& name, int mode, Sender* sender);
};

// Write request: parsed as a read request, served as a write.
class OpcodeWriteReq : public OpcodeReadReq {
    Q_OBJECT
public:
    using OpcodeReadReq::OpcodeReadReq;
    quint8 serve(const QByteArray& name, int mode, Sender* sender) override;
};

class OpcodeData : public Opcode {
    Q_OBJECT
public:
    using Opcode::Opcode;
    quint8 handle(const QByteArray& bytes, Sender* sender) override;
};

class OpcodeAck : public Opcode {
    Q_OBJECT
public:
    using Opcode::Opcode;
    quint8 handle(const QByteArray& bytes, Sender* sender) override;
};

// One peer's transfer.
class Sender : public QObject {
    Q_OBJECT
public:
    // Where packets go when the sender has no socket (the test seam); true
    // when the whole packet was taken.
    using Sink = std::function<bool(const QByteArray& packet)>;

    enum class Kind { None, Read, Write };

    // socket: connected to the peer; the sender takes it as a child.
    Sender(TFTPServer_Mavik* server, const Peer& peer, QUdpSocket* socket);
    Sender(TFTPServer_Mavik* server, const Peer& peer, Sink sink);
    ~Sender() override;

    const Peer& peer() const { return m_peer; }
    // Sends the packet; only a complete write counts. It becomes the last
    // packet and the resend timer starts, also when it could not be sent.
    bool send(const QByteArray& packet);
    void sendError(quint8 code);
    // A datagram from the peer, as its socket delivers it: the resend count
    // starts again, and an error answers with ERROR. The peer's ERROR ends
    // the transfer unanswered.
    void receive(const QByteArray& datagram);

    // Transfer state, kept here and driven by the opcode handlers.
    Kind kind() const { return m_kind; }
    quint16 block() const { return m_block; }
    void setBlock(quint16 block) { m_block = block; }
    const QByteArray& lastPacket() const { return m_lastPacket; }
    int resendCount() const { return m_resendCount; }
    // The peer has answered and the file is closed: a write that took its
    // last block or failed, or a read whose last block is out. A request
    // from the peer is then a new transfer, not a repeated one.
    bool finished() const;

    // Opens the file for reading (closing any open one), from the archive
    // when the work folder lacks it; a TFTP error code.
    quint8 openForRead(const QByteArray& name, int mode);
    // Opens a temporary file for a write of the name; a TFTP error code.
    quint8 openForWrite(const QByteArray& name);
    bool fileOpen() const;
    // Up to 512 bytes of the open read file (fewer only at its end); the
    // count or -1. A short block closes the file.
    qint64 readBlock(QByteArray* out);
    // Appends to the write file; fewer than 512 bytes end the write.
    quint8 writeBlock(const QByteArray& bytes);
    // Closes the file; a write not committed is dropped, a file taken out
    // of the archive for this transfer is deleted.
    void closeFile();
    // Out of the map: no more resends, the file closed.
    void retire();
    bool retired() const { return m_retired; }

public slots:
    void readPendingDatagrams();
    void resend();

private:
    void init();
    // True when the kernel refused a packet sent to the peer.
    bool peerGone() const;

    TFTPServer_Mavik* m_server;
    QUdpSocket* m_socket = nullptr; // child, null behind the seam
    Sink m_sink;
    Peer m_peer;
    QByteArray m_lastPacket;
    QTimer m_timer;
    quint8 m_resendCount = 0;
    quint16 m_block = 0;
    Kind m_kind = Kind::None;
    bool m_retired = false;
    bool m_heard = false; // a datagram came from the peer after its request
    void removeExtracted();
    void endWrite(bool committed);

    QFile m_file;
    std::unique_ptr<TFTPWriteFile> m_writeFile;
    QByteArray m_writePath; // the write's name in the folder
    qint64 m_written = 0;
    // What was taken out of the archive for this transfer (the file, the
    // folders made for it, outermost first); deleted at its end.
    QStringList m_extracted;
    QStringList m_extractedFolders;
};

// The live senders by peer.
class Senders : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    Sender* find(const Peer& peer) const;
    // Replaces (and deletes later) any earlier sender of the peer.
    void insert(Sender* sender);
    // Deletes the peer's sender later; false when there is none.
    bool remove(const Peer& peer);
    void removeAll();
    int count() const { return m_map.size(); }

private:
    QHash<Peer, QPointer<Sender>> m_map;
};

} // namespace MavikTftp

class TFTPServer_Mavik : public QObject {
    Q_OBJECT
public:
    explicit TFTPServer_Mavik(QObject* parent = nullptr);
    ~TFTPServer_Mavik() override;

    // Binds the address on port 69, else on the first free port of 50111 ...
    // 60999; true once bound (also when it already was).
    bool start(const QHostAddress& address, QObject* owner);
    // The files served: false when the firmware file does not exist. Notes
    // the package's entries and the files now in the work folder, whose
    // names writes may not take.
    bool setFile(const QString& firmwareFile, const QString& archivePath, const QString& workFolder);
    quint16 port() const { return m_port; }
    // The peer's sender leaves the map and is deleted later.
    void removeSender(const MavikTftp::Peer& peer);
    // Every sender is deleted later, then the socket.
    void destroy();

    QString workFolder() const { return m_workFolder; }
    QString archivePath() const { return m_archivePath; }
    QString firmwareFile() const { return m_firmwareFile; }
    QObject* owner() const { return m_owner; }
    int senderCount() const { return m_senders->count(); }

    // A request's name as an entry's (mavik_entryPath): every backslash a
    // slash, except the second byte of a two-byte character.
    static QByteArray requestName(const QByteArray& name);
    // Where that name is in the work folder: its bytes read as Latin-1, as
    // the entries were unpacked.
    static QByteArray folderPath(const QByteArray& requestName);
    // True when name (slashes, Latin-1) is exactly an entry of the package.
    bool isEntry(const QByteArray& name) const { return m_entries.contains(name); }
    // True when a write of name would replace a file of the update: an entry
    // of the package or a file prepared in the folder, case ignored.
    bool isReserved(const QByteArray& name) const;
    // A write of path may start: within the receive caps and not being
    // written already. endReceive() gives back what a dropped write took.
    bool beginReceive(const QByteArray& path);
    bool addReceived(qint64 bytes);
    void endReceive(const QByteArray& path, bool committed, qint64 bytes);
    bool isReceiving(const QByteArray& path) const { return m_receiving.contains(path); }
    int receivedFiles() const { return m_receivedFiles; }
    qint64 receivedBytes() const { return m_receivedBytes; }

    // Runs the handler of the datagram's opcode: 4 for fewer than 2 bytes
    // or an opcode without handler.
    quint8 dispatch(const QByteArray& datagram, MavikTftp::Sender* sender);
    // Test seam: a datagram from peerPort (of a peer without address) as if
    // it had come over the network, answers going to sink. A new peer is handled as by the
    // server's socket, a known one as by its sender's.
    void deliver(quint16 peerPort, const QByteArray& datagram, MavikTftp::Sender::Sink sink);

public slots:
    void readPendingDatagrams();

private:
    // A first datagram of a peer: serve it, keep the sender or drop it.
    void accept(std::unique_ptr<MavikTftp::Sender> sender, const QByteArray& datagram);

    quint16 m_port = 0;
    QUdpSocket* m_socket = nullptr; // child while started
    QPointer<QObject> m_owner;
    std::map<quint16, std::unique_ptr<MavikTftp::Opcode>> m_opcodes;
    MavikTftp::Senders* m_senders; // child
    QString m_workFolder;
    QString m_archivePath;
    QString m_firmwareFile;
    QSet<QByteArray> m_entries; // exact names
    QSet<QString> m_reserved; // entries and prepared files, case-folded
    QSet<QByteArray> m_receiving;
    int m_receivedFiles = 0;
    qint64 m_receivedBytes = 0;
};
