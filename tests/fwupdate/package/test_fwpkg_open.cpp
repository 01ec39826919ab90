/*
 * Tests the firmware package reader by building packages through the PackageSandbox fixture and
 * opening them with FirmUpdateUIFileManager. The table test builds every row's package first, then
 * opens each with a fresh reader. It checks the result code, header, appended version texts, model
 * type, unpack folders in home, the firmware path and the Dante files. Other tests cover
 * containers that cannot be opened, the display and Dante version texts with and without Dante
 * words, and the model code and model name tables.
 */
#include "fwupdate/package/fwpkg_filemanager.h"

#include "device/layouts/dev_modeltypes.h"
#include "tests/fwupdate/package/fwpkg_fixture.h"

using namespace fwpkgtest;

namespace {

// Firmware word shared by most rows; each accepted row that uses it expects the text "v123a",
// which has a lower-case kind letter and letter index 0 shown as 'a'.
const uint32_t kV123a = version('V', 1, 23, 0);

// One table case: the package to build (header text, field width, field words, extra Dante
// entries) and what opening it must give; a result of 0 or more means accepted.
struct OpenRow {
    const char* what;
    int width; // 16, 28, or a width that fits neither
    std::string top;
    std::string field; // hex
    int dntFiles; // "data/dN.dnt" entries besides the firmware file
    JResult result;
    int32_t modelType; // after the open: 0 for every refused package
    Texts versions;
    bool unpacksToHome; // and keeps the folder: a refused package keeps none
};

// Joins the encoded words in the given order, so the firmware word comes first and the Dante words
// follow it in the field.
std::string words(std::initializer_list<uint32_t> ws)
{
    std::string out;
    for (uint32_t w : ws)
        out += word(w);
    return out;
}

// Six Dante words, used after kV123a in two places: the "two Dante files" row and
// DisplayTextsWithTwoDanteFiles, whose expected texts follow from them.
const uint32_t kDanteWords[] = {0x04010203, 0x00000007, 0x0A0B0C0D, 0x04020000, 0x01020304, 0xFF000001};

std::vector<OpenRow> openRows()
{
    // Usual byte order; a bare "Brox-D3" header needs swappedWord instead, and the last row shows
    // that the usual order is refused with FWPKG_E_VERSION.
    const std::string v = word(kV123a);
    // Row order matters only because the test pairs paths[i] with rows[i] and names each file
    // "p<i>.bin".
    std::vector<OpenRow> rows = {
        {"BroxL-D", 16, "QuilBroxL-D", v, 0, 0, Quil::MODEL_BROXL_D, {"v123a"}, true},
        {"BroxM-D", 16, "QuilBroxM-D", v, 0, 0, Quil::MODEL_BROXM_D, {"v123a"}, true},
        {"BroxI-D", 16, "QuilBroxI-D", v, 0, 0, Quil::MODEL_BROXI_D, {"v123a"}, true},
        {"BroxO-D", 16, "QuilBroxO-D", v, 0, 0, Quil::MODEL_BROXO_D, {"v123a"}, true},
        {"Sorn-D: package type 6", 16, "QuilSorn-D", v, 0, 0, Quil::MODEL_SORN_D, {"v123a"}, true},
        {"Mavik-D: package type 5", 16, "QuilMavik-D", v, 0, 0, Quil::MODEL_MAVIK_D, {"v123a"}, true},
        {"PellM-D", 16, "QuilPellM-D", v, 0, 0, Quil::MODEL_PELLM_D, {"v123a"}, true},
        {"BroxL-D2", 16, "QuilBroxL-D2", v, 0, 0, Quil::MODEL_BROXL_D2, {"v123a"}, true},
        {"BroxM-D2, kind 28", 28, "QuilBroxM-D2", v, 0, 0, Quil::MODEL_BROXM_D2, {"v123a"}, true},
        {"test release word", 16, "QuilBroxL-D", word(version('R', 12, 5, 25)), 0, 0, Quil::MODEL_BROXL_D, {"r1205z"},
            true},
        {"Quil + Brox-D3: no swap, not unpacked", 16, "QuilBrox-D3", v, 0, 0, Quil::MODEL_BROXL_D3, {"v123a"}, false},
        {"bare Brox-D3: word 0 swapped", 16, "Brox-D3", swappedWord(kV123a), 0, 0, Quil::MODEL_BROXL_D3, {"v123a"},
            false},
        {"two Dante files, kind 28", 28, "QuilBroxL-D",
            words({kV123a, kDanteWords[0], kDanteWords[1], kDanteWords[2], kDanteWords[3], kDanteWords[4],
                kDanteWords[5]}),
            2, 0, Quil::MODEL_BROXL_D, {"v123a", "v4123", "v0007", "v10111213", "v4200", "v1234", "v255001"}, true},
        {"unknown model", 16, "QuilFoo-D", v, 0, FWPKG_E_INVALID, 0, {}, false},
        {"model name as a prefix only", 16, "QuilBroxL-D2x", v, 0, FWPKG_E_INVALID, 0, {}, false},
        {"Brox-D3 with a tail", 16, "Brox-D3X", v, 0, FWPKG_E_INVALID, 0, {}, false},
        {"neither Quil nor Brox-D3", 16, "Foo", v, 0, FWPKG_E_HEADER, 0, {}, false},
        {"field fits neither kind", 40, "QuilBroxL-D", v, 0, FWPKG_E_KIND, 0, {}, false},
        {"kind 16 field too short for two Dante files", 16, "QuilBroxL-D", words({kV123a, 1, 2, 3}), 2, FWPKG_E_VERSION,
            0, {}, false},
        {"letter index 26", 16, "QuilBroxL-D", word(version('V', 1, 23, 26)), 0, FWPKG_E_VERSION, 0, {}, false},
        {"top byte neither V nor R", 16, "QuilBroxL-D", word(version('v', 1, 23, 0)), 0, FWPKG_E_VERSION, 0, {}, false},
        {"minor 100", 16, "QuilBroxL-D", word(version('V', 1, 100, 0)), 0, FWPKG_E_VERSION, 0, {}, false},
        {"bare Brox-D3 stored in the usual order", 16, "Brox-D3", word(kV123a), 0, FWPKG_E_VERSION, 0, {}, false},
    };
    return rows;
}

// Gets package building, the home and package folders, and the firmware and dnt contents from
// PackageSandbox.
class FwPackageOpen : public PackageSandbox { };

} // namespace

