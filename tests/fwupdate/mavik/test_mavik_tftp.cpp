// The Mavik TFTP server on [::1] inside the test's own network namespace,
// against real clients (tftp-hpa, curl) and the raw peer
// (tests/peers/tftp_peer.py) for what clients cannot do.
#include "fwupdate/mavik/mavik_package.h"
#include "fwupdate/mavik/mavik_tftp.h"
#include "tests/fwupdate/mavik/mavik_fixture.h"
#include "tests/support/netns.h"

#include <QDir>
#include <QFileInfo>
#include <QUdpSocket>

#include <memory>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace mavtest;

constexpr const char* kHost = "::1";

// Far longer than the peer's quiet window, so transcripts show no resends;
// the silent-peer case sets a short schedule.
MavikTftpTimings calmTimings()
{
    return {2000, MAVIK_TFTP_MAX_RESENDS};
}

std::string sizeAndMd5(const std::string& bytes)
{
    return "SIZE " + std::to_string(bytes.size()) + " MD5 " + md5(bytes);
}

// Packets as a client sends them (a 4-byte ACK).
QByteArray clientRequest(quint16 op, const char* name)
{
    return QByteArray(1, '\0') + char(op) + name + QByteArray(1, '\0') + "octet" + QByteArray(1, '\0');
}

QByteArray clientPacket(quint16 op, quint16 number, const QByteArray& rest = QByteArray())
{
    QByteArray out(4, '\0');
    out[1] = char(op);
    out[2] = char(number >> 8);
    out[3] = char(number & 0xFF);
    return out + rest;
}

// Descriptors the test process holds: a sender that is gone has closed
// its socket and its file.
int openFds()
{
    return static_cast<int>(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System).size());
}

// A client that keeps one port across its transfers, as a unit's TFTP
// client may; on its own address, or on the server's.
class FixedPortClient {
public:
    static constexpr quint16 kPort = 41069;

    explicit FixedPortClient(const char* address = kHost)
        : m_address(QString::fromLatin1(address))
    {
    }
    bool open()
    {
        m_socket = std::make_unique<QUdpSocket>();
        return m_socket->bind(m_address, kPort, QAbstractSocket::DontShareAddress);
    }
    // Closes the port: what the server sends there now is refused.
    void close() { m_socket.reset(); }
    bool isOpen() const { return m_socket != nullptr; }
    void send(quint16 to, const QByteArray& packet)
    {
        m_socket->writeDatagram(packet, QHostAddress(QString::fromLatin1(kHost)), to);
    }
    // The next datagram and its source port; empty after timeoutMs.
    QByteArray receive(quint16* from, int timeoutMs = 20000)
    {
        QByteArray packet;
        spinUntil([&] { return m_socket->hasPendingDatagrams(); }, timeoutMs);
        if (!m_socket->hasPendingDatagrams())
            return packet;
        packet.resize(static_cast<int>(m_socket->pendingDatagramSize()));
        m_socket->readDatagram(packet.data(), packet.size(), nullptr, from);
        return packet;
    }
    // A whole read from the server's port as sizeAndMd5(), or "<silent>"
    // when a packet does not come.
    std::string read(quint16 serverPort, const char* name, quint16* tid = nullptr)
    {
        send(serverPort, clientRequest(MAVIK_TFTP_RRQ, name));
        std::string body;
        for (quint16 block = 1;; ++block) {
            quint16 from = 0;
            const QByteArray packet = receive(&from);
            if (packet.isEmpty())
                return "<silent>";
            if (packet.left(4) != clientPacket(MAVIK_TFTP_DATA, block))
                return "<" + packet.toHex().toStdString() + ">";
            if (tid)
                *tid = from;
            body += packet.mid(4).toStdString();
            send(from, clientPacket(MAVIK_TFTP_ACK, block));
            if (packet.size() < 4 + MAVIK_TFTP_BLOCK_SIZE)
                return sizeAndMd5(body);
        }
    }

private:
    QHostAddress m_address;
    std::unique_ptr<QUdpSocket> m_socket;
};

class MavikTftpTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!qtest::insideTestNetns())
            return; // the outer run only starts the inner one
        ASSERT_EQ(qtest::runCommand("ip link set lo up"), 0);
        // tftp-hpa resolves "::1" with AI_ADDRCONFIG, which wants an IPv6
        // address on an interface other than the loopback.
        ASSERT_EQ(qtest::runCommand("ip link add qmav0 type veth peer name qmav1"
                                    " && ip addr add fd51::1/64 dev qmav0 nodad"
                                    " && ip link set qmav0 up && ip link set qmav1 up"),
            0);
        mavikTftp_setTimings(calmTimings());
        work = std::make_unique<qtest::TempDir>();
        outside = std::make_unique<qtest::TempDir>();
        put("fw.bin", pattern(2000, 9));
    }
    void TearDown() override
    {
        server.reset();
        mavikTftp_setTimings(MavikTftpTimings());
    }

    void put(const std::string& name, const std::string& bytes)
    {
        ASSERT_TRUE(qtest::writeFile(work->file(name), bytes));
    }

    bool startServer(const QString& archive = QString(), const char* address = kHost)
    {
        server = std::make_unique<TFTPServer_Mavik>();
        return server->setFile(
                   QString::fromStdString(work->file("fw.bin")), archive, QString::fromStdString(work->path()))
            && server->start(QHostAddress(QString::fromLatin1(address)), nullptr);
    }

    // The raw peer's transcript (without "DONE").
    std::vector<std::string> peer(const std::vector<std::string>& args)
    {
        // A short quiet window: resends are seconds apart here.
        std::vector<std::string> argv = {kHost, std::to_string(server->port()), "--quiet", "150"};
        argv.insert(argv.end(), args.begin(), args.end());
        qtest::ChildProcess child(peerCommand("tftp_peer.py", argv));
        return linesOf(child, "DONE", 40000);
    }

    // Runs a client command line (sh) with the event loop running; its
    // output lines, the last one "EXIT <status>".
    std::vector<std::string> client(const std::string& command)
    {
        qtest::ChildProcess child({"/bin/sh", "-c", command + " 2>&1; echo EXIT $?; echo DONE"});
        return linesOf(child, "DONE");
    }

    std::string port() const { return std::to_string(server->port()); }

    std::unique_ptr<qtest::TempDir> work;
    std::unique_ptr<qtest::TempDir> outside;
    std::unique_ptr<TFTPServer_Mavik> server;
};

