// The firmware update window's fixed texts and its text helpers: the
// message records, package error messages, version and Dante line texts.
#include "device/layouts/dev_modeltypes.h"
#include "ui/fwupdate_ui/fw_firmupdateui.h"

#include <QMessageBox>
#include <QRegularExpression>

#include <algorithm>
#include <cstring>

namespace Quil {

namespace {

// Kind 3 is shown by showMessage as a Yes/No question whose default and escape answer is No.
FirmMessage question(const char* title, const char* body)
{
    return {3, QString::fromLatin1(title), QString::fromLatin1(body)};
}

// Kind 2 is shown with the critical icon.
FirmMessage critical(const char* title, const char* body)
{
    return {2, QString::fromLatin1(title), QString::fromLatin1(body)};
}

// Reads base 10 only. Text that is not a number, or is above max, fails and leaves *out untouched;
// "256" with max 0xff fails.
bool decimalField(const QString& text, uint max, uint* out)
{
    bool ok = false;
    const uint value = text.toUInt(&ok, 10);
    if (!ok || value > max)
        return false;
    *out = value;
    return true;
}

} // namespace

const FirmMessages& firmMessages()
{
    // Built once, on the first call. Aggregate initialisation is positional, so the entries must
    // stay in FirmMessages' field order.
    static const FirmMessages messages{
        question("CONFIRMATION", "Close ?\nOne or more devices have not been updated yet."),
        question("CONFIRMATION", "Select file ?\nOne or more devices have not been updated yet."),
        {1, QStringLiteral("WARNING"), QStringLiteral("Update in progress.\nWait until update is completed.")},
        critical("CAUTION", "Invalid Network.\nCheck Network Setup and select the proper network."),
        critical("FATAL ERROR",
            "Dante Control and Monitoring service not found.\nMake sure that the Dante Controller is installed\n"
            "and the service is running.\nThen restart Quillon software."),
        critical("CAUTION", "Dante Network Initialize Failed.\n"),
        critical("CAUTION", "Dante Network Setting Failed.\nCheck Dante Interfaces and try again."),
        critical("FILE READ ERROR",
            "Cannot unpack the file.\nFile path may be too long.\n"
            "Make sure that the file path is less than 260 characters."),
        critical("FILE READ ERROR",
            "Cannot unpack the file.\nUser directory cannot be edited.\n"
            "Make sure that edits to this directory are permitted."),
        critical("FILE READ ERROR", "Invalid file.\nSelect a valid file."),
        critical("FATAL ERROR", "Unexpected error occurred.\nPlease restart the Quillon software and try again."),
        {0, QStringLiteral("NEW DEVICE FOUND"), QStringLiteral("New updatable device found.")},
    };
    return messages;
}

// Returns exec()'s result. Only the question kind has Yes and No buttons, so callers compare with
// QMessageBox::Yes, and Escape or closing counts as No.
int showMessage(QWidget* parent, const FirmMessage& message)
{
    QMessageBox box(parent);
    box.setWindowTitle(message.title);
    box.setText(message.body);
    switch (message.kind) {
    case 0:
        box.setIcon(QMessageBox::Information);
        break;
    case 1:
        box.setIcon(QMessageBox::Warning);
        break;
    case 2:
        box.setIcon(QMessageBox::Critical);
        break;
    default:
        box.setIcon(QMessageBox::Question);
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        box.setDefaultButton(QMessageBox::No);
        box.setEscapeButton(QMessageBox::No);
        break;
    }
    return box.exec();
}

const FirmMessage& packageErrorMessage(JResult code)
{
    const FirmMessages& m = firmMessages();
    // The top bit is masked off, so a code with it set maps like the same code without it. Codes
    // not listed fall to the unexpected-error message.
    switch (static_cast<uint32_t>(code) & 0x7fffffffu) {
    case 2:
        return m.pathTooLong;
    case 3:
    case 4:
    case 7:
    case 8:
    case 10:
        return m.invalidFile;
    case 9:
        return m.directoryReadOnly;
    default:
        return m.unexpectedError;
    }
}

// Example: "123b" drops the letter into letter, gives body "1.23" and returns "1.23b"; "105a"
// returns "1.05", since a trailing 'a' is dropped.
QString formatModelVersion(const QString& text)
{
    if (text.isEmpty())
        return text;
    QString body = text;
    QString letter;
    if (!body.back().isDigit()) {
        const QChar last = body.back();
        body.chop(1);
        if (last != QLatin1Char('a'))
            letter = last;
    }
    // The dot goes in only when a digit stands third from the end; "12" stays "12", and "1234"
    // becomes "12.34".
    if (body.size() >= 3 && body.at(body.size() - 3).isDigit())
        body.insert(body.size() - 2, QLatin1Char('.'));
    return body + letter;
}

QStringList danteLineFields(const QString& line)
{
    // Compiled once. Runs of spaces, commas and dots split the line, so "4.2.1, 5" gives "4", "2",
    // "1", "5".
    static const QRegularExpression separators(QStringLiteral("[ ,.]+"));
    return line.split(separators);
}

int danteLineModuleType(const QString& line)
{
    const QStringList fields = danteLineFields(line);
    if (fields.size() < 4)
        return -1;
    // A fourth field above 4 gives 1, otherwise 0; toInt reads a non-numeric field as 0.
    return fields.at(3).toInt() > 4 ? 1 : 0;
}

bool unitFitsPackage(int32_t packageType, int32_t unitType)
{
    // Package type 0 fits no unit.
    if (packageType == 0)
        return false;
    if (unitType == packageType)
        return true;
    const ModelTraits* traits = modelTraits(packageType);
    // A second unit type fits only when the package's traits name it and it is not MODEL_NONE.
    return traits && traits->firmware.alsoFits != MODEL_NONE && traits->firmware.alsoFits == unitType;
}

const FirmRunMessages& firmRunMessages()
{
    // Built once on first call; the note message with HTML is shown as rich text by QMessageBox's
    // automatic text-format detection.
    static const FirmRunMessages messages{
        {3, QStringLiteral("CONFIRMATION"),
            QStringLiteral("Cancel update ?\nThis will cancel the update of all waiting devices.")},
        {0, QStringLiteral("UPDATE COMPLETED"), QStringLiteral("Firmware update successfully completed.")},
        {2, QStringLiteral("CAUTION"),
            QStringLiteral("Firmware Update failed for device(s) .\nCheck network connection and try again.")},
        {2, QStringLiteral("CAUTION"),
            QStringLiteral("Firmware Update failed for device(s) .<br>It(They) cannot be updated to this version."
                           "<br><br><font color=red>Note: Please refer to message of the device.</font>")},
        {2, QStringLiteral("CAUTION"),
            QStringLiteral(
                "Firmware Update failed for device(s) .\nNote:  It(They) cannot be updated to this version.")},
    };
    return messages;
}

bool danteLineVersion(const QString& line, DfuVersion* version, int* moduleType)
{
    const QStringList fields = danteLineFields(line);
    uint major = 0, minor = 0, third = 0;
    // Example: "4.2.1 5" yields version 4, 2, 1 and module type 1; a major or minor above 255 or a
    // third field above 65535 fails.
    if (fields.size() < 3 || !decimalField(fields.at(0), 0xff, &major) || !decimalField(fields.at(1), 0xff, &minor)
        || !decimalField(fields.at(2), 0xffff, &third))
        return false;
    // A fourth field is needed too; both outputs are written only when every check passes.
    const int type = danteLineModuleType(line);
    if (type < 0)
        return false;
    *version = DfuVersion{static_cast<uint8_t>(major), static_cast<uint8_t>(minor), static_cast<uint16_t>(third)};
    *moduleType = type;
    return true;
}

bool danteTftpAddress(const QString& text, uint8_t out[4])
{
    const QStringList parts = text.split(QLatin1Char('.'));
    // Fewer than four parts are allowed and the remaining bytes stay zero, so "10.0" gives 10, 0,
    // 0, 0.
    if (parts.size() > 4)
        return false;
    uint8_t bytes[4] = {};
    for (int i = 0; i < parts.size(); ++i) {
        uint value = 0;
        if (!decimalField(parts.at(i), 0xff, &value))
            return false;
        bytes[i] = static_cast<uint8_t>(value);
    }
    // The output is written only after every part parsed, so a failure leaves it untouched.
    std::memcpy(out, bytes, sizeof bytes);
    return true;
}

bool danteFileSlot(const QString& path, std::array<char16_t, DFU_PATH_CHARS>* slot)
{
    // The slot is cleared first, so a rejected path leaves it empty.
    slot->fill(0);
    // The slot keeps its terminator; a cut path would name another file.
    if (path.size() >= static_cast<int>(DFU_PATH_CHARS))
        return false;
    const ushort* units = path.utf16();
    // Copies UTF-16 code units, so the length limit counts units rather than characters.
    std::copy(units, units + path.size(), slot->begin());
    return true;
}

} // namespace Quil