TEST_F(FwPackageOpen, HeaderAndFieldTable)
{
    const std::vector<OpenRow> rows = openRows();
    std::vector<PackagePlan> plans;
    for (size_t i = 0; i < rows.size(); ++i) {
        Texts entries = firmwareEntries();
        // Adds one entry per Dante file, named data/d0.dnt, data/d1.dnt and so on, each holding
        // the fixture's dnt bytes.
        for (int d = 0; d < rows[i].dntFiles; ++d)
            entries.push_back("data/d" + std::to_string(d) + ".dnt=" + dnt);
        plans.push_back({"p" + std::to_string(i) + ".bin", rows[i].width, rows[i].top, rows[i].field, entries, ""});
    }
    // Every package is written before any is opened.
    const Texts paths = packages(plans);
    for (size_t i = 0; i < rows.size(); ++i) {
        const OpenRow& row = rows[i];
        const std::string& path = paths[i];
        SCOPED_TRACE(row.what);
        // A new reader per row, so no state from a previous open can leak into this one.
        FirmUpdateUIFileManager reader;
        QString header;
        // The "kept" entry shows that openPackage appends its texts and does not clear the list;
        // mid(1) below skips it.
        QStringList versions{"kept"};
        const JResult r = reader.openPackage(QString::fromStdString(path), nullptr, nullptr, &header, &versions);
        EXPECT_EQ(r, row.result);
        // Accepted Brox-D3 rows also count as unpacked, even though no folder appears in home for
        // them.
        EXPECT_EQ(reader.isUnpacked(), row.result >= 0);
        // A field width of 40 fits neither kind, and the header then comes back empty; every other
        // row returns the top text, even when it is refused.
        EXPECT_EQ(header.toStdString(), row.result == FWPKG_E_KIND ? "" : row.top);
        Texts got;
        for (const QString& s : versions.mid(1))
            got.push_back(s.toStdString());
        EXPECT_EQ(versions.value(0), "kept") << "texts are appended";
        EXPECT_EQ(got, row.versions);
        // Starting at -1 shows that getModelType writes 0 on failure instead of leaving the value
        // alone.
        int32_t type = -1;
        EXPECT_EQ(reader.getModelType(&type), row.modelType ? 0 : FWPKG_E_MODEL_TYPE);
        EXPECT_EQ(type, row.modelType);
        EXPECT_EQ(unpackFolders(home).size(), row.unpacksToHome ? 1u : 0u);
        QString fw;
        reader.getFirmwarePath(&fw);
        QStringList dante;
        reader.getDanteFiles(&dante);
        // Accepted rows that unpack have their firmware at <home>/<folder>/data/fw.BIN, byte for
        // byte equal to the fixture's firmware.
        if (row.result >= 0 && row.unpacksToHome) {
            const std::string data = home + "/" + unpackFolders(home)[0] + "/data";
            EXPECT_EQ(fw.toStdString(), data + "/fw.BIN");
            EXPECT_EQ(qtest::readFile(fw.toStdString()), qtest::readFile(firmware));
            EXPECT_EQ(dante.size(), row.dntFiles);
        } else if (row.modelType == Quil::MODEL_BROXL_D3) {
            EXPECT_EQ(fw.toStdString(), path);
            EXPECT_TRUE(dante.isEmpty());
        }
    }
}