class MavikTftpClients : public MavikTftpTest { };
class MavikTftpPeer : public MavikTftpTest { };
class MavikTftpPorts : public MavikTftpTest { };
class MavikTftpSource : public MavikTftpTest { };

// Reads by tftp-hpa and curl (with and without options): a file whose size
// is a multiple of 512 ends with an empty block, which clients need.
TEST_F(MavikTftpClients, ReadsOfEverySizeArriveWhole)
{
    QTEST_IN_NETNS();
    ASSERT_TRUE(startServer());
    const std::string url = "tftp://[::1]:" + port() + "/";
    for (size_t size : {0, 511, 512, 513, 1500}) {
        const std::string name = "f" + std::to_string(size) + ".bin";
        const std::string bytes = pattern(size, static_cast<int>(size));
        put(name, bytes);
        const std::vector<std::string> commands = {
            "tftp -6 -m binary ::1 " + port() + " -c get " + name + " '" + outside->file("out") + "'",
            "curl -s -S -o '" + outside->file("out") + "' " + url + name,
            "curl -s -S --tftp-no-options -o '" + outside->file("out") + "' " + url + name,
        };
        for (const std::string& command : commands) {
            unlink(outside->file("out").c_str());
            const std::vector<std::string> lines = client(command);
            ASSERT_FALSE(lines.empty());
            EXPECT_EQ(lines.back(), "EXIT 0") << command;
            EXPECT_EQ(qtest::readFile(outside->file("out")), bytes) << command;
        }
    }
    // Every finished read has left the map.
    EXPECT_TRUE(spinUntil([&] { return server->senderCount() == 0; }));
}

// Writes by tftp-hpa and curl land in the work folder and nowhere else.
TEST_F(MavikTftpClients, WritesLandInsideTheWorkFolder)
{
    QTEST_IN_NETNS();
    ASSERT_TRUE(startServer());
    const std::string bytes = pattern(1300, 3);
    ASSERT_TRUE(qtest::writeFile(outside->file("src.bin"), bytes));
    std::vector<std::string> lines
        = client("tftp -6 -m binary ::1 " + port() + " -c put '" + outside->file("src.bin") + "' up1.bin");
    EXPECT_EQ(lines.back(), "EXIT 0");
    lines = client("curl -s -S -T '" + outside->file("src.bin") + "' tftp://[::1]:" + port() + "/up2.bin");
    EXPECT_EQ(lines.back(), "EXIT 0");
    EXPECT_TRUE(spinUntil([&] { return qtest::readFile(work->file("up2.bin")) == bytes; }));
    EXPECT_EQ(qtest::readFile(work->file("up1.bin")), bytes);
    EXPECT_EQ(tree(outside->path()), (std::vector<std::string>{"f src.bin 1300 " + md5(bytes)}));
    // The clients have gone: the resend of the last ACK is refused and ends
    // each write, so its socket does not wait for the server to go.
    EXPECT_TRUE(spinUntil([&] { return server->senderCount() == 0; }, 30000)) << server->senderCount();
}

// A file only in the package archive is unpacked for the transfer and gone
// once its last block was read; 512 bytes end with an empty block.
TEST_F(MavikTftpClients, ArchiveOnlyFileIsServedThenRemoved)
{
    QTEST_IN_NETNS();
    const std::string archive = outside->file("package.zip");
    ASSERT_TRUE(makeZip("files", archive, {"arch.bin=1500", "even.bin=512"}));
    ASSERT_TRUE(startServer(QString::fromStdString(archive)));
    const std::vector<std::string> lines
        = client("tftp -6 -m binary ::1 " + port() + " -c get arch.bin '" + outside->file("out") + "'");
    EXPECT_EQ(lines.back(), "EXIT 0");
    EXPECT_EQ(qtest::readFile(outside->file("out")), pattern(1500, 8));
    EXPECT_EQ(
        peer({"get", "even.bin"}), (std::vector<std::string>{"DATA 1 512", "DATA 2 0", sizeAndMd5(pattern(512, 8))}));
    EXPECT_TRUE(spinUntil([&] { return access(work->file("arch.bin").c_str(), F_OK) != 0; }));
    EXPECT_NE(access(work->file("even.bin").c_str(), F_OK), 0);
    // Neither a wrong name nor the archive itself leaves anything behind.
    EXPECT_EQ(peer({"get", "none.bin"}), (std::vector<std::string>{"ERROR 2 000500020000", sizeAndMd5("")}));
    EXPECT_EQ(tree(work->path()), (std::vector<std::string>{"f fw.bin 2000 " + md5(pattern(2000, 9))}));
}

