// The package description: its reader and the reboot-setting rewrite.
#include "fwupdate/mavik/mavik_contents.h"
#include "tests/fwupdate/mavik/mavik_fixture.h"

#include <QDir>
#include <QXmlStreamReader>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace mavtest;

// Converts a std::string path to a QString for the readers.
QString q(const std::string& text)
{
    return QString::fromStdString(text);
}

TEST(MavikPackageReader, RootNameAndVersion)
{
    struct Case {
        const char* name;
        const char* xml;
        bool found;
        const char* root;
        const char* version;
    };
    // The root name is reported even when no version is found. The version comes only from an
    // UPDATE_PACKAGE_VERSION directly inside some ATTRIBUTE, at any depth. A child element other
    // than that is skipped whole, so a version nested in OTHER is not taken. Names are matched
    // case-sensitively.
    const Case cases[] = {
        {"plain", "<MAVIK-D><ATTRIBUTE><UPDATE_PACKAGE_VERSION VALUE=\"1.20\"/></ATTRIBUTE></MAVIK-D>", true, "MAVIK-D",
            "1.20"},
        {"deeper, other children skipped whole",
            "<?xml version=\"1.0\"?><R><X><ATTRIBUTE><OTHER><UPDATE_PACKAGE_VERSION VALUE=\"9\"/></OTHER>"
            "<UPDATE_PACKAGE_VERSION VALUE=\"2.0\"/></ATTRIBUTE></X></R>",
            true, "R", "2.0"},
        {"the second ATTRIBUTE has it",
            "<R><ATTRIBUTE><A/></ATTRIBUTE><ATTRIBUTE><UPDATE_PACKAGE_VERSION VALUE=\"3\"/></ATTRIBUTE></R>", true, "R",
            "3"},
        {"no version", "<R><ATTRIBUTE><A VALUE=\"1\"/></ATTRIBUTE></R>", false, "R", ""},
        {"names are case-sensitive", "<R><attribute><UPDATE_PACKAGE_VERSION VALUE=\"1\"/></attribute></R>", false, "R",
            ""},
        {"version outside an ATTRIBUTE", "<R><UPDATE_PACKAGE_VERSION VALUE=\"1\"/></R>", false, "R", ""},
        {"broken XML", "<R><ATTRIBUTE><UPDATE_PACKAGE", false, "R", ""},
    };
    // One folder serves every case; the description is overwritten each time.
    qtest::TempDir dir;
    for (const Case& c : cases) {
        ASSERT_TRUE(qtest::writeFile(dir.file("updater_contents.xml"), c.xml));
        UpdaterContentsReader reader;
        QString root;
        QString version;
        EXPECT_EQ(reader.read(q(dir.file("updater_contents.xml")), &root, &version), c.found) << c.name;
        EXPECT_EQ(root, QString::fromLatin1(c.root)) << c.name;
        EXPECT_EQ(version, QString::fromLatin1(c.version)) << c.name;
    }
    UpdaterContentsReader reader;
    QString root;
    QString version;
    // For a missing file, read returns false and leaves root empty.
    EXPECT_FALSE(reader.read(q(dir.file("none.xml")), &root, &version));
    EXPECT_TRUE(root.isEmpty());
}

TEST(MavikPackageReader, DataFileOfFirmOrMain)
{
    struct Case {
        const char* name;
        const char* files;
        bool found;
        const char* version;
    };
    // The first DATA_FILE whose MODULE_NAME is exactly "Firm" or "MAIN" supplies its FILE_VERSION,
    // in whichever order the two children appear. DATA_FILEs nested inside other elements are
    // skipped.
    const Case cases[] = {
        {"Firm after another module",
            "<DATA_FILE><MODULE_NAME VALUE=\"Boot\"/><FILE_VERSION VALUE=\"1\"/></DATA_FILE>"
            "<DATA_FILE><FILE_VERSION VALUE=\"2\"/><MODULE_NAME VALUE=\"Firm\"/></DATA_FILE>"
            "<DATA_FILE><MODULE_NAME VALUE=\"MAIN\"/><FILE_VERSION VALUE=\"3\"/></DATA_FILE>",
            true, "2"},
        {"MAIN, other elements skipped",
            "<OTHER><DATA_FILE><MODULE_NAME VALUE=\"Firm\"/><FILE_VERSION VALUE=\"8\"/></DATA_FILE></OTHER>"
            "<DATA_FILE><MODULE_NAME VALUE=\"MAIN\"/><X/><FILE_VERSION VALUE=\"4\"/></DATA_FILE>",
            true, "4"},
        {"case counts", "<DATA_FILE><MODULE_NAME VALUE=\"firm\"/><FILE_VERSION VALUE=\"5\"/></DATA_FILE>", false, ""},
        {"none", "<X/>", false, ""},
    };
    for (const Case& c : cases) {
        // The case is wrapped in a DATA_FILES root, and readNextStartElement places the reader on
        // it, as readDataFiles expects.
        QXmlStreamReader xml(QByteArray("<DATA_FILES>") + c.files + "</DATA_FILES>");
        ASSERT_TRUE(xml.readNextStartElement());
        UpdaterContentsReader reader;
        QString version;
        EXPECT_EQ(reader.readDataFiles(xml, &version), c.found) << c.name;
        EXPECT_EQ(version, QString::fromLatin1(c.version)) << c.name;
    }
}

