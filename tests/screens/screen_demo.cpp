// The demo's screenshots: the program brought up as its entry does, the
// demo's setup file opened through File > Open, the window grabbed once the
// file's units show connected; then the first unit's device log and its
// properties and the BroxL-D2's summary, each opened through the slot's
// context menu as a right click opens it, and grabbed; last the firmware
// window through Tool > Firmware Update: each demo package chosen in its
// file dialog and its unit updated, the window grabbed with the BroxL-D3
// analysed and once it finished; every unit must hold its package's image.
#include "tests/screens/screens.h"

#include "app/app_quilobject.h"
#include "device/link/dev_vsockobject.h"
#include "device/memory/dev_globaltimers.h"
#include "tests/support/gui/modal_driver.h"
#include "ui/main/qlapp.h"
#include "ui/panels/devlistframe.h"
#include "ui/skins/zlook.h"
#include "ui/skins/zskins.h"
#include "ui/widgets/blinktimer.h"
#include "ui/widgets/zmeter.h"

#ifdef QUILLON_SCREENS_FWUPDATE
#include "ui/fwupdate_ui/fw_deviceobject.h"
#include "ui/fwupdate_ui/fw_firmupdateui.h"
#endif

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMap>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

namespace screens {
namespace {

constexpr int kUnits = 4;
// The slot of the BroxL-D3, whose log is uploaded to the program.
constexpr int kLogSlot = 0;
// The slot of the BroxL-D2, whose summaries are read line by line.
constexpr int kSummarySlot = 3;
// Discovery and connection share one bound from the start: on a loaded
// machine (tests run two a core) four units took longer than 30 s.
constexpr int kLimitMs = 60000;

template <typename Pred> bool waitFor(Pred pred, const QElapsedTimer& clock)
{
    while (!pred()) {
        if (clock.elapsed() >= kLimitMs)
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

int connectedSlots(const QLMainWindow* window)
{
    int connected = 0;
    for (int slot = 0; slot < kUnits; ++slot)
        connected += window->slotStrip()->button(slot)->indicator() == SLOT_CONNECTED ? 1 : 0;
    return connected;
}

bool save(const QImage& image, const QString& path)
{
    if (image.isNull() || !image.save(path)) {
        std::fprintf(stderr, "quillon_screens: cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

// Opens the slot's context menu as a right click on the slot does; the
// driver's answers choose the entry and answer what it opens. Returns once
// that has closed.
void openSlotMenu(QLMainWindow* window, int slot, const qtest::ModalDriver& driver)
{
    QWidget* button = window->slotStrip()->button(slot);
    const QPoint at = button->rect().center();
    QCursor::setPos(button->mapToGlobal(at));
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, button->mapToGlobal(at));
    QApplication::sendEvent(button, &event);
    for (const QString& error : driver.errors())
        std::fprintf(stderr, "quillon_screens: %s\n", qPrintable(error));
}

const QLabel* logMessage(const QWidget* dialog)
{
    return dialog->findChild<QLabel*>(QStringLiteral("m_messageLabel"));
}

// Notes the device log dialog's last text as it hides itself, which it does
// once the unit's upload has finished.
class LogDialogCatcher : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (event->type() == QEvent::Hide && widget && widget->isWindow()
            && widget->objectName() == QLatin1String("DevLogDlg")) {
            if (const QLabel* label = logMessage(widget))
                text = label->text();
        }
        return false;
    }
    QString text;
};

// Grabs the device log dialog while it shows the unit collecting its log
// items ("Logging 2/2 60%"): the last such picture, before the transfer.
class LogDialogGrabber : public QObject {
public:
    LogDialogGrabber()
    {
        connect(&m_watch, &QTimer::timeout, this, [this] {
            QWidget* dialog = QApplication::activeModalWidget();
            if (!dialog || dialog->objectName() != QLatin1String("DevLogDlg"))
                return;
            const QLabel* label = logMessage(dialog);
            if (label && label->text().startsWith(QStringLiteral("Logging ")))
                image = dialog->grab().toImage();
        });
        m_watch.start(50);
    }
    QImage image;

private:
    QTimer m_watch;
};

// "Log" on the BroxL-D3: the unit collects its log files and uploads them
// into a folder of the demo's home. True when the dialog finished and the
// files arrived.
bool captureDeviceLog(QLMainWindow* window, const QString& out)
{
    const QString folder = QDir::home().filePath(QStringLiteral("Documents/Device Log"));
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    LogDialogCatcher catcher;
    qApp->installEventFilter(&catcher);
    LogDialogGrabber grabber;
    {
        qtest::ModalDriver driver(20000);
        driver.chooseMenuItem(QStringLiteral("Log"));
        driver.typeFileName(folder + QLatin1Char('/'));
        openSlotMenu(window, kLogSlot, driver);
    }
    qApp->removeEventFilter(&catcher);
    const QStringList files = QDir(folder).entryList(QDir::Files | QDir::NoDotAndDotDot);
    std::printf("device log: \"%s\", %d files in %s: %s\n", qPrintable(catcher.text), static_cast<int>(files.size()),
        qPrintable(folder), qPrintable(files.join(QStringLiteral(", "))));
    const bool saved = save(grabber.image, out + QStringLiteral("/demo-devlog.png"));
    return saved && catcher.text.endsWith(QStringLiteral(" finished")) && !files.isEmpty();
}

// A dialog that the slot's menu entry opens, grabbed once it has shown the
// unit's values for `settleMs`, then closed with Escape.
bool captureDialog(QLMainWindow* window, int slot, const QString& entry, int settleMs, const QString& path)
{
    QImage image;
    QElapsedTimer shown;
    QTimer watch;
    watch.setInterval(50);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        QWidget* dialog = QApplication::activeModalWidget();
        // Titled with the slot: "Properties #1".
        if (!dialog || !dialog->windowTitle().startsWith(entry))
            return;
        if (!shown.isValid())
            shown.start();
        if (shown.elapsed() < settleMs)
            return;
        image = dialog->grab().toImage();
        watch.stop();
        QTest::keyClick(dialog, Qt::Key_Escape);
    });
    watch.start();
    {
        qtest::ModalDriver driver(settleMs + 10000);
        driver.chooseMenuItem(entry);
        openSlotMenu(window, slot, driver);
    }
    return save(image, path);
}

#ifdef QUILLON_SCREENS_FWUPDATE
// The demo's packages in the order they are updated, each with the files its
// unit stores what it received as and the files it must receive (a "Quil"
// package's image or the files of its archive, a bare "Brox-D3" package
// whole), in the demo's folder. The packages lie in the documents folder
// the window's file dialog opens, so a bare name is what a user would pick.
struct Received {
    QString stored;
    QString source;
    // The window hands a Mavik its contents list with the unit's own reboot
    // turned off, as the window restarts the unit itself.
    bool rebootOff = false;
};
struct DemoPackage {
    const char* file;
    QList<Received> files;
};
const QList<DemoPackage>& demoPackages()
{
    static const QList<DemoPackage> packages{
        {"BroxL-D3_V210.bin", {{"units/198.18.0.11.bin", "firmware/BroxL-D3_V210.bin"}}},
        {"Sorn-D_V120.bin", {{"units/198.18.0.12.bin", "units/src/sorn-d.img"}}},
        {"BroxL-D2_V140.bin", {{"units/198.18.0.14.bin", "units/src/broxl-d2.img"}}},
        {"Mavik-D_V140.bin",
            {{"units/updater_contents.xml", "units/src/mavik/updater_contents.xml", true},
                {"units/main.bin", "units/src/mavik/main.bin"}}},
    };
    return packages;
}

bool allAnalysed(const Quil::FirmUpdateUI* firmware)
{
    const auto& rows = firmware->rows();
    return firmware->uiState() == Quil::FirmUpdateUI::UPDATE_UI_READY && !rows.empty()
        && std::all_of(rows.begin(), rows.end(),
            [](const auto& row) { return row->modelState() == Quil::DeviceObject::Analyzed; });
}

// "Select", the package's name typed into the file dialog; true once every
// row of the package's units is analysed.
bool choosePackage(Quil::FirmUpdateUI* firmware, const char* file, const QElapsedTimer& clock)
{
    {
        qtest::ModalDriver driver(10000);
        driver.typeFileName(QString::fromLatin1(file));
        QTest::mouseClick(firmware->form().m_btnFileSelect, Qt::LeftButton);
        // Answered; the driver must not outlive the dialog, or it would take
        // the window for a dialog it has no answer for.
        for (const QString& error : driver.errors())
            std::fprintf(stderr, "quillon_screens: %s\n", qPrintable(error));
    }
    return waitFor([&] { return allAnalysed(firmware); }, clock);
}

// Presses OK on the message box the update run ends with and notes its
// title. A timer, not a wait: the box's own loop runs inside the run.
class RunEndAnswer : public QObject {
public:
    explicit RunEndAnswer(const QWidget* firmware)
    {
        connect(&m_watch, &QTimer::timeout, this, [this, firmware] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || box->parentWidget() != firmware || !box->button(QMessageBox::Ok))
                return;
            title = box->windowTitle();
            QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
        });
        m_watch.start(50);
    }
    QString title;

private:
    QTimer m_watch;
};

