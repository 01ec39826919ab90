// The main window with a real, offline rack owner: menus, layout and zoom,
// the slot context menu, mounting through the dialog, identify and select,
// the name bar, the saved position and closing.
#include "app/app_prefs.h"
#include "tests/support/gui/modal_driver.h"
#include "tests/support/test_support.h"
#include "tests/ui/main/main_fixture.h"
#include "ui/main/mountdlg.h"
#include "ui/main/netsetupdlg.h"
#include "ui/panels/brox_uimain.h"
#include "ui/panels/devlistframe.h"
#include "ui/panels/imagepanel.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QActionGroup>
#include <QDialogButtonBox>
#include <QFile>
#include <QMenuBar>
#include <QPixmapCache>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStyle>

namespace {

using qtest::WatchedCore;

// ContextMenuEnablingTable sets these two paths per slot in core.states before each right-click; a
// nullopt stored there marks the value as unreadable.
const QString kConnectionState = QStringLiteral("/DevState/devstate:0/ConnectionState:0");
const QString kSlotState = QStringLiteral("/DevState/devstate:0/SlotState:0");

// Turns a menu into its action texts, with each separator written as "-", so a whole menu can be
// checked against one QStringList in a single EXPECT_EQ.
QStringList actionTexts(const QMenu* menu)
{
    QStringList texts;
    for (const QAction* action : menu->actions())
        texts << (action->isSeparator() ? QStringLiteral("-") : action->text());
    return texts;
}

// Snapshot of the sizes a zoom change touches; one is taken at 100% and compared field by field
// with one taken after returning to 100%.
struct WindowSizes {
    QSize window;
    QSize strip;
    QSize scroll;
    // Top-left of the right panel, which must sit right after the slot scroll area at every zoom.
    QPoint right;
    // Pixel size when the font is set in pixels, else its point size; either way the 150% check
    // expects exactly 1.5 times the 100% value.
    qreal menuFont;
};

WindowSizes sizesOf(const QLMainWindow& window)
{
    // The File menu's font is the sample used to check that the zoom scales the menu font.
    const QFont font = window.fileMenu()->font();
    return {window.size(), window.slotStrip()->size(), window.slotScroll()->size(), window.rightPanel()->pos(),
        font.pixelSize() > 0 ? font.pixelSize() : font.pointSizeF()};
}

// The window is the wanted size where the screen's available area holds it,
// else no larger than that area with the whole frame still reachable by
// scrolling; either way fixed, and its frame inside the area.
void expectFitted(const QLMainWindow& window, const QSize& wanted)
{
    // Pending show, layout and resize events are handled first, so the geometry read below is the
    // one after the last show or zoom.
    QCoreApplication::processEvents();
    const QRect area = window.screen()->availableGeometry();
    EXPECT_LE(window.frameGeometry().width(), area.width());
    EXPECT_LE(window.frameGeometry().height(), area.height());
    // Equal minimum and maximum sizes mean the window is fixed and cannot be resized by the user.
    EXPECT_EQ(window.minimumSize(), window.maximumSize());
    EXPECT_EQ(window.size(), window.maximumSize());
    auto* view = qobject_cast<QScrollArea*>(window.centralWidget());
    ASSERT_NE(view, nullptr);
    // When the available area holds the wanted size, the exact size is required and the scrolling
    // check is skipped.
    if (area.width() >= wanted.width() && area.height() >= wanted.height()) {
        EXPECT_EQ(window.size(), wanted);
        return;
    }
    // Only when the height had to be cut: the vertical bar's maximum must equal the central
    // frame's height minus the viewport's, so the bottom of the frame can still be scrolled into
    // view.
    if (window.height() < wanted.height()) {
        EXPECT_EQ(view->verticalScrollBar()->maximum(), window.centralFrame()->height() - view->viewport()->height());
    }
}

using MainWindow = qtest::MainWindowTest;

TEST_F(MainWindow, MenusAndActions)
{
    QLMainWindow window;
    EXPECT_EQ(window.windowTitle(), "Quillon");
    QStringList titles;
    for (const QAction* action : window.menuBar()->actions())
        titles << action->text();
    EXPECT_EQ(titles, QStringList({"&File", "Tool", "Zoom", "About"}));
    EXPECT_EQ(actionTexts(window.fileMenu()),
        QStringList({"Open", "Save As", "-", "Network Setup", "Device Information", "Meter (1Line)", "Meter (2Line)",
            "-", "Quit"}));
    EXPECT_EQ(actionTexts(window.toolMenu()), QStringList({"Firmware Update"}));
    EXPECT_EQ(actionTexts(window.zoomMenu()), QStringList({"100%", "150%", "200%", "Meter Zoom"}));
    EXPECT_EQ(actionTexts(window.aboutMenu()), QStringList({"About Quillon"}));

    // The three zoom entries share one exclusive group with 100% checked at start; Meter Zoom is a
    // separate checkable toggle outside that group.
    QAction* zoom100 = window.action("100%");
    ASSERT_NE(zoom100, nullptr);
    EXPECT_TRUE(zoom100->isChecked());
    ASSERT_NE(zoom100->actionGroup(), nullptr);
    EXPECT_TRUE(zoom100->actionGroup()->isExclusive());
    EXPECT_EQ(zoom100->actionGroup(), window.action("200%")->actionGroup());
    QAction* meterZoom = window.action("Meter Zoom");
    EXPECT_TRUE(meterZoom->isCheckable());
    EXPECT_FALSE(meterZoom->isChecked());
    EXPECT_EQ(meterZoom->actionGroup(), nullptr);
    // The slot context menu's actions already exist on the window, found by their text, before any
    // menu has popped up.
    for (const char* entry : {"Mount", "Connect", "Disconnect", "Properties", "Summary", "Log"})
        EXPECT_NE(window.action(entry), nullptr) << entry;

    // Without a rack owner every opener refuses without a dialog.
    EXPECT_EQ(window.showNetworkSetup(true), static_cast<JResult>(0x80000000u));
    EXPECT_EQ(window.showMount(0), static_cast<JResult>(0x80000000u));
    EXPECT_EQ(window.showProperties(0), static_cast<int>(0x80000000u));
}

TEST_F(MainWindow, FixedLayoutAndZoomRoundTrip)
{
    QLMainWindow window;
    ASSERT_TRUE(qtest::showAndWait(&window));
    // The style's scroll bar width; the slot scroll area is the strip's width plus this bar plus
    // 2.
    const int extent = window.style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    const int stripWidth = window.slotStrip()->width();
    // 24 slot buttons of 67 pixels plus 168 more: 1608 + 168 = 1776, far taller than the 594-pixel
    // scroll area, so the strip scrolls.
    EXPECT_EQ(window.slotStrip()->height(), 24 * 67 + 168);
    EXPECT_EQ(window.slotScroll()->size(), QSize(stripWidth + extent + 2, 594));
    EXPECT_EQ(window.slotScroll()->pos(), QPoint(0, 0));
    EXPECT_EQ(window.rightPanel()->geometry(), QRect(stripWidth + extent + 2, 0, 752, 594));
    EXPECT_EQ(window.nameBar()->geometry(), QRect(0, 0, 752, 51));
    EXPECT_EQ(window.deviceArea()->geometry(), QRect(0, 51, 752, 543));
    // Wanted window: the scroll area's width plus the 752-wide right panel across, and 594 plus
    // the menu bar's hint height down.
    const QSize expected(stripWidth + extent + 2 + 752, 594 + window.menuBar()->sizeHint().height());
    expectFitted(window, expected);
    // With the vertical bar always shown, the scroll area's width does not depend on whether the
    // strip overflows.
    EXPECT_EQ(window.slotScroll()->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(window.slotScroll()->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);

    const WindowSizes at100 = sizesOf(window);
    // Chosen through the menu, as the user does.
    window.action("150%")->trigger();
    EXPECT_EQ(window.zoomCode(), 1);
    const WindowSizes at150 = sizesOf(window);
    // ZScale::scaleValue(1, x) is the 150% size of x as the window computes it; the strip scales
    // in both directions.
    EXPECT_EQ(at150.strip, QSize(ZScale::scaleValue(1, stripWidth), ZScale::scaleValue(1, 24 * 67 + 168)));
    // The scroll bar keeps its width, so the window grows by less than half.
    EXPECT_EQ(at150.scroll.width(), ZScale::scaleValue(1, stripWidth + 2) + extent);
    // The wanted 150% width is the whole 100% width scaled, less the amount by which a scaled
    // scroll bar would exceed the bar's unchanged style width.
    expectFitted(window,
        QSize(ZScale::scaleValue(1, expected.width()) - (ZScale::scaleValue(1, extent) - extent),
            ZScale::scaleValue(1, 594) + ZScale::scaleValue(1, window.menuBar()->sizeHint().height())));
    EXPECT_EQ(at150.right.x(), at150.scroll.width());
    EXPECT_DOUBLE_EQ(at150.menuFont, at100.menuFont * 1.5);
    EXPECT_TRUE(window.action("150%")->isChecked());

    window.action("200%")->trigger();
    // At 200% the strip is exactly twice 1776, i.e. 3552 pixels tall.
    EXPECT_EQ(sizesOf(window).strip.height(), 2 * (24 * 67 + 168));
    EXPECT_EQ(window.centralFrame()->height(), 2 * 594);
    // Doubling the 100% width would double the scroll bar too; it keeps its style width, so one
    // extent is taken off again.
    expectFitted(window, QSize(2 * expected.width() - extent, 2 * expected.height()));
    // Returning to 100% must reproduce every snapshot field, so a zoom round trip leaves no
    // rounding drift behind.
    window.action("100%")->trigger();
    const WindowSizes back = sizesOf(window);
    EXPECT_EQ(back.window, at100.window);
    EXPECT_EQ(back.strip, at100.strip);
    EXPECT_EQ(back.scroll, at100.scroll);
    EXPECT_EQ(back.right, at100.right);
    EXPECT_DOUBLE_EQ(back.menuFont, at100.menuFont);
    expectFitted(window, expected);

    // The current zoom again changes nothing.
    EXPECT_EQ(window.setZoom(0), 0);
    EXPECT_EQ(window.size(), at100.window);
}

TEST_F(MainWindow, ContextMenuEnablingTable)
{
    // A model type, the ConnectionState and SlotState the core reports for the slot, and which of
    // the five state-dependent actions must be enabled.
    struct Row {
        Quil::ModelType type;
        std::optional<uint32_t> connection; // nullopt: unreadable
        std::optional<uint32_t> slot;
        bool mount, connect, disconnect, summary, log;
    };
    const std::optional<uint32_t> unreadable;
    // For example, type 1 with SlotState 2 enables only Connect and with SlotState 1 only Mount;
    // type 12 with ConnectionState 4 enables only Log. Properties is checked as enabled in every
    // row.
    const Row rows[] = {
        {0, 0, 0, true, false, false, false, false},
        {0, 2, 2, true, false, false, false, false},
        {1, 0, 2, false, true, false, false, false},
        {1, 0, 1, true, false, false, false, false},
        {1, 0, unreadable, true, false, false, false, false}, // counts as SlotState 3
        {8, 1, 2, false, false, true, true, true},
        {9, 2, 0, false, false, true, true, true},
        {11, 3, 2, false, false, true, false, true},
        {12, 4, 2, false, false, false, false, true},
        {10, unreadable, 2, false, false, false, false, false},
        {5, 0, 2, false, true, false, false, false},
    };
    WatchedCore core;
    QLMainWindow window;
    window.attachCore(&core);
    ASSERT_TRUE(qtest::showAndWait(&window));
    for (const Row& row : rows) {
        // Index 4 is the fifth slot; all three maps are rewritten before each right-click, so the
        // menu reads this row's values and nothing from the row before.
        core.models[4] = row.type;
        core.states[{4, kConnectionState}] = row.connection;
        core.states[{4, kSlotState}] = row.slot;
        QStringList shown;
        // Captures the texts of the next menu that pops up, so the shown order is checked together
        // with the enabled states.
        qtest::onNextPopup([&](QMenu* menu) { shown = actionTexts(menu); });
        // A real right-click on slot 5's button.
        DevSelFrame* button = window.slotStrip()->button(4);
        window.slotScroll()->ensureWidgetVisible(button);
        // A context-menu event at 10,10 inside the button, with the matching global position where
        // the popup opens, sent straight to the button.
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(10, 10), button->mapToGlobal(QPoint(10, 10)));
        QApplication::sendEvent(button, &event);
        const QString what = QStringLiteral("type %1").arg(row.type);
        EXPECT_EQ(shown, QStringList({"Mount", "Connect", "Disconnect", "-", "Properties", "Summary", "Log"}))
            << what.toStdString();
        EXPECT_EQ(window.action("Mount")->isEnabled(), row.mount) << what.toStdString();
        EXPECT_EQ(window.action("Connect")->isEnabled(), row.connect) << what.toStdString();
        EXPECT_EQ(window.action("Disconnect")->isEnabled(), row.disconnect) << what.toStdString();
        EXPECT_TRUE(window.action("Properties")->isEnabled());
        EXPECT_EQ(window.action("Summary")->isEnabled(), row.summary) << what.toStdString();
        EXPECT_EQ(window.action("Log")->isEnabled(), row.log) << what.toStdString();
        // Each action carries the clicked slot index in its data, which is how its handler knows
        // which slot the menu was opened on.
        EXPECT_EQ(window.action("Mount")->data().toUInt(), 4u);
    }
    // The menu follows the zoom in its font.
    window.setZoom(2);
    // At zoom code 2 the popup's point size must be twice that of a plain QMenu's default font.
    qreal zoomed = 0;
    const QFont plain = QMenu().font();
    qtest::onNextPopup([&](QMenu* menu) { zoomed = menu->font().pointSizeF(); });
    window.contextMenuRequestSlot(0);
    EXPECT_DOUBLE_EQ(zoomed, plain.pointSizeF() * 2);
}

TEST_F(MainWindow, MountThroughTheDialog)
{
    WatchedCore core;
    QLMainWindow window;
    qtest::wireAsTheProgram(&window, &core);
    ASSERT_TRUE(qtest::showAndWait(&window));
    // mountChanged carries the slot index first and the model type second.
    QSignalSpy mounted(&core, &Quil::QuilObject::mountChanged);

    qtest::ModalDriver driver;
    // The driver picks Mount from the menu opened below; the MountDlg that Mount opens is then
    // handled by the onNextModal hook.
    driver.chooseMenuItem("Mount");
    QString title;
    qtest::onNextModal<MountDlg>([&](MountDlg* dialog) {
        title = dialog->windowTitle();
        QRadioButton* broxL = dialog->button(1);
        QTest::mouseClick(broxL, Qt::LeftButton, Qt::NoModifier, QPoint(5, broxL->height() / 2));
        QTest::mouseClick(dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok), Qt::LeftButton);
    });
    window.contextMenuRequestSlot(2);
    EXPECT_TRUE(driver.waitAllAnswered());
    // The title carries the 1-based slot number and the slot's current label: index 2 reads "#3",
    // and an empty slot reads BLANK.
    EXPECT_EQ(title, "Mount #3 BLANK");
    ASSERT_EQ(mounted.size(), 1);
    // Slot index 2 and model type 1; the button's label then reads BroxL-D, which arrives later,
    // hence the wait.
    EXPECT_EQ(mounted[0][0].toUInt(), 2u);
    EXPECT_EQ(mounted[0][1].toInt(), 1);
    EXPECT_EQ(core.modelType(2), 1);
    ASSERT_TRUE(qtest::waitUntil([&] { return window.slotStrip()->button(2)->label() == "BroxL-D"; }));
    EXPECT_TRUE(window.slotStrip()->button(2)->isMounted());

