// DeviceObject's row: the blinking status labels, the analysis and update
// states with the texts they show and the changes allowed, the version
// ticks, the progress shown, and the drawing of the row's widgets.
#include "app/app_log.h"
#include "ui/fwupdate_ui/fw_deviceobject.h"

#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QProgressBar>

#include <algorithm>

namespace Quil {

namespace {

const char* const kModelPrefix = "       Model : ";
const char* const kDantePrefix = "       Dante : ";
const char* const kDisconnected = "       Disconnected";
const char* const kStateLine = "###################################";
const char* const kRefusedLine = "!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!";

struct UpdateTexts {
    const char* update;
    const char* status;
    bool bar;
};

// By update state: the update label, the status label and whether the
// progress bar shows.
const UpdateTexts kUpdateTexts[] = {
    {"", "", false},
    {"Waiting", "", false},
    {"Cancelled", "", false},
    {"Updating", "Erasing", true},
    {"Updating", "Transferring", true},
    {"Updating", "Writing", true},
    {"Finished", "", false},
    {"Failed", "", false},
    {"Completed", "", false},
    {"See Note.", "", false},
};

// Creates a sunken, boxed label at the given geometry; the parent owns it under Qt parenting, so
// deleting the row frame also deletes it.
QLabel* boxLabel(QWidget* parent, const QRect& geometry)
{
    auto* label = new QLabel(parent);
    label->setFrameShape(QFrame::Box);
    label->setFrameShadow(QFrame::Sunken);
    label->setGeometry(geometry);
    return label;
}

} // namespace

// ---------------------------------------------------------------------------
// Blinking.

void DeviceObject::startBlink(Side& side)
{
    // The status label starts hidden, so the first toggle shows it. The m_rowFrame check skips the
    // labels while no row has been drawn.
    if (side.status && m_rowFrame)
        side.status->hide();
    side.blink.start(m_timings.blinkMs);
}

void DeviceObject::stopBlink(Side& side)
{
    // The timer stops before the hide, so no later toggle can show the label again once blinking
    // has ended.
    side.blink.stop();
    if (side.status && m_rowFrame)
        side.status->hide();
}

void DeviceObject::toggleBlink(Side& side)
{
    if (side.status && m_rowFrame)
        side.status->setVisible(side.status->isHidden()); // isVisible() is false in a hidden window
}

void DeviceObject::OnTimerUpdateBlink_model()
{
    toggleBlink(m_model);
}

void DeviceObject::OnTimerUpdateBlink_dante()
{
    toggleBlink(m_dante);
}

// ---------------------------------------------------------------------------
// States.

JResult DeviceObject::setModelState(int state)
{
    return setState(false, state);
}

JResult DeviceObject::setDanteState(int state)
{
    return setState(true, state);
}

// Fails without touching anything unless the row is made and the state lies between StateNone and
// Done. The checkbox is re-enabled only by the Analyzed case; every other state leaves `enable`
// false and so disables it.
JResult DeviceObject::setState(bool dante, int state)
{
    if (!rowMade() || state < StateNone || state > Done)
        return DEVOBJ_E_FAIL;
    Side& side = sideOf(dante);
    const QString prefix = QString::fromLatin1(dante ? kDantePrefix : kModelPrefix);
    const QString& version = versionOf(dante);
    bool enable = false;
    switch (state) {
    case StateNone:
        side.stateLabel->setText(QString());
        break;
    case Disconnected:
        side.stateLabel->setText(QString::fromLatin1(kDisconnected));
        break;
    case Analyzing:
        side.stateLabel->setText(prefix + QStringLiteral("Analyzing"));
        // Only the model side blinks while analysing; the Dante side just shows the text.
        if (!dante)
            startBlink(side);
        break;
    case Analyzed:
        side.stateLabel->setText(prefix + version);
        stopBlink(side);
        // The model box needs a known version, while the Dante box only needs the device to be
        // updatable. For example, after a failed model analysis clears the version, the model box
        // stays disabled.
        enable = m_updatable && (dante || !version.isEmpty());
        if (!m_updatable)
            side.check->setChecked(false);
        // The status label holds the module text only when setUpdateState set it for UpdateNone;
        // in that case it stays visible after stopBlink has hidden it.
        if (dante && !m_danteModule.isEmpty() && !side.status->text().isEmpty())
            side.status->show();
        break;
    case Updating:
        side.stateLabel->setText(prefix + version);
        startBlink(side);
        break;
    case Done:
        side.stateLabel->setText(prefix);
        side.check->setChecked(false);
        stopBlink(side);
        break;
    }
    side.check->setEnabled(enable);
    // The state is stored and updateStateChanged is emitted even when the new state equals the old
    // one.
    stateOf(dante) = state;
    emit updateStateChanged(m_unitNumber);
    log(QString::fromLatin1(kStateLine));
    log(QString::asprintf(
        "###### DEVICE OBJECT #%d  : %s STATE CHANGED : %d ######", m_unitNumber, dante ? "DANTE" : "MODEL", state));
    return 0;
}

JResult DeviceObject::setModelUpdateState(int state)
{
    return setUpdateState(false, state);
}

JResult DeviceObject::setDanteUpdateState(int state)
{
    return setUpdateState(true, state);
}

JResult DeviceObject::setUpdateState(bool dante, int state)
{
    if (!rowMade())
        return DEVOBJ_E_FAIL;
    const char* sideName = dante ? "DANTE" : "MODEL";
    Side& side = sideOf(dante);
    // SeeNote is accepted only for the model. The range check also keeps the kUpdateTexts index in
    // bounds. An out-of-range state blanks both labels and leaves the stored update state as it
    // was.
    const int highest = dante ? Completed : SeeNote;
    if (state < UpdateNone || state > highest) {
        log(QString::asprintf(
            "[ERROR] ###### DEVICE OBJECT #%d  : %s UPDATE STATE UNKNOWN : %d ######", m_unitNumber, sideName, state));
        side.updateLabel->setText(QString());
        side.status->setText(QString());
        return DEVOBJ_E_FAIL;
    }
    const int current = updateStateOf(dante);
    // Cancelled is allowed only from Waiting, on both sides. On the model side, Erasing needs
    // Waiting, and Writing needs Waiting or Transferring. Everything else passes, including
    // repeats. For example, a model in Erasing asked for Writing is refused and stays in Erasing.
    bool allowed = true;
    if (state == Cancelled)
        allowed = current == Waiting;
    else if (!dante && state == Erasing)
        allowed = current == Waiting;
    else if (!dante && state == Writing)
        allowed = current == Waiting || current == Transferring;
    if (!allowed) {
        log(QString::fromLatin1(kRefusedLine));
        log(QString::asprintf(
            "[ERROR] ###### DEVICE OBJECT #%d  : %s UPDATE STATE CHANGE : %d ######", m_unitNumber, sideName, state));
        return DEVOBJ_E_FAIL;
    }
    const UpdateTexts& texts = kUpdateTexts[state];
    side.updateLabel->setText(QString::fromLatin1(texts.update));
    // With no update under way, the Dante status label shows the module text instead of the
    // table's empty text.
    if (dante && state == UpdateNone)
        side.status->setText(m_danteModule);
    else
        side.status->setText(QString::fromLatin1(texts.status));
    // The bar is visible only in the Erasing, Transferring and Writing states.
    side.bar->setVisible(texts.bar);
    updateStateOf(dante) = state;
    // The Dante write phase reports a percentage, so the bar's maximum goes back to 100 after the
    // transfer phase used the maximum set by setDanteProgressMaximum.
    if (dante && state == Writing)
        side.bar->setMaximum(100);
    if (dante && state == Finished)
        sendDanteProgress(100);
    log(QString::fromLatin1(kStateLine));
    log(QString::asprintf(
        "###### DEVICE OBJECT #%d  : %s UPDATE STATE CHANGED : %d ######", m_unitNumber, sideName, state));
    return 0;
}

// ---------------------------------------------------------------------------
// Versions, analysis and runs.

JResult DeviceObject::setModelVersion(const QString& version, const QString& packageVersion, int relation)
{
    // A model version of "ERROR!" is shown as "----".
    m_packageVersion = packageVersion;
    return setVersion(false, version == QLatin1String("ERROR!") ? QStringLiteral("----") : version, relation);
}

JResult DeviceObject::setDanteVersion(const QString& version, int relation)
{
    return setVersion(true, version, relation);
}

// The version is stored before the relation is checked, so an unknown relation still keeps it.
// Relation 1 ticks the box unless the update has Finished. Relation 0 turns Finished into
// Completed. Relation -1 leaves the box unticked.
JResult DeviceObject::setVersion(bool dante, const QString& version, int relation)
{
    versionOf(dante) = version;
    int& update = updateStateOf(dante);
    bool tick = false;
    JResult rc = 0;
    switch (relation) {
    case 1:
        tick = update != Finished;
        break;
    case 0:
        if (update == Finished)
            update = Completed;
        break;
    case -1:
        break;
    default:
        log(QString::asprintf("[ERROR] ###### DEVICE OBJECT #%d  : %s VERSION RELATION : %d ######", m_unitNumber,
            dante ? "DANTE" : "MODEL", relation));
        rc = DEVOBJ_E_FAIL;
        break;
    }
    // Without a row, only the stored version and update state change.
    if (!rowMade())
        return rc;
    sideOf(dante).check->setChecked(tick);
    // Reapplying the update state refreshes the labels; for example, Finished with relation 0 now
    // shows "Completed". An error from the relation takes precedence over this call's result.
    const JResult set = setUpdateState(dante, update);
    return rc < 0 ? rc : set;
}

JResult DeviceObject::setDanteModule(const QString& text)
{
    m_danteModule = text;
    // Reapplying the current Dante update state lets the status label pick up the new module text
    // when that state is UpdateNone.
    return setDanteUpdateState(m_danteUpdateState);
}

JResult DeviceObject::modelAnalyzed(bool ok)
{
    return analyzed(false, ok);
}

JResult DeviceObject::danteAnalyzed(bool ok)
{
    return analyzed(true, ok);
}

JResult DeviceObject::analyzed(bool dante, bool ok)
{
    // On failure, the version is cleared first. Because Analyzed would still enable the Dante box
    // of an updatable device, the box is unticked and disabled afterwards.
    if (ok)
        return setState(dante, updateStateOf(dante) == Finished ? Done : Analyzed);
    versionOf(dante).clear();
    const JResult rc = setState(dante, Analyzed);
    if (rowMade()) {
        sideOf(dante).check->setChecked(false);
        sideOf(dante).check->setEnabled(false);
    }
    return rc;
}

JResult DeviceObject::markModelUnavailable()
{
    return markUnavailable(false);
}

JResult DeviceObject::markDanteUnavailable()
{
    return markUnavailable(true);
}

JResult DeviceObject::markUnavailable(bool dante)
{
    // Only the version and the checkbox change; the state labels keep their text.
    if (!rowMade())
        return DEVOBJ_E_FAIL;
    versionOf(dante).clear();
    sideOf(dante).check->setChecked(false);
    sideOf(dante).check->setEnabled(false);
    return 0;
}

JResult DeviceObject::prepareModelUpdate()
{
    return prepare(false);
}

JResult DeviceObject::prepareDanteUpdate()
{
    return prepare(true);
}

JResult DeviceObject::prepare(bool dante)
{
    // Only an Analyzed side can be prepared. An unticked side is skipped and still counts as
    // success, and the result of setState is not checked.
    if (!rowMade() || stateOf(dante) != Analyzed)
        return DEVOBJ_E_FAIL;
    if (!sideOf(dante).check->isChecked())
        return 0;
    setState(dante, Updating);
    return setUpdateState(dante, Waiting);
}

JResult DeviceObject::cancelModelWaiting()
{
    return m_modelUpdateState == Waiting ? setModelUpdateState(Cancelled) : DEVOBJ_E_FAIL;
}

JResult DeviceObject::cancelDanteWaiting()
{
    if (m_danteUpdateState != Waiting)
        return DEVOBJ_E_FAIL;
    log(QStringLiteral("dante update canceled"));
    return setDanteUpdateState(Cancelled);
}

JResult DeviceObject::endModelRun()
{
    return endRun(false);
}

JResult DeviceObject::endDanteRun()
{
    return endRun(true);
}

JResult DeviceObject::endRun(bool dante)
{
    // Maps the final update state to the row state. Cancelled and Failed go back to Analyzed so
    // the side can be chosen again. SeeNote does so only for the model. Finished becomes Done.
    // Completed returns success but leaves the state at Updating.
    if (stateOf(dante) != Updating)
        return DEVOBJ_E_FAIL;
    switch (updateStateOf(dante)) {
    case Cancelled:
    case Failed:
        return setState(dante, Analyzed);
    case SeeNote:
        return dante ? DEVOBJ_E_FAIL : setState(dante, Analyzed);
    case Finished:
        return setState(dante, Done);
    case Completed:
        return 0;
    default:
        log(QString::asprintf("[ERROR] ###### DEVICE OBJECT #%d  : %s RUN ENDED IN UPDATE STATE : %d ######",
            m_unitNumber, dante ? "DANTE" : "MODEL", updateStateOf(dante)));
        return DEVOBJ_E_FAIL;
    }
}

bool DeviceObject::isSelectable(bool danteMode) const
{
    // A side is ready once it is Analyzed or Done; the Dante side counts only in Dante mode.
    const auto ready = [](int s) { return s == Analyzed || s == Done; };
    return ready(m_modelState) && (!danteMode || ready(m_danteState));
}

bool DeviceObject::modelChecked() const
{
    return rowMade() && m_model.check->isChecked();
}

bool DeviceObject::danteChecked() const
{
    return rowMade() && m_dante.check->isChecked();
}

// ---------------------------------------------------------------------------
// Progress.

void DeviceObject::dispTransferProgress_model(uint value)
{
    if (!rowMade())
        return;
    // Values below 50 mean erasing and the rest transferring; for example, 30 gives Erasing and 70
    // gives Transferring. A refused change, such as Erasing from Transferring, leaves the state as
    // it was, but the bar is still set. The value is clamped to INT32_MAX before the cast.
    const int wanted = value < 50 ? Erasing : Transferring;
    if (m_modelUpdateState != wanted)
        setModelUpdateState(wanted);
    m_model.bar->setValue(static_cast<int>(std::min<uint>(value, INT32_MAX)));
}

JResult DeviceObject::showModelProgress(int value)
{
    if (!rowMade())
        return DEVOBJ_E_FAIL;
    if (m_modelUpdateState != Transferring)
        setModelUpdateState(Transferring);
    m_model.bar->setValue(value);
    return 0;
}

JResult DeviceObject::showModelWriteProgress(int value)
{
    if (!rowMade())
        return DEVOBJ_E_FAIL;
    if (m_modelUpdateState != Writing)
        setModelUpdateState(Writing);
    m_model.bar->setValue(value);
    return 0;
}

JResult DeviceObject::showDanteProgress(int value)
{
    if (!rowMade())
        return DEVOBJ_E_FAIL;
    QProgressBar* bar = m_dante.bar;
    // In Transferring, half of the percentage is sent, and only when the whole percentage changes.
    // For example, with a maximum of 2000 and the bar at 1000 (50%), a new value of 1010 is still
    // 50%, so nothing is sent; 1040 gives 52% and sends 26.
    if (m_danteUpdateState == Transferring) {
        // 64-bit: a Dante file of more than about 21 MB would overflow
        // value * 100; a bar without a maximum (no Dante file size) gives 0.
        const int64_t maximum = bar->maximum();
        const auto percent = [maximum](int64_t v) { return maximum > 0 ? v * 100 / maximum : 0; };
        const int64_t now = percent(value);
        if (now != percent(bar->value()))
            sendDanteProgress(static_cast<uint>(now / 2));
    } else if (m_danteUpdateState == Writing) {
        // The write phase counts 0 to 100 and is sent as 50 to 100; for example, 40 is sent as 70.
        sendDanteProgress(static_cast<uint>(value / 2 + 50));
    }
    // The bar is set last, so the comparison above still reads the previous value.
    bar->setValue(value);
    return 0;
}

JResult DeviceObject::setDanteProgressMaximum(int value)
{
    if (!rowMade())
        return DEVOBJ_E_FAIL;
    m_dante.bar->setMaximum(value);
    return 0;
}

// ---------------------------------------------------------------------------
// The row.

QFrame* DeviceObject::makeRow(QWidget* parent)
{
    // A null parent returns nullptr and changes nothing. Otherwise the old frame and all its child
    // widgets are deleted, and m_rowMade stays false while the row is being built, so the setters
    // refuse to run.
    if (!parent)
        return nullptr;
    delete m_rowFrame.data();
    m_rowMade = false;
    auto* frame = new QFrame(parent);
    m_rowFrame = frame;
    frame->setFrameShape(QFrame::NoFrame);
    // Each box starts 2 px before the previous one ends: the name label spans -1 to 239, the state
    // label starts at 237 and ends at 447, and the update label starts at 445. The model line is
    // at y 0 and the Dante line at y 19, both 21 high, so together they fill the 40 px name label.
    m_nameLabel = boxLabel(frame, QRect(-1, 0, 240, 40));
    m_nameLabel->setText(m_deviceName);
    m_nameLabel->setObjectName(QStringLiteral("name"));
    for (bool dante : {false, true}) {
        Side& side = sideOf(dante);
        const int y = dante ? 19 : 0;
        const QString key = QLatin1String(dante ? "dante" : "model");
        side.stateLabel = boxLabel(frame, QRect(237, y, 210, 21));
        // The checkbox sits inside the state label at x 6, which is why the state prefixes begin
        // with spaces.
        side.check = new QCheckBox(side.stateLabel);
        side.check->move(6, 3);
        side.check->resize(side.check->sizeHint());
        side.check->setObjectName(key + QLatin1String("Check"));
        side.stateLabel->setObjectName(key + QLatin1String("State"));
        side.check->setEnabled(false);
        // Ticking or unticking a box also emits updateStateChanged.
        QObject::connect(side.check, &QCheckBox::stateChanged, this, &DeviceObject::updateStateChanged);
        side.updateLabel = boxLabel(frame, QRect(445, y, 110, 21));
        side.updateLabel->setObjectName(key + QLatin1String("Update"));
        QLabel* box = boxLabel(frame, QRect(553, y, 130, 21));
        side.bar = new QProgressBar(box);
        side.bar->setGeometry(3, 2, 120, 16);
        side.bar->setValue(0);
        side.bar->setTextVisible(false);
        side.bar->hide();
        side.bar->setObjectName(key + QLatin1String("Bar"));
        side.status = new QLabel(box);
        side.status->setObjectName(key + QLatin1String("Status"));
        side.status->setGeometry(5, 2, 120, 17);
        side.status->hide();
    }
    // Rows stack by m_id; for example, m_id 3 puts the row at 3 × DEVOBJ_ROW_HEIGHT. The parent
    // only grows to fit and never shrinks.
    const int top = static_cast<int>(m_id) * DEVOBJ_ROW_HEIGHT;
    frame->move(0, top);
    frame->resize(DEVOBJ_ROW_WIDTH, DEVOBJ_ROW_HEIGHT);
    parent->resize(DEVOBJ_ROW_WIDTH, std::max(parent->height(), top + DEVOBJ_ROW_HEIGHT));
    frame->show();
    // The flag must be set before these calls, since setState refuses to run without a made row.
    // The calls blank both state labels, disable both boxes and emit updateStateChanged.
    m_rowMade = true;
    setModelState(StateNone);
    setDanteState(StateNone);
    return frame;
}

} // namespace Quil
