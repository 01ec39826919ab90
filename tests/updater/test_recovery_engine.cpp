// The update engine against tests/peers/recovery_unit.py: connect and update
// runs, every segment plan, and the exact message codes of each failure.
#include "tests/updater/recovery_fixtures.h"
#include "updater/update_file.h"
#include "updater/updater.h"

#include "tests/support/netns.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <sys/socket.h>
#include <tuple>
#include <vector>

using recoverytest::onLoopback;
using recoverytest::options;
using recoverytest::Unit;
using recoverytest::writeImage;

namespace {

// Every test passes this as the unit's hardware address to setTarget; the source address the unit
// reports comes from the unit's own log, not from this value.
const QByteArray kUnitMac = QByteArray::fromHex("001122334455");
constexpr int kRunLimitMs = 60000;
// kReplyMs is the reply wait for ordinary passes; kSilenceMs replaces it only where the unit is
// told to stay silent, so the pass ends after one second instead of five.
constexpr int kReplyMs = 5000;
constexpr int kSilenceMs = 1000;

// Runs the engine and records what its signals carry.
class Engine {
public:
    // The flag is forwarded unchanged to the Updater. The slots use Qt::DirectConnection, so they
    // run on whichever thread emits the signal; the mutex guards the three records, because the
    // test thread reads them after wait().
    explicit Engine(bool boot = false)
        : updater(boot)
    {
        // Set before any pass, so every pass uses kReplyMs unless a test lowers it afterwards.
        setReplyTimeout(kReplyMs);
        QObject::connect(
            &updater, &Updater::sendMessage, &updater,
            [this](uint16_t code) {
                std::lock_guard<std::mutex> lock(mutex);
                codes.push_back(code);
            },
            Qt::DirectConnection);
        QObject::connect(
            &updater, &Updater::progress, &updater,
            [this](uint32_t pos) {
                std::lock_guard<std::mutex> lock(mutex);
                progress.push_back(pos);
            },
            Qt::DirectConnection);
        QObject::connect(
            &updater, &Updater::commandCompleted, &updater,
            [this] {
                std::lock_guard<std::mutex> lock(mutex);
                ++completed;
            },
            Qt::DirectConnection);
    }

    // One pass; the record of the previous pass is dropped.
    // Waits short enough for silence tests, long enough for a loaded machine.
    void setReplyTimeout(int ms)
    {
        // The connect and write waits stay at 5000 ms; only the reply wait is a parameter.
        Updater::Timeouts timeouts;
        timeouts.connectMs = 5000;
        timeouts.writeMs = 5000;
        timeouts.replyMs = ms;
        updater.setTimeouts(timeouts);
    }

    void clear()
    {
        std::lock_guard<std::mutex> lock(mutex);
        codes.clear();
        progress.clear();
        completed = 0;
    }

    // A failed ASSERT here returns only from run(), not from the calling test, so the test goes on
    // checking codes after a hung or doubled pass.
    void run(int mode)
    {
        // The records are cleared first, so codes and progress hold only this pass.
        clear();
        updater.startCommand(mode);
        // A false return means the pass did not finish within kRunLimitMs.
        ASSERT_TRUE(updater.wait(kRunLimitMs));
        std::lock_guard<std::mutex> lock(mutex);
        // Exactly one commandCompleted signal per pass; zero or two fails here.
        ASSERT_EQ(completed, 1);
    }