    // Accepting the model already there mounts nothing.
    qtest::onNextModal<MountDlg>([&](MountDlg* dialog) {
        title = dialog->windowTitle();
        // Return accepts the dialog with its preselected choice, the model already mounted, so no
        // second mountChanged is emitted.
        QTest::keyClick(dialog, Qt::Key_Return);
    });
    EXPECT_EQ(window.showMount(2), 0);
    EXPECT_EQ(title, "Mount #3 BroxL-D");
    EXPECT_EQ(mounted.size(), 1);
}

// The shown unit leaves and comes back (a restart): its panel is built again
// from the pictures decoded the first time, even after the shared pixmap
// cache let them go, as it does by itself when idle. A new decode of the
// large background each time would grow the heap.
TEST_F(MainWindow, ShownUnitsPanelBuiltAgainFromTheSamePictures)
{
    WatchedCore core;
    QLMainWindow window;
    qtest::wireAsTheProgram(&window, &core);
    ASSERT_TRUE(qtest::showAndWait(&window));
    const auto shownPanel = [&] { return qobject_cast<Brox::UIMain*>(window.mainPanel()); };

    ASSERT_EQ(core.mountModel(0, Quil::MODEL_BROXL_D2), 0);
    ASSERT_TRUE(qtest::waitUntil([&] { return shownPanel() != nullptr; }));
    const QString name = shownPanel()->backgroundName();
    // cacheKey identifies the pixmap's data; the same key after a rebuild shows the first decoded
    // picture was reused.
    const qint64 background = shownPanel()->background().cacheKey();
    ASSERT_FALSE(shownPanel()->background().isNull());

    for (int restart = 0; restart < 2; ++restart) {
        ASSERT_EQ(core.mountModel(0, Quil::MODEL_NONE), 0);
        ASSERT_TRUE(qtest::waitUntil([&] { return shownPanel() == nullptr; }));
        // Clearing the shared pixmap cache between unmount and remount makes sure the rebuilt
        // panel cannot find its picture there.
        QPixmapCache::clear();
        ASSERT_EQ(core.mountModel(0, Quil::MODEL_BROXL_D2), 0);
        ASSERT_TRUE(qtest::waitUntil([&] { return shownPanel() != nullptr; }));
        EXPECT_EQ(shownPanel()->backgroundName(), name);
        EXPECT_EQ(shownPanel()->background().cacheKey(), background) << "restart " << restart;
    }
}

