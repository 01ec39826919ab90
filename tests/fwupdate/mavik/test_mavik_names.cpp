// Shift-JIS entry names in packages written by python's zipfile
// (tests/peers/raw_name_zip.py): a backslash that is the second byte of a
// two-byte character (表 0x95 0x5C, ソ 0x83 0x5C) stays a byte of the name,
// every other backslash separates folders, in the extraction and in the
// file server's reading of a request. Names that leave the folder are still
// refused.
#include "fwupdate/mavik/mavik_decompress.h"
#include "fwupdate/mavik/mavik_tftp.h"
#include "tests/fwupdate/mavik/mavik_fixture.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>

#include <algorithm>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace mavtest;

// Readable bytes in failure messages: a backslash and bytes past ASCII as
// \xNN.
std::string shown(const QByteArray& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (const char c : bytes) {
        const auto b = static_cast<uint8_t>(c);
        if (b >= 0x20 && b < 0x7F && b != '\\') {
            out += c;
        } else {
            out += "\\x";
            out += digits[b >> 4];
            out += digits[b & 0xF];
        }
    }
    return out;
}

std::vector<std::string> shown(const std::vector<QByteArray>& list)
{
    std::vector<std::string> out;
    for (const QByteArray& b : list)
        out.push_back(shown(b));
    std::sort(out.begin(), out.end());
    return out;
}

// The data raw_name_zip.py gives the entry of that name.
QByteArray dataOf(const QByteArray& raw)
{
    return "<" + raw + ">";
}

class MavikNames : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(mkdir(dest().c_str(), 0755), 0);
        ASSERT_TRUE(qtest::writeFile(base.file("sentinel.txt"), "sentinel"));
    }

    std::string dest() const { return base.file("dest"); }
    QString destText() const { return QString::fromStdString(dest()) + QLatin1Char('/'); }
    QString zipText() const { return QString::fromStdString(base.file("pkg.zip")); }

    bool makeZip(const std::vector<QByteArray>& names)
    {
        std::string command = python() + " " + qtest::peerPath("raw_name_zip.py") + " '" + base.file("pkg.zip") + "'";
        for (const QByteArray& name : names)
            command += " " + name.toHex().toStdString();
        return qtest::runCommand(command) == 0;
    }

    // Everything below folder as "d NAME" / "f NAME", NAME read back as the
    // Latin-1 bytes it was made from.
    static std::vector<QByteArray> treeOf(const QString& folder)
    {
        std::vector<QByteArray> lines;
        const QDir root(folder);
        QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
            QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            lines.push_back((it.fileInfo().isDir() ? "d " : "f ") + root.relativeFilePath(path).toLatin1());
        }
        return lines;
    }

    void clearDest() { ASSERT_EQ(qtest::runCommand("rm -rf '" + dest() + "' && mkdir '" + dest() + "'"), 0); }

    qtest::TempDir base;
    Decompress decompress;
};

// Bytes of the characters: 表 and ソ end in 0x5C; ＆ (0x81 0x95) has a second
// byte in the lead range, so a backslash after it separates.
const QByteArray kHyo("\x95\x5c");
const QByteArray kSo("\x83\x5c");
const QByteArray kAmp("\x81\x95");

struct NameCase {
    const char* what;
    std::vector<QByteArray> entries; // raw names, in archive order
    std::vector<QByteArray> tree; // what lands below the folder
    // The file entries in archive order: raw name, path below the folder.
    std::vector<std::pair<QByteArray, QByteArray>> files;
};

