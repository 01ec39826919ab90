/*
 * Builds the firmware update window's fixed form, then wires the window's buttons and the Dante
 * front's callbacks. setupUi places every widget at absolute 100 % coordinates inside a dialog
 * fixed at 741 x 600, and retranslateUi sets the texts. applyScale later scales the whole form
 * once by the zoom code, and addRowWidget scales each unit row drawn into the list after that.
 * Callbacks from the Dante front arrive on other tasks, so each one emits a signal that the
 * constructor connected queued. The matching slot then passes the call on the GUI thread to
 * FirmDante or FirmUpdateRun.
 */
#include "ui/fwupdate_ui/fw_firmupdateui.h"

#include "ui/fwupdate_ui/fw_deviceobject.h"
#include "ui/fwupdate_ui/fw_firmanalysis.h"
#include "ui/fwupdate_ui/fw_firmdante.h"
#include "ui/fwupdate_ui/fw_firmmodeexit.h"
#include "ui/fwupdate_ui/fw_firmrun.h"
#include "ui/widgets/zscale.h"

#include <QCoreApplication>
#include <QFont>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>

#include <QMessageBox>

#include <algorithm>
#include <cstring>
#include <utility>

namespace Quil {

namespace {

constexpr int kWidth = 741;
constexpr int kHeight = 600;
constexpr int kListFontPixels = 14;

// Every widget of the form is created through this helper. It gets a parent, which owns and
// deletes it, a name that connectSlotsByName and style sheets can find, and a fixed geometry at
// 100 %.
template <class W> W* make(QWidget* parent, const char* name, const QRect& geometry)
{
    auto* w = new W(parent);
    w->setObjectName(QString::fromLatin1(name));
    w->setGeometry(geometry);
    return w;
}

// Builds a separator line or a box frame, sunken unless the caller passes another shadow.
QFrame* frameOf(QWidget* parent, const char* name, const QRect& geometry, QFrame::Shape shape,
    QFrame::Shadow shadow = QFrame::Sunken)
{
    QFrame* f = make<QFrame>(parent, name, geometry);
    f->setFrameShape(shape);
    f->setFrameShadow(shadow);
    return f;
}

QLabel* centred(QWidget* parent, const char* name, const QRect& geometry)
{
    QLabel* l = make<QLabel>(parent, name, geometry);
    l->setAlignment(Qt::AlignCenter);
    return l;
}

} // namespace

void Ui_FirmUpdateUI::setupUi(QDialog* dialog)
{
    // A name the caller already set is kept; only an unnamed dialog gets the form's name.
    if (dialog->objectName().isEmpty())
        dialog->setObjectName(QStringLiteral("FirmUpdateUI"));
    // Minimum and maximum equal to the size fix the dialog at 741 x 600 at 100 %; applyScale
    // scales all three together later.
    dialog->resize(kWidth, kHeight);
    dialog->setMinimumSize(kWidth, kHeight);
    dialog->setMaximumSize(kWidth, kHeight);
    QFont font;
    font.setFamily(QStringLiteral("Arial"));
    dialog->setFont(font);

    m_lblFilePath = make<QLabel>(dialog, "m_lblFilePath", QRect(18, 18, 81, 20));
    m_lblFilePath->setLineWidth(1);
    m_lblFilePath->setTextFormat(Qt::AutoText);
    m_lblFileName = make<QLineEdit>(dialog, "m_lblFileName", QRect(20, 40, 491, 21));
    // The path field only shows the chosen package: readFile fills it and it never takes focus.
    m_lblFileName->setReadOnly(true);
    m_lblFileName->setFocusPolicy(Qt::NoFocus);
    m_btnFileSelect = make<QPushButton>(dialog, "m_btnFileSelect", QRect(525, 35, 71, 35));
    m_btnFileSelect->setFocusPolicy(Qt::NoFocus);
    m_lblInfo = make<QLabel>(dialog, "m_lblInfo", QRect(18, 70, 131, 41));

    m_FrameFirmInfo = frameOf(dialog, "m_FrameFirmInfo", QRect(20, 104, 681, 101), QFrame::Box, QFrame::Raised);
    QFrame* info = m_FrameFirmInfo;
    // Children of the info frame use coordinates relative to the frame. Title and value rows sit
    // about 24 pixels apart, with a horizontal line between them and a vertical line at x 224
    // splitting titles from values.
    m_lbltitle_type = make<QLabel>(info, "m_lbltitle_type", QRect(5, -1, 131, 30));
    m_lblInfo_type = make<QLabel>(info, "m_lblInfo_type", QRect(243, -1, 241, 30));
    line_2 = frameOf(info, "line_2", QRect(2, 16, 681, 20), QFrame::HLine);
    m_lbltitle_modelVersion = make<QLabel>(info, "m_lbltitle_modelVersion", QRect(5, 23, 221, 30));
    m_lblInfo_modelVersion = make<QLabel>(info, "m_lblInfo_modelVersion", QRect(243, 23, 91, 30));
    m_lblInfo_modelVersion_msg = make<QLabel>(info, "m_lblInfo_modelVersion_msg", QRect(330, 23, 350, 30));
    line_3 = frameOf(info, "line_3", QRect(2, 40, 681, 20), QFrame::HLine);
    m_lbltitle_danteVersion = make<QLabel>(info, "m_lbltitle_danteVersion", QRect(5, 48, 211, 30));
    m_lblInfo_danteVersion_BN2 = make<QLabel>(info, "m_lblInfo_danteVersion_BN2", QRect(243, 47, 131, 30));
    m_lblInfo_danteModel_BN2 = make<QLabel>(info, "m_lblInfo_danteModel_BN2", QRect(380, 47, 271, 30));
    line_11 = frameOf(info, "line_11", QRect(1, 67, 681, 20), QFrame::HLine);
    m_lbltitle_danteVersion_2 = make<QLabel>(info, "m_lbltitle_danteVersion_2", QRect(6, 73, 161, 30));
    m_lblInfo_danteVersion_BN3 = make<QLabel>(info, "m_lblInfo_danteVersion_BN3", QRect(243, 73, 131, 30));
    m_lblInfo_danteModel_BN3 = make<QLabel>(info, "m_lblInfo_danteModel_BN3", QRect(380, 73, 271, 30));
    line = frameOf(info, "line", QRect(224, 2, 30, 101), QFrame::VLine);

    m_Devices = make<QLabel>(dialog, "m_Devices", QRect(18, 224, 131, 21));
    line_4 = frameOf(dialog, "line_4", QRect(20, 240, 700, 20), QFrame::HLine);
    // The column headings and the vertical lines between them are placed to match the columns the
    // rows draw into the unit list below.
    label = centred(dialog, "label", QRect(20, 250, 232, 21));
    label_4 = centred(dialog, "label_4", QRect(258, 250, 204, 21));
    label_5 = centred(dialog, "label_5", QRect(467, 250, 105, 21));
    label_6 = centred(dialog, "label_6", QRect(573, 250, 131, 21));
    line_5 = frameOf(dialog, "line_5", QRect(20, 249, 3, 22), QFrame::VLine);
    line_6 = frameOf(dialog, "line_6", QRect(258, 249, 3, 22), QFrame::VLine);
    line_7 = frameOf(dialog, "line_7", QRect(466, 249, 3, 22), QFrame::VLine);
    line_8 = frameOf(dialog, "line_8", QRect(570, 249, 10, 22), QFrame::VLine);
    line_9 = frameOf(dialog, "line_9", QRect(702, 249, 3, 22), QFrame::VLine);
    line_10 = frameOf(dialog, "line_10", QRect(718, 248, 3, 23), QFrame::VLine, QFrame::Raised);

    m_scrollArea = make<QScrollArea>(dialog, "m_scrollArea", QRect(20, 270, 700, 261));
    m_scrollArea->setFocusPolicy(Qt::NoFocus);
    m_scrollArea->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_scrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scrollArea->setWidgetResizable(false);
    // The contents widget starts without a parent and setWidget hands it to the scroll area.
    // addRowWidget later replaces it with the unit list frame.
    scrollAreaWidgetContents = make<QWidget>(nullptr, "scrollAreaWidgetContents", QRect(0, 0, 529, 72));
    m_DeviceObjframe = frameOf(
        scrollAreaWidgetContents, "m_DeviceObjframe", QRect(-1, -1, 671, 211), QFrame::StyledPanel, QFrame::Raised);
    // The list font is set in pixels, and applyScale puts it back after scaling the children, so
    // row text keeps this size at every zoom.
    QFont listFont;
    listFont.setPixelSize(kListFontPixels);
    m_DeviceObjframe->setFont(listFont);
    m_scrollArea->setWidget(scrollAreaWidgetContents);

    m_btnUpdate = make<QPushButton>(dialog, "m_btnUpdate", QRect(490, 540, 91, 41));
    m_btnUpdate->setFocusPolicy(Qt::NoFocus);
    // Both action buttons start disabled; setUiState enables them later from the state and the
    // rows.
    m_btnUpdate->setEnabled(false);
    m_btnCancel = make<QPushButton>(dialog, "m_btnCancel", QRect(600, 540, 91, 41));
    m_btnCancel->setFocusPolicy(Qt::NoFocus);
    m_btnCancel->setEnabled(false);

    // Texts are set only after all widgets exist, and slots named by convention are connected
    // last.
    retranslateUi(dialog);
    QMetaObject::connectSlotsByName(dialog);
}

void Ui_FirmUpdateUI::retranslateUi(QDialog* dialog)
{
    // All texts are translated in the FirmUpdateUI context. The labels left empty or "----" are
    // filled by readFile from the package.
    const auto tr = [](const char* text) { return QCoreApplication::translate("FirmUpdateUI", text); };
    dialog->setWindowTitle(tr("Firmware Update"));
    m_lblFilePath->setText(tr("File Path"));
    m_btnFileSelect->setText(tr("Select"));
    m_lblInfo->setText(tr("Firmware Info"));
    m_lbltitle_type->setText(tr("Type"));
    m_lblInfo_type->setText(tr("----"));
    m_lbltitle_modelVersion->setText(tr("Model Firmware Version"));
    m_lblInfo_modelVersion->setText(tr("----"));
    m_lblInfo_modelVersion_msg->setText(QString());
    m_lbltitle_danteVersion->setText(tr("Dante Firmware Version"));
    m_lblInfo_danteVersion_BN2->setText(tr("----"));
    m_lblInfo_danteModel_BN2->setText(QString());
    m_lbltitle_danteVersion_2->setText(QString());
    m_lblInfo_danteVersion_BN3->setText(QString());
    m_lblInfo_danteModel_BN3->setText(QString());
    m_Devices->setText(tr("Updatable Devices"));
    label->setText(tr("Device Label"));
    label_4->setText(tr("Firmware Version"));
    label_5->setText(tr("Update Status"));
    label_6->setText(tr("Module / Progress"));
    m_btnUpdate->setText(tr("Update"));
    m_btnCancel->setText(tr("Cancel"));
}

// ---------------------------------------------------------------------------

FirmWindowTimings& firmWindowDefaultTimings()
{
    // One shared instance, made on first use. A window built with the default argument copies it
    // at construction, so a change reaches only windows made afterwards.
    static FirmWindowTimings timings;
    return timings;
}

// Title bar, system menu and close button hints are added to whatever flags the caller passes. The
// parts are made with the window as their parent, and FirmModeExit takes the leave-update-mode
// wait from the timings passed in.
FirmUpdateUI::FirmUpdateUI(
    QWidget* parent, Qt::WindowFlags flags, ModelFirmUpdaterFactory factory, const FirmWindowTimings& timings)
    : ZScaledDialog(parent,
        flags | Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
            | Qt::WindowCloseButtonHint)
    , m_factory(std::move(factory))
    , m_timings(timings)
    , m_dante(std::make_unique<FirmDante>(this))
    , m_analysis(std::make_unique<FirmAnalysis>(this))
    , m_run(std::make_unique<FirmUpdateRun>(this))
    , m_modeExit(std::make_unique<FirmModeExit>(timings.leaveUpdateModeMs, this))
{
    // The form must exist before the connections below, since they use its buttons.
    ui.setupUi(this);
    connect(ui.m_btnFileSelect, &QPushButton::clicked, this, &FirmUpdateUI::openFileSelect);
    connect(ui.m_btnUpdate, &QPushButton::clicked, this, &FirmUpdateUI::startFirmUpdate);
    connect(ui.m_btnCancel, &QPushButton::clicked, this, &FirmUpdateUI::cancelUpdate);
    // This signal uses the default connection: direct when emitted on the GUI thread, queued when
    // emitted from another thread.
    connect(
        this, &FirmUpdateUI::signalDanteTransferProgressValue, this, &FirmUpdateUI::danteTransferProgressValueChanged);
    // The Dante front calls on its own tasks; the window handles on its own.
    connect(
        this, &FirmUpdateUI::signalDfuAppCallback, this, &FirmUpdateUI::receiveDfuAppCallback, Qt::QueuedConnection);
    connect(this, &FirmUpdateUI::signalDfuAppErrorCallback, this, &FirmUpdateUI::receiveDfuAppErrorCallback,
        Qt::QueuedConnection);
    connect(this, &FirmUpdateUI::signalDfuSendDataCallback, this, &FirmUpdateUI::receiveDfuSendDataCallback,
        Qt::QueuedConnection);
    // Nothing can be updated or cancelled before a package is read and its units analysed.
    ui.m_btnUpdate->setEnabled(false);
    ui.m_btnCancel->setEnabled(false);
}

// Sizes are read from the current 100 % values and scaled once. For example, a 150 % zoom turns
// the 741 x 600 bounds into about 1111 x 900.
bool FirmUpdateUI::applyScale(ZoomCode code)
{
    const QSize minimum = ZScale::scaleSize(code, minimumSize());
    const QSize maximum = ZScale::scaleSize(code, maximumSize());
    // The maximum first: a minimum above the old maximum would raise it.
    setMaximumSize(maximum);
    setMinimumSize(minimum);
    resize(ZScale::scaleSize(code, size()));
    // The list frame's font is saved before scaling the children and restored after, so its pixel
    // size stays as setupUi set it.
    const QFont listFont = ui.m_DeviceObjframe->font();
    ZScale::scaleChildWidgets(this, code);
    ui.m_DeviceObjframe->setFont(listFont);
    // The zoom code is recorded last; addRowWidget reads it back through scale() to scale rows
    // added later.
    return setScale(code);
}

void FirmUpdateUI::addRowWidget(DeviceObject* row)
{
    // Null rows, and rows that make no frame, are ignored.
    if (!row)
        return;
    // Rows are made at 100 % after the form was scaled, so each row is scaled here on its own.
    const ZoomCode code = scale();
    QFrame* list = ui.m_DeviceObjframe;
    const int heightBefore = list->height();
    QFrame* frame = row->makeRow(list);
    if (!frame)
        return;
    ZScale::scaleChildWidgets(frame, code);
    frame->resize(ZScale::scaleSize(code, frame->size()));
    frame->move(frame->x(), ZScale::scaleValue(code, frame->y()));
    // The row grew the list to its own bottom at 100 %; the list's height
    // is kept at the zoom already, so only the row's bottom is scaled.
    const int bottom = frame->y() + frame->height();
    // The width is the scaled fixed row width, and the height never shrinks. At 150 %, a row made
    // at y 40 with height 30 moves to y 60 with height 45, so the list grows to at least 105.
    list->resize(ZScale::scaleValue(code, DEVOBJ_ROW_WIDTH), std::max(heightBefore, bottom));
    // The scroll area takes the list as its content, replacing the empty
    // contents widget, and then follows its size. The list is moved out of
    // the old contents before those go.
    if (ui.m_scrollArea->widget() != list) {
        QWidget* old = ui.m_scrollArea->takeWidget();
        ui.m_scrollArea->setWidget(list);
        if (old != list)
            delete old;
        // The form's pointer is cleared so nothing reaches the deleted contents widget. The swap
        // happens once, because afterwards the list already is the scroll area's widget.
        ui.scrollAreaWidgetContents = nullptr;
    }
}

// The Dante front's callbacks: on its tasks, handed on queued ----------------

void FirmUpdateUI::dfuAppCallback(uint32_t event)
{
    // The label is read on the calling task and sent by value with the event, so the slot sees the
    // target as it was when the event came.
    emit signalDfuAppCallback(event, m_dante->label());
}

void FirmUpdateUI::dfuAppErrorCallback(const DfuErrorInfo& error)
{
    // Only the error's stage is passed on; the slot receives it as the callback type.
    emit signalDfuAppErrorCallback(error.stage, m_dante->label());
}

void FirmUpdateUI::dfuAppDeviceErrorCallback(const DfuErrorInfo& error, const char* deviceName)
{
    // The comparison covers at most kDanteLabelChars bytes of the UTF-8 label, so names that agree
    // that far count as a match.
    const QString label = m_dante->label();
    // Only an error about the target, or one naming no device without a
    // target, concerns the window.
    if (!deviceName || std::strncmp(deviceName, label.toUtf8().constData(), kDanteLabelChars) != 0)
        return;
    emit signalDfuAppErrorCallback(error.stage, label);
}

void FirmUpdateUI::dfuSendDataCallback(uint16_t childId, uint32_t state)
{
    // The child id and state travel with the label to FirmUpdateRun on the GUI thread.
    emit signalDfuSendDataCallback(childId, state, m_dante->label());
}

// Slots handed to the parts -------------------------------------------------------

void FirmUpdateUI::receiveDfuAppCallback(uint callbackType, QString targetDeviceLabel)
{
    // Runs on the GUI thread through the queued connection made in the constructor.
    m_dante->onAppCallback(callbackType, targetDeviceLabel);
}

void FirmUpdateUI::receiveDfuAppErrorCallback(uint callbackType, QString targetDeviceLabel)
{
    m_dante->onAppErrorCallback(callbackType, targetDeviceLabel);
}

int32_t FirmUpdateUI::receiveDfuSendDataCallback(uint childId, uint type, QString targetDeviceLabel)
{
    // The result reaches only a direct caller; a queued emission discards it.
    return m_run->sendDataCallback(childId, type, targetDeviceLabel);
}

void FirmUpdateUI::onTimerDanteUpdateFailed(uint32_t id)
{
    // The row may have gone before its timer's signal was handled; in that case only an error is
    // logged.
    DeviceObject* row = rowById(id);
    if (!row) {
        log(QString::asprintf("[ERROR] onTimerDanteUpdateFailed : no device id %u", id));
        return;
    }
    onDanteError(row);
}

void FirmUpdateUI::danteTransferProgressValueChanged(int value)
{
    m_run->showTransferProgress(value);
}

void FirmUpdateUI::startFirmUpdate()
{
    // The button is enabled only in READY with a selectable, checked row, and the run picks the
    // jobs from there.
    m_run->start();
}

int32_t FirmUpdateUI::cancelUpdate()
{
    // Only a running update can be cancelled; any other state logs the state and returns
    // FWUI_E_FAIL.
    if (m_uiState != UPDATE_UI_UPDATING) {
        log(QString::asprintf("[ERROR] cancelUpdate : state %d", m_uiState));
        return FWUI_E_FAIL;
    }
    // The question is modal while callbacks go on: the run holds its next
    // job (and its end) until the answer.
    if (!m_run->askCancel())
        return 0;
    const bool yes = showMessage(this, firmRunMessages().cancelUpdate) == QMessageBox::Yes;
    // The run gets the answer, which is yes only when the Yes button was pressed, and its result
    // is returned.
    return m_run->answerCancel(yes);
}

} // namespace Quil
