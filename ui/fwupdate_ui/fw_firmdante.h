// The firmware update window's Dante side: the Dante agent and the TFTP side
// of the Dante front, the package's Dante file versions, the Dante device
// list and each unit's Dante module analysis. The front's callbacks arrive
// on the agent's or the TFTP task; the window hands them on as queued
// signals, and their handling runs here on the GUI thread.
#pragma once

#include "fwupdate/dfu/dfu.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace Quil {

class DeviceObject;
class FirmUpdateUI;

// The bytes of a Dante device name that the agent's callbacks carry.
constexpr size_t kDanteLabelChars = 32;

class FirmDante : public QObject {
    Q_OBJECT

public:
    enum class State {
        Idle, // no agent asked for
        AgentStarting, // the agent was asked; its Dante interface not yet set
        AgentReady, // the agent set its Dante interface
        AgentFailed, // the agent could not start
        ListAsked, // the Dante device list was asked for
    };

    explicit FirmDante(FirmUpdateUI* window);
    // Stops the agent and its server first: no callback runs after.
    ~FirmDante() override;

    State state() const { return m_state; }
    DanteFirmwareUpdateModule* front() const { return m_dfu.get(); }
    // The front the window calls in place of its own.
    void adoptFront(std::unique_ptr<DanteFirmwareUpdateModule> front);
    void releaseFront();
    bool ready() const { return m_tftpReady; }
    int32_t agentResult() const { return m_agentResult; }
    // The front's current target name, read on any thread.
    QString label() const;

    int32_t initDanteAgent();
    int32_t initDanteTftp();
    void releaseTftp();
    void showDanteFileInfo(const QStringList& lines);
    int32_t startDanteSearch();
    int32_t requestDeviceList();
    // The list never came: the Dante sides fail and the model sides go on.
    void listFailed();
    void onAppCallback(uint callbackType, const QString& label);
    void onAppErrorCallback(uint stage, const QString& label);
    void onAgentTimeout();

signals:
    void stateChanged(FirmDante::State state);

private:
    void setState(State state);
    int32_t setDanteFileVersions();
    int32_t onDeviceList();
    int32_t setupDanteList(DeviceObject* row);
    int32_t startModelAnalysisAll();

    FirmUpdateUI& m_window;
    State m_state = State::Idle;
    std::unique_ptr<DanteFirmwareUpdateModule> m_dfu;
    // What the tasks' callbacks read: kept while the front's destructor
    // stops its tasks.
    std::atomic<DanteFirmwareUpdateModule*> m_dfuLive{nullptr};
    bool m_tftpReady = false;
    int32_t m_agentResult = static_cast<int32_t>(0x80000000u);
    QTimer m_agentTimer;
};

} // namespace Quil
