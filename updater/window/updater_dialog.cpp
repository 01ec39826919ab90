/*
 * Main window of the updater: it shows the chosen firmware image and the connected unit, and
 * drives an Updater worker thread. At start it reads host, port and MAC from the settings and
 * hands them, with a pointer to its image file, to the worker. The Connect and Update buttons
 * start a pass. The worker's signals come back as queued calls on the dialog's thread. A
 * "connected" code decides whether the unit matches the image, and that result gates the Update
 * button when the pass ends. The window refuses to close while a pass is still running.
 */
#include "updater/window/updater_dialog.h"

#include "updater/ini_settings.h"
#include "updater/updater.h"
#include "updater/window/about_dialog.h"
#include "updater/window/updater_texts.h"

#include <QAction>
#include <QCloseEvent>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTextEdit>
#include <QVBoxLayout>

#include <algorithm>

namespace {

const char* const kStyleSheet = "QWidget{font-size:12px}";
const char* const kBootImage = "boot.bin";
const char* const kUpdating = " updating firmware.... ";

QLineEdit* readOnlyField(QWidget* parent, const char* name)
{
    auto* field = new QLineEdit(parent);
    field->setObjectName(QLatin1String(name));
    field->setReadOnly(true);
    return field;
}

// Auto-default is off, so pressing Enter in the dialog does not click whichever button has focus.
QPushButton* button(QWidget* parent, const char* text)
{
    auto* made = new QPushButton(QLatin1String(text), parent);
    made->setObjectName(QLatin1String(text));
    made->setAutoDefault(false);
    return made;
}

} // namespace

UpdaterDialog::UpdaterDialog(bool bootMode, QWidget* parent)
    : QDialog(parent)
    , m_bootMode(bootMode)
    , m_updater(std::make_unique<Updater>(bootMode))
{
    // Must come first: the address and port fields filled below are created here.
    buildWidgets();

    const IniSettings& settings = IniSettings::instance();
    const QString host = settings.ipAddress();
    QString portProblem;
    QString macProblem;
    // The settings write into these strings when a value could not be taken as written; they are
    // shown in the message box at the end.
    const uint16_t port = settings.portNumber(&portProblem);
    m_address->setText(host);
    m_port->setText(QString::number(port));
    // The header says a MAC that is not six bytes is not taken, so a bad setting leaves the worker
    // without a destination.
    m_updater->setTarget(host, port, settings.macAddress(&macProblem));
    // The worker keeps this pointer, so m_file must outlive the worker; the destructor's explicit
    // reset ensures that.
    m_updater->setUpdateFile(&m_file);

    // Queued because the signals are emitted from the worker thread, and widgets may only be
    // touched from the dialog's thread.
    connect(m_updater.get(), &Updater::sendMessage, this, &UpdaterDialog::onRcvMsgCode, Qt::QueuedConnection);
    connect(m_updater.get(), &Updater::progress, this, &UpdaterDialog::onRcvProgress, Qt::QueuedConnection);
    connect(
        m_updater.get(), &Updater::commandCompleted, this, &UpdaterDialog::onCommandCompleted, Qt::QueuedConnection);
    connect(m_select, &QPushButton::clicked, this, &UpdaterDialog::onButtonClickedSelectFile);
    connect(m_connect, &QPushButton::clicked, this, &UpdaterDialog::onButtonClickedConnectTarget);
    connect(m_update, &QPushButton::clicked, this, &UpdaterDialog::onButtonClickedUpdate);

    // The result is ignored; a failed load leaves m_file cleared and the info fields empty, with
    // only the path shown.
    setImageFile(offeredImage());

    // The offered image is only shown: connecting waits for a choice.
    m_connect->setEnabled(false);
    m_update->setEnabled(false);
    clearUnitAndMessage();
    showImageInfo();
    m_progress->setRange(0, 100);
    m_progress->setValue(0);
    // Settings that could not be taken as written are said where the user
    // looks, not only on a console the program does not have.
    QStringList problems;
    for (const QString& problem : {portProblem, macProblem}) {
        if (!problem.isEmpty())
            problems << problem;
    }
    // An empty list leaves the box empty; two problems show on two lines.
    m_message->setPlainText(problems.join(QLatin1Char('\n')));
}

UpdaterDialog::~UpdaterDialog()
{
    // Destroys the worker, whose destructor waits for a running pass, before m_file and the
    // widgets it reports to go away.
    m_updater.reset();
}