// A prepared package folder served while two paced reads run, one of a
// prepared file, one of a file taken out of the archive for it: requests
// crafted to match entries by case or pattern, and writes of the update's
// names, are refused with tftp-hpa's own requests, plain reads still get
// the right bytes, and the prepared files stay byte for byte.
TEST_F(MavikTftpClients, CraftedRequestsLeaveThePreparedFilesAlone)
{
    QTEST_IN_NETNS();
    const std::string archive = outside->file("package.zip");
    const int big = 600000;
    ASSERT_TRUE(makeZip("package", archive, {"utf8", "big.bin=" + std::to_string(big), "data/arch.bin=600000"}));
    MavikPackage package;
    ASSERT_EQ(mavik_preparePackage(QString::fromStdString(archive), QString::fromStdString(work->path()), &package),
        MAVIK_OK);
    // An entry that is not in the folder: taken out for its reads only.
    ASSERT_EQ(unlink(work->file("data/arch.bin").c_str()), 0);
    const std::vector<std::string> prepared = tree(work->path(), true);
    const std::string description = qtest::readFile(work->file("updater_contents.xml"));
    ASSERT_TRUE(startServer(QString::fromStdString(archive)));

    std::vector<std::unique_ptr<qtest::ChildProcess>> paced;
    for (const char* name : {"big.bin", "data/arch.bin"}) {
        paced.push_back(std::make_unique<qtest::ChildProcess>(
            peerCommand("tftp_peer.py", {kHost, port(), "paced", name, "20"}), true));
    }
    ASSERT_TRUE(spinUntil([&] { return server->senderCount() == 2; }));
    ASSERT_EQ(access(work->file("data/arch.bin").c_str(), F_OK), 0);

    const std::string tftp = "tftp -6 -m binary ::1 " + port() + " -c ";
    const std::string out = "'" + outside->file("out") + "'";
    ASSERT_TRUE(qtest::writeFile(outside->file("evil.xml"), "<MAVIK-D><REBOOT_AFTER_UPDATE VALUE=\"1\"/></MAVIK-D>"));
    const std::string evil = "'" + outside->file("evil.xml") + "'";
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"get UPDATER_CONTENTS.XML " + out, "Error code 2"},
        {"get '*.bin' " + out, "Error code 2"},
        {"get DATA/ARCH.BIN " + out, "Error code 2"},
        {"get Big.bin " + out, "Error code 2"},
        {"put " + evil + " updater_contents.xml", "Error code 6"},
        {"put " + evil + " UPDATER_CONTENTS.XML", "Error code 6"},
        {"put " + evil + " data/arch.bin", "Error code 6"},
        {"put " + evil + " 'data\\dsp.bin'", "Error code 6"},
    };
    for (const auto& r : refused) {
        unlink(outside->file("out").c_str());
        const std::vector<std::string> lines = client(tftp + r.first);
        std::string all;
        for (const std::string& line : lines)
            all += line + "\n";
        EXPECT_NE(all.find(r.second), std::string::npos) << r.first << "\n" << all;
        EXPECT_EQ(qtest::readFile(outside->file("out")), "") << r.first;
    }
    // Plain reads meanwhile: the rewritten description, the firmware.
    const std::string desc = outside->file("desc.xml");
    EXPECT_EQ(client(tftp + "get updater_contents.xml '" + desc + "'").back(), "EXIT 0");
    EXPECT_EQ(qtest::readFile(desc), description);
    std::string values;
    qtest::runCommand(python() + " " + qtest::peerPath("mavik_zip.py") + " reboot '" + desc + "'", &values);
    EXPECT_EQ(values, desc + " REBOOT 0\n");
    EXPECT_EQ(client(tftp + "get fw.bin " + out).back(), "EXIT 0");
    EXPECT_EQ(qtest::readFile(outside->file("out")), pattern(2000, 11));

    // Both paced reads end whole.
    const std::vector<std::string> sums
        = {sizeAndMd5(pattern(big, 7)), sizeAndMd5(pattern(600000, std::string("data/arch.bin").size()))};
    for (size_t i = 0; i < paced.size(); ++i) {
        paced[i]->writeLine("finish");
        EXPECT_EQ(linesOf(*paced[i], "DONE", 60000), std::vector<std::string>{sums[i]}) << i;
    }
    ASSERT_TRUE(spinUntil([&] { return server->senderCount() == 0; }));
    EXPECT_EQ(tree(work->path(), true), prepared);
}

struct PeerCase {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> transcript;
    std::vector<std::pair<std::string, std::string>> after; // work files after
};

