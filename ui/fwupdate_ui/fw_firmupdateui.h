// The firmware update window's fixed form: the package path, the framed
// firmware information, the headed unit list in a scroll area and the two
// buttons, built at 100 % and scaled once by the window's zoom code. The
// window's behaviour (package choice, discovery, analysis, runs) builds on
// this form.
#pragma once

#include "device/discovery/dev_hostif.h"
#include "device/discovery/dev_recorder.h"
#include "fwupdate/dfu/dfu.h"
#include "fwupdate/package/fwpkg_filemanager.h"
#include "ui/fwupdate_ui/fw_deviceobject.h"
#include "ui/fwupdate_ui/fw_updaterfactory.h"
#include "ui/widgets/zscaled.h"

#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QTimer>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QWidget;

namespace Quil {

class DeviceObject;
class FirmAnalysis;
class FirmDante;
class FirmModeExit;
class FirmUpdateRun;

// The form's widgets, made by setupUi and named as the window's code and
// style sheets address them.
struct Ui_FirmUpdateUI {
    QLabel* m_lblFilePath = nullptr;
    QLineEdit* m_lblFileName = nullptr;
    QPushButton* m_btnFileSelect = nullptr;
    QLabel* m_lblInfo = nullptr;
    QFrame* m_FrameFirmInfo = nullptr;
    QLabel* m_lbltitle_type = nullptr;
    QLabel* m_lblInfo_type = nullptr;
    QFrame* line_2 = nullptr;
    QLabel* m_lbltitle_modelVersion = nullptr;
    QLabel* m_lblInfo_modelVersion = nullptr;
    QLabel* m_lblInfo_modelVersion_msg = nullptr;
    QFrame* line_3 = nullptr;
    QLabel* m_lbltitle_danteVersion = nullptr;
    QLabel* m_lblInfo_danteVersion_BN2 = nullptr;
    QLabel* m_lblInfo_danteModel_BN2 = nullptr;
    QFrame* line_11 = nullptr;
    QLabel* m_lbltitle_danteVersion_2 = nullptr;
    QLabel* m_lblInfo_danteVersion_BN3 = nullptr;
    QLabel* m_lblInfo_danteModel_BN3 = nullptr;
    QFrame* line = nullptr;
    QLabel* m_Devices = nullptr;
    QFrame* line_4 = nullptr;
    QLabel* label = nullptr;
    QLabel* label_4 = nullptr;
    QLabel* label_5 = nullptr;
    QLabel* label_6 = nullptr;
    QFrame* line_5 = nullptr;
    QFrame* line_6 = nullptr;
    QFrame* line_7 = nullptr;
    QFrame* line_8 = nullptr;
    QFrame* line_9 = nullptr;
    QFrame* line_10 = nullptr;
    QScrollArea* m_scrollArea = nullptr;
    QWidget* scrollAreaWidgetContents = nullptr;
    QFrame* m_DeviceObjframe = nullptr;
    QPushButton* m_btnUpdate = nullptr;
    QPushButton* m_btnCancel = nullptr;