void UpdaterDialog::buildWidgets()
{
    setObjectName(QStringLiteral("UpdaterDialog"));
    // With two arguments, the lowest placeholder %2 takes the version and %3 takes the boot
    // suffix, giving "Update Program V" plus the version, with " BootMode" appended only in boot
    // mode.
    setWindowTitle(QStringLiteral("Update Program V%2%3")
                       .arg(QLatin1String(kVersion), m_bootMode ? QStringLiteral(" BootMode") : QString()));
    setStyleSheet(QLatin1String(kStyleSheet));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
        | Qt::WindowCloseButtonHint);

    auto* layout = new QVBoxLayout(this);
    // The entry that sits in the window's system menu elsewhere.
    m_menuBar = new QMenuBar(this);
    m_about = m_menuBar->addAction(QStringLiteral("About(&A)..."));
    connect(m_about, &QAction::triggered, this, &UpdaterDialog::onMenuAbout);
    layout->setMenuBar(m_menuBar);

    auto* fileGroup = new QGroupBox(QStringLiteral("File"), this);
    auto* fileLayout = new QVBoxLayout(fileGroup);
    m_select = button(fileGroup, "select");
    auto* selectRow = new QHBoxLayout;
    selectRow->addWidget(m_select);
    selectRow->addStretch();
    fileLayout->addLayout(selectRow);
    auto* fileForm = new QFormLayout;
    m_imageName = readOnlyField(fileGroup, "imageName");
    m_imageVersion = readOnlyField(fileGroup, "imageVersion");
    m_fileName = readOnlyField(fileGroup, "fileName");
    fileForm->addRow(QStringLiteral("product name:"), m_imageName);
    fileForm->addRow(QStringLiteral("version:"), m_imageVersion);
    fileForm->addRow(QStringLiteral("filename:"), m_fileName);
    fileLayout->addLayout(fileForm);
    layout->addWidget(fileGroup);

    auto* unitGroup = new QGroupBox(QStringLiteral("Connect and Update"), this);
    auto* unitLayout = new QVBoxLayout(unitGroup);
    m_progress = new QProgressBar(unitGroup);
    m_progress->setObjectName(QStringLiteral("progress"));
    m_progress->setRange(0, 100);
    m_progress->setValue(0);
    unitLayout->addWidget(m_progress);
    m_message = new QTextEdit(unitGroup);
    m_message->setObjectName(QStringLiteral("message"));
    m_message->setReadOnly(true);
    // Tall enough for four text lines plus a 12-pixel margin.
    m_message->setFixedHeight(m_message->fontMetrics().lineSpacing() * 4 + 12);
    unitLayout->addWidget(m_message);
    m_connect = button(unitGroup, "connect");
    m_update = button(unitGroup, "update");
    auto* runRow = new QHBoxLayout;
    runRow->addWidget(m_connect);
    runRow->addWidget(m_update);
    runRow->addStretch();
    unitLayout->addLayout(runRow);
    auto* unitForm = new QFormLayout;
    m_unitName = readOnlyField(unitGroup, "unitName");
    m_unitVersion = readOnlyField(unitGroup, "unitVersion");
    m_port = readOnlyField(unitGroup, "port");
    m_address = readOnlyField(unitGroup, "address");
    unitForm->addRow(QStringLiteral("product name:"), m_unitName);
    unitForm->addRow(QStringLiteral("version:"), m_unitVersion);
    unitForm->addRow(QStringLiteral("TCP Port:"), m_port);
    unitForm->addRow(QStringLiteral("IP Address:"), m_address);
    unitLayout->addLayout(unitForm);
    layout->addWidget(unitGroup);

    m_fileName->setMinimumWidth(360);
    // The window takes its layout's size and cannot be resized.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

// Boot mode always offers the boot image in the program directory. Otherwise it offers the program
// named in the settings, else the first *.bin found. The listing is unsorted, so which file comes
// first is not defined. File names are appended directly to the directory string.
QString UpdaterDialog::offeredImage() const
{
    const QString directory = applicationFilePath();
    if (m_bootMode)
        return directory + QLatin1String(kBootImage);
    const QString program = IniSettings::instance().program();
    if (!program.isEmpty())
        return program;
    const QStringList images
        = QDir(directory).entryList(QStringList{QStringLiteral("*.bin")}, QDir::Files, QDir::Unsorted);
    return images.isEmpty() ? QString() : directory + images.first();
}

// An empty path, as from a cancelled file dialog, returns before anything is touched. Any other
// path clears the loaded image first, so a failed choice never leaves the previous image in place.
// A relative path is resolved against the program directory.
bool UpdaterDialog::setImageFile(const QString& path)
{
    if (path.isEmpty())
        return false;
    const QString absolute = QDir(applicationFilePath()).absoluteFilePath(path);
    m_fileName->setText(QDir::toNativeSeparators(absolute));
    m_file.clear();
    if (!QFileInfo(absolute).isFile())
        return false;
    QString image = absolute;
    if (!m_bootMode) {
        // Outside boot mode the file is a package: a nonzero check result fails the load, and the
        // firmware path inside it replaces the chosen path.
        if (checkPackage(absolute) != 0)
            return false;
        m_fileManager.getFirmwarePath(&image);
    }
    return m_file.load(image, m_bootMode);
}

