// The recovery engine writing a 0x60F010-byte program image in six segments
// to an acking unit in this process on loopback, against the floor: a plain
// blocking socket that pushes the same encoded frames (built beforehand) and
// waits for each answer. Both talk to the same unit, in turn in every
// iteration; the ratio floor time / engine time is the engine's throughput
// share.
//
// The image is random, so it holds bytes that need escaping (0xC0, 0xDB).
// The unit undoes the escaping with its own code and compares every
// segment it was sent with the image; it answers a segment that differs
// with a refusal. Both ends' codes are checked: the engine must report the
// update done and the floor must read an accepting answer to every
// message, and the unit must have taken all six segments whole, or the
// row fails. With QUILLON_BENCH_BREAK set (scripts/run-benchmarks
// --self-check) the unit refuses every message.
#include "bench/bench_budget.h"
#include "bench/bench_pair.h"
#include "updater/recovery_bytes.h"
#include "updater/recovery_frame.h"
#include "updater/update_file.h"
#include "updater/updater.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int64_t kImageSize = 0x620000;

QByteArray unstuff(const QByteArray& body)
{
    QByteArray out;
    out.reserve(body.size());
    for (int i = 0; i < body.size(); ++i) {
        if (static_cast<uint8_t>(body[i]) == kSlipEsc && i + 1 < body.size()) {
            out.append(static_cast<uint8_t>(body[++i]) == kSlipEscEnd ? '\xC0' : '\xDB');
        } else {
            out.append(body[i]);
        }
    }
    return out;
}

QByteArray replyFor(uint16_t command, bool accept)
{
    QByteArray params;
    params.append('\x04');
    appendUint32BE(params, accept ? 0 : 0x80000001u); // a negative result refuses
    if (command == 9 || command == 8) {
        params.append(encodeByteArrayParam(command == 9 ? QByteArray("DNAME\0Sorn-D", 12) : QByteArray("PVER\0R1", 7)));
        return Updater::buildMessage(command, 2, 0x8010, 0xF1, 0, params);
    }
    return Updater::buildMessage(command, 1, 0x8000, 0, 0, params);
}

// A unit that acks every piece and answers every message, with result 0
// unless a file-writing message did not carry its segment of the image.
class AckingUnit {
public:
    // The segments file-writing messages must carry, in order.
    std::vector<QByteArray> segments;
    std::atomic<uint64_t> segmentsWhole{0};

    AckingUnit()
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(m_listener, 4) != 0
            || ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { serve(); });
    }
    ~AckingUnit()
    {
        ::shutdown(m_listener, SHUT_RDWR);
        ::close(m_listener);
        if (m_thread.joinable())
            m_thread.join();
    }
    uint16_t port() const { return m_port; }

private:
    void serve()
    {
        for (;;) {
            const int connection = ::accept(m_listener, nullptr, nullptr);
            if (connection < 0)
                return;
            const int on = 1;
            ::setsockopt(connection, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            session(connection);
            ::close(connection);
        }
    }

    void session(int connection)
    {
        QByteArray buffer;
        QByteArray message;
        size_t segment = 0;
        uint16_t command = 0;
        char chunk[65536];
        for (;;) {
            const ssize_t n = ::recv(connection, chunk, sizeof chunk, 0);
            if (n <= 0)
                return;
            buffer.append(chunk, static_cast<int>(n));
            for (;;) {
                const int first = buffer.indexOf('\xC0');
                const int second = first < 0 ? -1 : buffer.indexOf('\xC0', first + 1);
                if (second < 0)
                    break;
                const QByteArray frame = unstuff(buffer.mid(first + 1, second - first - 1));
                buffer.remove(0, second + 1);
                const uint32_t total = readUint32BE(frame, 18, nullptr);
                const uint32_t offset = readUint32BE(frame, 22, nullptr);
                const int piece = frame.size() - kRecoveryFrameOverhead;
                if (offset == 0) {
                    command = readUint16BE(frame, kRecoveryPieceOffset, nullptr);
                    message.clear();
                }
                message.append(frame.mid(kRecoveryPieceOffset, piece));
                QByteArray answer("\xC0\xC0", 2);
                if (offset + piece >= total) {
                    bool whole = true;
                    if (command == 6) {
                        // The segment's bytes end the message, before its two sums.
                        whole = segment < segments.size() && message.size() >= segments[segment].size() + 2
                            && message.mid(message.size() - 2 - segments[segment].size(), segments[segment].size())
                                == segments[segment];
                        ++segment;
                        segmentsWhole += whole ? 1 : 0;
                    }
                    const QByteArray reply = replyFor(command, whole && !benchbudget::broken());
                    answer = recovery_slipEncode(recovery_buildFrame(reply, 0, reply.size(),
                        static_cast<uint16_t>(reply.size() + 25), 0, QByteArray(6, '\xFF'), QByteArray(6, '\xFF')));
                }
                if (::send(connection, answer.constData(), answer.size(), MSG_NOSIGNAL) != answer.size())
                    return;
            }
        }
    }

    int m_listener = -1;
    uint16_t m_port = 0;
    std::thread m_thread;
};

