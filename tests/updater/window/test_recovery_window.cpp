// The recovery updater's window: its texts and boxes, the buttons through
// real runs against the simulated recovery unit, closing during a run, and
// the about box with the legal notices.
#include "tests/updater/window/window_fixture.h"

#include "ui/legal/legaldlg.h"
#include "updater/window/about_dialog.h"
#include "updater/window/updater_texts.h"

#include <QAction>
#include <QCryptographicHash>
#include <QDir>
#include <QLabel>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

using recoverytest::onLoopback;
using recoverytest::options;
using recoverytest::Unit;
using windowtest::WindowBed;

namespace {

// This is an empty subclass of the window fixture, naming this group of tests.
class RecoveryWindow : public WindowBed { };

// The expected texts keep their exact spacing and line breaks: two spaces follow most error tags,
// but only one follows ERROR:112.
const QString kWriteFailed = QStringLiteral("[ERROR:102]  Command transmission was failed.  (File writing)\n"
                                            "Please power off and power on.\nand Restart this Update Program.");
const QString kMismatched = QStringLiteral("[ERROR:112] Device was mismatched.");
const QString kConnected = QStringLiteral("Connection was completed.");
const QString kUpdated = QStringLiteral("Update was completed.\nClose this Update Program.");
const QString kInvalidFile = QStringLiteral("Invalid file.\nSelect a valid file.");

// Runs `act` on the next modal dialog of type T once it shows.
template <class T> bool onNextModal(const std::function<void(T*)>& act, const std::function<void()>& open)
{
    // Polls every 10 ms for a visible modal of type T and runs act on it at most once. The return
    // value tells whether act ran at all.
    bool acted = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (auto* dialog = qobject_cast<T*>(QApplication::activeModalWidget())) {
            if (!acted && dialog->isVisible()) {
                acted = true;
                act(dialog);
            }
        }
    });
    poll.start(10);
    // When open blocks in the modal's event loop, act runs from inside that loop and must end the
    // dialog for open to return.
    open();
    return acted;
}

