/*
 * Shows one device slot's details in a one-column, read-only table of labelled rows, with an OK
 * button below. The constructor builds the table with an empty item in every row. setup binds a
 * core and slot once, then fill reads the slot's device info into those items. fitRows keeps the
 * table exactly as tall as its rows and grows the dialog to fit. applyScale zooms the dialog and
 * rescales the row heights before refitting.
 */
#include "ui/dialogs/propdlg.h"

#include "app/app_quilobject.h"
#include "device/layouts/dev_modeltypes.h"
#include "ui/dialogs/dlgzoom.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLayout>
#include <QTableWidget>
#include <QVBoxLayout>

namespace Quil {

namespace {

// Labels run in the same order as the values array in fill; the two empty labels mark spacer rows
// that fill leaves blank.
constexpr const char* kRowLabels[PropDlg::kRowCount] = {"Device Name", "Manufacturer", "Product", "Category", "Input",
    "Output", "Firmware", "Protocol", "Parameter", "", "Unit ID", "IP Address", "Port No", "", "Run Mode", "Error"};

// The parameter row gets one line per comma plus padding: 3 commas give 3 * 18 + 20 = 74 pixels.
constexpr int kLineHeight = 18;
constexpr int kRowPadding = 20;

} // namespace

PropDlg::PropDlg(QWidget* parent, Qt::WindowFlags flags)
    : ZScaledDialog(parent, flags)
{
    setObjectName(QStringLiteral("PropDlg"));
    resize(490, 556);
    QFont base = font();
    base.setFamily(QStringLiteral("Arial"));
    setFont(base);
    setWindowTitle(tr("Properties"));
    setSizeGripEnabled(true);
    // Removes the context-help button and adds a maximize button.
    setWindowFlags(
        (windowFlags() & ~Qt::WindowContextHelpButtonHint) | Qt::CustomizeWindowHint | Qt::WindowMaximizeButtonHint);

    auto* layout = new QVBoxLayout(this);
    layout->setObjectName(QStringLiteral("verticalLayout"));
    m_infoArea = new QTableWidget(this);
    m_infoArea->setObjectName(QStringLiteral("m_infoArea"));
    m_infoArea->setColumnCount(1);
    m_infoArea->horizontalHeader()->setVisible(false);
    m_infoArea->horizontalHeader()->setStretchLastSection(true);
    m_infoArea->verticalHeader()->setVisible(true);
    m_infoArea->verticalHeader()->setStretchLastSection(false);
    // The table takes the height its rows need (see fitRows); room they do
    // not take stays below it.
    layout->addWidget(m_infoArea, 1);
    layout->addStretch(0);
    m_buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok, Qt::Horizontal, this);
    m_buttonBox->setObjectName(QStringLiteral("buttonBox"));
    layout->addWidget(m_buttonBox);
    connect(m_buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(m_buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);

    m_infoArea->clear();
    m_infoArea->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Every row gets an item here, so the item(row, 0) calls in fill always find one.
    m_infoArea->setRowCount(kRowCount);
    QStringList labels;
    for (const char* label : kRowLabels)
        labels.append(tr(label));
    m_infoArea->setVerticalHeaderLabels(labels);
    for (int row = 0; row < kRowCount; ++row)
        m_infoArea->setItem(row, 0, new QTableWidgetItem);
    fitRows();
}

PropDlg::~PropDlg() = default;

bool PropDlg::applyScale(ZoomCode code)
{
    // Read first: the zoomed style makes the header measure its rows afresh.
    QHeaderView* rows = m_infoArea->verticalHeader();
    // The old default size is the base for scaling, so it must be read before zoomDialogOnce.
    const int rowHeight = rows->defaultSectionSize();
    zoomDialogOnce(this, code);
    rows->setDefaultSectionSize(ZScale::scaleValue(code, rowHeight));
    // A new default size resets every row: the parameter row keeps its lines.
    if (m_parameterRowHeight > 0)
        m_infoArea->setRowHeight(kParameterRow, ZScale::scaleValue(code, m_parameterRowHeight));
    fitRows();
    return setScale(code);
}

void PropDlg::fitRows()
{
    // Every row, the table's frame, the buttons and the layout around them.
    // The table is no higher than its rows: an empty strip below the last
    // row would read as another row, cut off.
    const QLayout* box = layout();
    const QMargins margins = box->contentsMargins();
    // length() is the sum of all row heights; the frame adds its width at the top and at the
    // bottom.
    const int table = m_infoArea->verticalHeader()->length() + 2 * m_infoArea->frameWidth();
    m_infoArea->setMaximumHeight(table);
    const int needed = margins.top() + table + box->spacing() + m_buttonBox->sizeHint().height() + margins.bottom();
    // The dialog only ever grows here; a dialog taller than needed keeps its size.
    if (height() < needed)
        resize(width(), needed);
}

JResult PropDlg::setup(QuilObject* core, int slot)
{
    // Binding happens only once: a second call or a null core fails and leaves the current binding
    // as it is.
    if (m_core || !core)
        return DEV_E_FAIL;
    m_core = core;
    m_slot = slot;
    return fill();
}

JResult PropDlg::fill()
{
    // The title numbers slots from 1, so slot 0 shows as "#1".
    setWindowTitle(tr("Properties ") + QLatin1Char('#') + QString::number(m_slot + 1));
    DevInfoRecord info;
    // Unreadable info still reports success; the rows keep their current text.
    if (m_core->getDeviceInfo(m_slot, &info) < 0)
        return DEV_OK;

    QString parameter = info.paramsetver;
    const int commas = parameter.count(QLatin1Char(','));
    // Without commas the parameter row keeps the default height, and applyScale leaves it alone.
    if (commas > 0) {
        m_parameterRowHeight = commas * kLineHeight + kRowPadding;
        m_infoArea->setRowHeight(kParameterRow, m_parameterRowHeight);
    }
    parameter.replace(QLatin1Char(','), QLatin1Char('\n'));

    const ModelType type = m_core->modelType(m_slot);
    // The byte arrays stay alive for the whole statement, so the constData pointers passed below
    // remain valid.
    const QByteArray version = info.version.toUtf8();
    const QByteArray runmode = info.runmode.toUtf8();
    const QString values[kRowCount] = {info.devicename, info.manufacturer, info.productname, info.category,
        info.inputport, info.outputport, QString::fromUtf8(displayVersionText(type, version.constData())),
        info.protocolver, parameter, QString(), info.deviceid, info.ipAddress, info.port, QString(),
        QString::fromUtf8(displayRunModeText(type, runmode.constData())), info.error};
    for (int row = 0; row < kRowCount; ++row)
        m_infoArea->item(row, 0)->setText(values[row]);
    // The parameter row may have changed height, so the table and dialog are fitted again.
    fitRows();
    return DEV_OK;
}

} // namespace Quil