// Each marker line is indented by two spaces.
const std::string kReboot1 = "  <REBOOT_AFTER_UPDATE VALUE=\"1\"/>";
const std::string kReboot0 = "  <REBOOT_AFTER_UPDATE VALUE=\"0\"/>";

TEST(MavikPackageRewrite, RebootDigitBecomesZero)
{
    // 80 spaces of padding push the marker past byte 63 of its line.
    const std::string pad(80, ' ');
    struct Case {
        const char* name;
        std::string before;
        std::string after; // empty: refused, the description left as it was
        int32_t result;
    };
    const std::string r = "<R>\n";
    const std::string end = "\n</R>\n";
    // Only the quoted digit of a real REBOOT_AFTER_UPDATE element becomes 0. Markers in comments
    // or CDATA are left alone. A non-digit value, a default taken from the DTD, a truncated
    // marker, or broken XML that names the marker all give MAVIK_E_REBOOT with the file unchanged.
    const std::vector<Case> cases = {
        {"1 becomes 0", r + kReboot1 + end, r + kReboot0 + end, MAVIK_OK},
        {"a marker past byte 63 of a long line", r + pad + kReboot1 + end, r + pad + kReboot0 + end, MAVIK_OK},
        {"two markers on one line", r + kReboot1 + kReboot1 + "\n" + kReboot1 + end,
            r + kReboot0 + kReboot0 + "\n" + kReboot0 + end, MAVIK_OK},
        {"no marker", "<R>\n<OTHER VALUE=\"1\"/>\n</R>", "<R>\n<OTHER VALUE=\"1\"/>\n</R>", MAVIK_OK},
        {"CR LF lines", "<R>\r\n" + kReboot1 + "\r\n</R>\r\n", "<R>\r\n" + kReboot0 + "\r\n</R>\r\n", MAVIK_OK},
        {"blanks around the equals sign", r + "<REBOOT_AFTER_UPDATE VALUE = \"1\"/>" + end,
            r + "<REBOOT_AFTER_UPDATE VALUE = \"0\"/>" + end, MAVIK_OK},
        {"a marker in a comment or CDATA is no element",
            r + "<!-- <REBOOT_AFTER_UPDATE VALUE=\"1\"/> --><![CDATA[<REBOOT_AFTER_UPDATE VALUE=\"1\"/>]]>" + end,
            r + "<!-- <REBOOT_AFTER_UPDATE VALUE=\"1\"/> --><![CDATA[<REBOOT_AFTER_UPDATE VALUE=\"1\"/>]]>" + end,
            MAVIK_OK},
        {"a value that is no digit", r + "<REBOOT_AFTER_UPDATE VALUE=\"x\"/>" + end, "", MAVIK_E_REBOOT},
        {"a default value from the document type",
            "<!DOCTYPE R [<!ATTLIST REBOOT_AFTER_UPDATE VALUE CDATA \"1\">]>" + r + "<REBOOT_AFTER_UPDATE/>" + end, "",
            MAVIK_E_REBOOT},
        {"marker at the very end", "<R><REBOOT_AFTER_UPDATE VALUE=\"", "", MAVIK_E_REBOOT},
        {"broken XML that names the marker", r + kReboot1 + "<OPEN>" + end, "", MAVIK_E_REBOOT},
        {"broken XML without the marker is left to the reader", "<R><OTHER>", "<R><OTHER>", MAVIK_OK},
    };
    // Both description names go through every case. Each case gets a fresh folder so that the
    // listing check sees only that case's file.
    for (const char* name : {"updater_contents.xml", "updater_contents_v2.xml"}) {
        for (const Case& c : cases) {
            qtest::TempDir dir;
            ASSERT_TRUE(qtest::writeFile(dir.file(name), c.before));
            EXPECT_EQ(disableRebootAfterUpdate(q(dir.file(name))), c.result) << c.name << " in " << name;
            // An empty after means the file must still equal before.
            const std::string after = c.after.empty() ? c.before : c.after;
            EXPECT_EQ(qtest::readFile(dir.file(name)), after) << c.name << " in " << name;
            // The same name in the same folder, and nothing else left there.
            EXPECT_EQ(QDir(q(dir.path())).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                QStringList{QString::fromLatin1(name)})
                << c.name << " in " << name;
        }
    }
    qtest::TempDir dir;
    // A missing file fails, and so does one a byte over MAVIK_DESCRIPTION_MAX.
    EXPECT_EQ(disableRebootAfterUpdate(q(dir.file("updater_contents.xml"))), MAVIK_E_FAIL);
    ASSERT_TRUE(qtest::writeFile(dir.file("updater_contents.xml"), std::string(MAVIK_DESCRIPTION_MAX + 1, ' ')));
    EXPECT_EQ(disableRebootAfterUpdate(q(dir.file("updater_contents.xml"))), MAVIK_E_FAIL);
}