std::vector<NameCase> nameCases()
{
    const QByteArray bs("\\");
    const QByteArray so3 = kSo + bs + kHyo + bs + "x.bin";
    const QByteArray inside = "dir" + bs + "a" + kHyo + "b" + bs + "c" + kSo + "d.bin";
    return {
        {"a folder ending in 表, a file ending in ソ", {kHyo + "/a.bin", kSo},
            {"d " + kHyo, "f " + kHyo + "/a.bin", "f " + kSo}, {{kHyo + "/a.bin", kHyo + "/a.bin"}, {kSo, kSo}}},
        {"ソ and 表 as folders, backslash separators", {so3},
            {"d " + kSo, "d " + kSo + "/" + kHyo, "f " + kSo + "/" + kHyo + "/x.bin"},
            {{so3, kSo + "/" + kHyo + "/x.bin"}}},
        {"inside folder and file names", {inside},
            {"d dir", "d dir/a" + kHyo + "b", "f dir/a" + kHyo + "b/c" + kSo + "d.bin"},
            {{inside, "dir/a" + kHyo + "b/c" + kSo + "d.bin"}}},
        {"folder entries ending in the character", {kHyo + kSo + "/", kSo + bs, kSo + bs + kHyo},
            {"d " + kHyo + kSo, "d " + kSo, "f " + kSo + "/" + kHyo}, {{kSo + bs + kHyo, kSo + "/" + kHyo}}},
        {"a second byte in the lead range leads nothing", {kAmp + bs + "x.bin", "e" + kAmp + kHyo + bs + "y"},
            {"d " + kAmp, "f " + kAmp + "/x.bin", "d e" + kAmp + kHyo, "f e" + kAmp + kHyo + "/y"},
            {{kAmp + bs + "x.bin", kAmp + "/x.bin"}, {"e" + kAmp + kHyo + bs + "y", "e" + kAmp + kHyo + "/y"}}},
    };
}

QByteArray readRequest(const QByteArray& name)
{
    return QByteArray("\0\x01", 2) + name + '\0' + "octet" + '\0';
}

