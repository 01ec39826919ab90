// The reboot-setting rewrite of the package description: the
// REBOOT_AFTER_UPDATE values are found by a small scanner over the
// description's code units, so that only their bytes change, and the result
// is checked by a real XML parser.
#include "fwupdate/mavik/mavik_contents.h"

#include <QFile>
#include <QSaveFile>
#include <QVector>
#include <QXmlStreamReader>

namespace {

const char kElement[] = "REBOOT_AFTER_UPDATE";
const char kAttribute[] = "VALUE";

// The description's bytes seen as code units: one byte each, or two in
// either order after a UTF-16 mark. Markup is ASCII in every encoding, and
// no unit of a multi-byte character equals an ASCII one.
class Units {
public:
    explicit Units(const QByteArray& bytes)
        : m_bytes(bytes)
    {
        const auto b = [&](int i) { return i < bytes.size() ? static_cast<uint8_t>(bytes[i]) : 0x100; };
        if (b(0) == 0xFF && b(1) == 0xFE) {
            m_width = 2, m_littleEndian = true, m_start = 2;
        } else if (b(0) == 0xFE && b(1) == 0xFF) {
            m_width = 2, m_start = 2;
        } else if (b(0) == '<' && b(1) == 0 && b(2) == '?' && b(3) == 0) {
            m_width = 2, m_littleEndian = true;
        } else if (b(0) == 0 && b(1) == '<' && b(2) == 0 && b(3) == '?') {
            m_width = 2;
        } else if (b(0) == 0xEF && b(1) == 0xBB && b(2) == 0xBF) {
            m_start = 3;
        }
        m_count = (bytes.size() - m_start) / m_width;
    }

