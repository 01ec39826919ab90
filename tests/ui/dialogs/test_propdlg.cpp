// The properties dialog showing a connected unit's record through the rack.
#include "tests/ui/dialogs/dialog_bed.h"

#include "ui/dialogs/propdlg.h"

#include <QHeaderView>
#include <QScrollBar>
#include <QTableWidget>

#include <gtest/gtest.h>

using dlgtest::DialogBed;
using Dialog = Quil::PropDlg;

namespace {

// The sixteen row labels in order: index 8 is the parameter set, 9 and 13 are blank spacer rows,
// and 14 is the run mode, the indices the value checks below use.
const QStringList kLabels = {"Device Name", "Manufacturer", "Product", "Category", "Input", "Output", "Firmware",
    "Protocol", "Parameter", "", "Unit ID", "IP Address", "Port No", "", "Run Mode", "Error"};

// Collects each row's vertical header text, so that it can be compared whole against kLabels.
QStringList labelsOf(const Dialog& dlg)
{
    QStringList labels;
    for (int row = 0; row < dlg.infoArea()->rowCount(); ++row)
        labels << dlg.infoArea()->verticalHeaderItem(row)->text();
    return labels;
}

// Collects column 0 of every row; the tests index this list by row number.
QStringList valuesOf(const Dialog& dlg)
{
    QStringList values;
    for (int row = 0; row < dlg.infoArea()->rowCount(); ++row)
        values << dlg.infoArea()->item(row, 0)->text();
    return values;
}

class PropDlg : public testing::Test {
protected:
    // A failed ASSERT here skips the test body, so no test runs against a rack that did not come
    // up.
    void SetUp() override { ASSERT_TRUE(bed.ready()) << bed.error(); }
    DialogBed bed;
};

// Slot 3 gives the title "#4", the slot number plus one. The comma-separated set splits into three
// lines, the parameter row grows to 56 from its default, and the row after it keeps the default
// height.
TEST_F(PropDlg, ShowsTheRecordWithTheParameterSetOnLinesOfItsOwn)
{
    simtest::SimUnitConfig config = dlgtest::unitConfig(Quil::MODEL_BROXL_D2);
    config.devInfo["paramsetver"] = "P1.0,P2.0,P3.0";
    ASSERT_NE(bed.addUnit(3, Quil::MODEL_BROXL_D2, config), nullptr) << bed.error();
    Dialog dlg;
    const int defaultHeight = dlg.infoArea()->rowHeight(Dialog::kParameterRow);
    ASSERT_EQ(dlg.setup(&bed.rack(), 3), 0);
    EXPECT_EQ(dlg.windowTitle(), "Properties #4");
    EXPECT_EQ(labelsOf(dlg), kLabels);
    const QStringList values = valuesOf(dlg);
    EXPECT_EQ(values[0], "Stage Left");
    EXPECT_EQ(values[2], "BroxL-D2");
    EXPECT_EQ(values[8], "P1.0\nP2.0\nP3.0");
    EXPECT_EQ(values[9], "");
    EXPECT_EQ(values[14], "normal");
    EXPECT_EQ(dlg.infoArea()->rowHeight(Dialog::kParameterRow), 56);
    EXPECT_NE(defaultHeight, 56);
    EXPECT_EQ(dlg.infoArea()->rowHeight(Dialog::kParameterRow + 1), defaultHeight);
    // The main window zooms after the set-up; the lines stay visible.
    dlg.applyScale(1);
    // The zoom scales the grown row too: 56 becomes 84, one and a half times as high.
    EXPECT_EQ(dlg.infoArea()->rowHeight(Dialog::kParameterRow), 84);
}

// The default unit reports "2.1", with no comma, so the parameter row stays at its default height.
TEST_F(PropDlg, AParameterSetWithoutCommasKeepsTheRowHeight)
{
    ASSERT_NE(bed.addUnit(0, Quil::MODEL_BROXL_D2), nullptr) << bed.error();
    Dialog dlg;
    const int defaultHeight = dlg.infoArea()->rowHeight(Dialog::kParameterRow);
    ASSERT_EQ(dlg.setup(&bed.rack(), 0), 0);
    EXPECT_EQ(valuesOf(dlg)[8], "2.1");
    EXPECT_EQ(dlg.infoArea()->rowHeight(Dialog::kParameterRow), defaultHeight);
}

// Slot 23 holds no unit, yet the first setup succeeds with every value blank. A second setup on
// the same dialog fails, and so does a setup with no rack.
TEST_F(PropDlg, AnEmptySlotOpensWithItsLabelsOnly)
{
    Dialog dlg;
    ASSERT_GE(dlg.setup(&bed.rack(), 23), 0);
    EXPECT_EQ(dlg.windowTitle(), "Properties #24");
    EXPECT_EQ(labelsOf(dlg), kLabels);
    for (const QString& value : valuesOf(dlg))
        EXPECT_TRUE(value.isEmpty()) << value.toStdString();
    EXPECT_LT(dlg.setup(&bed.rack(), 23), 0);
    Dialog none;
    EXPECT_LT(none.setup(nullptr, 0), 0);
}

// The dialog opens tall enough that no row hides behind the table's edge or
// a scroll bar, with the parameter set on lines of its own and when zoomed;
// the table ends with its last row, without an empty strip below it that
// would read as one more row, cut off.
TEST_F(PropDlg, OpensShowingEveryRowUpToTheLast)
{
    simtest::SimUnitConfig config = dlgtest::unitConfig(Quil::MODEL_BROXL_D2);
    config.devInfo["paramsetver"] = "P1.0,P2.0,P3.0,P4.0";
    ASSERT_NE(bed.addUnit(3, Quil::MODEL_BROXL_D2, config), nullptr) << bed.error();
    // Zoom codes 0 and 2 each get a fresh dialog with a four-line parameter set.
    for (ZoomCode code : {0u, 2u}) {
        Dialog dlg;
        ASSERT_EQ(dlg.setup(&bed.rack(), 3), 0);
        dlg.applyScale(code);
        ASSERT_TRUE(qtest::showAndWait(&dlg));
        QTableWidget* table = dlg.infoArea();
        const QRect last = table->visualItemRect(table->item(Dialog::kRowCount - 1, 0));
        EXPECT_TRUE(table->viewport()->rect().contains(last))
            << code << " last row " << last.bottom() << " of " << table->viewport()->height();
        EXPECT_FALSE(table->verticalScrollBar()->isVisible()) << code;
        // The viewport height equals the header length, so no empty strip lies below the last row.
        EXPECT_EQ(table->viewport()->height(), table->verticalHeader()->length()) << code;
    }
}

// Zoom code 2 doubles both the default row height and the dialog size, and scale() then reports 2.
TEST_F(PropDlg, ZoomScalesTheRowsAndTheDialog)
{
    Dialog dlg;
    const int rowHeight = dlg.infoArea()->verticalHeader()->defaultSectionSize();
    const QSize size = dlg.size();
    dlg.applyScale(2);
    EXPECT_EQ(dlg.infoArea()->verticalHeader()->defaultSectionSize(), rowHeight * 2);
    EXPECT_EQ(dlg.size(), size * 2);
    EXPECT_EQ(dlg.scale(), 2u);
}

} // namespace
