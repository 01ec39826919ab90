// The recovery updater as the program starts it: program or boot mode, the
// image it offers, and whole runs from the first click to the closed window
// against the simulated recovery unit.
#include "tests/updater/window/window_fixture.h"

#include "updater/window/updater_main.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <vector>

using recoverytest::onLoopback;
using recoverytest::Unit;
using windowtest::WindowBed;

namespace {

// This is an empty subclass of the window fixture, so these tests share its helpers under their
// own name.
class RecoveryStartup : public WindowBed { };

TEST_F(RecoveryStartup, BootWithoutBootImageEndsWithABoxAndNoWindow)
{
    // Another image beside it does not stand in for the boot image.
    ASSERT_TRUE(qtest::writeFile(progDir + "/other.bin", "x"));
    // The driver answers the one expected box with OK, so the run does not wait on it.
    qtest::ModalDriver driver;
    driver.pressButton("OK");
    const int result = runProgram({"boot"}, [](UpdaterDialog* window) { window->close(); });
    // runProgram returns -1 and the lambda never runs, so no window is seen. The low byte of -1 is
    // 255.
    EXPECT_EQ(result, -1);
    EXPECT_EQ(result & 0xFF, 255);
    EXPECT_FALSE(windowSeen);
    ASSERT_EQ(driver.seen().size(), 1u);
    EXPECT_EQ(driver.seen()[0].kind, "message");
    EXPECT_EQ(driver.seen()[0].title, "Quillon Recovery Updater");
    EXPECT_EQ(driver.seen()[0].text, "File 'boot.bin' not found!");
}

TEST_F(RecoveryStartup, TheOfferedImageIsShownButConnectWaitsForAChoice)
{
    const std::string program = image("fw.img", "Sorn-D");
    const QString outside = programPackage("outside.bin", "Sorn-D", program);
    // The Japanese names test relative PROGRAM settings that are not plain ASCII. Such a setting
    // is resolved against the program directory and shown with native separators.
    const QString japanese = QString::fromUtf8("ファーム.bin");
    // In Shift-JIS both 表 (95 5C) and ソ (83 5C) end in a backslash byte.
    const QString backslashed = QString::fromUtf8("表示ソフト.bin");
    const QString boot = programDir + "/boot.bin";
    ASSERT_TRUE(recoverytest::writeImage(boot, windowtest::kBootSize, 0xE0000, "b0123", "BootUnit"));
    struct Case {
        const char* what;
        QStringList arguments;
        QString program; // the PROGRAM setting
        QString besideProgram; // a package moved into the program directory under this name
        QString shownFile;
        const char* title;
        const char* imageName;
        const char* imageVersion;
    };
    // Arguments are matched exactly: "Boot" and "boot2" start program mode. "boot" followed by
    // another argument still starts boot mode, which ignores PROGRAM and offers boot.bin.
    const Case cases[] = {
        {"PROGRAM names a package", {}, outside, "", outside, "Update Program V5.8.1.1", "Sorn-D", "R0.107"},
        {"relative PROGRAM in Shift-JIS", {"Boot"}, japanese, japanese, programDir + "/" + japanese,
            "Update Program V5.8.1.1", "Sorn-D", "R0.107"},
        {"relative PROGRAM with backslash bytes", {}, backslashed, backslashed, programDir + "/" + backslashed,
            "Update Program V5.8.1.1", "Sorn-D", "R0.107"},
        {"the one package beside the program", {"boot2"}, "", "only.bin", programDir + "/only.bin",
            "Update Program V5.8.1.1", "Sorn-D", "R0.107"},
        {"boot mode", {"boot", "extra"}, outside, "", boot, "Update Program V5.8.1.1 BootMode", "BootUnit", "b0123"},
    };
    // A directory whose name ends in .bin sits in the program directory for every case, and it
    // must not count as a package beside the program.
    ASSERT_TRUE(QDir(programDir).mkdir("folder.bin"));
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case rewrites the settings. An empty PROGRAM, as in the fourth case, leaves the
        // choice to the one package found beside the program.
        writeSettings(c.program, 12302);
        QString moved;
        if (!c.besideProgram.isEmpty()) {
            // Out of the way while the other cases run: a second package
            // would make the directory's order decide.
            const QString made = programPackage("m" + std::to_string(n++) + ".bin", "Sorn-D", program);
            moved = programDir + "/" + c.besideProgram;
            ASSERT_TRUE(QFile::rename(made, moved));
            ASSERT_TRUE(QFile::rename(boot, boot + ".away"));
        }
        // The lambda sees the window once it is shown. An image is offered and select is
        // available, but connect and update stay off, and closing the window makes runProgram
        // return 0.
        const int result = runProgram(c.arguments, [&](UpdaterDialog* window) {
            EXPECT_EQ(window->windowTitle(), c.title);
            EXPECT_EQ(window->fileNameEdit()->text(), QDir::toNativeSeparators(c.shownFile));
            EXPECT_EQ(window->imageNameEdit()->text(), c.imageName);
            EXPECT_EQ(window->imageVersionEdit()->text(), c.imageVersion);
            EXPECT_FALSE(window->imageFile().path().isEmpty());
            EXPECT_TRUE(window->selectButton()->isEnabled());
            EXPECT_FALSE(window->connectButton()->isEnabled());
            EXPECT_FALSE(window->updateButton()->isEnabled());
            EXPECT_TRUE(window->messageLine()->toPlainText().isEmpty());
            window->close();
        });
        EXPECT_EQ(result, 0);
        EXPECT_TRUE(windowSeen);
        // Removing the moved package and putting boot.bin back leaves the directory as the next
        // case expects.
        if (!moved.isEmpty()) {
            ASSERT_TRUE(QFile::remove(moved));
            ASSERT_TRUE(QFile::rename(boot + ".away", boot));
        }
    }
}

