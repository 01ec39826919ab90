// Unpacking and preparing Mavik packages: fixtures from the zip peer
// (tests/peers/mavik_zip.py), trees compared with what python's zipfile
// makes of the same archive, and archives that try to leave the folder.
#include "fwupdate/mavik/mavik_decompress.h"
#include "fwupdate/mavik/mavik_package.h"
#include "tests/fwupdate/mavik/mavik_fixture.h"

#include <QFileInfo>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace mavtest;

QString packageText(const std::string& text)
{
    return QString::fromStdString(text);
}

QString corrupt(const std::string& zip)
{
    return QStringLiteral("Failed to extract.\nThe file %1 is corrupted. Try to download again.").arg(packageText(zip));
}

// A package folder beside a sentinel file that no archive may touch.
class MavikPackageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(qtest::writeFile(base.file("sentinel.txt"), "sentinel"));
        ASSERT_EQ(mkdir(dest().c_str(), 0755), 0);
    }
    void TearDown() override { mavik_setExtractLimits(mavik_defaultExtractLimits()); }

    std::string dest() const { return base.file("dest"); }
    std::string zip() const { return base.file("pkg.zip"); }
    QString destText() const { return packageText(dest() + "/"); }

    qtest::TempDir base;
    Decompress decompress;
};

class MavikPackageExtract : public MavikPackageTest { };
class MavikPackageMatching : public MavikPackageTest { };

// Six progress totals against four listed files and eight tree lines: the run reports one step per
// archive entry, but only the four entries that give files land in the list, and their folders
// appear in the tree.
TEST_F(MavikPackageExtract, TreeIsWhatZipfileMakesAndBackslashesAreFolders)
{
    ASSERT_TRUE(makeZip("plain", zip()));
    // The reference tree is made by python's zipfile command line into ref, beside dest, so both
    // trees are unpacked from the same archive and compared line by line.
    ASSERT_EQ(qtest::runCommand(python() + " -m zipfile -e '" + zip() + "' '" + base.file("ref") + "'"), 0);
    const std::vector<std::string> reference = tree(base.file("ref"));
    ASSERT_EQ(reference.size(), 8u);

    std::vector<std::pair<int, int>> progress;
    QObject::connect(
        &decompress, &Decompress::progress, [&](int done, int total) { progress.emplace_back(done, total); });
    QStringList files;
    ASSERT_TRUE(decompress.extractAll(packageText(zip()), destText(), &files)) << decompress.lastError().toStdString();
    EXPECT_EQ(tree(dest()), reference);
    const QString d = destText();
    EXPECT_EQ(files, (QStringList{d + "dir/sub/b.bin", d + "x/y/z.bin", d + "empty.bin", d + "top.txt"}));
    // Seven signals for six entries: a (0, total) comes first, then one per finished entry, and
    // the last one reads (total, total).
    EXPECT_EQ(progress, (std::vector<std::pair<int, int>>{{0, 6}, {1, 6}, {2, 6}, {3, 6}, {4, 6}, {5, 6}, {6, 6}}));
    EXPECT_TRUE(decompress.lastError().isEmpty());
    // Complete files get execute permission for everyone.
    for (const QString& file : files)
        EXPECT_EQ(QFileInfo(file).permissions() & (QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther),
            QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther)
            << file.toStdString();

    // The backslash archive must give the same tree as the plain one, so a backslash in an entry
    // name becomes a folder separator.
    ASSERT_TRUE(makeZip("backslash", base.file("back.zip")));
    // The files list from the first run is passed again; files.first() being under back shows that
    // extractAll replaces the list rather than appending to it.
    ASSERT_TRUE(decompress.extractAll(packageText(base.file("back.zip")), packageText(base.file("back")), &files));
    EXPECT_EQ(tree(base.file("back")), reference);
    // The destination here has no trailing slash, yet the path has one before dir, so extractAll
    // adds the separator itself.
    EXPECT_EQ(files.first(), packageText(base.file("back")) + "/dir/sub/b.bin");
}