    int count() const { return m_count; }
    uint32_t at(int i) const
    {
        if (i < 0 || i >= m_count)
            return 0x110000; // no character
        const int at = m_start + i * m_width;
        const auto byte = [&](int k) { return static_cast<uint8_t>(m_bytes[at + k]); };
        if (m_width == 1)
            return byte(0);
        return m_littleEndian ? (byte(0) | byte(1) << 8) : (byte(0) << 8 | byte(1));
    }
    bool startsWith(int i, const char* ascii) const
    {
        for (int k = 0; ascii[k]; ++k) {
            if (at(i + k) != static_cast<uint8_t>(ascii[k]))
                return false;
        }
        return true;
    }
    // The first i >= from where ascii starts; count() when there is none.
    int find(int from, const char* ascii) const
    {
        for (int i = from; i < m_count; ++i) {
            if (startsWith(i, ascii))
                return i;
        }
        return m_count;
    }
    // Units [from, to) as ASCII text; other units become '?'.
    QByteArray ascii(int from, int to) const
    {
        QByteArray out;
        for (int i = from; i < to; ++i)
            out += at(i) < 0x80 ? static_cast<char>(at(i)) : '?';
        return out;
    }
    // The bytes with units [from, to) replaced by the one character c.
    QByteArray replaced(const QByteArray& bytes, int from, int to, char c) const
    {
        QByteArray unit(m_width, '\0');
        unit[m_width == 1 || m_littleEndian ? 0 : 1] = c;
        return bytes.left(m_start + from * m_width) + unit + bytes.mid(m_start + to * m_width);
    }

private:
    const QByteArray& m_bytes;
    int m_width = 1;
    bool m_littleEndian = false;
    int m_start = 0;
    int m_count = 0;
};

bool isBlank(uint32_t c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// A value span [from, to) of one REBOOT_AFTER_UPDATE, or from < 0 when the
// element had no VALUE.
struct Span {
    int from;
    int to;
};

// Past a declaration such as <!DOCTYPE ...[...]>, whose internal subset
// may hold quotes and '>'.
int skipDeclaration(const Units& u, int i)
{
    int depth = 0;
    uint32_t quote = 0;
    for (; i < u.count(); ++i) {
        const uint32_t c = u.at(i);
        if (quote) {
            quote = c == quote ? 0 : quote;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '[') {
            ++depth;
        } else if (c == ']') {
            --depth;
        } else if (c == '>' && depth <= 0) {
            return i + 1;
        }
    }
    return i;
}

// One start tag from its '<': its attributes are walked so that a '>' in a
// quoted value does not end it; a REBOOT_AFTER_UPDATE adds its value span.
int scanStartTag(const Units& u, int i, QVector<Span>* spans)
{
    int j = i + 1;
    while (j < u.count() && !isBlank(u.at(j)) && u.at(j) != '/' && u.at(j) != '>')
        ++j;
    const bool reboot = u.ascii(i + 1, j) == kElement;
    Span value{-1, -1};
    for (;;) {
        while (isBlank(u.at(j)))
            ++j;
        if (j >= u.count() || u.at(j) == '>' || u.at(j) == '/')
            break;
        const int name = j;
        while (j < u.count() && !isBlank(u.at(j)) && u.at(j) != '=' && u.at(j) != '>' && u.at(j) != '/')
            ++j;
        const QByteArray attribute = u.ascii(name, j);
        while (isBlank(u.at(j)))
            ++j;
        if (u.at(j) != '=')
            break; // not XML; the parse afterwards refuses it
        ++j;
        while (isBlank(u.at(j)))
            ++j;
        const uint32_t quote = u.at(j);
        if (quote != '"' && quote != '\'')
            break;
        const int from = j + 1;
        for (j = from; j < u.count() && u.at(j) != quote;)
            ++j;
        if (reboot && attribute == kAttribute)
            value = {from, j};
        ++j;
    }
    if (reboot)
        spans->append(value);
    return j;
}

// Every REBOOT_AFTER_UPDATE start tag outside comments, CDATA, processing
// instructions and declarations.
QVector<Span> rebootValues(const Units& u)
{
    QVector<Span> spans;
    for (int i = 0; i < u.count();) {
        if (u.at(i) != '<') {
            ++i;
        } else if (u.startsWith(i, "<!--")) {
            i = u.find(i + 4, "-->") + 3;
        } else if (u.startsWith(i, "<![CDATA[")) {
            i = u.find(i + 9, "]]>") + 3;
        } else if (u.startsWith(i, "<?")) {
            i = u.find(i + 2, "?>") + 2;
        } else if (u.startsWith(i, "<!")) {
            i = skipDeclaration(u, i + 2);
        } else if (u.startsWith(i, "</")) {
            i = u.find(i + 2, ">") + 1;
        } else {
            i = scanStartTag(u, i, &spans);
        }
    }
    return spans;
}

// A value that reads as one digit: the digit itself, or a character
// reference to one ("&#49;", "&#x31;").
bool isOneDigit(const QByteArray& raw)
{
    if (raw.size() == 1)
        return raw[0] >= '0' && raw[0] <= '9';
    if (!raw.startsWith("&#") || !raw.endsWith(';'))
        return false;
    const bool hex = raw.size() > 2 && (raw[2] == 'x');
    const QByteArray digits = raw.mid(hex ? 3 : 2, raw.size() - (hex ? 4 : 3));
    bool ok = false;
    const uint value = digits.toUInt(&ok, hex ? 16 : 10);
    return ok && !digits.isEmpty() && digits[0] != '+' && digits[0] != '-' && value >= '0' && value <= '9';
}

// The parser's view of the result: every element reads 0. A text that is
// no well-formed XML cannot be checked: it passes only when it never names
// the element (the reader then judges it), else it is refused.
int32_t checkResult(const QByteArray& bytes)
{
    QXmlStreamReader xml(bytes);
    bool zero = true;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement || xml.qualifiedName() != QLatin1String(kElement))
            continue;
        zero = zero && xml.attributes().value(QLatin1String(kAttribute)) == QLatin1String("0");
    }
    if (!xml.hasError())
        return zero ? MAVIK_OK : MAVIK_E_REBOOT;
    const Units units(bytes);
    return units.find(0, kElement) < units.count() ? MAVIK_E_REBOOT : MAVIK_OK;
}

} // namespace

int32_t disableRebootAfterUpdate(const QString& contentsPath)
{
    QFile in(contentsPath);
    if (!in.open(QIODevice::ReadOnly) || in.size() > MAVIK_DESCRIPTION_MAX)
        return MAVIK_E_FAIL;
    const QByteArray before = in.read(MAVIK_DESCRIPTION_MAX + 1);
    if (in.error() != QFileDevice::NoError || before.size() > MAVIK_DESCRIPTION_MAX)
        return MAVIK_E_FAIL;
    in.close();

    const Units units(before);
    const QVector<Span> spans = rebootValues(units);
    QByteArray after = before;
    // Last first, so that earlier spans keep their places.
    for (int k = spans.size() - 1; k >= 0; --k) {
        const Span& s = spans[k];
        if (s.from < 0 || s.to > units.count() || !isOneDigit(units.ascii(s.from, s.to)))
            return MAVIK_E_REBOOT;
        after = units.replaced(after, s.from, s.to, '0');
    }
    const int32_t checked = checkResult(after);
    if (checked != MAVIK_OK)
        return checked;
    if (after == before)
        return MAVIK_OK;
    // A temporary file beside the description, renamed over it on commit.
    QSaveFile out(contentsPath);
    if (!out.open(QIODevice::WriteOnly) || out.write(after) != after.size())
        return MAVIK_E_FAIL;
    return out.commit() ? MAVIK_OK : MAVIK_E_FAIL;
}