// Descriptions written by the zip peer in every form XML allows for the
// element: the rewrite makes exactly the peer's expected bytes, python's
// own XML parser then reads 0, and the reader still finds the version. A
// value that cannot be set to 0 refuses the description untouched.
TEST(MavikPackageRewrite, EveryFormOfTheMarker)
{
    qtest::TempDir dir;
    // The zip peer's "forms" prints the form names separated by spaces. "descs" writes FORM.xml
    // for each form, and FORM.want where a rewrite is expected.
    const std::string zip = python() + " " + qtest::peerPath("mavik_zip.py") + " ";
    std::string forms;
    ASSERT_EQ(qtest::runCommand(zip + "forms", &forms), 0);
    ASSERT_EQ(qtest::runCommand(zip + "descs '" + dir.path() + "'"), 0);
    const QStringList names = QString::fromStdString(forms).trimmed().split(QLatin1Char(' '));
    // At least 15 forms must be produced.
    ASSERT_GE(names.size(), 15);
    std::string rewritten;
    std::string expected;
    for (const QString& form : names) {
        SCOPED_TRACE(form.toStdString());
        const std::string path = dir.file(form.toStdString() + ".xml");
        const std::string want = dir.file(form.toStdString() + ".want");
        const std::string before = qtest::readFile(path);
        const int32_t result = disableRebootAfterUpdate(q(path));
        // A form with no .want file must be refused and left byte for byte as it was.
        if (access(want.c_str(), F_OK) != 0) {
            EXPECT_EQ(result, MAVIK_E_REBOOT);
            EXPECT_EQ(qtest::readFile(path), before);
            continue;
        }
        ASSERT_EQ(result, MAVIK_OK);
        EXPECT_EQ(qtest::readFile(path), qtest::readFile(want));
        UpdaterContentsReader reader;
        QString root;
        QString version;
        EXPECT_TRUE(reader.read(q(path), &root, &version));
        EXPECT_EQ(root, "MAVIK-D");
        EXPECT_EQ(version, "1.20");
        // The accepted paths are collected for the peer's "reboot" command, which prints "PATH
        // REBOOT 0" for each one. The "none" form prints no line.
        rewritten += " '" + path + "'";
        if (form != "none")
            expected += path + " REBOOT 0\n";
    }
    std::string values;
    ASSERT_EQ(qtest::runCommand(zip + "reboot" + rewritten, &values), 0);
    EXPECT_EQ(values, expected);
}

// A folder the program may not write to: the rewrite fails and the
// description stays as it was. Run as another user, since root writes
// anywhere.
TEST(MavikPackageRewrite, ReadOnlyFolderLeavesTheOriginal)
{
    qtest::TempDir dir;
    const std::string folder = dir.file("pkg");
    const std::string path = folder + "/updater_contents.xml";
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    ASSERT_TRUE(qtest::writeFile(path, kReboot1 + "\n"));
    ASSERT_EQ(chmod(path.c_str(), 0666), 0);
    // dir is opened to 0755 so that the unprivileged user can reach the folder.
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    // The file itself stays writable (0666), but the folder refuses new entries. The rewrite must
    // fail all the same.
    ASSERT_EQ(chmod(folder.c_str(), 0555), 0);
    int32_t result = 0;
    // Root writes anywhere, so a forked child drops to uid and gid 65534 before calling. Its exit
    // code is 0 for MAVIK_E_FAIL, 1 for any other result and 2 if the drop failed. _exit skips the
    // child's exit handlers.
    if (geteuid() == 0) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const bool dropped = setgid(65534) == 0 && setuid(65534) == 0;
            _exit(dropped ? (disableRebootAfterUpdate(q(path)) == MAVIK_E_FAIL ? 0 : 1) : 2);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    } else {
        result = disableRebootAfterUpdate(q(path));
        EXPECT_EQ(result, MAVIK_E_FAIL);
    }
    // Write access is restored so that TempDir can remove the folder.
    chmod(folder.c_str(), 0755);
    EXPECT_EQ(qtest::readFile(path), kReboot1 + "\n");
    // Only the original description remains in the folder.
    EXPECT_EQ(tree(folder).size(), 1u);
}

} // namespace