TEST_F(RecoveryStartup, ProgramModeUpdatesAUnitFromTheFirstClickToTheClosedWindow)
{
    Unit unit(onLoopback({"--name", "BroxL-D2"}));
    const std::string img = image("fw.img", "BroxL-D2");
    const QString path = programPackage("broxl.bin", "BroxL-D2", img);
    writeSettings(path, unit.port);
    // Only the first kProgramUsed bytes of the image are expected on the unit, so the check is
    // against that prefix, not the whole file.
    const QByteArray used = QByteArray::fromStdString(qtest::readFile(img)).left(windowtest::kProgramUsed);
    const int result = runProgram({}, [&](UpdaterDialog* window) {
        window->updater()->setTimeouts({5000, 5000, windowtest::kReplyMs});
        select(*window, path);
        ASSERT_TRUE(run(*window, window->connectButton()));
        EXPECT_EQ(message(*window), "Connection was completed.");
        EXPECT_EQ(window->unitNameEdit()->text(), "BroxL-D2");
        EXPECT_EQ(window->unitVersionEdit()->text(), "R1.020");
        ASSERT_TRUE(run(*window, window->updateButton()));
        EXPECT_EQ(message(*window), "Update was completed.\nClose this Update Program.");
        EXPECT_EQ(window->progressBar()->value(), 100);
        EXPECT_TRUE(printed(unit, writeLine("FIRM:PROG", used)));
        window->close();
    });
    EXPECT_EQ(result, 0);
    // After the window closes, no unpack folder remains in the home directory.
    EXPECT_TRUE(unpackFolders(home).empty());
}

TEST_F(RecoveryStartup, BootModeWritesTheBootImageAndOffersNoOtherAfterwards)
{
    Unit unit(onLoopback({"--name", "BootUnit"}));
    writeSettings(QString(), unit.port);
    const QString boot = programDir + "/boot.bin";
    ASSERT_TRUE(recoverytest::writeImage(boot, windowtest::kBootSize, 0xE0000, "b0123", "BootUnit"));
    // In boot mode only the first 0xE0000 bytes of boot.bin go to the unit, under FIRM:BOOT.
    const QByteArray used = QByteArray::fromStdString(qtest::readFile(boot.toStdString())).left(0xE0000);
    const int result = runProgram({"boot"}, [&](UpdaterDialog* window) {
        window->updater()->setTimeouts({5000, 5000, windowtest::kReplyMs});
        EXPECT_TRUE(window->windowTitle().endsWith(" BootMode"));
        select(*window, boot);
        ASSERT_TRUE(run(*window, window->connectButton()));
        // In boot mode select is disabled once connected and stays so after the update. Connect
        // comes back but update does not, so the boot image is not offered twice.
        EXPECT_FALSE(window->selectButton()->isEnabled());
        ASSERT_TRUE(window->updateButton()->isEnabled());
        ASSERT_TRUE(run(*window, window->updateButton()));
        EXPECT_EQ(message(*window), "Update was completed.\nClose this Update Program.");
        EXPECT_TRUE(printed(unit, writeLine("FIRM:BOOT", used)));
        EXPECT_FALSE(window->selectButton()->isEnabled());
        EXPECT_TRUE(window->connectButton()->isEnabled());
        EXPECT_FALSE(window->updateButton()->isEnabled());
        window->close();
    });
    EXPECT_EQ(result, 0);
}

TEST_F(RecoveryStartup, ProgramIsBuiltWithTheLegalNoticesBesideIt)
{
    // QUILLON_UPDATER_PROGRAM gives the path of the built program.
    const QFileInfo program(QStringLiteral(QUILLON_UPDATER_PROGRAM));
    ASSERT_TRUE(program.isExecutable());
    EXPECT_EQ(program.fileName(), "quillon_updater");
    // The copy beside the program must equal the source notices byte for byte. The emptiness check
    // keeps two empty files from passing.
    const std::string beside = program.absolutePath().toStdString() + "/Legal/legal.txt";
    EXPECT_EQ(qtest::readFile(beside), qtest::readFile(qtest::sourcePath("Legal/legal.txt")));
    EXPECT_FALSE(qtest::readFile(beside).empty());
}

} // namespace