    Updater updater;
    std::mutex mutex;
    // Message codes in the order sendMessage emitted them.
    std::vector<uint16_t> codes;
    std::vector<uint32_t> progress;
    int completed = 0;
};

// The unit's log sorted by kind. commands and sources grow together, one entry each per CMD line,
// so index i of both describes the same request.
struct Transcript {
    std::vector<int> commands;
    std::vector<std::string> writes; // "tag length md5"
    std::vector<std::string> sources;
    std::vector<std::string> errors;
};

// A CMD line needs exactly four words: word 1 is the command number, word 3 the source address,
// and word 2 is ignored. A WRITE line needs five words, and only the first three are kept. Any
// other line, including a short or malformed one, lands in errors, which the tests require to be
// empty.
Transcript parse(const std::vector<std::string>& lines)
{
    Transcript t;
    for (const std::string& line : lines) {
        const QStringList words = QString::fromStdString(line).split(' ');
        if (words.at(0) == "CMD" && words.size() == 4) {
            t.commands.push_back(words.at(1).toInt());
            t.sources.push_back(words.at(3).toStdString());
        } else if (words.at(0) == "WRITE" && words.size() == 5) {
            t.writes.push_back((words.at(1) + ' ' + words.at(2) + ' ' + words.at(3)).toStdString());
        } else {
            t.errors.push_back(line);
        }
    }
    return t;
}

// Builds the WRITE entry the unit should log for a segment: tag, byte count and MD5 hex of the
// bytes. data() clips at the loaded length, so the EXPECT flags a plan whose segment reaches past
// what the file holds.
std::string segment(const UpdateFile& file, const char* tag, int64_t offset, int64_t length)
{
    const QByteArray bytes = file.data(offset, length);
    EXPECT_EQ(bytes.size(), length) << tag;
    return std::string(tag) + ' ' + std::to_string(bytes.size()) + ' '
        + QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex().toStdString();
}

void target(Engine& engine, uint16_t port, const char* host = "127.0.0.1")
{
    engine.updater.setTarget(host, port, kUnitMac);
}

// The streamed t.errors.front() in the checks below is evaluated only when the expectation fails,
// that is, when errors is non-empty.
TEST(RecoveryEngine, ConnectRunLearnsNameAndVersionForTheNextRun)
{
    Unit unit(onLoopback({"--name", "Sorn-D", "--pver", "R1.020"}));
    Engine engine;
    target(engine, unit.port);
    engine.run(Updater::RunConnect);
    EXPECT_EQ(engine.codes, std::vector<uint16_t>({21}));
    EXPECT_EQ(engine.updater.deviceName(), "Sorn-D");
    EXPECT_EQ(engine.updater.deviceVersion(), "R1.020");
    const Transcript t = parse(unit.lines());
    // A successful connect pass sends commands 1, 2, 9, 8, 4, 13 and ends with the single code 21.
    EXPECT_EQ(t.commands, std::vector<int>({1, 2, 9, 8, 4, 13}));
    EXPECT_TRUE(t.errors.empty()) << t.errors.front();
    // On loopback no interface carries the connection: six 0xFF.
    for (const std::string& source : t.sources)
        EXPECT_EQ(source, "ff:ff:ff:ff:ff:ff");

    // A second pass against a unit that fails the name query keeps both.
    unit.configure(options({"--fault", "9:result:80000001"}));
    // The fault makes command 9 return a failing result, so the pass stops at the name query. The
    // checks below show that a failed pass leaves the name and version from the earlier pass
    // untouched.
    engine.run(Updater::RunConnect);
    EXPECT_EQ(engine.codes, std::vector<uint16_t>({16, 16}));
    EXPECT_EQ(engine.updater.deviceName(), "Sorn-D");
    EXPECT_EQ(engine.updater.deviceVersion(), "R1.020");
}

// The engine's log lines, from any thread.
std::mutex logMutex;
std::vector<QString> logLines;
// Collects text from any thread under logMutex; the message type and context are ignored.
void recordLog(QtMsgType, const QMessageLogContext&, const QString& text)
{
    std::lock_guard<std::mutex> lock(logMutex);
    logLines.push_back(text);
}
// Installs recordLog for the lifetime of the object and puts back the previous handler on
// destruction.
struct LogCapture {
    LogCapture()
        : previous(qInstallMessageHandler(recordLog))
    {
    }
    ~LogCapture() { qInstallMessageHandler(previous); }
    const QtMessageHandler previous;
};

// One update case. segments holds tag, offset and length of each WRITE the unit should log, in
// order. log is either a full "writes …" text or only the hex end of a whole-image write.
struct Plan {
    const char* name; // nullptr: no connect run before the update
    int64_t size;
    bool boot;
    std::vector<std::tuple<const char*, int64_t, int64_t>> segments;
    const char* log; // what the log line says the write covers
};

TEST(RecoveryEngine, UpdateRunsWriteEverySegmentOfTheirPlan)
{
    // Both %1 take the same argument. For example, log "10F010" becomes "writes 0x000000-0x10F010;
    // leaves nothing of the 0x10F010-byte image".
    const char* const whole = "writes 0x000000-0x%1; leaves nothing of the 0x%1-byte image";
    const std::vector<Plan> plans = {
        {"Sorn-D", 0x200000, false, {{"FIRM:PROG", 0, 0x10F010}}, "10F010"},
        {"Sorn-D", 0x100000, false, {{"FIRM:PROG", 0, 0x100000}}, "100000"},
        {"Sorn-D", 0x620000, false,
            {{"FIRM:PROG00", 0, 0x10F010}, {"FIRM:PROG01", 0x10F010, 0x100000}, {"FIRM:PROG02", 0x20F010, 0x100000},
                {"FIRM:PROG03", 0x30F010, 0x100000}, {"FIRM:PROG04", 0x40F010, 0x100000},
                {"FIRM:PROG05", 0x50F010, 0x100000}},
            "60F010"},
        {"P-Series", 0x300000, false, {{"FIRM:PROG00", 0, 0x10F010}, {"FIRM:PROG01", 0x10F010, 0x100000}}, "20F010"},
        {nullptr, 0x300000, false, {{"FIRM:PROG00", 0, 0x10F010}, {"FIRM:PROG01", 0x10F010, 0x100000}}, "20F010"},
        {"Brox2", 0x420000, false, {{"FIRM:PROG00", 0, 0x40F010}}, "40F010"},
        {"brox2", 0x420000, false, {{"FIRM:PROG00", 0, 0x40F010}}, "40F010"},
        // The image ends inside the one segment: its span is what is sent.
        {"Brox2", 0x300000, false, {{"FIRM:PROG00", 0, 0x20F010}}, "20F010"},
        // The unit's flash takes the first 0x40F010 bytes; the rest stays.
        {"Brox2", 0x620000, false, {{"FIRM:PROG00", 0, 0x40F010}},
            "writes 0x000000-0x40F010; leaves 0x40F010-0x60F010 of the 0x60F010-byte image"},
        {"Z-Series", 0x400000, false, {{"FIRM:PROG00", 0, 0x10F010}, {"FIRM:PROG01", 0x18F010, 0x180000}},
            "writes 0x000000-0x10F010, 0x18F010-0x30F010; leaves 0x10F010-0x18F010 of the 0x30F010-byte image"},
        {"Z-Series", 0x420000, false, {{"FIRM:PROG00", 0, 0x10F010}, {"FIRM:PROG01", 0x18F010, 0x10F010}},
            "writes 0x000000-0x10F010, 0x18F010-0x29E020; leaves 0x10F010-0x18F010, 0x29E020-0x40F010 of the "
            "0x40F010-byte image"},
        {"Z-Series", 0x700000, false, {{"FIRM:PROG00", 0, 0x10F010}, {"FIRM:PROG01", 0x18F010, 0x10F010}},
            "writes 0x000000-0x10F010, 0x18F010-0x29E020; leaves 0x10F010-0x18F010, 0x29E020-0x60F010 of the "
            "0x60F010-byte image"},
        {"BroxL-D3", 0x300000, false, {{"FIRM:PROG", 0, 0x20F010}}, "20F010"},
        {"Sorn-D", 0x700000, true, {{"FIRM:BOOT", 0, 0xE0000}}, "0E0000"},
    };
    const LogCapture capture;
    qtest::TempDir dir;
    // A single unit serves every plan and is reconfigured each time, so its log lines are read
    // after each plan.
    Unit unit(onLoopback());
    for (const Plan& plan : plans) {
        SCOPED_TRACE(std::string(plan.name ? plan.name : "(no name)") + " " + std::to_string(plan.size));
        const QString path = QString::fromStdString(dir.file("image.bin"));
        // The image has no footer: offset 0 with empty version and model.
        ASSERT_TRUE(writeImage(path, plan.size, 0, {}, {}));
        UpdateFile file;
        ASSERT_TRUE(file.load(path, plan.boot));
        // A plan without a name still gives the unit "Sorn-D", but it skips the connect pass, so
        // the engine never learns a name. With 0x300000 bytes it then gets the same two segments
        // as "P-Series".
        unit.configure(options({"--name", plan.name ? plan.name : "Sorn-D", "--bver", "B0.900"}));
        Engine engine(plan.boot);
        target(engine, unit.port);
        engine.updater.setUpdateFile(&file);
        std::vector<int> commands;
        if (plan.name) {
            engine.run(Updater::RunConnect);
            ASSERT_EQ(engine.codes, std::vector<uint16_t>({21}));
            // In boot mode the version learned is the unit's --bver; otherwise it is "R1.020".
            EXPECT_EQ(engine.updater.deviceVersion(), plan.boot ? "B0.900" : "R1.020");
            commands = {1, 2, 9, 8, 4, 13};
        }
        {
            // The connect pass may have logged lines; clearing them leaves only the update pass's
            // line.
            std::lock_guard<std::mutex> lock(logMutex);
            logLines.clear();
        }
        engine.run(Updater::RunUpdate);
        EXPECT_EQ(engine.codes, std::vector<uint16_t>({22}));
        {
            // One line names what is written and what is left.
            std::lock_guard<std::mutex> lock(logMutex);
            ASSERT_EQ(logLines.size(), 1u);
            const QString log = QString::fromLatin1(plan.log);
            const QString covers = log.startsWith("writes") ? log : QString::fromLatin1(whole).arg(log);
            EXPECT_TRUE(logLines[0].endsWith(covers)) << logLines[0].toStdString();
            // The first nine characters are "FIRM:PROG" for PROG and PROG00 alike, and "FIRM:BOOT"
            // for the boot plan.
            const QString tag = QString::fromLatin1(std::get<0>(plan.segments[0])).left(9);
            EXPECT_TRUE(logLines[0].startsWith("Recovery write " + tag)) << logLines[0].toStdString();
        }

        std::vector<std::string> expected;
        for (const auto& [tag, offset, length] : plan.segments)
            expected.push_back(segment(file, tag, offset, length));
        const Transcript t = parse(unit.lines());
        EXPECT_TRUE(t.errors.empty()) << t.errors.front();
        EXPECT_EQ(t.writes, expected);
        // An update pass sends 1, 2, 5, then one 6 per segment, then 4, 13. For example, six
        // segments give 1, 2, 5, 6, 6, 6, 6, 6, 6, 4, 13.
        commands.insert(commands.end(), {1, 2, 5});
        commands.insert(commands.end(), plan.segments.size(), 6);
        commands.insert(commands.end(), {4, 13});
        EXPECT_EQ(t.commands, commands);

        // Progress ends at 100; within a segment it never goes down, and
        // a segment's frame overhead may carry it one point past the next
        // segment's start.
        ASSERT_FALSE(engine.progress.empty());
        EXPECT_EQ(engine.progress.back(), 100u);
        // A drop is allowed only at a boundary between segments and only by one point. So there
        // are fewer drops than segments, and a single-segment plan has none.
        int drops = 0;
        for (size_t i = 1; i < engine.progress.size(); ++i) {
            if (engine.progress[i] < engine.progress[i - 1]) {
                EXPECT_EQ(engine.progress[i - 1] - engine.progress[i], 1u);
                ++drops;
            }
        }
        EXPECT_LT(drops, static_cast<int>(plan.segments.size()));
        // The segments fill 70 % by the bytes really sent (frame overhead
        // may add a point); only the end of the write brings 100.
        for (size_t i = 0; i + 1 < engine.progress.size(); ++i)
            EXPECT_LE(engine.progress[i], 71u) << i << " of " << engine.progress.size();
        // For these plans the last value before 100 must be at least 69, so the segments alone
        // brought progress close to 70.
        if (plan.segments.size() > 1 || std::get<0>(plan.segments[0]) == std::string("FIRM:PROG00")) {
            ASSERT_GE(engine.progress.size(), 2u);
            EXPECT_GE(engine.progress[engine.progress.size() - 2], 69u);
        }
    }
}

TEST(RecoveryEngine, UpdateWithoutImageBytesNeverSwitchesTheUnitOver)
{
    Unit unit(onLoopback());
    UpdateFile empty;
    // The cast gives both list elements the type UpdateFile*; without it the initializer list
    // cannot deduce one type from nullptr and &empty. Both cases must end with 14 and 6, send no
    // changeover (5) and write nothing.
    for (UpdateFile* file : {static_cast<UpdateFile*>(nullptr), &empty}) {
        Engine engine;
        target(engine, unit.port);
        engine.updater.setUpdateFile(file);
        engine.run(Updater::RunUpdate);
        EXPECT_EQ(engine.codes, std::vector<uint16_t>({14, 6}));
        const Transcript t = parse(unit.lines());
        EXPECT_EQ(t.commands, std::vector<int>({1, 2, 4, 13}));
        EXPECT_TRUE(t.writes.empty());
    }
}

// faults become --fault arguments for the unit. mode is passed to run() as a plain number. codes
// and commands are the exact sequences expected from the engine and in the unit's log.
struct Failure {
    const char* what;
    std::vector<std::string> faults;
    int mode;
    std::vector<uint16_t> codes;
    std::vector<int> commands;
};

TEST(RecoveryEngine, EachFailureEndsWithTheCodesOfItsStep)
{
    const std::vector<Failure> failures = {
        {"pathway refused", {"1:result:80000001"}, 1, {9, 9}, {1}},
        {"authority refused", {"2:result:80000001"}, 1, {10, 10}, {1, 2}},
        {"changeover: not an update mode", {"5:result:800000FF"}, 2, {20, 13}, {1, 2, 5, 4, 13}},
        {"changeover refused", {"5:result:80000001"}, 2, {13, 13}, {1, 2, 5, 4, 13}},
        {"write: mismatched", {"6:result:8000020A"}, 2, {17, 14, 6}, {1, 2, 5, 6, 4, 13}},
        {"illegal command", {"1:illegal"}, 1, {19}, {1}},
        {"illegal write", {"6:illegal"}, 2, {19, 6}, {1, 2, 5, 6, 4, 13}},
        {"silent unit", {"1:silent"}, 1, {9}, {1}},
        {"silent name query", {"9:silent"}, 1, {16}, {1, 2, 9, 4, 13}},
        {"no result parameter", {"9:short"}, 1, {18, 16}, {1, 2, 9, 4, 13}},
        {"message length past the piece", {"1:longlen"}, 1, {18, 9}, {1}},
        {"name longer than the reply", {"9:longparam"}, 1, {18, 16}, {1, 2, 9, 4, 13}},
        {"frame length disagrees", {"1:badsize"}, 1, {9}, {1}},
        {"stream without delimiters", {"1:stream"}, 1, {9}, {1}},
        {"release refused", {"4:result:80000001"}, 1, {21, 12, 12}, {1, 2, 9, 8, 4, 13}},
        {"disconnect refused", {"13:result:80000001"}, 1, {21, 11, 11}, {1, 2, 9, 8, 4, 13}},
        {"bytes before the frame", {"1:prefix", "9:prefix"}, 1, {21}, {1, 2, 9, 8, 4, 13}},
        {"two frames in one write", {"1:twoframes:2"}, 1, {21}, {1, 2, 9, 8, 4, 13}},
        // A reply must carry the number of the request it answers.
        {"reply with another command's number", {"9:number:8"}, 1, {18, 16}, {1, 2, 9, 4, 13}},
        {"duplicated reply answers the next request", {"1:duplicate"}, 1, {18, 10}, {1, 2}},
        // A unit gone mid-write gets no release or disconnect: the write's
        // failure is the last word.
        {"unit closes mid-write", {"6:close:3"}, 2, {14, 6}, {1, 2, 5}},
    };
    qtest::TempDir dir;
    const QString path = QString::fromStdString(dir.file("image.bin"));
    // The image carries a footer at 0x10F010, so update passes have real segment bytes to send.
    ASSERT_TRUE(writeImage(path, 0x200000, 0x10F010, "r0107", "Sorn-D"));
    UpdateFile file;
    ASSERT_TRUE(file.load(path, false));
    Unit unit(onLoopback());
    for (const Failure& f : failures) {
        std::vector<std::string> args;
        // Each fault adds the pair "--fault", fault, so several faults apply together.
        for (const std::string& fault : f.faults)
            args.insert(args.end(), {"--fault", fault});
        unit.configure(options(args));
        Engine engine;
        target(engine, unit.port);
        engine.updater.setUpdateFile(&file);
        // Only the first fault is checked for "silent"; a silent case waits kSilenceMs for a reply
        // instead of five seconds.
        if (f.faults.front().find("silent") != std::string::npos)
            engine.setReplyTimeout(kSilenceMs);
        engine.run(f.mode);
        EXPECT_EQ(engine.codes, f.codes) << f.what;
        const Transcript t = parse(unit.lines());
        EXPECT_EQ(t.commands, f.commands) << f.what;
        EXPECT_TRUE(t.errors.empty()) << f.what << ": " << t.errors.front();
    }
}

TEST(RecoveryEngine, NoListenerGivesCodeOneAndAStartDuringARunOnlySetsTheMode)
{
    Engine engine;
    // Nothing listens on a freshly freed port, so the connect fails and the only code is 1.
    target(engine, qtest::freePort(SOCK_STREAM));
    engine.run(Updater::RunConnect);
    EXPECT_EQ(engine.codes, std::vector<uint16_t>({1}));
    engine.clear();

    // The unit stays silent on the pathway, so the pass is still running
    // when the second and third requests come.
    Unit unit(onLoopback({"--fault", "1:silent"}));
    target(engine, unit.port);
    engine.setReplyTimeout(kSilenceMs);
    // The second and third calls come while the first pass is still waiting on the silent unit.
    // One completion and the lone code 9 show that they did not start passes of their own.
    engine.updater.startCommand(Updater::RunConnect);
    engine.updater.startCommand(Updater::RunUpdate);
    engine.updater.startCommand(Updater::RunUpdate);
    ASSERT_TRUE(engine.updater.wait(kRunLimitMs));
    // The lock is held because the records are shared with the emitting thread.
    std::lock_guard<std::mutex> lock(engine.mutex);
    EXPECT_EQ(engine.completed, 1);
    EXPECT_EQ(engine.codes, std::vector<uint16_t>({9}));
}

TEST(RecoveryEngine, SourceAddressIsTheInterfaceThatCarriesTheConnection)
{
    QTEST_IN_NETNS();
    qtest::NetnsBed bed;
    ASSERT_TRUE(bed.ready()) << bed.error();
    // The unit runs in the peer side of the namespace bed and listens on kPeerAddress, so the
    // connection crosses a real interface instead of loopback.
    Unit unit(bed.inPeer(qtest::pythonPeer(
        "recovery_unit.py", {"--host", qtest::NetnsBed::kPeerAddress, "--mac", "00-11-22-33-44-55"})));
    ASSERT_NE(unit.port, 0);
    Engine engine;
    target(engine, unit.port, qtest::NetnsBed::kPeerAddress);
    engine.run(Updater::RunConnect);
    EXPECT_EQ(engine.codes, std::vector<uint16_t>({21}));
    const Transcript t = parse(unit.lines());
    // All six requests of a connect pass must report the local interface's MAC as source, where
    // loopback gave six 0xFF.
    ASSERT_EQ(t.sources.size(), 6u);
    for (const std::string& source : t.sources)
        EXPECT_EQ(source, qtest::NetnsBed::kLocalMac);
}

} // namespace
