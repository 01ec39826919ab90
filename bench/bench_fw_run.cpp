// The firmware update window's job chain: eight simulated units, each of
// whose model job takes kJobMs on its unit, updated in one run, against
// eight runs of one unit each, in the same program run. Both include the
// end-of-run message (answered at once). Every run is checked: each unit's
// job started once and ran to its end, no unit failed and the run ended;
// a run that skipped units would end sooner and look faster.
//
// Like work on both sides: the eight-unit run pays one run start and end,
// so its peer is the eight single runs' jobs plus one single run's start
// and end (its time less its job's). The counter "ratio" is that over the
// eight-unit run (throughput, ours / peer): the chain between jobs should
// add nothing that counts, so it stays at 1 / 1.1 or above.
//
// With QUILLON_BENCH_BREAK set (scripts/run-benchmarks --self-check) every
// other unit's job reports its end at once without running.
#include "bench/bench_budget.h"
#include "bench/bench_gui.h"
#include "tests/ui/fwupdate_ui/run/firmrun_access.h"

#include "ui/fwupdate_ui/fw_firmupdateui.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace Quil;

constexpr int kUnits = 8;
constexpr int kJobMs = 20;

// What each unit's job did in one run, by unit id.
struct Jobs {
    std::map<uint32_t, int> started;
    std::map<uint32_t, bool> ran; // its kJobMs passed before its end
    double jobMs = 0; // the jobs' own time, start to end, summed
};

// A unit's model job: finished kJobMs after its start.
class SimulatedUpdater : public StubModelUpdater {
public:
    explicit SimulatedUpdater(Jobs* jobs)
        : m_jobs(jobs)
    {
    }
    int32_t startUpdate(uint32_t index) override
    {
        QPointer<FirmUpdateUI> window = dynamic_cast<FirmUpdateUI*>(m_window);
        ++m_jobs->started[index];
        const bool skip = benchbudget::broken() && index % 2 == 0;
        auto clock = std::make_shared<QElapsedTimer>();
        clock->start();
        Jobs* jobs = m_jobs;
        QTimer::singleShot(skip ? 0 : kJobMs, Qt::PreciseTimer, window.data(), [window, index, skip, jobs, clock] {
            jobs->ran[index] = !skip;
            jobs->jobMs += static_cast<double>(clock->nsecsElapsed()) / 1e6;
            if (window)
                window->modelCallback(MODEL_CB_FINISHED, index);
        });
        return 0;
    }

private:
    Jobs* m_jobs;
};

// Answers every message box as soon as it is open.
void answerMessages()
{
    static QTimer* timer = [] {
        auto* t = new QTimer;
        QObject::connect(t, &QTimer::timeout, [] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
                box->done(QMessageBox::Ok);
        });
        t->start(1);
        bench_gui_atExit([t] { delete t; });
        return t;
    }();
    (void)timer;
}

// One run over `units` rows: the time from "Update" to the window ready, or
// < 0 with *error set when a unit's job did not run whole or the run did not
// end. *jobMs: the jobs' own time.
double runMs(int units, double* jobMs, std::string* error)
{
    Jobs jobs;
    FirmUpdateUI window(nullptr, {}, [&jobs](int32_t) { return std::make_unique<SimulatedUpdater>(&jobs); });
    FirmRunAccess::setPackage(window, MODEL_BROXL_D, false);
    std::vector<uint32_t> ids;
    for (int i = 0; i < units; ++i)
        ids.push_back(FirmRunAccess::addRow(window, QStringLiteral("unit%1").arg(i), true, false)->id());
    window.setUiState(FirmUpdateUI::UPDATE_UI_READY);
    QElapsedTimer clock;
    clock.start();
    window.startFirmUpdate();
    while (window.uiState() == FirmUpdateUI::UPDATE_UI_UPDATING && clock.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    const double ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    if (window.uiState() == FirmUpdateUI::UPDATE_UI_UPDATING) {
        *error = "the run did not end within 10 s";
        return -1;
    }
    if (!FirmRunAccess::modelFailed(window).isEmpty()) {
        *error = "units failed: " + FirmRunAccess::modelFailed(window).join(QStringLiteral(", ")).toStdString();
        return -1;
    }
    for (const uint32_t id : ids) {
        if (jobs.started[id] != 1 || !jobs.ran[id]) {
            *error = "unit " + std::to_string(id) + "'s job started " + std::to_string(jobs.started[id])
                + " time(s) and " + (jobs.ran[id] ? "ran" : "did not run") + " to its end";
            return -1;
        }
    }
    *jobMs = jobs.jobMs;
    return ms;
}

void BM_EightUnitsInOneRun(benchmark::State& state)
{
    answerMessages();
    double run = 0;
    double alone = 0;
    double startEnd = 0;
    for (auto _ : state) {
        std::string error;
        double jobs = 0;
        const double total = runMs(kUnits, &jobs, &error);
        // Eight single runs: their jobs, and each run's start and end.
        double singleJobs = 0;
        double singleStartEnd = 0;
        for (int i = 0; i < kUnits && total >= 0; ++i) {
            double job = 0;
            const double one = runMs(1, &job, &error);
            if (one < 0) {
                state.SkipWithError(("one unit alone: " + error).c_str());
                return;
            }
            singleJobs += job;
            singleStartEnd += one - job;
        }
        if (total < 0) {
            state.SkipWithError(("eight units in one run: " + error).c_str());
            return;
        }
        state.SetIterationTime(total / 1e3);
        run += total;
        alone += singleJobs + singleStartEnd / kUnits;
        startEnd += singleStartEnd / kUnits;
    }
    state.counters["run_ms"] = benchmark::Counter(run, benchmark::Counter::kAvgIterations);
    state.counters["alone_ms"] = benchmark::Counter(alone, benchmark::Counter::kAvgIterations);
    state.counters["start_end_ms"] = benchmark::Counter(startEnd, benchmark::Counter::kAvgIterations);
    state.counters["ratio"] = run > 0 ? alone / run : 0;
}

} // namespace

BENCHMARK(BM_EightUnitsInOneRun)->Iterations(benchbudget::rounds(5))->UseManualTime()->Unit(benchmark::kMillisecond);