int32_t UpdaterDialog::checkPackage(const QString& path)
{
    const JResult result = m_fileManager.openPackage(path, nullptr, nullptr, nullptr, nullptr);
    // A message box appears only for results that packageBoxFor maps to a record; the result is
    // returned either way.
    if (const MessageBoxRecord* box = packageBoxFor(result))
        QMessageBox::critical(this, box->title, box->text);
    return result;
}

void UpdaterDialog::showImageInfo()
{
    QString name = m_file.modelName();
    // For these two model families, the package's own model name overrides the one read from the
    // image.
    if (!m_bootMode && (m_fileManager.isBroxModel() || m_fileManager.isPellModel()))
        m_fileManager.modelName(&name);
    m_imageName->setText(name);
    m_imageVersion->setText(m_file.versionText());
}

bool UpdaterDialog::isDeviceMatched() const
{
    if (!m_updater)
        return false;
    const QString unit = m_updater->deviceName().trimmed();
    // Names match after trimming, so a unit reporting " X1 " matches an image named "X1". The one
    // named unit never matches.
    return unit != QLatin1String("Mavik-D") && unit == m_file.modelName().trimmed();
}

void UpdaterDialog::clearUnitAndMessage()
{
    m_unitName->clear();
    m_unitVersion->clear();
    m_message->clear();
}

void UpdaterDialog::setButtons(bool select, bool connect, bool update)
{
    m_select->setEnabled(select);
    m_connect->setEnabled(connect);
    m_update->setEnabled(update);
}

void UpdaterDialog::onButtonClickedSelectFile()
{
    const QString chosen = QFileDialog::getOpenFileName(
        this, QStringLiteral("Open"), applicationFilePath(), QStringLiteral("binary files (*.bin);;All Files (*.*)"));
    setImageFile(chosen);
    // Connect is enabled even if the chosen file failed to load. Update waits until a connect pass
    // finds a matching unit.
    m_connect->setEnabled(true);
    m_update->setEnabled(false);
    clearUnitAndMessage();
    showImageInfo();
}

void UpdaterDialog::onButtonClickedConnectTarget()
{
    m_progress->setValue(0);
    // Cleared so a match from an earlier unit cannot enable Update for a new pass.
    m_matched = false;
    clearUnitAndMessage();
    // All buttons stay off until commandCompleted re-enables them.
    setButtons(false, false, false);
    m_updater->startCommand(Updater::RunConnect);
}

void UpdaterDialog::onButtonClickedUpdate()
{
    m_progress->setValue(0);
    m_message->setPlainText(QLatin1String(kUpdating));
    setButtons(false, false, false);
    m_updater->startCommand(Updater::RunUpdate);
}

void UpdaterDialog::onRcvMsgCode(uint16_t msgCode)
{
    // Worked out before the text is chosen, because the text for this code depends on the match.
    if (msgCode == Updater::kCodeConnected)
        m_matched = isDeviceMatched();
    const QString text = updaterMessageText(msgCode, m_matched);
    if (!text.isNull())
        m_message->setPlainText(text);
    if (msgCode == Updater::kCodeConnected) {
        // The worker fills name and version under its lock, so reading them here is consistent
        // with the pass that sent code 21.
        m_unitName->setText(m_updater->deviceName());
        m_unitVersion->setText(m_updater->deviceVersion());
    } else if (msgCode == Updater::kCodeUpdated) {
        // Marks the image as written, which keeps Update disabled for the same file until another
        // is selected.
        m_file.setUpdated(true);
    }
}

void UpdaterDialog::onRcvProgress(uint32_t pos)
{
    // The bar only moves forward and is capped at 100: after 40, a later 35 is ignored, and 130
    // shows as 100.
    if (pos > static_cast<uint32_t>(m_progress->value()))
        m_progress->setValue(static_cast<int>(std::min<uint32_t>(pos, 100)));
}

void UpdaterDialog::onCommandCompleted()
{
    // Update needs a matched unit, an image not yet written and an image with a model name.
    m_update->setEnabled(m_matched && !m_file.isUpdated() && !m_file.modelName().isEmpty());
    m_connect->setEnabled(true);
    // Boot mode keeps Select off because its image is always the fixed boot file.
    m_select->setEnabled(!m_bootMode);
    activateWindow();
}

void UpdaterDialog::onMenuAbout()
{
    AboutDialog about(this);
    about.exec();
}

bool UpdaterDialog::mayClose()
{
    // The unpack folder is removed on every close attempt, even one refused because a pass is
    // running.
    m_fileManager.removeUnpackFolder();
    return !m_updater->isRunning();
}

// Escape closes through here and the title-bar button through closeEvent; both refuse while the
// worker runs.
void UpdaterDialog::reject()
{
    if (mayClose())
        QDialog::reject();
}

void UpdaterDialog::closeEvent(QCloseEvent* event)
{
    if (!mayClose()) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}