struct Bed {
    QTemporaryDir dir;
    UpdateFile file;
    AckingUnit unit;
    std::vector<QByteArray> frames; // every encoded frame of the same run, in order
    std::vector<uint16_t> commands; // the command number each frame's message carries
    bool ready = false;

    Bed()
    {
        // Random bytes: about one in 128 is a delimiter or an escape.
        const QString path = dir.filePath("image.bin");
        QByteArray image(static_cast<int>(kImageSize), '\0');
        std::mt19937 rng(7);
        for (char& c : image)
            c = static_cast<char>(rng() >> 24);
        // The version and model-name fields near the end of the used length
        // stay empty, as in an image without a footer.
        std::fill(image.begin() + 0x60F010 - 256, image.end(), '\0');
        QFile out(path);
        if (!out.open(QIODevice::WriteOnly) || out.write(image) != image.size())
            return;
        out.close();
        if (!file.load(path, false) || unit.port() == 0)
            return;
        // The frames of one update run: pathway, authority, changeover, the
        // six segments, release and disconnect.
        const QByteArray empty = encodeStringParam(QString());
        std::vector<QByteArray> messages = {
            Updater::buildMessage(1, 3, 0x8000, 0, 0, encodeByteParam(1) + empty + empty),
            Updater::buildMessage(2, 1, 0x8000, 0, 2, encodeByteParam(1)),
            Updater::buildMessage(5, 1, 0x8000, 0, 3, encodeByteParam(1)),
        };
        const int64_t segments[6][2] = {{0, 0x10F010}, {0x10F010, 0x100000}, {0x20F010, 0x100000}, {0x30F010, 0x100000},
            {0x40F010, 0x100000}, {0x50F010, 0x100000}};
        for (int i = 0; i < 6; ++i) {
            unit.segments.push_back(file.data(segments[i][0], segments[i][1]));
            const QByteArray params = encodeStringParam(QStringLiteral("FIRM:PROG0%1").arg(i))
                + encodeByteArrayParam(file.data(segments[i][0], segments[i][1]));
            messages.push_back(Updater::buildMessage(6, 2, 0x8000, 2, 1, params));
        }
        messages.push_back(Updater::buildMessage(4, 1, 0x8000, 0, 2, encodeByteParam(0)));
        messages.push_back(Updater::buildMessage(13, 3, 0x8000, 0, 0, encodeByteParam(0) + empty + empty));
        const QByteArray mac(6, '\xFF');
        for (const QByteArray& message : messages) {
            for (int64_t i = 0; i < recovery_pieceCount(message.size()); ++i) {
                const int piece = recovery_pieceLength(message.size(), i);
                frames.push_back(
                    recovery_slipEncode(recovery_buildFrame(message, static_cast<uint32_t>(i * kRecoveryPieceSize),
                        piece, static_cast<uint16_t>(piece + 25), message.at(1) == 6 ? 1 : 0, mac, mac)));
                commands.push_back(static_cast<uint16_t>(
                    (static_cast<uint8_t>(message.at(0)) << 8) | static_cast<uint8_t>(message.at(1))));
            }
        }
        ready = true;
    }
};