TEST_F(FwPackageOpen, MissingOrForeignContainer)
{
    // A package built with the extra "Setup" argument is refused with FWPKG_E_OPEN, like a missing
    // file and a directory path.
    const std::string setup = package("setup.quil", 16, "QuilBroxL-D", word(kV123a), firmwareEntries(), "Setup");
    for (const std::string& path : {setup, pkgDir + "/missing.bin", pkgDir}) {
        SCOPED_TRACE(path);
        FirmUpdateUIFileManager reader;
        // A stale header must be cleared even when the open fails.
        QString header = "old";
        EXPECT_EQ(reader.openPackage(QString::fromStdString(path), nullptr, nullptr, &header, nullptr), FWPKG_E_OPEN);
        EXPECT_FALSE(reader.isUnpacked());
        EXPECT_EQ(header, "");
        // After a failed open, reading versions fails the same way.
        EXPECT_EQ(reader.readVersions(nullptr, nullptr), FWPKG_E_OPEN);
    }
}

TEST_F(FwPackageOpen, DisplayTextsWithTwoDanteFiles)
{
    // The Dante files here have their own names and an explicit "data/" directory entry, unlike
    // the table's generated entries.
    const std::string path = package("p.bin", 28, "QuilBroxL-D",
        words({kV123a, kDanteWords[0], kDanteWords[1], kDanteWords[2], kDanteWords[3], kDanteWords[4], kDanteWords[5]}),
        {"data/", "data/fw.BIN=" + firmware, "data/a.dnt=" + dnt, "data/b.dnt=" + dnt});
    FirmUpdateUIFileManager reader;
    QString header;
    QStringList versions;
    ASSERT_EQ(reader.openPackage(QString::fromStdString(path), nullptr, nullptr, &header, &versions), 0);

    QString formatted;
    QStringList dotted;
    // formatted is the firmware version in display form; dotted holds one text per Dante word, six
    // in all.
    EXPECT_EQ(reader.danteVersionTexts(&formatted, &dotted), 0);
    EXPECT_EQ(formatted, "V1.23a");
    EXPECT_EQ(dotted, QStringList({"4.1.2", "0.0.0", "10.11.12", "4.2.0", "1.2.3", "255.0.0"}));

    QString model, fwVersion, fwFormatted, summary;
    QStringList lines;
    bool hasDante = false;
    EXPECT_EQ(reader.displayTexts(header, &model, versions, &fwVersion, &fwFormatted, &lines, &summary, &hasDante), 0);
    EXPECT_EQ(model, "BroxL-D");
    EXPECT_EQ(fwVersion, "v123a");
    EXPECT_EQ(fwFormatted, "V1.23a");
    // Each line holds two texts: the first and third of a group of three, then the fourth and
    // sixth. The summary instead joins the firmware text and all six Dante texts.
    EXPECT_EQ(lines, QStringList({"4.1.2  ,   10.11.12", "4.2.0  ,   255.0.0"}));
    EXPECT_EQ(summary, "V1.23a  ,   4.1.2  ,   0.0.0  ,   10.11.12  ,   4.2.0  ,   1.2.3  ,   255.0.0");
    EXPECT_TRUE(hasDante);
}

