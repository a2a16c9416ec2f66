#include "shell/menuapp/NVMenuSearchPattern.h"

namespace {

constexpr QChar kAnyRun = QLatin1Char('*');
constexpr QChar kAnyOne = QLatin1Char('?');

bool isASCII(const QString &text)
{
    for (const QChar c : text) {
        if (c.unicode() >= 0x80)
            return false;
    }
    return true;
}

// The end of `segment` matched at `position` of `text`, or -1. "?" takes one character (both halves of a
// surrogate pair).
qsizetype matchAt(QStringView text, qsizetype position, QStringView segment)
{
    qsizetype at = position;
    for (const QChar c : segment) {
        if (at >= text.size())
            return -1;
        if (c == kAnyOne) {
            at += text.at(at).isHighSurrogate() && at + 1 < text.size() && text.at(at + 1).isLowSurrogate() ? 2 : 1;
            continue;
        }
        if (text.at(at) != c)
            return -1;
        ++at;
    }
    return at;
}

} // namespace

NVMenuSearchPattern::NVMenuSearchPattern(const QString &text)
    : m_text(text)
    , m_empty(text.isEmpty())
{
    for (const QString &segment : fold(text).split(kAnyRun, Qt::SkipEmptyParts)) {
        m_segments << segment;
        m_segmentHasJoker << segment.contains(kAnyOne);
    }
}

QString NVMenuSearchPattern::fold(const QString &text)
{
    if (isASCII(text))
        return text.toLower();
    const QString decomposed = text.normalized(QString::NormalizationForm_KD);
    QString bare;
    bare.reserve(decomposed.size());
    for (const QChar c : decomposed) {
        const QChar::Category category = c.category();
        if (category != QChar::Mark_NonSpacing && category != QChar::Mark_SpacingCombining
            && category != QChar::Mark_Enclosing)
            bare.append(c);
    }
    return bare.toCaseFolded();
}

bool NVMenuSearchPattern::matchesFolded(QStringView folded) const
{
    // The text may sit anywhere in the path: each segment is looked for after the one before, leftmost first,
    // which finds a match whenever there is one since the stars between them take any run.
    qsizetype position = 0;
    for (qsizetype index = 0; index < m_segments.size(); ++index) {
        const QString &segment = m_segments.at(index);
        if (!m_segmentHasJoker.at(index)) {
            const qsizetype found = folded.indexOf(segment, position);
            if (found < 0)
                return false;
            position = found + segment.size();
            continue;
        }
        qsizetype end = -1;
        for (qsizetype start = position; start + segment.size() <= folded.size() && end < 0; ++start)
            end = matchAt(folded, start, segment);
        if (end < 0)
            return false;
        position = end;
    }
    return true;
}