TEST_F(RecoveryWindow, EveryCodeHasItsTextAndOnlyFourBoxesExist)
{
    // Each window code is paired with the full text it writes into the message line.
    const std::vector<std::pair<uint16_t, const char*>> texts = {
        {1, "[ERROR:001]  Command transmission was failed.  (Securement of communication pathway )"},
        {2, "[ERROR:002]  Command transmission was failed.  (Acquisition of communication control authority)"},
        {3, "[ERROR:003]  Command transmission was failed.  (Control authority open)"},
        {4, "[ERROR:004]  Command transmission was failed.  (Disconnection of communication pathway )"},
        {5, "[ERROR:101]  Command transmission was failed.  (Update changeover)"},
        {6,
            "[ERROR:102]  Command transmission was failed.  (File writing)\nPlease power off and power on.\nand "
            "Restart this Update Program."},
        {7, "[ERROR:104]  Command transmission was failed.  (Version acquisition)"},
        {8, "[ERROR:105]  Command transmission was failed.  (Acquisition of device name)"},
        {9, "[ERROR:005]  Communication pathway couldn't be secured."},
        {10, "[ERROR:006]  Control authority couldn't be obtained."},
        {13, "[ERROR:106]  Update changeover was failed."},
        {14, "[ERROR:107]  File writing was failed.\nPlease power off and power on.\nand Restart this Update Program."},
        {15, "[ERROR:108]  Version acquisition was failed."},
        {16, "[ERROR:109]  Obtaining device name was failed."},
        {17, "[ERROR:112] Device was mismatched."},
        {18, "[ERROR:110]  The command is wrong."},
        {19, "[ERROR:008]  An illegal command has been being transmitted."},
        {20, "[ERROR:009]  Z Series is not an update mode."},
        {22, "Update was completed.\nClose this Update Program."},
    };
    // Through the window: each text replaces the line; 0, 11, 12 and 23 leave it.
    UpdaterDialog window(false);
    // The line is reset to "before" each time, so a code that leaves the line untouched shows up
    // as a failure.
    for (const auto& [code, text] : texts) {
        window.messageLine()->setPlainText("before");
        window.onRcvMsgCode(code);
        EXPECT_EQ(window.messageLine()->toPlainText(), QString::fromLatin1(text)) << code;
    }
    // 11 and 12 are the codes recovery_checkReply gives for a refused disconnect and a refused
    // release. These, together with 0, 23 and 0xFFFF, leave the line as it was.
    for (const uint16_t code : {0, 11, 12, 23, 0xFFFF}) {
        window.messageLine()->setPlainText("before");
        window.onRcvMsgCode(code);
        EXPECT_EQ(window.messageLine()->toPlainText(), "before") << code;
    }
    // Code 21 depends on its flag: true gives the connection text and false the mismatch text.
    EXPECT_EQ(updaterMessageText(21, true), kConnected);
    EXPECT_EQ(updaterMessageText(21, false), kMismatched);

    // The reader's codes with and without their top bit.
    const QString fatal = "Unexpected error occurred.\nPlease restart the Update software and try again.";
    const QString tooLong = "Cannot unpack the file.\nFile path may be too long.\n"
                            "Make sure that the file path is less than 260 characters.";
    const QString locked = "Cannot unpack the file.\nUser directory cannot be edited.\n"
                           "Make sure that edits to this directory are permitted.";
    // The table is indexed by the reader's code from 0 to 11. The empty rows, 0 and 6, have no
    // box, and codes 3, 4, 7, 8 and 10 share the invalid-file text.
    const QString boxes[12][2] = {{}, {"FATAL ERROR", fatal}, {"FILE READ ERROR", tooLong},
        {"FILE READ ERROR", kInvalidFile}, {"FILE READ ERROR", kInvalidFile}, {"FATAL ERROR", fatal}, {},
        {"FILE READ ERROR", kInvalidFile}, {"FILE READ ERROR", kInvalidFile}, {"FILE READ ERROR", locked},
        {"FILE READ ERROR", kInvalidFile}, {"FATAL ERROR", fatal}};
    for (int32_t code = 0; code < 12; ++code) {
        // Each code is tried as it is and with its top bit set, and both forms must give the same
        // box.
        for (const int32_t result : {code, static_cast<int32_t>(0x80000000u | uint32_t(code))}) {
            const MessageBoxRecord* box = packageBoxFor(result);
            if (boxes[code][0].isEmpty()) {
                EXPECT_EQ(box, nullptr) << code;
                continue;
            }
            ASSERT_NE(box, nullptr) << code;
            EXPECT_EQ(box->kind, MessageBoxRecord::Critical);
            EXPECT_EQ(box->title, boxes[code][0]) << code;
            EXPECT_EQ(box->text, boxes[code][1]) << code;
        }
    }
    // 12 lies past the table and gets no box.
    EXPECT_EQ(packageBoxFor(0x8000000C), nullptr);
    // Codes 3 and 4 give the very same record, not two equal ones.
    EXPECT_EQ(packageBoxFor(static_cast<int32_t>(0x80000003u)), packageBoxFor(static_cast<int32_t>(0x80000004u)));
}