TEST_F(MainWindow, PressIdentifiesAndReleaseSelects)
{
    WatchedCore core;
    ASSERT_GE(core.mountModel(3, Quil::MODEL_BROXL_D), 0);
    QLMainWindow window;
    window.attachCore(&core);
    ASSERT_TRUE(qtest::showAndWait(&window));
    DevSelFrame* button = window.slotStrip()->button(3);
    // The press and release happen 8 pixels in from the button's bottom-right corner.
    const QPoint at(button->width() - 8, button->height() - 8);
    QTest::mousePress(button, Qt::LeftButton, Qt::NoModifier, at);
    // The press alone writes Identify 1 and leaves the selection at slot 0; only the release
    // writes Identify 0 and selects slot 3.
    ASSERT_EQ(core.writes.size(), 1u);
    EXPECT_EQ(window.selectedSlot(), 0u);
    QTest::mouseRelease(button, Qt::LeftButton, Qt::NoModifier, at);
    ASSERT_EQ(core.writes.size(), 2u);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(core.writes[i].slot, 3);
        EXPECT_EQ(core.writes[i].path, "/Event/Dev:0/Identify:0");
        EXPECT_EQ(core.writes[i].value, i == 0 ? 1 : 0);
        EXPECT_EQ(core.writes[i].source, 1);
    }
    EXPECT_EQ(window.selectedSlot(), 3u);
    EXPECT_TRUE(button->isSelected());
    EXPECT_FALSE(window.slotStrip()->button(0)->isSelected());
    // Slot ids run from 0 to 23, so 24 is refused with 0x80000000 and the selection stays on slot
    // 3.
    EXPECT_EQ(window.setSelectId(24), static_cast<int>(0x80000000u));
    EXPECT_EQ(window.selectedSlot(), 3u);
}