std::vector<PeerCase> peerCases()
{
    const std::string k = pattern(1024, 1);
    return {
        {"mode in capitals is octet", {"--mode", "OCTET", "get", "k.bin"},
            {"DATA 1 512", "DATA 2 512", "DATA 3 0", sizeAndMd5(k)}, {}},
        {"an unknown mode gets the 6-byte ERROR 5", {"--mode", "foo", "get", "k.bin"},
            {"ERROR 5 000500050000", sizeAndMd5("")}, {}},
        {"netascii drops the CR of CR LF", {"--mode", "NetAscii", "get", "crlf.txt"},
            {"DATA 1 4", sizeAndMd5("a\nb\n")}, {}},
        {"an empty name gets ERROR 1", {"get", ""}, {"ERROR 1 000500010000", sizeAndMd5("")}, {}},
        {"a duplicate ACK does not duplicate later blocks", {"dupack", "k.bin"},
            {"DATA 1 512", "DATA 2 512", "DATA 3 0", sizeAndMd5(k)}, {}},
        {"a parent segment gets ERROR 2", {"get", "../secret.bin"}, {"ERROR 2 000500020000", sizeAndMd5("")}, {}},
        {"an absolute name gets ERROR 2", {"get", "/etc/hostname"}, {"ERROR 2 000500020000", sizeAndMd5("")}, {}},
        {"a deeper escape gets ERROR 2", {"get", "sub/../../secret.bin"}, {"ERROR 2 000500020000", sizeAndMd5("")}, {}},
        {"a write is acknowledged with 5-byte ACKs", {"put", "up.bin", "1500", "4"},
            {"ACK5 0", "ACK5 1", "ACK5 2", "ACK5 3"}, {{"up.bin", pattern(1500, 4)}}},
        {"a repeated DATA block gets ERROR 4", {"put", "rep.bin", "1500", "4", "--lose-ack", "1"},
            {"ACK5 0", "ACK5 1", "ERROR 4 000500040000", "ACK5 2", "ACK5 3"}, {{"rep.bin", pattern(1500, 4)}}},
        {"a write over the firmware file gets ERROR 6", {"put", "fw.bin", "100", "4"}, {"ERROR 6 000500060000"},
            {{"fw.bin", pattern(2000, 9)}}},
        {"a write out of the folder gets ERROR 2", {"put", "../up.bin", "100", "4"}, {"ERROR 2 000500020000"}, {}},
        // The peer's ERROR ends the write unanswered.
        {"an aborted write is not committed", {"put", "half.bin", "2000", "4", "--abort-after", "2"},
            {"ACK5 0", "ACK5 1", "ACK5 2"}, {{"half.bin", ""}}},
    };
}

TEST_F(MavikTftpPeer, TableOfCases)
{
    QTEST_IN_NETNS();
    ASSERT_TRUE(qtest::writeFile(outside->file("secret.bin"), "secret"));
    ASSERT_EQ(mkdir(work->file("sub").c_str(), 0755), 0);
    ASSERT_TRUE(startServer());
    for (const PeerCase& c : peerCases()) {
        put("k.bin", pattern(1024, 1));
        put("crlf.txt", "a\r\nb\r\n");
        EXPECT_EQ(peer(c.args), c.transcript) << c.name;
        for (const auto& file : c.after) {
            // The write is renamed into place after its last block.
            spinUntil([&] { return qtest::readFile(work->file(file.first)) == file.second; }, 10000);
            EXPECT_EQ(qtest::readFile(work->file(file.first)), file.second) << c.name << ": " << file.first;
        }
    }
    EXPECT_EQ(qtest::readFile(outside->file("secret.bin")), "secret");
    EXPECT_NE(access((outside->path() + "/../up.bin").c_str(), F_OK), 0);
    // Dropping the senders leaves no temporary file of the unfinished write.
    server->destroy();
    spinUntil([] { return false; }, 50);
    std::string listing;
    qtest::runCommand("ls -A " + work->path(), &listing);
    EXPECT_EQ(listing, "crlf.txt\nfw.bin\nk.bin\nrep.bin\nsub\nup.bin\n");
}

// A silent peer gets the block and 10 resends, then nothing: no ERROR, and
// its sender is gone.
TEST_F(MavikTftpPeer, SilentPeerIsDroppedAfterTenResends)
{
    QTEST_IN_NETNS();
    mavikTftp_setTimings({40, MAVIK_TFTP_MAX_RESENDS});
    ASSERT_TRUE(startServer());
    const std::vector<std::string> lines = peer({"noack", "fw.bin", "1500"});
    ASSERT_EQ(lines.size(), 11u);
    for (const std::string& line : lines)
        EXPECT_EQ(line.rfind("DATA 1 512 ", 0), 0u) << line;
    EXPECT_GE(std::stoi(lines.back().substr(11)), 10 * 40 - 20);
    EXPECT_TRUE(spinUntil([&] { return server->senderCount() == 0; }, 10000));
}

