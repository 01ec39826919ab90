// The model firmware command link's reply path against a plain parser of
// the same bytes in the same run: "OK BUSY SELF nn%" lines read and parsed
// by the link while writing, in 1460-byte reads, against a parser written
// here from the line format that does the same job (split at CR or LF,
// skip the run of separators, keep a partial line for the next read, match
// "OK" and the update-state text, read the percent before '%', restart the
// write stopwatch). The two run in turn in every iteration and must both
// end on the last line's state and progress.
//
// XMODEM-1k is measured through the product's own MFU task, against lrzsz,
// in bench_mfu_manager.
#include "bench/bench_budget.h"
#include "bench/bench_pair.h"
#include "fwupdate/mfu/mfu_protocol.h"
#include "tests/fwupdate/mfu/mfu_fixture.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr size_t kLines = 20000;
constexpr size_t kRead = 1460;

// Spoilt (QUILLON_BENCH_BREAK, the self-check), the state text is unknown.
std::string replyLines()
{
    std::string bytes;
    for (size_t i = 0; i < kLines; ++i)
        bytes += (benchbudget::broken() ? "OK BUZY SELF " : "OK BUSY SELF ") + std::to_string(i % 100) + "%\r\n";
    return bytes;
}

// The plain parser: what the link does with these lines, written directly.
class PlainLines {
public:
    // Parses what one read brought; false on a line it does not know.
    bool feed(const char* data, size_t n)
    {
        m_pending.append(data, n);
        size_t at = 0;
        for (;;) {
            const size_t end = m_pending.find_first_of("\r\n", at);
            if (end == std::string::npos)
                break;
            if (end > at && !line(m_pending.data() + at, end - at))
                return false;
            at = m_pending.find_first_not_of("\r\n", end);
            if (at == std::string::npos)
                at = m_pending.size();
        }
        m_pending.erase(0, at);
        return true;
    }
    int progress = -1;
    bool busySelf = false;
    size_t lines = 0;

private:
    bool line(const char* text, size_t n)
    {
        static const char kOk[] = "OK ";
        static const char kBusy[] = "BUSY SELF";
        if (n < 3 || std::memcmp(text, kOk, 3) != 0)
            return false;
        text += 3;
        n -= 3;
        busySelf = n >= 9 && std::memcmp(text, kBusy, 9) == 0;
        if (!busySelf)
            return false;
        const char* rest = text + std::min<size_t>(n, 10);
        const size_t left = n - std::min<size_t>(n, 10);
        const void* percent = std::memchr(rest, '%', std::min<size_t>(left, 16));
        if (percent)
            progress = std::atoi(rest);
        m_stopwatch = std::chrono::steady_clock::now();
        ++lines;
        return true;
    }
    std::string m_pending;
    std::chrono::steady_clock::time_point m_stopwatch;
};

void BM_LinkVsPlainReplyLines(benchmark::State& state)
{
    const std::string bytes = replyLines();
    qtest::MemoryTransport unit;
    FirmwareUpdateProtocol link;
    link.setSocket(&unit);
    link.sendCommand(CMD_TYPE_START_WRITE);
    unit.queue("OK\r\n");
    link.receive();
    link.sendCommand(CMD_TYPE_GET_UPDATESTATE);
    const int last = static_cast<int>((kLines - 1) % 100);
    const auto ours = [&](std::string* error) -> double {
        const auto start = benchpair::Clock::now();
        unit.queue(bytes, kRead);
        while (unit.pending() > 0)
            link.receive();
        const double seconds = benchpair::secondsSince(start);
        if (link.unitUpdateState() != MFU_UNIT_BUSY_SELF || link.updateState() != UPDATE_STATE_WRITING
            || link.writeProgress() != last)
            *error = "the lines were not parsed";
        return error->empty() ? seconds : -1;
    };
    const auto plain = [&](std::string* error) -> double {
        PlainLines parser;
        const auto start = benchpair::Clock::now();
        bool ok = true;
        for (size_t at = 0; ok && at < bytes.size(); at += kRead)
            ok = parser.feed(bytes.data() + at, std::min(kRead, bytes.size() - at));
        const double seconds = benchpair::secondsSince(start);
        if (!ok || parser.lines != kLines || !parser.busySelf || parser.progress != last)
            *error = "the plain parser did not read every line";
        return error->empty() ? seconds : -1;
    };
    benchpair::run(state, kLines, ours, plain);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kLines));
}

BENCHMARK(BM_LinkVsPlainReplyLines)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