// The name bar keeps following renames of the shown unit, however often it
// was selected, with one subscription on the shown slot only.
TEST_F(MainWindow, NameBarFollowsEveryRenameWithOneSubscription)
{
    WatchedCore core;
    ASSERT_GE(core.mountModel(0, Quil::MODEL_BROXL_D), 0);
    ASSERT_GE(core.mountModel(1, Quil::MODEL_BROXM_D), 0);
    // A unit reports its information only once it has an address.
    core.rackDevice(0)->setAddress(QStringLiteral("198.18.0.11"), 5000);
    QLMainWindow window;
    window.attachCore(&core);
    // Selecting back and forth twice ends on slot 0; one live subscription there and none on slot
    // 1 shows each selection drops the one before.
    window.setSelectId(1);
    window.setSelectId(0);
    window.setSelectId(1);
    window.setSelectId(0);
    const QString path = QStringLiteral("/DevInfo/devinfo:0/devicename:0");
    // Counts the window's current subscriptions to the device name path on that slot's recorder.
    const auto live = [&](int slot) { return core.recorders[slot]->live[{&window, path}]; };
    EXPECT_EQ(live(0), 1);
    EXPECT_EQ(live(1), 0);

    for (const char* name : {"Stage Left", "Stage Right", "Booth"}) {
        // The name is set on the device itself; the name bar must pick it up through its
        // subscription, and it stays on slot 0.
        ASSERT_GE(core.rackDevice(0)->setRawValue(path, JLIB::JVariant(name, 64), 2), 0);
        EXPECT_TRUE(qtest::waitUntil([&] { return window.nameBar()->name() == name; })) << name;
        EXPECT_EQ(window.nameBar()->slot(), 0);
    }
    EXPECT_EQ(live(0), 1);
}

