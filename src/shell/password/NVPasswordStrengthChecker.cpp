/*
 * Rates a password by counting met criteria in a single pass over its code points, then turns the
 * score into a strength and its localised title.
 */
#include "NVPasswordStrengthChecker.h"

#include "platform/system/StringTable.h"

#include <QChar>

namespace {

constexpr qsizetype kMinimumLength = 4;

// Titlecase letters are single characters such as U+01C5, which join a capital and a small letter;
// they count as upper case.
bool isUpperCaseLetter(QChar::Category category)
{
    return category == QChar::Letter_Uppercase || category == QChar::Letter_Titlecase;
}

bool isPunctuation(QChar::Category category)
{
    switch (category) {
    case QChar::Punctuation_Connector:
    case QChar::Punctuation_Dash:
    case QChar::Punctuation_Open:
    case QChar::Punctuation_Close:
    case QChar::Punctuation_InitialQuote:
    case QChar::Punctuation_FinalQuote:
    case QChar::Punctuation_Other:
        return true;
    default:
        return false;
    }
}

} // namespace

unsigned NVPasswordStrengthChecker::strengthOfPassword(const QString &password, QString &strengthTitle)
{
    bool upper = false;
    bool lower = false;
    bool digit = false;
    bool punctuation = false;
    // Classes are those of whole code points, so a letter outside the basic plane counts like any other.
    for (qsizetype i = 0; i < password.size(); ++i) {
        char32_t codePoint = password.at(i).unicode();
        // A surrogate without its partner is not combined; its own category matches none of the
        // classes, so it adds to the length alone.
        if (QChar::isHighSurrogate(codePoint) && i + 1 < password.size() && password.at(i + 1).isLowSurrogate()) {
            codePoint = QChar::surrogateToUcs4(password.at(i), password.at(i + 1));
            ++i;
        }
        const QChar::Category category = QChar::category(codePoint);
        upper = upper || isUpperCaseLetter(category);
        lower = lower || category == QChar::Letter_Lowercase;
        digit = digit || category == QChar::Number_DecimalDigit;
        punctuation = punctuation || isPunctuation(category);
    }

    unsigned score = 0;
    // Length is in UTF-16 units, unlike the classes above: two letters outside the basic plane
    // already make 4.
    score += password.size() >= kMinimumLength ? 1 : 0;
    score += upper && lower ? 1 : 0;
    score += digit && (upper || lower) ? 1 : 0;
    score += punctuation ? 1 : 0;

    // "abcd" scores 1 (length) and is weak; "abc1" scores 2 (length, digit beside a letter) and is
    // moderate; "Abc1" adds mixed case for 3 and is strong.
    const unsigned strength = score >= 3 ? Strong : score == 2 ? Moderate : Weak;
    // Indexed by the enum's values, so the order must follow Weak 0, Moderate 1, Strong 2.
    static const char *const titles[] = { "Weak", "Moderate", "Strong" };
    strengthTitle = platform::localizedString(QString::fromLatin1(titles[strength]));
    return strength;
}