// Unpacking whole, unpacking one file by its name, and the file server
// asked for each file by the entry's raw name or by its path: all reach the
// same path, with the entry's own bytes.
TEST_F(MavikNames, ShiftJisNamesKeepTheirSecondByte)
{
    for (const NameCase& c : nameCases()) {
        clearDest();
        ASSERT_TRUE(makeZip(c.entries)) << c.what;
        QStringList files;
        ASSERT_TRUE(decompress.extractAll(zipText(), destText(), &files))
            << c.what << ": " << decompress.lastError().toStdString();
        EXPECT_EQ(shown(treeOf(destText())), shown(c.tree)) << c.what;
        QStringList expected;
        for (const auto& file : c.files) {
            expected << destText() + QString::fromLatin1(file.second);
            QFile f(expected.back());
            EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << c.what << ": " << shown(file.second);
            EXPECT_EQ(shown(f.readAll()), shown(dataOf(file.first))) << c.what;
        }
        EXPECT_EQ(files, expected) << c.what;

        // The last file alone, by its name.
        clearDest();
        const QString last = QString::fromLatin1(c.files.back().second);
        ASSERT_TRUE(decompress.extractMatching(zipText(), destText(), &files, last))
            << c.what << ": " << decompress.lastError().toStdString();
        EXPECT_EQ(files, QStringList{destText() + last}) << c.what;
        EXPECT_EQ(qtest::readFile(QFile::encodeName(destText() + last).toStdString()),
            dataOf(c.files.back().first).toStdString())
            << c.what;

        // The file server: each file taken out of the archive for its read
        // and gone once read.
        clearDest();
        ASSERT_TRUE(qtest::writeFile(dest() + "/fw.bin", "fw"));
        TFTPServer_Mavik server;
        ASSERT_TRUE(server.setFile(destText() + "fw.bin", zipText(), destText()));
        quint16 port = 7000;
        for (const auto& file : c.files) {
            for (const QByteArray& name : {file.first, file.second}) {
                std::vector<QByteArray> sent;
                const auto sink = [&sent](const QByteArray& p) {
                    sent.push_back(p);
                    return true;
                };
                server.deliver(++port, readRequest(name), sink);
                ASSERT_EQ(sent.size(), 1u) << c.what << ": " << shown(name);
                EXPECT_EQ(shown(sent[0]), shown(mavikTftp_data(1, dataOf(file.first)))) << c.what;
                server.deliver(port, mavikTftp_ack(1), sink);
            }
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(shown(treeOf(destText())), std::vector<std::string>{"f fw.bin"}) << c.what;
    }
}

// What a refused archive or request may leave: the folder as it was and
// the sentinel beside it.
const std::vector<std::string> kUntouched = {"d dest", "f dest/fw.bin", "f pkg.zip", "f sentinel.txt"};

// Names that would leave the folder stay refused with Shift-JIS characters
// in them, before anything is written; the file server refuses to read or
// write through those that climb out.
TEST_F(MavikNames, EscapesWithShiftJisAreRefused)
{
    const QByteArray bs("\\");
    struct Case {
        QByteArray name;
        int32_t code;
        bool climbs; // a request of it would leave the folder too
    };
    const Case cases[] = {
        {kHyo + bs + ".." + bs + ".." + bs + "sentinel.txt", MAVIK_E_NAME, true},
        {kAmp + bs + ".." + bs + ".." + bs + "sentinel.txt", MAVIK_E_NAME, true},
        {".." + bs + kHyo, MAVIK_E_NAME, true},
        {kSo + "/../../sentinel.txt", MAVIK_E_NAME, true},
        {bs + kHyo, MAVIK_E_NAME, true},
        {"C:" + kHyo, MAVIK_E_NAME, false},
        {kHyo + bs + "." + bs + "x", MAVIK_E_NAME, false},
        {kHyo + bs + bs + "x", MAVIK_E_NAME, false},
        {QByteArray("\x95/../sentinel.txt"), MAVIK_E_NAME_ENCODING, true},
        {QByteArray("a\x83/b"), MAVIK_E_NAME_ENCODING, false},
    };
    ASSERT_TRUE(qtest::writeFile(dest() + "/fw.bin", "fw"));
    const QString fw = destText() + "fw.bin";
    for (const Case& c : cases) {
        ASSERT_TRUE(makeZip({"first.txt", c.name})) << shown(c.name);
        QStringList files{"stale"};
        EXPECT_FALSE(decompress.extractAll(zipText(), destText(), &files)) << shown(c.name);
        EXPECT_TRUE(files.isEmpty()) << shown(c.name);
        EXPECT_EQ(decompress.lastCode(), c.code) << shown(c.name);
        EXPECT_FALSE(decompress.extractMatching(zipText(), destText(), &files, "first.txt")) << shown(c.name);
        EXPECT_EQ(decompress.lastCode(), c.code) << shown(c.name);
        EXPECT_EQ(shown(treeOf(QString::fromStdString(base.path()))), kUntouched) << shown(c.name);
        if (!c.climbs)
            continue;
        TFTPServer_Mavik server;
        ASSERT_TRUE(server.setFile(fw, zipText(), destText()));
        for (const char op : {'\x01', '\x02'}) {
            std::vector<std::string> sent;
            QByteArray request = readRequest(c.name);
            request[1] = op;
            server.deliver(7000, request, [&sent](const QByteArray& p) {
                sent.push_back(p.toHex().toStdString());
                return true;
            });
            EXPECT_EQ(sent, std::vector<std::string>{"000500020000"}) << shown(c.name) << " op " << int(op);
        }
        EXPECT_EQ(qtest::readFile(base.file("sentinel.txt")), "sentinel");
    }
}

// A link in the folder named like a Shift-JIS folder is not followed, by
// the extraction or by the file server.
TEST_F(MavikNames, LinkNamedWithShiftJisIsNotFollowed)
{
    ASSERT_EQ(mkdir(base.file("outside").c_str(), 0755), 0);
    ASSERT_TRUE(qtest::writeFile(base.file("outside/secret.bin"), "secret"));
    ASSERT_TRUE(qtest::writeFile(dest() + "/fw.bin", "fw"));
    const QByteArray link = QFile::encodeName(destText() + QString::fromLatin1(kHyo));
    ASSERT_EQ(symlink(base.file("outside").c_str(), link.constData()), 0);
    ASSERT_TRUE(makeZip({kHyo + "\\evil.bin"}));
    QStringList files;
    EXPECT_FALSE(decompress.extractAll(zipText(), destText(), &files));
    EXPECT_EQ(decompress.lastCode(), MAVIK_E_FOLDER);
    EXPECT_FALSE(decompress.extractMatching(zipText(), destText(), &files, "*.bin"));
    EXPECT_EQ(decompress.lastCode(), MAVIK_E_FOLDER);
    EXPECT_EQ(shown(treeOf(QString::fromStdString(base.file("outside")))), std::vector<std::string>{"f secret.bin"});

    TFTPServer_Mavik server;
    ASSERT_TRUE(server.setFile(destText() + "fw.bin", zipText(), destText()));
    std::vector<std::string> sent;
    server.deliver(7000, readRequest(kHyo + "\\secret.bin"), [&sent](const QByteArray& p) {
        sent.push_back(p.toHex().toStdString());
        return true;
    });
    EXPECT_EQ(sent, std::vector<std::string>{"000500020000"});
}

} // namespace