// The adapter holds a second link-local address, the one its route picks
// as source towards the unit; the server listens on the other one. Every
// answer of a transfer must come from the address the client asked, or
// tftp-hpa, which sends its ACKs and DATA only there, never completes a
// read or a write.
TEST_F(MavikTftpSource, TransfersAnswerFromTheAddressAsked)
{
    QTEST_IN_NETNS();
    qtest::NetnsBed bed;
    ASSERT_TRUE(bed.ready()) << bed.error();
    const std::string dev = qtest::NetnsBed::kLocalInterface;
    const std::string peerDev = qtest::NetnsBed::kPeerInterface;
    // IPv4: the first address of a subnet is the route's source, so the
    // server takes the second. IPv6: the source shares the longest prefix
    // with the unit's address (:2), so the added :3 wins over the server's :1.
    ASSERT_EQ(qtest::runCommand("ip addr add 169.254.10.1/16 dev " + dev + " && ip addr add 169.254.10.2/16 dev " + dev
                  + " && ip addr add fe80::51:ff:fe00:3/64 dev " + dev + " nodad"),
        0);
    ASSERT_EQ(bed.runInPeer("ip addr add 169.254.20.1/16 dev " + peerDev), 0);
    struct Case {
        const char* server;
        std::string client; // tftp-hpa's host argument
    };
    const Case cases[] = {
        {"169.254.10.2", "-4 169.254.10.2"},
        {"fe80::51:ff:fe00:1%qveth0", "-6 fe80::51:ff:fe00:1%" + peerDev},
    };
    const std::string bytes = pattern(1300, 5);
    ASSERT_TRUE(qtest::writeFile(outside->file("src.bin"), bytes));
    for (const Case& c : cases) {
        ASSERT_TRUE(startServer(QString(), c.server)) << c.server;
        // One command in a tftp-hpa session with short resends, so that a
        // transfer that cannot complete ends in seconds.
        const auto session = [&](const std::string& command) {
            qtest::ChildProcess child(bed.inPeer({"/bin/sh", "-c",
                "printf 'binary\\nrexmt 1\\ntimeout 6\\n%s\\nquit\\n' '" + command + "' | tftp " + c.client + " "
                    + port() + " 2>&1; echo; echo DONE"}));
            std::string all;
            for (const std::string& line : linesOf(child, "DONE", 30000))
                all += line + "\n";
            return all;
        };
        const std::string out = outside->file("out.bin");
        unlink(out.c_str());
        const std::string got = session("get fw.bin " + out);
        EXPECT_EQ(sizeAndMd5(qtest::readFile(out)), sizeAndMd5(pattern(2000, 9))) << c.server << "\n" << got;
        const std::string put = session("put " + outside->file("src.bin") + " up.bin");
        // The write is renamed into place after its last block.
        EXPECT_TRUE(spinUntil([&] { return qtest::readFile(work->file("up.bin")) == bytes; }, 5000)) << c.server << "\n"
                                                                                                     << put;
        unlink(work->file("up.bin").c_str());
        server.reset();
    }
}

// A transfer that ends leaves with its sender, socket and file, and its
// client's port is served again at once. Resends are minutes apart unless a
// case says otherwise, so only the end of the transfer can free the port in
// time.
class MavikTftpPortReuse : public MavikTftpTest {
protected:
    void SetUp() override
    {
        MavikTftpTest::SetUp();
        if (!qtest::insideTestNetns())
            return;
        mavikTftp_setTimings({600000, MAVIK_TFTP_MAX_RESENDS});
        const std::string archive = outside->file("package.zip");
        ASSERT_TRUE(makeZip("files", archive, {"arch.bin=1500"}));
        ASSERT_TRUE(startServer(QString::fromStdString(archive)));
        fds = openFds();
        ASSERT_TRUE(client.open());
    }

    // The server holds no transfer, socket or file any more.
    void expectFreed()
    {
        EXPECT_TRUE(spinUntil([&] { return server->senderCount() == 0; }, 20000)) << server->senderCount();
        const int expected = fds + (client.isOpen() ? 1 : 0);
        EXPECT_TRUE(spinUntil([&] { return openFds() == expected; }, 5000)) << openFds() << " fds, not " << expected;
    }

    const std::string firmware = sizeAndMd5(pattern(2000, 9));
    FixedPortClient client;
    int fds = 0;
};

TEST_F(MavikTftpPortReuse, FinishedWriteThenSamePortIsServed)
{
    QTEST_IN_NETNS();
    quint16 tid = 0;
    client.send(server->port(), clientRequest(MAVIK_TFTP_WRQ, "up.bin"));
    ASSERT_EQ(client.receive(&tid).toHex().toStdString(), "0004000000");
    client.send(tid, clientPacket(MAVIK_TFTP_DATA, 1, "last"));
    ASSERT_EQ(client.receive(&tid).toHex().toStdString(), "0004000100");
    quint16 next = 0;
    EXPECT_EQ(client.read(server->port(), "fw.bin", &next), firmware);
    EXPECT_NE(next, tid);
    EXPECT_EQ(qtest::readFile(work->file("up.bin")), "last");
    expectFreed();
}

// The client's ERROR ends the read unanswered; it asks again at once.
TEST_F(MavikTftpPortReuse, AbortedReadThenSamePortIsServed)
{
    QTEST_IN_NETNS();
    quint16 tid = 0;
    client.send(server->port(), clientRequest(MAVIK_TFTP_RRQ, "fw.bin"));
    ASSERT_EQ(client.receive(&tid).left(4).toHex().toStdString(), "00030001");
    client.send(tid, clientPacket(MAVIK_TFTP_ERROR, 0, QByteArray("stop", 5)));
    EXPECT_EQ(client.read(server->port(), "fw.bin"), firmware);
    expectFreed();
}

