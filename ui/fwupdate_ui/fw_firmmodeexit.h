// The units' way out of firmware-update mode. A unit still in update mode
// refuses the rack's normal link, so the rows' links go, and the rack's
// are asked for, only once every unit that was in it has said it left or
// the wait is over. The exit takes the rows over and lets them go at its
// end; it may outlive the window, as the window's own end does not wait:
// it then asks for the rack links the window took, each once it is down,
// and again while a unit still slow to switch or to let go of its update
// link refuses it.
#pragma once

#include <QDeadlineTimer>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QTimer>

#include <memory>
#include <vector>

namespace Quil {

class DeviceObject;
class QuilObject;

class FirmModeExit : public QObject {
    Q_OBJECT

public:
    enum class State {
        Idle, // no rows held
        Waiting, // units asked to leave update mode; waiting for their reports
    };

    FirmModeExit(int waitMs, QObject* parent);
    // Lets the rows it still holds go at once.
    ~FirmModeExit() override;

    State state() const { return m_state; }
    // Takes the rows and asks each unit to leave update mode; those in
    // inUpdateMode are waited for, beside those an exit already waiting
    // still waits for. Ends at once when none is.
    void start(std::vector<std::unique_ptr<DeviceObject>> rows, const QSet<uint>& inUpdateMode);
    // The window's end: once the units have left, asks the rack for the
    // links of these slots, each once it is down, again after a short pause
    // each time the unit refuses it, until it is up or a generous bound is
    // over; then deletes itself.
    void endWithLinks(QuilObject* core, const QList<int>& linkSlots);
    // A window that takes a slot again takes over its link from the ends of
    // earlier windows, which stop asking for it; true when one still did.
    static bool takeOwedLink(int slot);

signals:
    void stateChanged(FirmModeExit::State state);
    // The rows' links are closed and the rows gone.
    void finished();

private:
    void setState(State state);
    void onModeChanged(uint id, bool isOn);
    void finish();
    void releaseRows();
    struct LinkBack {
        int slot = -1;
        bool asked = false; // our connect request is out
        int refusals = 0;
        QDeadlineTimer askAt; // the pause after a refusal
    };
    void pollLinks();
    // True once the slot's link needs nothing more of the exit.
    bool linkSettled(LinkBack& link);

    const int m_waitMs;
    State m_state = State::Idle;
    std::vector<std::unique_ptr<DeviceObject>> m_rows;
    QSet<uint> m_pending;
    QTimer m_timer;
    // The window's end: the rack links asked for once the units have left.
    bool m_ending = false;
    QPointer<QuilObject> m_core;
    QList<LinkBack> m_links;
    QDeadlineTimer m_linkDeadline;
    QTimer m_linkPoll;
};

} // namespace Quil