Bed& bed()
{
    static Bed b;
    return b;
}

// Empty when the unit took all six segments whole since `before`.
std::string segmentsTaken(uint64_t before)
{
    const uint64_t got = bed().unit.segmentsWhole.load() - before;
    return got == 6 ? std::string() : "the unit took " + std::to_string(got) + " of 6 segments whole";
}

// The same frames from a blocking socket, each followed by a read of its
// answer; every reply message must accept.
double floorOnce(std::string* error)
{
    Bed& b = bed();
    const uint64_t before = b.unit.segmentsWhole.load();
    const auto start = benchpair::Clock::now();
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(b.unit.port());
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        *error = "connect failed";
        return -1;
    }
    char chunk[4096];
    QByteArray answer;
    int replies = 0;
    for (size_t f = 0; f < b.frames.size(); ++f) {
        const QByteArray& frame = b.frames[f];
        if (::send(fd, frame.constData(), frame.size(), MSG_NOSIGNAL) != frame.size()) {
            *error = "send failed";
            break;
        }
        answer.clear();
        int delimiters = 0;
        while (delimiters < 2) {
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0)
                break;
            answer.append(chunk, static_cast<int>(n));
            for (ssize_t i = 0; i < n; ++i)
                delimiters += chunk[i] == '\xC0';
        }
        if (delimiters < 2) {
            *error = "the unit closed the connection";
            break;
        }
        if (answer.size() > 2) { // a reply message, not a bare ack
            QByteArray reply;
            const uint16_t code = recovery_decodeFrame(answer, &reply) == RecoveryDecode::Ok
                ? recovery_checkReply(reply, b.commands[f]).code
                : kRecoveryCodeWrongCommand;
            if (code != 0) {
                *error = "the unit answered with code " + std::to_string(code);
                break;
            }
            ++replies;
        }
    }
    ::close(fd);
    const double seconds = benchpair::secondsSince(start);
    if (error->empty() && replies != 11)
        *error = "the unit answered " + std::to_string(replies) + " of 11 messages";
    if (error->empty())
        *error = segmentsTaken(before);
    return error->empty() ? seconds : -1;
}

// The engine and the floor in turn in every iteration.
void BM_EngineVsBlockingFloor(benchmark::State& state)
{
    Bed& b = bed();
    if (!b.ready) {
        state.SkipWithError("no image or unit");
        return;
    }
    Updater updater(false);
    updater.setTarget("127.0.0.1", b.unit.port(), QByteArray(6, '\xFF'));
    updater.setUpdateFile(&b.file);
    std::atomic<int> lastCode{0};
    QObject::connect(
        &updater, &Updater::sendMessage, &updater, [&](uint16_t code) { lastCode = code; }, Qt::DirectConnection);
    const auto engine = [&](std::string* error) -> double {
        const uint64_t before = b.unit.segmentsWhole.load();
        lastCode = 0;
        const auto start = benchpair::Clock::now();
        updater.startCommand(Updater::RunUpdate);
        updater.wait();
        const double seconds = benchpair::secondsSince(start);
        if (lastCode != Updater::kCodeUpdated)
            *error = "the engine reported code " + std::to_string(lastCode.load());
        else
            *error = segmentsTaken(before);
        return error->empty() ? seconds : -1;
    };
    benchpair::run(state, static_cast<double>(b.file.usedLength()), engine, floorOnce);
    state.SetBytesProcessed(state.iterations() * b.file.usedLength());
}

BENCHMARK(BM_EngineVsBlockingFloor)->Unit(benchmark::kMillisecond)->UseManualTime();

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
