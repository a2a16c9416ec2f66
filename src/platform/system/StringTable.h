#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

#include <optional>

namespace platform {

// A string table in the .strings text form, UTF-8:
//     /* comment */  // comment
//     "key" = "value";
// Escapes in quoted text: \" \\ \n \t \r and \uXXXX / \UXXXX (UTF-16 units).
class StringTable
{
public:
    StringTable() = default;

    // The table in `text`; nothing and a message naming the line when the text is malformed.
    static std::optional<StringTable> parse(const QString &text, QString *error = nullptr);
    // The table in a file or resource; an empty table (and a console line) when it cannot be read or parsed.
    static StringTable load(const QString &path);

    // The value of `key`; a null QString when the table lacks it.
    QString value(const QString &key) const { return m_entries.value(key); }
    bool contains(const QString &key) const { return m_entries.contains(key); }
    qsizetype size() const { return m_entries.size(); }
    QStringList keys() const { return m_entries.keys(); }

private:
    QHash<QString, QString> m_entries;
};

// The interface text for an English key, from the compiled-in string table of the interface language,
// then the English table; the key itself when neither has it. Tables are read once; thread-safe.
QString localizedString(const QString &key);

// The languages that have a compiled-in string table (":/strings/<language>/Localizable.strings").
QStringList availableLocalizations();

// The available localizations in the order of the user's interface languages, English last when no
// interface language has a table.
QStringList preferredLocalizations();

} // namespace platform
