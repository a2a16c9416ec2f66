/*
 * Reads .strings text into key-to-value tables and looks interface texts up in them. A lookup goes
 * through tables(), whose first call picks the preferred localization and loads its table and the
 * English one from the compiled-in resources; later calls share that result unchanged. Loading
 * hands the file's text to parse(), which runs one Parser over it. A table that cannot be read or
 * parsed comes out empty, so a lookup moves on to English and then to the key itself.
 */
#include "platform/system/StringTable.h"

#include "platform/core/Console.h"

#include <QDir>
#include <QFile>
#include <QLocale>

namespace platform {

namespace {

constexpr char kDevelopmentLanguage[] = "en";
constexpr char kTableRoot[] = ":/strings";
constexpr char kTableName[] = "Localizable.strings";

// The cursor m_pos moves through the text once and never back, so one parser serves one run(). The
// text is held by reference and must outlive the parser.
class Parser
{
public:
    explicit Parser(const QString &text)
        : m_text(text)
    { }

    // Reads entry after entry until the text ends. A key that comes twice keeps its last value. On
    // failure the entries read so far stay in `entries`; parse() drops them together with its
    // table.
    bool run(QHash<QString, QString> &entries, QString *error)
    {
        while (skipSpaceAndComments()) {
            m_tokenStart = m_pos;
            QString key;
            if (!quoted(key))
                return fail(error, "a quoted key");
            skipSpaceAndComments();
            // An entry may leave out "=" and the value: "Cancel"; maps Cancel to itself.
            QString value = key;
            if (peek() == QLatin1Char('=')) {
                ++m_pos;
                skipSpaceAndComments();
                m_tokenStart = m_pos;
                if (!quoted(value))
                    return fail(error, "a quoted value");
                skipSpaceAndComments();
            }
            m_tokenStart = m_pos;
            if (peek() != QLatin1Char(';'))
                return fail(error, "';'");
            ++m_pos;
            entries.insert(key, value);
        }
        // The loop also ends at a comment that is never closed; this flag tells that from a proper
        // end of the text.
        if (m_unterminatedComment)
            return fail(error, "the end of a comment");
        return true;
    }

private:
    // The null character given at the end equals none of the characters the callers test for, so
    // they need no range check.
    QChar peek() const { return m_pos < m_text.size() ? m_text.at(m_pos) : QChar(); }

    // Skips blanks and comments; false at the end of the text.
    bool skipSpaceAndComments()
    {
        while (m_pos < m_text.size()) {
            const QChar c = m_text.at(m_pos);
            // isSpace() does not count U+FEFF, the byte order mark, as a blank.
            if (c.isSpace() || c == QChar(0xFEFF)) {
                ++m_pos;
            } else if (m_text.mid(m_pos, 2) == QLatin1String("/*")) {
                const qsizetype end = m_text.indexOf(QLatin1String("*/"), m_pos + 2);
                if (end < 0) {
                    m_tokenStart = m_pos;
                    m_unterminatedComment = true;
                    m_pos = m_text.size();
                    return false;
                }
                m_pos = end + 2;
            } else if (m_text.mid(m_pos, 2) == QLatin1String("//")) {
                const qsizetype end = m_text.indexOf(QLatin1Char('\n'), m_pos);
                m_pos = end < 0 ? m_text.size() : end + 1;
            } else {
                return true;
            }
        }
        return false;
    }

    bool quoted(QString &out)
    {
        if (peek() != QLatin1Char('"'))
            return false;
        ++m_pos;
        out.clear();
        while (m_pos < m_text.size()) {
            const QChar c = m_text.at(m_pos++);
            if (c == QLatin1Char('"'))
                return true;
            if (c != QLatin1Char('\\')) {
                out += c;
                continue;
            }
            if (m_pos >= m_text.size())
                return false;
            const QChar e = m_text.at(m_pos++);
            switch (e.unicode()) {
            case 'n':
                out += QLatin1Char('\n');
                break;
            case 't':
                out += QLatin1Char('\t');
                break;
            case 'r':
                out += QLatin1Char('\r');
                break;
            case 'u':
            case 'U': {
                bool ok = false;
                const uint unit = m_text.mid(m_pos, 4).toUInt(&ok, 16);
                if (!ok || m_text.mid(m_pos, 4).size() != 4)
                    return false;
                // A character beyond U+FFFF takes two escapes in a row, one for each surrogate.
                out += QChar(static_cast<char16_t>(unit));
                m_pos += 4;
                break;
            }
            default:
                out += e; // \" \\ \' and any other character stand for themselves
                break;
            }
        }
        return false;
    }