// What a unit received against what its package must hand it: equal bytes
// (the images are whole transfer blocks, so nothing is padded).
bool receivedImage(const QDir& demo, const Received& file, QString* note)
{
    QFile received(demo.filePath(file.stored));
    QFile source(demo.filePath(file.source));
    if (!received.open(QIODevice::ReadOnly) || !source.open(QIODevice::ReadOnly)) {
        *note = QStringLiteral("no %1 or %2").arg(file.stored, file.source);
        return false;
    }
    const QByteArray got = received.readAll();
    const QByteArray md5 = QCryptographicHash::hash(got, QCryptographicHash::Md5).toHex();
    QByteArray want = source.readAll();
    if (file.rebootOff)
        want.replace("REBOOT_AFTER_UPDATE VALUE=\"1\"", "REBOOT_AFTER_UPDATE VALUE=\"0\"");
    const bool same = got == want;
    *note = QStringLiteral("%1 %2 bytes, md5 %3, %4 %5")
                .arg(QFileInfo(file.stored).fileName())
                .arg(got.size())
                .arg(QString::fromLatin1(md5), same ? QStringLiteral("equal to") : QStringLiteral("NOT equal to"),
                    file.source);
    return same;
}

// One package through the window: chosen, its rows analysed and ticked,
// Update pressed, the run's end answered. True when the run completed,
// every row finished and the unit holds the package's image. `analysed`
// and `finished`, when given, get the window at those moments.
bool updateWith(
    Quil::FirmUpdateUI* firmware, const DemoPackage& package, const QDir& demo, QImage* analysed, QImage* finished)
{
    QElapsedTimer clock;
    clock.start();
    const bool chosen = choosePackage(firmware, package.file, clock);
    const auto& rows = firmware->rows();
    const auto grab = [firmware](QImage* image) {
        if (!image)
            return;
        // A last moment to draw the rows.
        for (int i = 0; i < 10; ++i)
            QApplication::processEvents(QEventLoop::AllEvents, 10);
        *image = firmware->grab().toImage();
    };
    grab(analysed);
    QStringList names;
    for (const auto& row : rows)
        names << QStringLiteral("%1 %2 %3")
                     .arg(row->deviceName(), row->modelVersion(),
                         row->modelChecked() ? QStringLiteral("ticked") : QStringLiteral("not ticked"));
    const bool ticked
        = chosen && std::all_of(rows.begin(), rows.end(), [](const auto& row) { return row->modelChecked(); });
    if (!ticked || !firmware->form().m_btnUpdate->isEnabled()) {
        std::printf("firmware %s: not ready to update after %lld ms (%s)\n", package.file,
            static_cast<long long>(clock.elapsed()), qPrintable(names.join(QStringLiteral(", "))));
        return false;
    }
    RunEndAnswer answer(firmware);
    QTest::mouseClick(firmware->form().m_btnUpdate, Qt::LeftButton);
    const bool ended = waitFor(
        [&] { return !answer.title.isEmpty() && firmware->uiState() == Quil::FirmUpdateUI::UPDATE_UI_READY; }, clock);
    grab(finished);
    QStringList states;
    bool allFinished = !rows.empty();
    for (const auto& row : rows) {
        const int state = row->modelUpdateState();
        allFinished = allFinished && state == Quil::DeviceObject::Finished;
        states << QStringLiteral("%1 %2").arg(row->deviceName(),
            state == Quil::DeviceObject::Finished     ? QStringLiteral("Finished")
                : state == Quil::DeviceObject::Failed ? QStringLiteral("Failed")
                                                      : QStringLiteral("update state %1").arg(state));
    }
    QStringList notes;
    bool same = true;
    for (const Received& file : package.files) {
        QString note;
        same = receivedImage(demo, file, &note) && same;
        notes << note;
    }
    const bool completed = ended && answer.title == QLatin1String("UPDATE COMPLETED");
    std::printf("firmware %s: %s after %lld ms; %s; received %s\n", package.file,
        ended ? qPrintable(answer.title) : "no end of the run", static_cast<long long>(clock.elapsed()),
        qPrintable(states.join(QStringLiteral(", "))), qPrintable(notes.join(QStringLiteral("; "))));
    return completed && allFinished && same;
}