// CP932 names are read byte by byte as Latin-1.
TEST_F(MavikPackageExtract, Cp932NamesAreReadAsLatin1)
{
    ASSERT_TRUE(makeZip("cp932ok", zip()));
    QStringList files;
    ASSERT_TRUE(decompress.extractAll(packageText(zip()), destText(), &files)) << decompress.lastError().toStdString();
    // The expected names are built from the raw name bytes with fromLatin1, so each byte becomes
    // exactly one character, as extractAll is expected to read them.
    const QString first = QString::fromLatin1(QByteArray::fromHex("83748340815b83802f8d5890562e62696e"));
    const QString folder = QString::fromLatin1(QByteArray::fromHex("8366815b835e"));
    EXPECT_EQ(files, (QStringList{destText() + first}));
    EXPECT_EQ(QFileInfo(destText() + first).size(), 100);
    EXPECT_TRUE(QFileInfo(destText() + folder).isDir());
}

TEST_F(MavikPackageExtract, DuplicateNamesLastOneWins)
{
    ASSERT_TRUE(makeZip("dup", zip()));
    QStringList files;
    ASSERT_TRUE(decompress.extractAll(packageText(zip()), destText(), &files));
    // Both entries are listed under the same path, and the content read back is the second
    // entry's: the later entry overwrites the earlier one.
    EXPECT_EQ(files, (QStringList{destText() + "d.txt", destText() + "d.txt"}));
    EXPECT_EQ(qtest::readFile(dest() + "/d.txt"), "two");
}

// Names that leave the folder refuse the archive before anything is
// written.
TEST_F(MavikPackageExtract, NamesOutsideTheFolderFailTheRun)
{
    // Besides names that climb out or are absolute, names with an empty, "." or drive-letter
    // segment are refused too, whatever they would resolve to.
    const std::vector<std::string> names
        = {"../x.txt", "..\\x.txt", "a/../../x.txt", "a\\..\\..\\x.txt", "/tmp/mavik-abs.txt", "\\tmp\\mavik-abs.txt",
            "C:x.txt", "c:\\x.txt", "./x.txt", "a//x.txt", "../", "a/./x.txt"};
    // After each refused archive, base holds only the empty dest folder and the untouched
    // sentinel, with the pkg.zip line taken out below.
    const std::vector<std::string> expected = {"d dest", "f sentinel.txt 8 " + md5("sentinel")};
    for (const std::string& name : names) {
        ASSERT_TRUE(makeZip("unsafe", zip(), {qtest::hex(name)}));
        // The stale entry checks that a refused run empties the list it was given.
        QStringList files{"stale"};
        EXPECT_FALSE(decompress.extractAll(packageText(zip()), destText(), &files)) << name;
        EXPECT_TRUE(files.isEmpty()) << name;
        EXPECT_EQ(decompress.lastError(), corrupt(zip())) << name;
        EXPECT_EQ(decompress.lastCode(), MAVIK_E_NAME) << name;
        // extractMatching refuses the same archive even with a filter that only names the target,
        // so the names are checked before any matching.
        EXPECT_FALSE(decompress.extractMatching(packageText(zip()), destText(), &files, "x.txt")) << name;
        EXPECT_EQ(decompress.lastError(), corrupt(zip())) << name;
        // makePath is given the raw name and must refuse it on its own, apart from any archive.
        EXPECT_FALSE(decompress.makePath(destText(), QString::fromLatin1(name.c_str()))) << name;
        std::vector<std::string> after = tree(base.path());
        // The pkg.zip line is dropped because the archive's size and md5 change with each name.
        after.erase(std::remove_if(after.begin(), after.end(),
                        [](const std::string& line) { return line.rfind("f pkg.zip ", 0) == 0; }),
            after.end());
        EXPECT_EQ(after, expected) << name;
        // The absolute names point at /tmp/mavik-abs.txt, so that path is checked outside base as
        // well.
        EXPECT_NE(access("/tmp/mavik-abs.txt", F_OK), 0);
    }
}

TEST_F(MavikPackageExtract, LinksInTheFolderAreNotFollowed)
{
    ASSERT_EQ(mkdir(base.file("outside").c_str(), 0755), 0);
    // link is a folder link inside dest that points outside it, and target.bin is a file link to
    // the sentinel; neither may be written through.
    ASSERT_EQ(symlink(base.file("outside").c_str(), (dest() + "/link").c_str()), 0);
    ASSERT_EQ(symlink(base.file("sentinel.txt").c_str(), (dest() + "/target.bin").c_str()), 0);
    QStringList files;
    ASSERT_TRUE(makeZip("files", zip(), {"link/evil.bin=10"}));
    EXPECT_FALSE(decompress.extractAll(packageText(zip()), destText(), &files));
    // A folder reached through a link is reported as a directory that could not be made, not as a
    // corrupted archive.
    EXPECT_EQ(decompress.lastError(), QStringLiteral("Could not create directory."));
    ASSERT_TRUE(makeZip("files", zip(), {"target.bin=10"}));
    EXPECT_FALSE(decompress.extractAll(packageText(zip()), destText(), &files));
    EXPECT_FALSE(decompress.extractMatching(packageText(zip()), destText(), &files, "target.bin"));
    // outside staying empty and the sentinel keeping its text show that no byte went through
    // either link.
    EXPECT_EQ(tree(base.file("outside")), std::vector<std::string>{});
    EXPECT_EQ(qtest::readFile(base.file("sentinel.txt")), "sentinel");
}