// The client closes its port in the middle of a read of a file taken out
// of the archive: the next resend is refused (port unreachable), which ends
// the transfer with its copy long before the 250 resends would.
TEST_F(MavikTftpPortReuse, ReadOfAClosedPortEndsAndThePortIsServedAgain)
{
    QTEST_IN_NETNS();
    mavikTftp_setTimings({100, 250});
    quint16 tid = 0;
    client.send(server->port(), clientRequest(MAVIK_TFTP_RRQ, "arch.bin"));
    ASSERT_EQ(client.receive(&tid).left(4).toHex().toStdString(), "00030001");
    ASSERT_EQ(access(work->file("arch.bin").c_str(), F_OK), 0);
    client.close();
    expectFreed();
    EXPECT_NE(access(work->file("arch.bin").c_str(), F_OK), 0);
    ASSERT_TRUE(client.open());
    EXPECT_EQ(client.read(server->port(), "arch.bin"), sizeAndMd5(pattern(1500, 8)));
    expectFreed();
}

// Two units whose TFTP stacks pick the same port are two transfers: a
// request from another address on the port of a live transfer is served at
// once, whole, and the live transfer goes on.
TEST_F(MavikTftpPortReuse, SamePortFromAnotherAddressIsServedBesideTheLiveTransfer)
{
    QTEST_IN_NETNS();
    FixedPortClient other("fd51::1"); // the veth's address, routed over the loopback
    ASSERT_TRUE(other.open());
    quint16 tid = 0;
    client.send(server->port(), clientRequest(MAVIK_TFTP_RRQ, "fw.bin"));
    ASSERT_EQ(client.receive(&tid).left(4).toHex().toStdString(), "00030001");
    quint16 otherTid = 0;
    EXPECT_EQ(other.read(server->port(), "arch.bin", &otherTid), sizeAndMd5(pattern(1500, 8)))
        << "the other address's request waited for the live transfer";
    EXPECT_NE(otherTid, tid);
    client.send(tid, clientPacket(MAVIK_TFTP_ACK, 1));
    EXPECT_EQ(client.receive(&tid).left(4).toHex().toStdString(), "00030002");
    client.send(tid, clientPacket(MAVIK_TFTP_ERROR, 0, QByteArray("stop", 5)));
    other.close();
    expectFreed();
}

// An ICMPv6 "administratively prohibited" about a packet from the server's
// port `from` to the client, as a filter on the way would send it: the
// kernel hands the server's socket an error other than a closed port.
bool sendProhibited(quint16 from)
{
    const int fd = socket(AF_INET6, SOCK_RAW, IPPROTO_ICMPV6);
    if (fd < 0)
        return false;
    QByteArray packet(8 + 40 + 8, '\0');
    packet[0] = 1; // destination unreachable
    packet[1] = 1; // administratively prohibited
    char* ip = packet.data() + 8; // the packet it is about: IPv6, UDP
    ip[0] = 0x60;
    ip[5] = 8;
    ip[6] = IPPROTO_UDP;
    ip[7] = 64;
    ip[23] = 1; // source ::1
    ip[39] = 1; // destination ::1
    char* udp = ip + 40;
    udp[0] = char(from >> 8);
    udp[1] = char(from & 0xFF);
    udp[2] = char(FixedPortClient::kPort >> 8);
    udp[3] = char(FixedPortClient::kPort & 0xFF);
    udp[5] = 8;
    sockaddr_in6 to{};
    to.sin6_family = AF_INET6;
    to.sin6_addr = in6addr_loopback;
    const bool sent = sendto(fd, packet.constData(), packet.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to)
        == packet.size();
    close(fd);
    return sent;
}

// The kernel's error about a packet wakes the transfer's socket with no
// datagram; the transfer still hears the ACK that comes after it.
TEST_F(MavikTftpPortReuse, TransferHearsItsPeerAfterAnotherError)
{
    QTEST_IN_NETNS();
    quint16 tid = 0;
    client.send(server->port(), clientRequest(MAVIK_TFTP_RRQ, "fw.bin"));
    ASSERT_EQ(client.receive(&tid).left(4).toHex().toStdString(), "00030001");
    ASSERT_TRUE(sendProhibited(tid));
    spinUntil([] { return false; }, 300); // the wake, before the ACK
    client.send(tid, clientPacket(MAVIK_TFTP_ACK, 1));
    EXPECT_EQ(client.receive(&tid).left(4).toHex().toStdString(), "00030002");
}

QUdpSocket* holdPort(QObject* parent, quint16 port)
{
    auto* socket = new QUdpSocket(parent);
    EXPECT_TRUE(socket->bind(QHostAddress(QString::fromLatin1(kHost)), port, QAbstractSocket::DontShareAddress))
        << port;
    return socket;
}

TEST_F(MavikTftpPorts, TakesPort69ThenTheFirstFreeSparePort)
{
    QTEST_IN_NETNS();
    QObject holders;
    ASSERT_TRUE(startServer());
    EXPECT_EQ(server->port(), MAVIK_TFTP_PORT);
    server.reset();

    holdPort(&holders, MAVIK_TFTP_PORT);
    ASSERT_TRUE(startServer());
    EXPECT_EQ(server->port(), 50111);
    server.reset();

    holdPort(&holders, 50111);
    ASSERT_TRUE(startServer());
    EXPECT_EQ(server->port(), 50112);
    // A second server of the process never shares the first one's port.
    TFTPServer_Mavik second;
    ASSERT_TRUE(second.start(QHostAddress(QString::fromLatin1(kHost)), nullptr));
    EXPECT_EQ(second.port(), 50113);
    // A started server stays on its port.
    EXPECT_TRUE(server->start(QHostAddress(QString::fromLatin1(kHost)), nullptr));
    EXPECT_EQ(server->port(), 50112);
}