    void setupUi(QDialog* dialog);
    void retranslateUi(QDialog* dialog);
};

class QuilObject;

constexpr int32_t FWUI_E_FAIL = static_cast<int32_t>(0x80000000u);

// The window's waits, in milliseconds; tests shorten them.
struct FirmWindowTimings {
    int agentMs = 10000;
    // How long the window asks a rack link to close (a link still coming up
    // drops the request); a row whose link is still up then goes, never
    // connected beside it.
    int linkCloseMs = 30000;
    // How long the window waits for its units to leave update mode before
    // their rack links are asked for again.
    int leaveUpdateModeMs = 3000;
    // A Dante job whose module stays silent this long fails.
    int danteUpdateMs = 90000;
    // A unit whose model engine never says it waits for the start (a
    // workgroup member that never shows up) fails its model side then.
    int modelSetupMs = 30000;
    DeviceObjectTimings rows;
};
// The timings of a window made without its own, as the application shell
// makes it; a test that drives the whole program shortens them here.
FirmWindowTimings& firmWindowDefaultTimings();

// A message box of the window: kind 0 information, 1 warning, 2 critical,
// 3 question (Yes / No, No the default and the escape button).
struct FirmMessage {
    int kind;
    QString title;
    QString body;
};

// The window's fixed message texts.
struct FirmMessages {
    FirmMessage closeWithFailures, selectWithFailures, updateInProgress, invalidNetwork, danteServiceMissing,
        danteInitFailed, danteSettingFailed, pathTooLong, directoryReadOnly, invalidFile, unexpectedError,
        newDeviceFound;
};
const FirmMessages& firmMessages();
// The update run's question and end-of-run results.
struct FirmRunMessages {
    FirmMessage cancelUpdate, completed, failed, failedNoteRich, failedNote;
};
const FirmRunMessages& firmRunMessages();
// Opens the box; the button pressed.
int showMessage(QWidget* parent, const FirmMessage& message);
// The message for a package reader failure code.
const FirmMessage& packageErrorMessage(JResult code);

// "v123a" -> "v1.23", "v123b" -> "v1.23b"; see the window's version label.
QString formatModelVersion(const QString& text);
// A Dante line's fields, split at runs of blanks, commas and points.
QStringList danteLineFields(const QString& line);
// The Brooklyn module of a Dante line: 0 Brooklyn-2, 1 Brooklyn-3, -1 none.
int danteLineModuleType(const QString& line);
// A unit of type unitType is listed for a package of type packageType.
bool unitFitsPackage(int32_t packageType, int32_t unitType);

// Dante side: text helpers.
// The Dante version and module type (0 Brooklyn-2, 1 Brooklyn-3) of a
// package's Dante line; false when the line holds neither.
bool danteLineVersion(const QString& line, DfuVersion* version, int* moduleType);
// The TFTP server's IPv4 bytes from an address text of one to four decimal
// parts (missing bytes 0); false for any other text.
bool danteTftpAddress(const QString& text, uint8_t out[4]);
// A Dante file path into a zero-terminated slot of DFU_PATH_CHARS wide
// characters; false when it does not fit.
bool danteFileSlot(const QString& path, std::array<char16_t, DFU_PATH_CHARS>* slot);

// The firmware update window's face: its slots, signals, messages and the
// data of the loaded package and its rows. What it does is kept by its
// parts: the analysis of the rows (FirmAnalysis), the update run
// (FirmUpdateRun), the Dante side (FirmDante) and the units' leaving of update
// mode (FirmModeExit).
class FirmUpdateUI : public ZScaledDialog, public IModelUICallback, public IDfuAppCallback {
    Q_OBJECT

public:
    enum UiState { UPDATE_UI_NOFILE = 0, UPDATE_UI_DEVICE_ANALYZING = 2, UPDATE_UI_READY = 3, UPDATE_UI_UPDATING = 4 };
    // The side of a unit that a job updates.
    enum class RunSide { None, Model, Dante };

    explicit FirmUpdateUI(QWidget* parent = nullptr, Qt::WindowFlags flags = {},
        ModelFirmUpdaterFactory factory = createModelFirmUpdater,
        const FirmWindowTimings& timings = firmWindowDefaultTimings());
    ~FirmUpdateUI() override;
    int32_t init(QuilObject* core);

    // Scales the form once from 100 %; the unit list frame keeps its font.
    bool applyScale(ZoomCode code) override;
    // Draws the row into the unit list frame and scales it to the zoom.
    void addRowWidget(DeviceObject* row);

    const Ui_FirmUpdateUI& form() const { return ui; }
    const FirmWindowTimings& timings() const { return m_timings; }
    FirmAnalysis* analysis() const { return m_analysis.get(); }
    FirmUpdateRun* run() const { return m_run.get(); }
    FirmDante* dante() const { return m_dante.get(); }
    FirmModeExit* modeExit() const { return m_modeExit.get(); }

    int32_t setUiState(int state);
    int uiState() const { return m_uiState; }
    int32_t packageDeviceType() const { return m_packageType; }
    bool danteMode() const { return m_danteMode; }
    bool thirdGeneration() const { return m_thirdGeneration; }
    QString packageVersion() const { return m_packageVersion; }
    QString modelFirmwarePath() const { return m_modelPath; }
    const std::vector<std::unique_ptr<DeviceObject>>& rows() const { return m_rows; }
    IModelFirmUpdater* modelUpdater() const { return m_updater.get(); }
    QList<int> suspendedSlots() const { return m_suspended; }
    QuilObject* core() const;
    DeviceObject* rowById(uint id) const;
    DeviceObject* rowByDeviceName(const QString& name) const;
    DeviceObject* rowByServiceName(const QString& name) const;
    // The rows' ids: a walk that may run events (a message box) must find
    // each row again, as rows may go meanwhile.
    std::vector<uint> rowIds() const;
    bool anyUpdateFailed() const;
    bool allRowsAnalyzed() const;
    int32_t jobIndex() const;
    // The running job's side; None between jobs and outside a run.
    RunSide runningSide() const;
    // Dante event 4 (upgrade status) for the labelled row.
    int32_t danteUpdateStatusChanged(DeviceObject* row);

    DanteFirmwareUpdateModule* danteFront() const;
    bool danteReady() const;
    int32_t danteAgentResult() const;
    QStringList danteFiles() const { return m_danteFiles; }

    // IModelUICallback, on the GUI thread.
    void modelCallback(uint32_t kind, uint32_t unitId) override;
    int32_t deviceName(uint32_t unitId, char* name) override;
    bool unitIdOf(const char* name, uint32_t* unitId) override;