// Tool > Firmware Update; every demo package updates its unit in turn (the
// window grabbed with the first one analysed and once it finished), then
// the window is closed. True when every step passed, the window took the
// units' rack links meanwhile and gave them back after it closed.
bool runFirmware(QLMainWindow* window, const QDir& demo, const QString& out)
{
    QImage analysed;
    QImage finished;
    bool updated = false;
    int fewest = kUnits;
    QTimer::singleShot(0, [&] {
        QElapsedTimer clock;
        clock.start();
        Quil::FirmUpdateUI* firmware = nullptr;
        if (!waitFor(
                [&] {
                    firmware = qobject_cast<Quil::FirmUpdateUI*>(QApplication::activeModalWidget());
                    return firmware != nullptr;
                },
                clock))
            return;
        QTimer count;
        QObject::connect(&count, &QTimer::timeout, [&] { fewest = std::min(fewest, connectedSlots(window)); });
        count.start(50);
        updated = true;
        bool first = true;
        for (const DemoPackage& package : demoPackages()) {
            updated = updateWith(firmware, package, demo, first ? &analysed : nullptr, first ? &finished : nullptr);
            first = false;
            if (!updated)
                break;
        }
        // A failed run asks whether to close all the same.
        qtest::ModalDriver driver(10000);
        if (firmware->anyUpdateFailed())
            driver.pressButton(QStringLiteral("Yes"));
        firmware->close();
        // A run that never ended keeps the window open (it refuses to close
        // while updating): leave it all the same, so a failed demo ends
        // rather than waits.
        if (firmware->isVisible())
            firmware->done(QDialog::Rejected);
    });
    window->action(QStringLiteral("Firmware Update"))->trigger();
    // The window took its units' rack links (fewer slots connected while it
    // was open); closing it gives the links back.
    QElapsedTimer clock;
    clock.start();
    const bool reconnected = waitFor([&] { return connectedSlots(window) == kUnits; }, clock);
    std::printf("%d of %d units connected while the firmware window was open, %d again %lld ms after it closed\n",
        fewest, kUnits, connectedSlots(window), static_cast<long long>(clock.elapsed()));
    const bool saved = save(analysed, out + QStringLiteral("/demo-firmware.png"))
        && save(finished, out + QStringLiteral("/demo-firmware-done.png"));
    return saved && updated && fewest < kUnits && reconnected;
}
#endif

} // namespace

