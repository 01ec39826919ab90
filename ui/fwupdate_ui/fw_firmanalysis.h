// The analysis of the firmware update window's rows: what happens when a
// unit is analysed. The rack links of the listed units (up, or on their way
// up) are asked to close all at once, and asked again while a link drops
// the request; each row connects in update mode once its link is down, and
// never beside it: a row whose link is still up when the window's bound is
// over goes. A connected unit is switched into update mode and set up in
// the model engine, and the window becomes ready once no row is pending:
// every row is selectable, failed, or gone.
#pragma once

#include <QDeadlineTimer>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QTimer>

#include <cstdint>
#include <memory>

namespace Quil {

class DeviceObject;
class FirmUpdateUI;

class FirmAnalysis : public QObject {
    Q_OBJECT

public:
    enum class State {
        Idle, // no analysis runs
        ClosingLinks, // rack links are closing; rows connect as each goes
        Analyzing, // rows connect and are analysed
    };

    explicit FirmAnalysis(FirmUpdateUI* window);
    ~FirmAnalysis() override;

    State state() const { return m_state; }
    // modelAgain: associated rows whose model job failed; their units are
    // set up in the model engine again, so the next run can start them.
    int32_t startAnalyzing(const QSet<uint>& modelAgain = {});
    // Every row is settled: selectable, failed or gone; no row waits for
    // its rack link, its connection, its update mode or its model engine.
    bool allRowsAnalyzed() const;
    // The window becomes ready when the analysis has nothing left to wait for.
    void analysisSettled();
    // A row's rack link is still closing.
    bool isClosingLink(uint id) const { return m_closing.contains(id); }
    // The row's model side waits for its engine.
    bool isSettingUp(uint id) const { return m_setup.contains(id); }

    void onConnected(DeviceObject* row);
    int32_t startModelAnalysis(DeviceObject* row);
    int32_t requestModelSetup(DeviceObject* row);
    // The engine's waiting-start report for the row (callback kind 1).
    void modelWaitingStart(DeviceObject* row);
    void onReceiveFWUpdatemode(DeviceObject* row, bool isOn);
    void onReceiveFWUpdatemodeChanged(uint id, bool isOn);
    void onTimeoutFWUpdatemodeReceive(DeviceObject* row);
    // The model side of an analysing row failed.
    void modelFailed(DeviceObject* row);
    // The row goes: nothing more is awaited of it.
    void forget(uint id);
    // The units that reported run mode "update", or were asked into it
    // and have not reported since.
    const QSet<uint>& inUpdateMode() const { return m_inUpdateMode; }
    void clearUpdateMode() { m_inUpdateMode.clear(); }

signals:
    void stateChanged(FirmAnalysis::State state);

private:
    struct LinkClose {
        int slot = -1;
        QDeadlineTimer deadline;
        QDeadlineTimer askAgainAt; // the pause between asks while it comes up
    };
    enum class RackLink {
        Down, // down with no connect asked, or the unit gone from the rack
        Closing,
        Up, // connected, coming up, or asked to come up
    };
    void setState(State state);
    // Asks the rack link of the row's unit to close; false when it is down,
    // and the row connects at once.
    bool closeRackLink(DeviceObject* row);
    RackLink rackLink(int slot) const;
    int32_t slotValue(int slot, const char* path) const;
    // A link still coming up drops a close (while it reads the unit): asked
    // again until it is down.
    void askCloseAgain(LinkClose& close, RackLink link);
    void pollRackLinks();
    // The row's rack link is down: it connects.
    void connectRow(uint id);
    bool analyzeModelAgain(DeviceObject* row);
    // The package's model is analysed through the unit's update mode.
    bool usesUpdateMode() const;
    void stopSetup(uint id);
    void onSetupTimeout(uint id);
    bool rowPending(const DeviceObject& row) const;

    FirmUpdateUI& m_window;
    State m_state = State::Idle;
    QMap<uint, LinkClose> m_closing;
    QTimer m_linkPoll;
    // Rows whose model engine was asked to set the unit up.
    QMap<uint, std::shared_ptr<QTimer>> m_setup;
    QSet<uint> m_inUpdateMode;
};

} // namespace Quil