TEST_F(MainWindow, WindowPositionRestoredUnlessOffTheDesktop)
{
    const QRect desktop = QGuiApplication::primaryScreen()->availableGeometry();
    const QPoint inside = desktop.topLeft() + QPoint(40, 30);
    struct Case {
        QVariant stored;
        bool restored;
    };
    // A point inside the desktop is restored; a point past its bottom-right corner, a string
    // instead of a point, and no stored value are all refused.
    const Case cases[] = {
        {QVariant(inside), true},
        {QVariant(desktop.bottomRight() + QPoint(500, 500)), false},
        {QVariant(QStringLiteral("40,30")), false},
        {QVariant(), false},
    };
    for (const Case& c : cases) {
        Quil::QuilPrefs::instance().setValue(Quil::QuilPrefs::kGeometry, c.stored);
        QLMainWindow window;
        // restoreWindowPosition returns 0 only when it moved the window to the stored point.
        EXPECT_EQ(window.restoreWindowPosition() == 0, c.restored) << c.stored.toString().toStdString();
        if (c.restored) {
            EXPECT_EQ(window.pos(), inside);
        }
    }
}

TEST_F(MainWindow, CancellingTheSaveQuestionKeepsTheWindow)
{
    WatchedCore core;
    auto* window = new QLMainWindow;
    // With WA_DeleteOnClose, the QPointer turning null proves the accepted close also deleted the
    // window.
    window->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<QLMainWindow> guard(window);
    window->attachCore(&core);
    ASSERT_TRUE(qtest::showAndWait(window));
    ASSERT_GE(core.mountModel(0, Quil::MODEL_SORN_D), 0);
    QSignalSpy closing(window, &QLMainWindow::aboutToClose);

    qtest::ModalDriver driver;
    driver.pressButton("Cancel");
    // With a unit mounted, closing asks a question; Cancel makes close return false, keeps the
    // window shown and emits no aboutToClose.
    EXPECT_FALSE(window->close());
    EXPECT_TRUE(driver.waitAllAnswered());
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(closing.size(), 0);

    // The window is moved so the saved position differs from where it opened; the frame's
    // top-left, not pos(), is what gets stored.
    window->move(window->pos() + QPoint(7, 5));
    const QPoint frameAt = window->frameGeometry().topLeft();
    driver.pressButton("No");
    EXPECT_TRUE(window->close());
    EXPECT_TRUE(driver.waitAllAnswered());
    EXPECT_EQ(closing.size(), 1);
    // Deletion after close is deferred and runs only once posted DeferredDelete events are sent.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(guard.isNull());
    EXPECT_EQ(Quil::QuilPrefs::instance().value(Quil::QuilPrefs::kGeometry).toPoint(), frameAt);
}

} // namespace