int runDemo(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: quillon_screens --demo <output-folder> <setup-file> [--firmware-only]\n");
        return 2;
    }
    const bool firmwareOnly = argc > 4 && std::strcmp(argv[4], "--firmware-only") == 0;
    QApplication app(argc, argv);
    ZLook::applyPinnedLook();
    ZSkins::init();
    const QString out = QString::fromLocal8Bit(argv[2]);
    const QString setupFile = QString::fromLocal8Bit(argv[3]);

    const Quil::VSockObject socketLayer;
    Quil::QLApp quil;
    if (quil.init() < 0) {
        std::fprintf(stderr, "quillon_screens: the program did not start\n");
        return 1;
    }
    Quil::GlobalTimer timers;
    timers.startGlobalTimers();
    Quil::startBlinkTimer();
    QLMainWindow* window = quil.mainWindow();

    QElapsedTimer clock;
    clock.start();
    // Opened once the units are known, as a user would after start-up.
    int found = 0;
    const bool allFound = waitFor(
        [&] {
            QMap<QString, Quil::DeviceEntry> devices;
            quil.core()->getFoundDevices(&devices);
            found = devices.size();
            return found >= kUnits;
        },
        clock);
    // Says which step a failed run stopped at: discovery or placing.
    if (!allFound)
        std::printf("%d of %d units found after %lld ms\n", found, kUnits, static_cast<long long>(clock.elapsed()));
    bool allConnected = false;
    {
        qtest::ModalDriver driver(10000);
        driver.typeFileName(setupFile);
        // Placing units into a mounted rack asks whether to save it first,
        // and so does placing the units it then finds; an answer left over
        // goes with the driver.
        driver.pressButton("No");
        driver.pressButton("No");
        window->action(QStringLiteral("Open"))->trigger();
        allConnected = waitFor([&] { return connectedSlots(window) == kUnits; }, clock);
        for (const QString& error : driver.errors())
            std::printf("placing: %s\n", qPrintable(error));
    }
    // The link asks for meters at its first renewal, some seconds after a
    // unit connects: wait for levels on the shown panel (bounded), so the
    // picture shows a live unit.
    QElapsedTimer settle;
    settle.start();
    const auto showsLevels = [&] {
        const QList<ZMeter*> meters = window->findChildren<ZMeter*>();
        return std::any_of(meters.begin(), meters.end(), [](const ZMeter* m) { return m->value() > 0; });
    };
    while (settle.elapsed() < 12000 && !showsLevels())
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    for (int i = 0; i < 20; ++i)
        QApplication::processEvents(QEventLoop::AllEvents, 10);

    if (!QDir().mkpath(out) || !save(window->grab().toImage(), out + QStringLiteral("/demo.png")))
        return 1;
    std::printf("%d of %d units connected after %lld ms\n", connectedSlots(window), kUnits,
        static_cast<long long>(clock.elapsed()));
    if (!allConnected)
        return 1;
    bool logged = true;
    bool properties = true;
    bool summary = true;
    if (!firmwareOnly) {
        logged = captureDeviceLog(window, out);
        properties = captureDialog(
            window, kLogSlot, QStringLiteral("Properties"), 1500, out + QStringLiteral("/demo-properties.png"));
        // The BroxL-D2's summary, read from the unit line by line.
        summary = captureDialog(
            window, kSummarySlot, QStringLiteral("Summary"), 4000, out + QStringLiteral("/demo-summary.png"));
    }
#ifdef QUILLON_SCREENS_FWUPDATE
    // The setup file lies in <demo>/files, beside the units' and the
    // packages' folders.
    const QDir demo(QFileInfo(setupFile).absoluteDir().filePath(QStringLiteral("..")));
    const bool firmware = runFirmware(window, demo, out);
#else
    const bool firmware = !firmwareOnly;
#endif
    return logged && properties && summary && firmware ? 0 : 1;
}

} // namespace screens