TEST_F(FwPackageOpen, DisplayTextsWithoutDanteLeaveOutputs)
{
    // Built without any Dante entries, so the field holds only the firmware word.
    const std::string path = package("p.bin", 16, "QuilSorn-D", word(version('R', 2, 7, 3)), firmwareEntries());
    FirmUpdateUIFileManager reader;
    QString header;
    QStringList versions;
    ASSERT_EQ(reader.openPackage(QString::fromStdString(path), nullptr, nullptr, &header, &versions), 0);
    ASSERT_EQ(versions, QStringList({"r207d"}));
    // The outputs are preset so the test can show that displayTexts leaves them as they were when
    // there is no Dante data; only the model is written.
    QString model, fwVersion = "x", fwFormatted = "y", summary = "z";
    QStringList lines{"w"};
    bool hasDante = false;
    EXPECT_EQ(reader.displayTexts(header, &model, versions, &fwVersion, &fwFormatted, &lines, &summary, &hasDante), 0);
    EXPECT_EQ(model, "Sorn-D");
    EXPECT_EQ(fwVersion, "x");
    EXPECT_EQ(fwFormatted, "y");
    EXPECT_EQ(summary, "z");
    EXPECT_EQ(lines, QStringList({"w"}));
    EXPECT_FALSE(hasDante);

    QString formatted;
    QStringList dotted;
    EXPECT_EQ(reader.danteVersionTexts(&formatted, &dotted), 0);
    // Worked example: version('R', 2, 7, 3) gives "R2.07d". The minor number is padded to two
    // digits, and letter index 3 becomes 'd'.
    EXPECT_EQ(formatted, "R2.07d");
    EXPECT_TRUE(dotted.isEmpty());
}

TEST(FwPackageModels, TablesAndModelTypes)
{
    // Package type code -> Quil::ModelType.
    const std::pair<int32_t, int32_t> map[] = {{1, Quil::MODEL_BROXL_D}, {2, Quil::MODEL_BROXM_D},
        {3, Quil::MODEL_BROXI_D}, {4, Quil::MODEL_BROXO_D}, {5, Quil::MODEL_MAVIK_D}, {6, Quil::MODEL_SORN_D},
        {7, Quil::MODEL_PELLM_D}, {8, Quil::MODEL_BROXL_D2}, {9, Quil::MODEL_BROXM_D2}, {10, Quil::MODEL_BROXL_D3}};
    // Codes 1 to 10 each map to their model type.
    for (const auto& [code, type] : map) {
        int32_t got = -1;
        EXPECT_EQ(fwpkg_modelType(code, &got), 0) << code;
        EXPECT_EQ(got, type) << code;
    }
    // Zero, negative and out-of-range codes fail, and the output is set to 0.
    for (int32_t code : {0, 11, 12, -1, 1000}) {
        int32_t got = -1;
        EXPECT_EQ(fwpkg_modelType(code, &got), FWPKG_E_MODEL_TYPE) << code;
        EXPECT_EQ(got, 0) << code;
    }

    // Every row's lengths match its texts; the tables end with a type-0 row.
    auto rows = [](const FwPackageModelRow* t) {
        std::vector<std::string> models;
        // Each table ends at the first row whose type code is 0; every row's stored lengths must
        // match strlen of its texts.
        for (; t->typeCode != 0; ++t) {
            EXPECT_EQ(std::strlen(t->model), size_t(t->modelLength)) << t->model;
            EXPECT_EQ(std::strlen(t->prefix), size_t(t->prefixLength)) << t->model;
            models.push_back(std::string(t->prefix) + t->model);
        }
        return models;
    };
    const Texts quil = {"QuilBroxL-D", "QuilBroxM-D", "QuilBroxI-D", "QuilBroxO-D", "QuilSorn-D", "QuilMavik-D",
        "QuilPellM-D", "QuilBroxL-D2", "QuilBroxM-D2"};
    Texts full = quil;
    full.push_back("Brox-D3");
    EXPECT_EQ(rows(fwpkg_modelTable), full);
    // The recovery table has the nine Quil models but no Brox-D3 row.
    EXPECT_EQ(rows(fwpkg_recoveryModelTable), quil);
    EXPECT_EQ(fwpkg_lookupModel(fwpkg_modelTable, "Brox-D3"), 10);
    EXPECT_EQ(fwpkg_lookupModel(fwpkg_recoveryModelTable, "Brox-D3"), 0);
    // Only a whole name matches: an empty name and a bare prefix of a model name both give 0.
    EXPECT_EQ(fwpkg_lookupModel(fwpkg_modelTable, ""), 0);
    EXPECT_EQ(fwpkg_lookupModel(fwpkg_modelTable, "BroxL-"), 0);
}