TEST(MavikTftpSetFile, MissingFirmwareFileIsRefused)
{
    qtest::TempDir work;
    TFTPServer_Mavik server;
    EXPECT_FALSE(
        server.setFile(QString::fromStdString(work.file("none.bin")), QString(), QString::fromStdString(work.path())));
    ASSERT_TRUE(qtest::writeFile(work.file("fw.bin"), "x"));
    EXPECT_TRUE(
        server.setFile(QString::fromStdString(work.file("fw.bin")), QString(), QString::fromStdString(work.path())));
}

} // namespace

// Through the server's socket-free seam: what the timer does after a
// datagram that asked for nothing, and packets that fit no transfer.
class MavikTftpSeam : public ::testing::Test {
protected:
    void SetUp() override
    {
        mavikTftp_setTimings({20, 3});
        ASSERT_TRUE(qtest::writeFile(work.file("fw.bin"), pattern(700, 2)));
        ASSERT_TRUE(server.setFile(
            QString::fromStdString(work.file("fw.bin")), QString(), QString::fromStdString(work.path())));
    }
    void TearDown() override { mavikTftp_setTimings(MavikTftpTimings()); }

    void deliver(quint16 port, const QByteArray& datagram)
    {
        server.deliver(port, datagram, [this](const QByteArray& packet) {
            sent.push_back(packet.toHex().toStdString());
            return true;
        });
    }
    static QByteArray request(quint16 op, const char* name)
    {
        return QByteArray(1, '\0') + char(op) + name + QByteArray(1, '\0') + "octet" + QByteArray(1, '\0');
    }
    static QByteArray packet(quint16 op, quint16 number, const QByteArray& rest = QByteArray())
    {
        QByteArray out(4, '\0');
        out[1] = char(op);
        out[2] = char(number >> 8);
        out[3] = char(number & 0xFF);
        return out + rest;
    }

    qtest::TempDir work;
    TFTPServer_Mavik server;
    std::vector<std::string> sent;
};

// A stale ACK is ignored, but the block it did not acknowledge is still
// resent on schedule and a silent peer is still dropped.
TEST_F(MavikTftpSeam, StaleAckKeepsTheResendSchedule)
{
    deliver(7000, request(MAVIK_TFTP_RRQ, "fw.bin"));
    ASSERT_EQ(sent.size(), 1u);
    deliver(7000, packet(MAVIK_TFTP_ACK, 0));
    EXPECT_EQ(sent.size(), 1u);
    ASSERT_TRUE(spinUntil([&] { return server.senderCount() == 0; }, 10000));
    // The first DATA and 3 resends of it, nothing else.
    ASSERT_EQ(sent.size(), 4u);
    for (const std::string& p : sent)
        EXPECT_EQ(p, sent.front());
}

// A packet that cannot be sent is resent on the schedule like a lost one,
// so a peer that takes nothing is dropped all the same.
TEST_F(MavikTftpSeam, UnsentPacketsAreResentThenTheSenderDropped)
{
    int tries = 0;
    server.deliver(7050, request(MAVIK_TFTP_RRQ, "fw.bin"), [&tries](const QByteArray&) {
        ++tries;
        return false;
    });
    ASSERT_EQ(server.senderCount(), 1);
    EXPECT_TRUE(spinUntil([&] { return server.senderCount() == 0; }, 10000));
    EXPECT_EQ(tries, 4); // the block and 3 resends
}

TEST_F(MavikTftpSeam, PacketsThatFitNoTransferGetError4)
{
    const std::string error4 = "000500040000";
    const std::vector<std::pair<QByteArray, std::string>> first = {
        {QByteArray(1, '\0'), error4}, // fewer than 2 bytes
        {packet(9, 0), error4}, // no handler
        {packet(MAVIK_TFTP_ERROR, 0), error4}, // no handler either
        {packet(MAVIK_TFTP_ACK, 0), error4}, // an ACK with no read
        {packet(MAVIK_TFTP_DATA, 1, "x"), error4}, // DATA with no write
    };
    quint16 port = 7100;
    for (const auto& c : first) {
        sent.clear();
        deliver(++port, c.first);
        EXPECT_EQ(sent, std::vector<std::string>{c.second}) << c.first.toHex().toStdString();
        EXPECT_EQ(server.senderCount(), 0);
    }
    // DATA longer than a block within a write.
    sent.clear();
    deliver(7200, request(MAVIK_TFTP_WRQ, "w.bin"));
    deliver(7200, packet(MAVIK_TFTP_DATA, 1, QByteArray(513, 'x')));
    EXPECT_EQ(sent, (std::vector<std::string>{"0004000000", error4}));
}

