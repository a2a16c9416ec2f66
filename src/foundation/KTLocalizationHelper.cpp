/*
 * Chooses the plural form of a word for a count in the current language. The language code selects
 * a rule, the rule and count give a form number, and that number with the word makes the key
 * looked up in the string table. The language is set at construction and can be changed later.
 */
#include "KTLocalizationHelper.h"

#include "platform/core/Format.h"
#include "platform/system/StringTable.h"

#include <array>

KTLocalizationHelper::KTLocalizationHelper()
    : KTLocalizationHelper(platform::preferredLocalizations())
{ }

KTLocalizationHelper::KTLocalizationHelper(const QStringList &preferredLocalizations)
    : m_currentLanguage(languageCodeForLocalization(preferredLocalizations.value(0)))
{ }

KTLocalizationHelper &KTLocalizationHelper::sharedInstance()
{
    // Never deleted, so it stays usable while other static objects are destroyed at exit.
    static KTLocalizationHelper *helper = new KTLocalizationHelper;
    return *helper;
}

quint64 KTLocalizationHelper::languageCodeForLocalization(const QString &localization)
{
    static const std::array<std::pair<const char *, quint64>, 9> codes { {
        { "en", 0 },
        { "ru", 1 },
        { "it", 4 },
        { "fr", 5 },
        { "es", 6 },
        { "ja", 10 },
        { "de", 0 },
        { "pt-BR", 8 },
        { "pl", 9 },
    } };
    for (const auto &[name, code] : codes) {
        if (localization == QLatin1String(name))
            return code;
    }
    return 0;
}

int KTLocalizationHelper::pluralRuleForLanguage(quint64 language)
{
    // Indexed by language code: "pl" is 9 and gets rule 4, "ja" is 10 and gets rule 0, which has a
    // single form.
    static constexpr int rules[] = { 1, 3, 3, 1, 1, 2, 1, 0, 2, 4, 0 };
    // The -1 reaches the default case of pluralFormFromCount and so gives form 0.
    return language < std::size(rules) ? rules[language] : -1;
}

int KTLocalizationHelper::pluralFormFromCount(quint64 count, int rule)
{
    const quint64 mod10 = count % 10;
    const quint64 mod100 = count % 100;
    switch (rule) {
    case 1: // one, other
        return count == 1 ? 0 : 1;
    case 2: // 0 and 1, other
        return count <= 1 ? 0 : 1;
    case 3: // one (21, 101), few (2-4, 22-24), many
        if (mod10 == 1 && mod100 != 11)
            return 0;
        // The last two digits exclude the teens: 22 is few, but 12 and 112 are many.
        if (mod10 >= 2 && mod10 <= 4 && (mod100 < 10 || mod100 > 19))
            return 1;
        return 2;
    case 4: // one, few (2-4, 22-24, but not 12-14), many
        // Only 1 itself is singular here; 21 falls through to many, unlike in rule 3.
        if (count == 1)
            return 0;
        if (mod10 >= 2 && mod10 <= 4 && (mod100 < 12 || mod100 > 14))
            return 1;
        return 2;
    default:
        return 0;
    }
}

QString KTLocalizationHelper::formOfString(const QString &word, quint64 count) const
{
    const int form = pluralFormFromCount(count, pluralRuleForLanguage(currentLanguage()));
    // The count only picks the form: 5 under rule 3 with the word "Item" looks up
    // "PluralForm2_Item".
    return platform::localizedString(platform::format("PluralForm%li_%@", form, word));
}

QString KTLocalizationHelper::pluralFormFromString(const QString &word, quint64 count) const
{
    return platform::format("%li %@", count, formOfString(word, count));
}

QString KTLocalizationHelper::smartFormFromString(const QString &word, quint64 count) const
{
    // Both 0 and 1 drop the number, though their forms may differ: under rule 1 they use forms 1
    // and 0.
    if (count > 1)
        return pluralFormFromString(word, count);
    return platform::format("%@", formOfString(word, count));
}