    // IDfuAppCallback, on the agent's or the TFTP task: each only copies the
    // front's target label and emits a queued signal.
    void dfuAppCallback(uint32_t event) override;
    void dfuAppErrorCallback(const DfuErrorInfo& error) override;
    void dfuAppDeviceErrorCallback(const DfuErrorInfo& error, const char* deviceName) override;
    void dfuSendDataCallback(uint16_t childId, uint32_t state) override;

    // Both sides of the row fail as their state asks (see the parts).
    void onModelError(DeviceObject* row);
    void onDanteError(DeviceObject* row);
    // Entered READY after an analysis or a run: what came meanwhile.
    int32_t processPendingLists();
    void log(const QString& text) const;

public slots:
    void openFileSelect();
    int32_t readFile(QString filePath);
    void receiveDfuAppCallback(uint callbackType, QString targetDeviceLabel);
    void receiveDfuAppErrorCallback(uint callbackType, QString targetDeviceLabel);
    int32_t receiveDfuSendDataCallback(uint childId, uint type, QString targetDeviceLabel);
    void onJsdpFoundDevice(QString serviceName);
    void onJsdpLostDevice(QString serviceName);
    void onConnectedDeviceObj(uint id);
    void onDisconnectedDeviceObj(uint id);
    void onTimerDanteUpdateFailed(uint32_t id);
    void danteTransferProgressValueChanged(int value);
    void updateUpdateButton();
    void updateCancelButton();
    void onReceiveFWUpdatemode(uint id, bool isOn);
    void onReceiveFWUpdatemodeChanged(uint id, bool isOn);
    void onTimeoutFWUpdatemodeReceive(uint id);
    void onTimeoutDfuCallback_InitializeDfa();
    void startFirmUpdate();
    int32_t cancelUpdate();

signals:
    void signalDanteTransferProgressValue(int value);
    void signalDfuAppCallback(uint callbackType, QString targetDeviceLabel);
    void signalDfuAppErrorCallback(uint callbackType, QString targetDeviceLabel);
    void signalDfuSendDataCallback(uint childId, uint type, QString targetDeviceLabel);

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

    Ui_FirmUpdateUI ui;

private:
    friend class FirmAnalysis;
    friend class FirmUpdateRun;
    friend class FirmDante;
    // Tests reach the window's rows and updater through this.
    friend class FirmRunAccess;

    int32_t loadPackage(const QString& path);
    // The rest of loadPackage, once the old rows' units left update mode.
    int32_t loadPackageRead(const QString& path);
    // The model updater for the package, initialised; a refused package
    // shows the invalid-file box.
    int32_t makeModelUpdater(int32_t type);
    int32_t setupDevices();
    int32_t createDeviceObjects(int32_t packageType);
    int32_t createDeviceObject(const DeviceEntry& entry);
    bool handleFoundDevice(const QString& serviceName);
    void handleLostDevice(const QString& serviceName);
    // An associated row drops its link: it stays listed with both states
    // Disconnected, and its running job ends failed.
    void dropRowLink(DeviceObject* row);
    // The row goes; its running job ends failed.
    void removeRow(DeviceObject* row, bool later);
    // Hands the rows to the mode exit, which takes their units out of update
    // mode and then lets them go; then runs next.
    void releaseRows(std::function<void()> next);
    int32_t resumeSuspendedSlots();
    void connectDiscovery();
    uint freeUnitId() const;

    const ModelFirmUpdaterFactory m_factory;
    const FirmWindowTimings m_timings;
    int m_uiState = UPDATE_UI_NOFILE;
    int32_t m_packageType = 0;
    QPointer<QuilObject> m_core;
    HostInterface m_interface;
    std::unique_ptr<IModelFirmUpdater> m_updater;
    FirmUpdateUIFileManager m_reader;
    QString m_packagePath, m_packageFolder, m_packageFileName, m_modelPath;
    QStringList m_danteFiles;
    QString m_packageVersion;
    uint32_t m_progressMax = 0;
    QStringList m_danteLines;
    QStringList m_foundWhileBusy, m_lostWhileBusy, m_modelFailed, m_danteFailed;
    QList<int> m_suspended;
    std::vector<std::unique_ptr<DeviceObject>> m_rows;
    bool m_danteMode = true;
    bool m_thirdGeneration = false;
    QMetaObject::Connection m_foundConnection, m_lostConnection;
    // The parts, children of the window; deleted before its members go.
    std::unique_ptr<FirmDante> m_dante;
    std::unique_ptr<FirmAnalysis> m_analysis;
    std::unique_ptr<FirmUpdateRun> m_run;
    std::unique_ptr<FirmModeExit> m_modeExit;
};

} // namespace Quil