// One server receives at most MAVIK_TFTP_RECEIVE_FILES_MAX files and
// MAVIK_TFTP_RECEIVE_BYTES_MAX bytes by writes; a dropped write gives back
// what it took.
TEST_F(MavikTftpSeam, WritesStopAtTheReceiveCaps)
{
    const std::string error3 = "000500030000";
    quint16 port = 7300;
    deliver(++port, request(MAVIK_TFTP_WRQ, "dropped.bin"));
    EXPECT_EQ(server.receivedFiles(), 1);
    server.removeSender({QHostAddress(), port});
    EXPECT_EQ(server.receivedFiles(), 0);
    for (int i = 0; i < MAVIK_TFTP_RECEIVE_FILES_MAX; ++i) {
        sent.clear();
        deliver(++port, request(MAVIK_TFTP_WRQ, ("up" + std::to_string(i) + ".bin").c_str()));
        deliver(port, packet(MAVIK_TFTP_DATA, 1, "x"));
        EXPECT_EQ(sent, (std::vector<std::string>{"0004000000", "0004000100"})) << i;
    }
    sent.clear();
    deliver(++port, request(MAVIK_TFTP_WRQ, "one-more.bin"));
    EXPECT_EQ(sent, std::vector<std::string>{error3});
    EXPECT_EQ(server.receivedFiles(), MAVIK_TFTP_RECEIVE_FILES_MAX);
    EXPECT_NE(access(work.file("one-more.bin").c_str(), F_OK), 0);

    // Bytes: a first file of three quarters of the cap, then a second that
    // is cut at the cap and leaves nothing.
    TFTPServer_Mavik bytes;
    ASSERT_TRUE(
        bytes.setFile(QString::fromStdString(work.file("fw.bin")), QString(), QString::fromStdString(work.path())));
    QByteArray last;
    const auto sink = [&last](const QByteArray& p) {
        last = p;
        return true;
    };
    const QByteArray block(MAVIK_TFTP_BLOCK_SIZE, 'b');
    const qint64 firstBlocks = MAVIK_TFTP_RECEIVE_BYTES_MAX / 4 * 3 / MAVIK_TFTP_BLOCK_SIZE;
    bytes.deliver(8000, request(MAVIK_TFTP_WRQ, "first.bin"), sink);
    for (qint64 b = 1; b <= firstBlocks; ++b)
        bytes.deliver(8000, packet(MAVIK_TFTP_DATA, static_cast<quint16>(b), block), sink);
    bytes.deliver(8000, packet(MAVIK_TFTP_DATA, static_cast<quint16>(firstBlocks + 1)), sink);
    ASSERT_EQ(last.toHex().toStdString(), mavikTftp_ack(static_cast<quint16>(firstBlocks + 1)).toHex().toStdString());
    EXPECT_EQ(QFileInfo(QString::fromStdString(work.file("first.bin"))).size(), firstBlocks * MAVIK_TFTP_BLOCK_SIZE);
    bytes.deliver(8001, request(MAVIK_TFTP_WRQ, "second.bin"), sink);
    qint64 b = 1;
    for (; b <= firstBlocks && last.at(1) == MAVIK_TFTP_ACK; ++b)
        bytes.deliver(8001, packet(MAVIK_TFTP_DATA, static_cast<quint16>(b), block), sink);
    EXPECT_EQ(last.toHex().toStdString(), error3);
    EXPECT_EQ(
        (b - 1) * MAVIK_TFTP_BLOCK_SIZE, MAVIK_TFTP_RECEIVE_BYTES_MAX - firstBlocks * MAVIK_TFTP_BLOCK_SIZE + 512);
    EXPECT_EQ(bytes.receivedBytes(), firstBlocks * MAVIK_TFTP_BLOCK_SIZE);
    EXPECT_EQ(bytes.receivedFiles(), 1);
    EXPECT_NE(access(work.file("second.bin").c_str(), F_OK), 0);
}

// A request is read like an entry name (backslashes are slashes, bytes are
// Latin-1): an archive-only entry in folders, with a CP932 name or asked
// with backslashes, is served whole, and the file and the folders made for
// it are gone once its last (here its only) block was read.
TEST_F(MavikTftpSeam, ArchiveEntryInFoldersLeavesNothingBehind)
{
    qtest::TempDir outside;
    const std::string archive = outside.file("pkg.zip");
    ASSERT_TRUE(makeZip("cp932ok", archive));
    ASSERT_TRUE(makeZip("match", outside.file("match.zip")));
    const std::vector<std::string> before = tree(work.path());
    struct Case {
        std::string zip;
        QByteArray name;
        int size;
    };
    const Case cases[] = {
        {archive, QByteArray::fromHex("83748340815b83802f8d5890562e62696e"), 100},
        {outside.file("match.zip"), "data\\Fw.BIN", 80},
    };
    quint16 port = 7500;
    for (const Case& c : cases) {
        ASSERT_TRUE(server.setFile(QString::fromStdString(work.file("fw.bin")), QString::fromStdString(c.zip),
            QString::fromStdString(work.path())));
        sent.clear();
        deliver(++port, request(MAVIK_TFTP_RRQ, c.name.constData()));
        ASSERT_EQ(sent.size(), 1u) << c.name.toStdString();
        EXPECT_EQ(sent[0].size(), 2u * (4 + c.size)) << c.name.toStdString();
        deliver(port, packet(MAVIK_TFTP_ACK, 1));
        EXPECT_EQ(tree(work.path()), before) << c.name.toStdString();
    }
}