    bool fail(QString *error, const char *expected) const
    {
        if (error) {
            const qsizetype line = m_text.left(m_tokenStart).count(QLatin1Char('\n')) + 1;
            *error = QStringLiteral("line %1: expected %2").arg(line).arg(QLatin1String(expected));
        }
        return false;
    }

    const QString &m_text;
    qsizetype m_pos = 0;
    qsizetype m_tokenStart = 0; // where the element being read began, for messages
    bool m_unterminatedComment = false;
};

struct Tables
{
    QStringList preferred;
    StringTable primary;
    StringTable english;
};

QString tablePath(const QString &language)
{
    return QStringLiteral("%1/%2/%3").arg(QLatin1String(kTableRoot), language, QLatin1String(kTableName));
}

const Tables &tables()
{
    // The language runs this initializer once and makes other threads wait for it, so the warm-up
    // thread and the main thread may both ask first.
    static const Tables loaded = [] {
        Tables t;
        t.preferred = preferredLocalizations();
        t.english = StringTable::load(tablePath(QString::fromLatin1(kDevelopmentLanguage)));
        // With English preferred, `primary` stays empty and each lookup falls through to
        // `english`, which spares loading the same table twice.
        if (!t.preferred.isEmpty() && t.preferred.first() != QLatin1String(kDevelopmentLanguage))
            t.primary = StringTable::load(tablePath(t.preferred.first()));
        return t;
    }();
    return loaded;
}

} // namespace

std::optional<StringTable> StringTable::parse(const QString &text, QString *error)
{
    StringTable table;
    Parser parser(text);
    if (!parser.run(table.m_entries, error))
        return std::nullopt;
    return table;
}

StringTable StringTable::load(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        consoleLog("Cannot read the string table %@: %@", path, file.errorString());
        return {};
    }
    QString error;
    // fromUtf8() replaces invalid bytes instead of failing, so a bad encoding alone is not
    // reported here.
    std::optional<StringTable> table = parse(QString::fromUtf8(file.readAll()), &error);
    if (!table) {
        consoleLog("Malformed string table %@: %@", path, error);
        return {};
    }
    return *table;
}

QStringList availableLocalizations()
{
    QStringList languages;
    const QDir root(QString::fromLatin1(kTableRoot));
    for (const QString &language : root.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        if (QFile::exists(tablePath(language)))
            languages << language;
    }
    return languages;
}

QStringList preferredLocalizations()
{
    const QStringList available = availableLocalizations();
    QStringList preferred;
    const auto take = [&](const QString &language) {
        if (available.contains(language) && !preferred.contains(language))
            preferred << language;
    };
    for (const QString &uiLanguage : QLocale().uiLanguages()) {
        // Resource folders are named with hyphens. Each language is tried in full and then by its
        // first part: "de_AT" becomes "de-AT", and where only "de" has a table, "de" is taken.
        const QString name = QString(uiLanguage).replace(QLatin1Char('_'), QLatin1Char('-'));
        take(name);
        take(name.section(QLatin1Char('-'), 0, 0));
    }
    // Keeps the result from being empty, even when no table exists at all.
    if (preferred.isEmpty())
        preferred << QString::fromLatin1(kDevelopmentLanguage);
    return preferred;
}

QString localizedString(const QString &key)
{
    const Tables &t = tables();
    QString text = t.primary.value(key);
    if (text.isNull())
        text = t.english.value(key);
    return text.isNull() ? key : text;
}

} // namespace platform