TEST_F(MavikPackageExtract, BrokenEntriesFailAndAreRemoved)
{
    const std::vector<std::string> good = {"f good.txt 4 " + md5("good")};
    for (const char* kind : {"damaged", "badcrc"}) {
        // dest is emptied before each kind so that tree(dest()) shows only what that run left.
        ASSERT_EQ(qtest::runCommand("rm -rf '" + dest() + "'/*"), 0);
        ASSERT_TRUE(makeZip(kind, zip()));
        QStringList files;
        EXPECT_FALSE(decompress.extractAll(packageText(zip()), destText(), &files)) << kind;
        // good.txt stays on disk, yet the list comes back empty, so a failed run reports no files
        // at all.
        EXPECT_TRUE(files.isEmpty()) << kind;
        EXPECT_EQ(decompress.lastError(), corrupt(zip())) << kind;
        // The good entry before stays; the broken one is gone.
        EXPECT_EQ(tree(dest()), good) << kind;
    }
    QStringList files;
    // A missing archive gives the same corrupted-file text, with its own path in it.
    EXPECT_FALSE(decompress.extractAll(packageText(base.file("none.zip")), destText(), &files));
    EXPECT_EQ(decompress.lastError(), corrupt(base.file("none.zip")));
    // The file starts with a local header signature followed by junk, so the signature alone does
    // not make it an archive.
    ASSERT_TRUE(qtest::writeFile(zip(), "PK\3\4 not a zip"));
    EXPECT_FALSE(decompress.extractMatching(packageText(zip()), destText(), &files, "*.bin"));
    EXPECT_EQ(decompress.lastError(), corrupt(zip()));
    // dest still holds good.txt from the badcrc run; the tree being unchanged afterwards shows the
    // longname archive wrote nothing.
    ASSERT_TRUE(makeZip("longname", zip()));
    EXPECT_FALSE(decompress.extractAll(packageText(zip()), destText(), &files));
    EXPECT_EQ(tree(dest()), good);
}

// A small archive cannot fill the disk: past a cap the run fails and the
// entry in progress is removed.
TEST_F(MavikPackageExtract, CapsEndTheRun)
{
    struct Case {
        const char* name;
        MavikExtractLimits limits;
        std::string kind;
        std::vector<std::string> args;
        std::vector<std::string> left; // files left in dest
    };
    // The recorded sizes and count already refuse the archive.
    const std::vector<Case> cases = {
        {"bytes of one entry", {1 << 20, 1ull << 40, 100}, "big", {"2"}, {}},
        {"bytes of the run", {1ull << 40, 1500000, 100}, "files", {"a.bin=1000000", "b.bin=1000000"}, {}},
        {"number of entries", {1ull << 40, 1ull << 40, 2}, "files", {"a.bin=1", "b.bin=1", "c.bin=1"}, {}},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(qtest::runCommand("rm -rf '" + dest() + "'/*"), 0);
        ASSERT_TRUE(makeZip(c.kind, zip(), c.args));
        mavik_setExtractLimits(c.limits);
        QStringList files;
        EXPECT_FALSE(decompress.extractAll(packageText(zip()), destText(), &files)) << c.name;
        EXPECT_EQ(decompress.lastError(), corrupt(zip())) << c.name;
        EXPECT_EQ(decompress.lastCode(), MAVIK_E_TOO_LARGE) << c.name;
        std::vector<std::string> left;
        for (const std::string& line : tree(dest()))
            left.push_back(line.substr(0, line.find(' ', 2)));
        EXPECT_EQ(left, c.left) << c.name;
    }
    // The defaults are far above a real package.
    const MavikExtractLimits defaults = mavik_defaultExtractLimits();
    // 256ull << 20 is 256 MiB for one entry, and the run cap may not be smaller.
    EXPECT_EQ(defaults.entryBytes, 256ull << 20);
    EXPECT_GE(defaults.runBytes, defaults.entryBytes);
}