TEST_F(RecoveryWindow, LayoutTitleAndSettingsShown)
{
    writeSettings(QString(), 12399);
    auto window = openWindow();
    EXPECT_EQ(window->windowTitle(), "Update Program V5.8.1.1");
    EXPECT_EQ(window->styleSheet(), "QWidget{font-size:12px}");
    // Equal minimum and maximum sizes keep the window from being resized.
    EXPECT_EQ(window->minimumSize(), window->maximumSize());
    EXPECT_TRUE(window->windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_EQ(window->addressEdit()->text(), "127.0.0.1");
    EXPECT_EQ(window->portEdit()->text(), "12399");
    for (QLineEdit* field : {window->imageNameEdit(), window->imageVersionEdit(), window->fileNameEdit(),
             window->unitNameEdit(), window->unitVersionEdit(), window->portEdit(), window->addressEdit()})
        EXPECT_TRUE(field->isReadOnly()) << field->objectName().toStdString();
    EXPECT_TRUE(window->messageLine()->isReadOnly());
    EXPECT_EQ(window->progressBar()->minimum(), 0);
    EXPECT_EQ(window->progressBar()->maximum(), 100);
    EXPECT_EQ(window->progressBar()->value(), 0);
    // Top to bottom: select, the image fields, the bar, the line, the run buttons, the unit fields.
    const std::vector<QWidget*> order = {window->selectButton(), window->imageNameEdit(), window->imageVersionEdit(),
        window->fileNameEdit(), window->progressBar(), window->messageLine(), window->connectButton(),
        window->unitNameEdit(), window->unitVersionEdit(), window->portEdit(), window->addressEdit()};
    // Positions are mapped into the window so widgets in nested layouts compare on one axis. Each
    // widget must sit strictly lower than the one before, and update shares the connect button's
    // row.
    for (size_t i = 1; i < order.size(); ++i)
        EXPECT_LT(order[i - 1]->mapTo(window.get(), QPoint()).y(), order[i]->mapTo(window.get(), QPoint()).y()) << i;
    EXPECT_EQ(window->connectButton()->mapTo(window.get(), QPoint()).y(),
        window->updateButton()->mapTo(window.get(), QPoint()).y());

    // Only upwards.
    window->onRcvProgress(30);
    // The value 20 after 30 is ignored, because the bar only moves upwards.
    window->onRcvProgress(20);
    EXPECT_EQ(window->progressBar()->value(), 30);
    window->onRcvProgress(100);
    EXPECT_EQ(window->progressBar()->value(), 100);
}

TEST_F(RecoveryWindow, RefusedPackagesShowTheirBoxAndLeaveTheImageEmpty)
{
    const std::string fw = image("fw.img", "BroxL-D");
    const QString good = programPackage("good.bin", "BroxL-D", fw);
    const QString foo
        = QString::fromStdString(package("foo.bin", 16, "Foo", fwpkgtest::word(1), {"data/", "data/fw.BIN=" + fw}));
    const QString unknown = programPackage("unknown.bin", "Foo", fw);
    const QString damaged = QString::fromStdString(package(
        "damaged.bin", 16, "QuilBroxL-D", fwpkgtest::word(1), {"data/", "data/a.BIN=" + fw, "data/z.BIN!" + fw}));
    // A plain file of 4096 'x' bytes is no container at all.
    const QString plain = QString::fromStdString(src + "/plain.bin");
    ASSERT_TRUE(qtest::writeFile(plain.toStdString(), std::string(4096, 'x')));

    const QString fatal = "Unexpected error occurred.\nPlease restart the Update software and try again.";
    struct Case {
        const char* what;
        QString path;
        int32_t result;
        const char* title;
        QString text;
        const char* shownName; // a package of a known model still names it
    };
    // Each case gives the reader's result and its box. Only the damaged package, whose model is
    // known, still shows BroxL-D in the image name field; the others leave it empty.
    const Case cases[] = {
        {"header Foo", foo, static_cast<int32_t>(0x80000003u), "FILE READ ERROR", kInvalidFile, ""},
        {"unknown model", unknown, static_cast<int32_t>(0x80000004u), "FILE READ ERROR", kInvalidFile, ""},
        {"not a container", plain, static_cast<int32_t>(0x8000000Au), "FILE READ ERROR", kInvalidFile, ""},
        {"no base folder takes it", damaged, static_cast<int32_t>(0x80000009u), "FILE READ ERROR",
            "Cannot unpack the file.\nUser directory cannot be edited.\n"
            "Make sure that edits to this directory are permitted.",
            "BroxL-D"},
    };
    auto window = openWindow();
    {
        // A file that vanished between the choice and the check.
        qtest::ModalDriver driver;
        driver.pressButton("OK");
        // A file that does not exist returns 0x8000000B and raises a FATAL ERROR box.
        EXPECT_EQ(window->checkPackage(programDir + "/gone.bin"), static_cast<int32_t>(0x8000000Bu));
        ASSERT_EQ(driver.seen().size(), 1u);
        EXPECT_EQ(driver.seen()[0].title, "FATAL ERROR");
        EXPECT_EQ(driver.seen()[0].text, fatal);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A good package first, so a refused one has something to replace.
        select(*window, good);
        // The good package must be in place first, so the refused one is seen to replace it.
        ASSERT_EQ(window->imageNameEdit()->text(), "BroxL-D");
        {
            qtest::ModalDriver driver;
            driver.pressButton("OK");
            // checkPackage both returns the code and shows its box, which the driver answers here.
            EXPECT_EQ(window->checkPackage(c.path), c.result);
            ASSERT_EQ(driver.seen().size(), 1u);
            EXPECT_EQ(driver.seen()[0].title, c.title);
            EXPECT_EQ(driver.seen()[0].text, c.text);
        }
        select(*window, c.path, 1);
        EXPECT_EQ(window->imageNameEdit()->text(), c.shownName);
        // After a refusal the version and the image file are emptied, while the file name still
        // shows the chosen path.
        EXPECT_TRUE(window->imageVersionEdit()->text().isEmpty());
        EXPECT_EQ(window->fileNameEdit()->text(), c.path);
        EXPECT_TRUE(window->imageFile().path().isEmpty());
        // Connecting stays possible: the unit can still be asked who it is.
        EXPECT_TRUE(window->connectButton()->isEnabled());
        // Update stays off until a package is accepted.
        EXPECT_FALSE(window->updateButton()->isEnabled());
    }
    // No box for a package the reader takes.
    qtest::ModalDriver quiet(500);
    // An accepted package returns 0. The short wait gives any box the chance to appear before
    // checking that none did.
    EXPECT_EQ(window->checkPackage(good), 0);
    QTest::qWait(50);
    EXPECT_TRUE(quiet.seen().empty());
}

// Describes one connect run, optionally followed by an update, and what the window should show
// afterwards.
struct ButtonCase {
    const char* what;
    std::string package; // model of the package
    std::string footer; // model name in the image's footer
    std::vector<std::string> unit; // the unit's options
    bool update; // run an update after the connect
    QString message; // the line after the last run
    QString unitName;
    bool updateEnabled;
};

TEST_F(RecoveryWindow, ButtonsFollowTheRuns)
{
    // A unit matches only when its name equals the image's model once surrounding spaces are
    // ignored, and Mavik-D never matches. A missing model still connects but offers no update.
    // After a failed update the update button stays on.
    const std::vector<ButtonCase> cases = {
        {"matching unit", "BroxL-D", "BroxL-D", {"--name", "BroxL-D", "--pver", "R1.050"}, false, kConnected, "BroxL-D",
            true},
        {"mismatching unit", "BroxL-D", "BroxL-D", {"--name", "Sorn-D"}, false, kMismatched, "Sorn-D", false},
        {"Mavik-D never matches", "Mavik-D", "Mavik-D", {"--name", "Mavik-D"}, false, kMismatched, "Mavik-D", false},
        {"image without a model name", "Sorn-D", "", {"--name", ""}, false, kConnected, "", false},
        {"padded names match", "Sorn-D", "Sorn-D ", {"--name", " Sorn-D"}, false, kConnected, " Sorn-D", true},
        {"refused changeover", "Sorn-D", "Sorn-D", {"--name", "Sorn-D", "--fault", "5:result:800000FF"}, true,
            "[ERROR:106]  Update changeover was failed.", "Sorn-D", true},
        {"failed write", "Sorn-D", "Sorn-D", {"--name", "Sorn-D", "--fault", "6:result:8000020A"}, true, kWriteFailed,
            "Sorn-D", true},
        // The write's failure is the last word, not the release's that
        // cannot reach a unit that has gone.
        {"unit closes mid-write", "Sorn-D", "Sorn-D", {"--name", "Sorn-D", "--fault", "6:close:3"}, true, kWriteFailed,
            "Sorn-D", true},
        // A stale changeover reply is not the write's answer: the refused
        // write is not taken for a completed one.
        {"duplicated reply before a refused write", "Sorn-D", "Sorn-D",
            {"--name", "Sorn-D", "--fault", "5:duplicate", "--fault", "6:result:80000001"}, true, kWriteFailed,
            "Sorn-D", true},
    };
    // One simulated unit serves all cases, and configure swaps its options before each connect.
    Unit unit(onLoopback());
    writeSettings(QString(), unit.port);
    int n = 0;
    for (const ButtonCase& c : cases) {
        SCOPED_TRACE(c.what);
        unit.configure(options(c.unit));
        const std::string name = "p" + std::to_string(n++) + ".bin";
        // Package and image names carry a counter, so no case reuses another case's files.
        const QString path = programPackage(name, c.package, image(name + ".img", c.footer));
        auto window = openWindow();
        select(*window, path);
        ASSERT_TRUE(run(*window, window->connectButton()));
        EXPECT_EQ(window->unitNameEdit()->text(), c.unitName);
        if (c.update) {
            ASSERT_TRUE(run(*window, window->updateButton()));
        }
        EXPECT_EQ(message(*window), c.message);
        if (c.update) {
            // A failed update never reaches 100 and leaves the image unmarked, so it can be tried
            // again.
            EXPECT_LT(window->progressBar()->value(), 100);
            EXPECT_FALSE(window->imageFile().isUpdated());
        }
        EXPECT_EQ(window->updateButton()->isEnabled(), c.updateEnabled);
        EXPECT_TRUE(window->connectButton()->isEnabled());
        EXPECT_TRUE(window->selectButton()->isEnabled());
        unit.lines();
    }
}

TEST_F(RecoveryWindow, ProductNameIsThePackagesForBroxAndPellElseTheImages)
{
    struct Row {
        std::string package;
        std::string footer;
        const char* shown;
    };
    // Brox and Pell packages show their own model in the image name field, while Sorn-D and
    // Mavik-D show the model from the image footer.
    const Row rows[] = {
        {"BroxL-D2", "Other", "BroxL-D2"},
        {"BroxO-D", "Other", "BroxO-D"},
        {"PellM-D", "Other", "PellM-D"},
        {"Sorn-D", "SornFooter", "SornFooter"},
        {"Mavik-D", "MavikFooter", "MavikFooter"},
    };
    auto window = openWindow();
    int n = 0;
    for (const Row& row : rows) {
        const std::string name = "n" + std::to_string(n++) + ".bin";
        const std::string img = image(name + ".img", row.footer);
        select(*window, programPackage(name, row.package, img));
        EXPECT_EQ(window->imageNameEdit()->text(), row.shown) << row.package;
        EXPECT_EQ(window->imageVersionEdit()->text(), "R0.107") << row.package;
    }
    // A cancelled choice keeps the image; connecting is offered all the same.
    window->messageLine()->setPlainText("old line");
    // The driver cancels the file dialog opened by the click. waitAllAnswered confirms the dialog
    // was shown and dismissed.
    qtest::ModalDriver driver;
    driver.cancelFileDialog();
    QTest::mouseClick(window->selectButton(), Qt::LeftButton);
    EXPECT_TRUE(driver.waitAllAnswered());
    // Cancelling keeps the last image, shown as Mavik's footer name, and connect stays enabled.
    // The message line is still cleared.
    EXPECT_EQ(window->imageNameEdit()->text(), "MavikFooter");
    EXPECT_FALSE(window->imageFile().path().isEmpty());
    EXPECT_TRUE(window->connectButton()->isEnabled());
    EXPECT_TRUE(window->messageLine()->toPlainText().isEmpty());
}

TEST_F(RecoveryWindow, UpdateWritesTheImageOnceUntilAnotherIsSelected)
{
    Unit unit(onLoopback({"--name", "Sorn-D"}));
    writeSettings(QString(), unit.port);
    const std::string img = image("fw.img", "Sorn-D");
    const QString path = programPackage("sorn.bin", "Sorn-D", img);
    auto window = openWindow();
    select(*window, path);
    ASSERT_TRUE(run(*window, window->connectButton()));
    ASSERT_TRUE(window->updateButton()->isEnabled());
    EXPECT_EQ(window->unitVersionEdit()->text(), "R1.020");
    unit.lines();

    // The button is clicked directly rather than through run, so the state during the run can be
    // seen. The line reads " updating firmware.... " with its spaces, and all three buttons are
    // off.
    QTest::mouseClick(window->updateButton(), Qt::LeftButton);
    EXPECT_EQ(message(*window), " updating firmware.... ");
    EXPECT_FALSE(window->selectButton()->isEnabled());
    EXPECT_FALSE(window->connectButton()->isEnabled());
    EXPECT_FALSE(window->updateButton()->isEnabled());
    // The wait needs both the end of the run and connect coming back, since the buttons are judged
    // only once both hold.
    ASSERT_TRUE(
        qtest::waitUntil([&] { return !window->updater()->isRunning() && window->connectButton()->isEnabled(); },
            windowtest::kRunLimitMs));
    EXPECT_EQ(message(*window), kUpdated);
    EXPECT_EQ(window->progressBar()->value(), 100);
    // The image just written is no longer offered.
    EXPECT_FALSE(window->updateButton()->isEnabled());
    // The unit got the image's used bytes under the program tag.
    const QByteArray used = QByteArray::fromStdString(qtest::readFile(img)).left(windowtest::kProgramUsed);
    bool written = false;
    for (const std::string& line : unit.lines()) {
        // rfind with position 0 tests whether the line starts with WRITE FIRM:PROG, followed by
        // the byte count and the MD5 of those bytes in lowercase hex.
        written = written
            || line.rfind("WRITE FIRM:PROG " + std::to_string(used.size()) + " "
                       + QCryptographicHash::hash(used, QCryptographicHash::Md5).toHex().toStdString(),
                   0)
                == 0;
    }
    EXPECT_TRUE(written);

    // Connecting again does not offer the written image again ...
    ASSERT_TRUE(run(*window, window->connectButton()));
    // Connecting again succeeds, but update stays off for the image already written.
    EXPECT_EQ(message(*window), kConnected);
    EXPECT_FALSE(window->updateButton()->isEnabled());
    // ... selecting it anew does.
    select(*window, path);
    // Selecting the same path again clears its written state, but update still waits for the next
    // connect.
    EXPECT_FALSE(window->updateButton()->isEnabled());
    ASSERT_TRUE(run(*window, window->connectButton()));
    EXPECT_TRUE(window->updateButton()->isEnabled());
}

TEST_F(RecoveryWindow, BarFollowsTheBytesSentAndReachesTheEndOnlyWithTheWrite)
{
    // A 3 MiB image for a "Brox2" unit: one segment, shorter than the
    // plan's 0x40F010 bytes.
    Unit unit(onLoopback({"--name", "Brox2"}));
    writeSettings(QString(), unit.port);
    const std::string img = image("brox2.img", "Brox2", 0x300000, 0x20F010);
    auto window = openWindow();
    select(*window, programPackage("brox2.bin", "BroxL-D2", img));
    ASSERT_TRUE(run(*window, window->connectButton()));
    ASSERT_TRUE(window->updateButton()->isEnabled());
    std::vector<int> values;
    // Every value the bar takes is recorded in order.
    QObject::connect(window->progressBar(), &QProgressBar::valueChanged, [&](int value) { values.push_back(value); });
    ASSERT_TRUE(run(*window, window->updateButton()));
    EXPECT_EQ(message(*window), kUpdated);
    // At least three values are expected: progress along the way, the value just before the end,
    // and then 100.
    ASSERT_GE(values.size(), 3u);
    EXPECT_EQ(values.back(), 100);
    // Before the end the bar shows the share of the bytes sent: the last
    // piece brings it to 70 (71 with the frames' own bytes), not beyond.
    const int beforeEnd = values[values.size() - 2];
    EXPECT_GE(beforeEnd, 69);
    EXPECT_LE(beforeEnd, 71);
    // Exactly the first 0x20F010 bytes of the 0x300000-byte image go out, under FIRM:PROG00.
    const QByteArray sent = QByteArray::fromStdString(qtest::readFile(img)).left(0x20F010);
    EXPECT_TRUE(printed(unit, writeLine("FIRM:PROG00", sent)));
}

TEST_F(RecoveryWindow, SettingsThatCannotBeTakenAreSaidInTheMessageLine)
{
    QFile file(programDir + QStringLiteral("/update.ini"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The file has CRLF lines under [UPDATE], with a port above 65535 and a MAC address of only
    // three bytes.
    file.write("[UPDATE]\r\nIPaddress=127.0.0.1\r\nPortNumber=70000\r\nMACaddress=00-11-22\r\n");
    file.close();
    auto window = openWindow();
    // A refused port is shown as 0. Both complaints land in the message line, one per line, and
    // the MAC complaint names the value used instead.
    EXPECT_EQ(window->portEdit()->text(), "0");
    EXPECT_EQ(message(*window),
        "update.ini: PortNumber \"70000\" is not a TCP port (0 to 65535)\n"
        "update.ini: MACaddress \"00-11-22\" is not six hexadecimal bytes joined by '-'; ff-ff-ff-ff-ff-ff is used");
}

TEST_F(RecoveryWindow, CloseAndEscapeAreRefusedDuringARunAndRemoveTheUnpackedPackage)
{
    // The unit never answers the pathway, so each run lasts the reply wait.
    Unit unit(onLoopback({"--fault", "1:silent"}));
    writeSettings(QString(), unit.port);
    const QString path = programPackage("sorn.bin", "Sorn-D", image("fw.img", "Sorn-D"));
    auto window = openWindow(false, 3000);

    using Request = std::function<void()>;
    // Close and Escape are each tried against the same window, one per round.
    const std::pair<const char*, Request> requests[] = {
        {"close", [&] { window->close(); }},
        {"Escape", [&] { QTest::keyClick(window.get(), Qt::Key_Escape); }},
    };
    for (const auto& [what, request] : requests) {
        SCOPED_TRACE(what);
        select(*window, path);
        // Selecting the package unpacks it into exactly one folder under the home directory.
        ASSERT_EQ(unpackFolders(home).size(), 1u);
        QTest::mouseClick(window->connectButton(), Qt::LeftButton);
        // The click starts the run at once, and the unit's silence keeps it running while the
        // request is made.
        ASSERT_TRUE(window->updater()->isRunning());
        request();
        // This lets the close or key event be handled before the checks.
        QApplication::processEvents();
        // The window refuses to close, yet the unpacked folder is already gone.
        EXPECT_TRUE(window->isVisible());
        EXPECT_TRUE(unpackFolders(home).empty());
        ASSERT_TRUE(
            qtest::waitUntil([&] { return !window->updater()->isRunning() && window->connectButton()->isEnabled(); },
                windowtest::kRunLimitMs));
        // No answer to the pathway ends with the same text as a refused pathway.
        EXPECT_EQ(message(*window), "[ERROR:005]  Communication pathway couldn't be secured.");
    }
    // The image was read before its folder went: it is still offered.
    EXPECT_FALSE(window->imageFile().imageData().isEmpty());
    // Selecting again unpacks anew. Closing while idle then succeeds and removes that folder too.
    select(*window, path);
    ASSERT_EQ(unpackFolders(home).size(), 1u);
    EXPECT_TRUE(window->close());
    EXPECT_FALSE(window->isVisible());
    EXPECT_TRUE(unpackFolders(home).empty());
}

TEST_F(RecoveryWindow, AboutFromTheMenuOpensTheLegalNoticesOfTheProgramDirectory)
{
    auto window = openWindow();
    QMenuBar* bar = window->menuBar();
    // The menu bar holds one entry, and its text puts the mnemonic on A.
    ASSERT_EQ(bar->actions().size(), 1);
    EXPECT_EQ(window->aboutAction()->text(), "About(&A)...");

    ASSERT_TRUE(QDir(programDir).mkpath("Legal"));
    // The notices are written into the program directory, where the about box looks for them.
    ASSERT_TRUE(qtest::writeFile(progDir + "/Legal/legal.txt", "Notices of this directory.\n"));
    QString title, version, legalText;
    bool iconShown = false, fixed = false;
    // Clicks the centre of the about action's area in the bar, so the box is opened through the
    // menu.
    const auto clickMenu = [&] {
        QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, bar->actionGeometry(window->aboutAction()).center());
    };
    // What the about box shows is copied into outer variables and checked after it closes, since a
    // failed ASSERT inside the lambda would only leave the lambda.
    const bool shown = onNextModal<AboutDialog>(
        [&](AboutDialog* about) {
            title = about->windowTitle();
            version = about->versionLabel()->text();
            // The icon must appear both in the label and as the window icon.
            iconShown = !about->iconLabel()->pixmap(Qt::ReturnByValue).isNull() && !about->windowIcon().isNull();
            fixed = about->minimumSize() == about->maximumSize() && about->styleSheet() == "QWidget{font-size:12px}";
            EXPECT_FALSE(about->noticeLabel()->text().isEmpty());
            // The legal dialog opens from inside the about box's event loop and is accepted once
            // its text has been read.
            onNextModal<Quil::LegalDlg>(
                [&](Quil::LegalDlg* legal) {
                    legalText = legal->textArea()->toPlainText();
                    legal->accept();
                },
                [&] { QTest::mouseClick(about->legalButton(), Qt::LeftButton); });

            // Without notices: the box names the file it looked for.
            ASSERT_TRUE(QFile::remove(programDir + "/Legal/legal.txt"));
            // With the file removed, the legal button raises a message box instead, which the
            // driver answers. onNextModal still accepts a legal dialog if one appears.
            qtest::ModalDriver driver;
            driver.pressButton("OK");
            onNextModal<Quil::LegalDlg>([](Quil::LegalDlg* legal) { legal->accept(); },
                [&] { QTest::mouseClick(about->legalButton(), Qt::LeftButton); });
            ASSERT_EQ(driver.seen().size(), 1u);
            // The box text begins with the quoted path it looked for.
            EXPECT_TRUE(driver.seen()[0].text.startsWith("Failed to load \"" + programDir + "/Legal/legal.txt\""))
                << driver.seen()[0].text.toStdString();
            // OK closes the about box, which lets clickMenu return.
            QTest::mouseClick(about->okButton(), Qt::LeftButton);
        },
        clickMenu);
    EXPECT_TRUE(shown);
    EXPECT_EQ(title, "About Update Program");
    EXPECT_EQ(version, "Update Program V5.8.1.1");
    EXPECT_TRUE(iconShown);
    EXPECT_TRUE(fixed);
    EXPECT_EQ(legalText, "Notices of this directory.\n");
    // The main window stays open afterwards.
    EXPECT_TRUE(window->isVisible());
}

} // namespace
