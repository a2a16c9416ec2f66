#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

// The tray panel's search: does an item's path contain the typed text? The text is taken literally, except that
// "*" stands for any run of characters and "?" for one character; case and accents are ignored on both sides
// ("É" finds "e"). No character of the text has any other meaning, so quotes, backslashes and "%" find
// themselves.
class NVMenuSearchPattern
{
public:
    NVMenuSearchPattern() = default;
    explicit NVMenuSearchPattern(const QString &text);

    // No text: every path matches.
    bool isEmpty() const { return m_empty; }
    QString text() const { return m_text; }

    bool matches(const QString &path) const { return matchesFolded(fold(path)); }
    // `folded` is fold() of the path; the list keeps its paths folded so that a keystroke folds only the text.
    bool matchesFolded(QStringView folded) const;

    // The form in which paths and texts are compared: decomposed, without combining marks, case-folded.
    static QString fold(const QString &text);

private:
    QString m_text;
    bool m_empty = true;
    // The text between the stars, folded, in order; "?" inside them matches one character.
    QStringList m_segments;
    QList<bool> m_segmentHasJoker;
};