namespace {

using MainWindow = qtest::MainWindowTest;

// A damaged setup file: the load warning, and the window keeps working.
TEST_F(MainWindow, CorruptSetupFileWarnsAndTheWindowStaysUsable)
{
    const qtest::TempDir dir;
    const QString path = QString::fromStdString(dir.path()) + "/broken.quil";
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The file starts with "MBDF" and continues with 200 filler bytes, so the load reads a header
    // and then fails partway.
    file.write(QByteArray("MBDF").append(QByteArray(200, '\x7f')));
    file.close();

    WatchedCore core;
    QLMainWindow window;
    qtest::wireAsTheProgram(&window, &core);
    ASSERT_TRUE(qtest::showAndWait(&window));
    qtest::ModalDriver driver;
    driver.typeFileName(path);
    driver.pressButton("OK");
    window.action("Open")->trigger();
    ASSERT_TRUE(driver.waitAllAnswered());
    // Two modals in order: the file dialog that takes the typed name, then the warning message.
    ASSERT_EQ(driver.seen().size(), 2u);
    EXPECT_EQ(driver.seen()[1].kind, "message");
    EXPECT_TRUE(driver.seen()[1].text.startsWith("Load operation not complete")) << driver.seen()[1].text.toStdString();
    // After the failed load, the application's cursor is not left overridden.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);

    // Still usable: zoom, select, mount.
    window.action("150%")->trigger();
    EXPECT_EQ(window.zoomCode(), 1);
    // An existing slot id such as 6 is accepted with 0, unlike the out-of-range 24 in the identify
    // test.
    EXPECT_EQ(window.setSelectId(6), 0);
    EXPECT_GE(core.mountModel(6, Quil::MODEL_BROXO_D), 0);
    EXPECT_TRUE(qtest::waitUntil([&] { return window.slotStrip()->button(6)->label() == "BroxO-D"; }));
}

} // namespace