// A failed write reports the file system's own text and removes the file.
TEST_F(MavikPackageExtract, WriteFailureKeepsTheSystemText)
{
    ASSERT_TRUE(makeZip("files", zip(), {"w.bin=100000"}));
    // The old limit is saved so that it can be restored right after the call, before any assertion
    // writes output.
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // Without ignoring SIGXFSZ, writing past RLIMIT_FSIZE would kill the test process instead of
    // making write fail with EFBIG.
    const auto previous = signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    // 20000 bytes is far below the 100000-byte entry, so the write fails partway through the
    // entry.
    small.rlim_cur = 20000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    QStringList files;
    const bool ok = decompress.extractAll(packageText(zip()), destText(), &files);
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, previous);
    EXPECT_FALSE(ok);
    // The message is strerror(EFBIG) in the local encoding, not the corrupted-archive text.
    EXPECT_EQ(decompress.lastError(), QString::fromLocal8Bit(strerror(EFBIG)));
    EXPECT_EQ(tree(dest()), std::vector<std::string>{});
}

TEST(MavikPackageFilter, CompleteBaseNameDecides)
{
    struct Case {
        const char* entry;
        const char* filter;
        bool match;
    };
    // The table shows three shapes of filter. A filter that starts with a star compares the
    // complete suffix of the entry's base name, case-insensitively, so "fw.tar.bin" does not match
    // "*.bin". A star after a prefix needs a longer name that starts with that prefix. A plain
    // filter must equal the whole entry name, ignoring case.
    const Case cases[] = {
        {"updater_contents.xml", "updater_contents*.xml", true},
        {"Updater_Contents_v2.XML", "updater_contents*.xml", true},
        {"updater_contents_v2.txt", "updater_contents*.xml", true}, // what follows the star is not compared
        {"updater_contents", "updater_contents*.xml", false}, // not longer than the part before the star
        {"sub/updater_contents.xml", "updater_contents*.xml", false},
        {"fw.bin", "*.bin", true},
        {"FW.BIN", "*.bin", true},
        {"fw.tar.bin", "*.bin", false}, // complete suffixes differ
        {"sub/fw.bin", "*.bin", true},
        {"fw.bin", "FW.Bin", true},
        {"fw.bin", "fw.bi", false},
        {"sub/fw.bin", "fw.bin", false},
        {"data/Fw.BIN", "data/fw.bin", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Decompress::matchesFilter(c.entry, c.filter), c.match) << c.entry << " ~ " << c.filter;
}

// The first match only, whatever follows; folders of earlier entries are
// made on the way; no progress.
TEST_F(MavikPackageMatching, FirstMatchOnly)
{
    ASSERT_TRUE(makeZip("match", zip()));
    struct Case {
        const char* filter;
        const char* written; // nullptr: nothing matches
        int size;
    };
    const Case cases[] = {
        {"updater_contents*.xml", "UPDATER_CONTENTS_v2.xml", 5},
        {"*.bin", "fw.bin", 600},
        {"FW.BIN", "fw.bin", 600},
        {"updater_contents.xml", "updater_contents.xml", 8},
        {"data/fw.bin", "data/Fw.BIN", 80},
        {"*.txt", nullptr, 0},
        {"none.bin", nullptr, 0},
    };
    int emitted = 0;
    QObject::connect(&decompress, &Decompress::progress, [&] { ++emitted; });
    for (const Case& c : cases) {
        ASSERT_EQ(qtest::runCommand("rm -rf '" + dest() + "'/*"), 0);
        QStringList files;
        const bool ok = decompress.extractMatching(packageText(zip()), destText(), &files, c.filter);
        std::vector<std::string> written;
        for (const std::string& line : tree(dest())) {
            // Tree lines read "f name size md5"; the name runs from index 2 up to the next space.
            if (line[0] == 'f')
                written.push_back(line.substr(2, line.find(' ', 2) - 2));
        }
        if (!c.written) {
            EXPECT_FALSE(ok) << c.filter;
            EXPECT_TRUE(files.isEmpty()) << c.filter;
            EXPECT_EQ(decompress.lastError(), corrupt(zip())) << c.filter;
            EXPECT_EQ(written, std::vector<std::string>{}) << c.filter;
            continue;
        }
        EXPECT_TRUE(ok) << c.filter;
        EXPECT_EQ(files, QStringList{destText() + c.written}) << c.filter;
        EXPECT_EQ(written, std::vector<std::string>{c.written}) << c.filter;
        EXPECT_EQ(QFileInfo(destText() + c.written).size(), c.size) << c.filter;
        // sub exists after every match, even when the match is not inside it: folders of entries
        // before the match are made on the way.
        EXPECT_TRUE(QFileInfo(destText() + "sub").isDir()) << c.filter;
    }
    // Progress is never connected to anything the matching path emits, so the counter stays at
    // zero across all cases.
    EXPECT_EQ(emitted, 0);
}

} // namespace

