// The firmware update window's update run: every ticked side becomes a job;
// the jobs run strictly one at a time, in row order, each unit's model job
// before its Dante job. Only the end of the running job starts the next
// one, so a late or repeated callback can never start a second job while
// one runs, and a failed job never stops the run. While the cancel question
// is open nothing new starts: a job that ended meanwhile is followed by the
// answer.
#pragma once

#include "ui/fwupdate_ui/fw_firmupdateui.h"

#include <QObject>

#include <cstdint>

namespace Quil {

class DeviceObject;

class FirmUpdateRun : public QObject {
    Q_OBJECT

public:
    enum class State {
        Idle, // no run
        Running, // jobs run one at a time
        Asking, // the cancel question is open: the running job goes on, no other starts
        Cancelling, // cancel asked: the running job ends, no other starts
    };
    using RunSide = FirmUpdateUI::RunSide;

    explicit FirmUpdateRun(FirmUpdateUI* window);

    State state() const { return m_state; }
    bool cancelRequested() const { return m_state == State::Cancelling; }
    int32_t jobIndex() const { return m_jobIndex; }
    RunSide runningSide() const { return m_runSide; }
    // The job of this side of the row is the one running.
    bool isRunning(const DeviceObject* row, RunSide side) const;

    void start();
    // The cancel question opens: until it is answered no job starts and the
    // run does not end. False when no run goes on to ask about.
    bool askCancel();
    // The operator's answer. Yes: the waiting sides are cancelled. No: the
    // run goes on. Either way a job that ended meanwhile is followed up.
    int32_t answerCancel(bool yes);
    // Model callbacks 2 to 4 during a run.
    int32_t modelRunCallback(uint32_t kind, DeviceObject* row);
    // An error of a side in a run: the running job ends failed, a waiting
    // side is marked Failed, a side whose job ended is left alone.
    void sideError(DeviceObject* row, RunSide side);
    int32_t danteUpdateStatusChanged(DeviceObject* row);
    // A row left the window's list. Its running job ends failed, and the
    // run goes on: a job whose row is gone would never end.
    void rowRemoved(uint id);
    int32_t sendDataCallback(uint childId, uint type, const QString& label);
    void showTransferProgress(int value);

signals:
    void stateChanged(FirmUpdateRun::State state);

private:
    void setState(State state);
    int32_t startNextJob();
    int32_t cancel();
    int32_t findNextJob(RunSide* side);
    int32_t startModelUpdate(DeviceObject* row);
    int32_t startDanteUpdate(DeviceObject* row);
    int32_t finishModelJob(bool ok);
    int32_t finishDanteJob(bool ok);
    int32_t updateEnd();
    bool anyVersionError() const;
    DeviceObject* runningRow() const;

    FirmUpdateUI& m_window;
    State m_state = State::Idle;
    int32_t m_jobIndex = -1;
    RunSide m_runSide = RunSide::None;
    uint m_runId = 0;
    // A job ended with its row gone: no row shows that failure.
    bool m_jobLost = false;
};

} // namespace Quil