namespace {

// Only the entry of exactly the name, never over a file already there; the
// folders it made are named so that the caller can remove them, and a
// failure leaves the folder as it was.
TEST_F(MavikPackageMatching, ExactEntryNeverOverAFile)
{
    ASSERT_TRUE(makeZip("match", zip()));
    const QString d = destText();
    struct Case {
        const char* name;
        int32_t code;
        QStringList files;
        QStringList folders;
    };
    // Only a case-sensitive exact name is extracted: a changed case, a pattern, or the name of a
    // folder entry gives MAVIK_E_NOT_FOUND with nothing written.
    const std::vector<Case> cases = {
        {"data/Fw.BIN", MAVIK_OK, {d + "data/Fw.BIN"}, {d + "data"}},
        {"sub/updater_contents.xml", MAVIK_OK, {d + "sub/updater_contents.xml"}, {d + "sub"}},
        {"updater_contents.xml", MAVIK_OK, {d + "updater_contents.xml"}, {}},
        {"data/fw.bin", MAVIK_E_NOT_FOUND, {}, {}},
        {"FW.BIN", MAVIK_E_NOT_FOUND, {}, {}},
        {"*.bin", MAVIK_E_NOT_FOUND, {}, {}},
        {"updater_contents*.xml", MAVIK_E_NOT_FOUND, {}, {}},
        {"data", MAVIK_E_NOT_FOUND, {}, {}},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(qtest::runCommand("rm -rf '" + dest() + "'/*"), 0);
        // Both lists start as stale, so each case also checks that extractEntry replaces them, and
        // empties them when it fails.
        QStringList files{"stale"};
        QStringList folders{"stale"};
        EXPECT_EQ(decompress.extractEntry(packageText(zip()), d, c.name, &files, &folders), c.code == MAVIK_OK)
            << c.name;
        EXPECT_EQ(decompress.lastCode(), c.code) << c.name;
        EXPECT_EQ(files, c.files) << c.name;
        EXPECT_EQ(folders, c.folders) << c.name;
        // The tree count equals files plus folders, so no folder is made that goes unreported.
        EXPECT_EQ(tree(dest()).size(), c.files.size() + c.folders.size()) << c.name;
    }
    // A file or folder already there: the file is refused and kept, the
    // folder is used and not named.
    ASSERT_EQ(qtest::runCommand("rm -rf '" + dest() + "'/*"), 0);
    ASSERT_EQ(mkdir((dest() + "/data").c_str(), 0755), 0);
    // fw.bin is already in dest with other content and must not be overwritten.
    ASSERT_TRUE(qtest::writeFile(dest() + "/fw.bin", "mine"));
    QStringList files;
    QStringList folders;
    EXPECT_FALSE(decompress.extractEntry(packageText(zip()), d, "fw.bin", &files, &folders));
    EXPECT_EQ(decompress.lastCode(), MAVIK_E_EXISTS);
    EXPECT_EQ(qtest::readFile(dest() + "/fw.bin"), "mine");
    EXPECT_TRUE(decompress.extractEntry(packageText(zip()), d, "data/Fw.BIN", &files, &folders));
    // data already existed, so it is used for Fw.BIN but left out of folders, and the caller will
    // not remove it.
    EXPECT_TRUE(folders.isEmpty());
    // A failure removes the folders it made.
    ASSERT_TRUE(makeZip("badcrc", zip()));
    ASSERT_TRUE(makeZip("files", base.file("deep.zip"), {"a/b/c.bin=10"}));
    ASSERT_EQ(qtest::runCommand("rm -rf '" + dest() + "'/*"), 0);
    EXPECT_FALSE(decompress.extractEntry(packageText(zip()), d, "crc.bin", &files, &folders));
    EXPECT_EQ(decompress.lastCode(), MAVIK_E_CRC);
    // A plain file named a stands where the folder a must go, so making a/b fails with
    // MAVIK_E_FOLDER.
    ASSERT_TRUE(qtest::writeFile(dest() + "/a", "a file where a folder would go"));
    EXPECT_FALSE(decompress.extractEntry(packageText(base.file("deep.zip")), d, "a/b/c.bin", &files, &folders));
    EXPECT_EQ(decompress.lastCode(), MAVIK_E_FOLDER);
    // Only the blocking file remains: the CRC failure and the folder failure both leave dest as
    // they found it.
    EXPECT_EQ(tree(dest()), std::vector<std::string>{"f a 30 " + md5("a file where a folder would go")});
    QList<QByteArray> names;
    ASSERT_TRUE(makeZip("backslash", zip()));
    EXPECT_TRUE(decompress.entryNames(packageText(zip()), &names));
    // entryNames gives the raw names in archive order with backslashes turned into slashes, and
    // leaves out the two entries that give no files.
    EXPECT_EQ(names, (QList<QByteArray>{"dir/sub/b.bin", "x/y/z.bin", "empty.bin", "top.txt"}));
}

// Crafted packages: each is refused by the preparation that the update
// manager's load runs, with a code of its own, and nothing appears outside
// the extraction folder.
TEST_F(MavikPackageTest, CraftedPackagesAreRefused)
{
    struct Case {
        const char* defect;
        int32_t code;
    };
    const Case cases[] = {
        {"bomb", MAVIK_E_TOO_LARGE},
        {"badcrc", MAVIK_E_CRC},
        {"damaged", MAVIK_E_DATA},
        {"sizelie", MAVIK_E_SIZE},
        {"truncated", MAVIK_E_ARCHIVE},
        {"nodesc", MAVIK_E_NOT_FOUND},
        {"noversion", MAVIK_E_NO_VERSION},
        {"slip", MAVIK_E_NAME},
        {"longname", MAVIK_E_NAME},
        {"sjis2f", MAVIK_E_NAME_ENCODING},
        {"reboot", MAVIK_E_REBOOT},
    };
    // Lines for pkg.zip, dest and anything under dest are filtered out, so whatever remains has
    // landed outside the extraction folder.
    const auto outside = [this] {
        std::vector<std::string> lines;
        for (const std::string& line : tree(base.path())) {
            if (line.rfind("f pkg.zip ", 0) != 0 && line.rfind("d dest", 0) != 0 && line.rfind("f dest/", 0) != 0)
                lines.push_back(line);
        }
        return lines;
    };
    const std::vector<std::string> sentinel = {"f sentinel.txt 8 " + md5("sentinel")};
    for (const Case& c : cases) {
        ASSERT_EQ(qtest::runCommand("rm -rf '" + dest() + "'/*"), 0);
        ASSERT_TRUE(makeZip("bad", zip(), {c.defect})) << c.defect;
        MavikPackage package;
        package.version = "stale";
        EXPECT_EQ(mavik_preparePackage(packageText(zip()), destText(), &package), c.code) << c.defect;
        EXPECT_TRUE(package.version.isEmpty()) << c.defect;
        EXPECT_EQ(outside(), sentinel) << c.defect;
        // Some defects try to write evil.txt beside dest; it must not exist afterwards.
        EXPECT_NE(access(base.file("evil.txt").c_str(), F_OK), 0);
    }
    // The same package without a defect, its description in UTF-16.
    ASSERT_EQ(qtest::runCommand("rm -rf '" + dest() + "'/*"), 0);
    // The same builder without a defect, with the description stored in UTF-16LE, must prepare
    // cleanly.
    ASSERT_TRUE(makeZip("package", zip(), {"utf16le"}));
    MavikPackage package;
    ASSERT_EQ(mavik_preparePackage(packageText(zip()), destText(), &package), MAVIK_OK);
    EXPECT_EQ(package.descriptionPath, destText() + "updater_contents.xml");
    EXPECT_EQ(package.rootName, "MAVIK-D");
    EXPECT_EQ(package.version, "1.20");
    EXPECT_EQ(qtest::readFile(dest() + "/fw.bin"), pattern(2000, 11));
    std::string values;
    // The peer script reads the reboot value from the description left in dest; 0 is expected, and
    // a package with a non-zero value is the one refused as MAVIK_E_REBOOT above.
    qtest::runCommand(
        python() + " " + qtest::peerPath("mavik_zip.py") + " reboot '" + dest() + "/updater_contents.xml'", &values);
    EXPECT_EQ(values, dest() + "/updater_contents.xml REBOOT 0\n");
    EXPECT_EQ(outside(), sentinel);
}

} // namespace
