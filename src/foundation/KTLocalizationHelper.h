#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <atomic>

// Picks the grammatical plural form of a counted word in the interface language and formats counted texts
// ("3 Items", "21 seconds"). The form texts live in the string table under "PluralForm<form>_<word>".
class KTLocalizationHelper
{
public:
    // The language of the first of the application's preferred localizations.
    KTLocalizationHelper();
    // The language of the first of `preferredLocalizations` (an empty list gives English).
    explicit KTLocalizationHelper(const QStringList &preferredLocalizations);
    Q_DISABLE_COPY_MOVE(KTLocalizationHelper)

    static KTLocalizationHelper &sharedInstance();

    // The small language code of a localization name: "en" 0, "ru" 1, "it" 4, "fr" 5, "es" 6, "pt-BR" 8,
    // "pl" 9, "ja" 10, "de" and every other name 0. Exact, case-sensitive.
    static quint64 languageCodeForLocalization(const QString &localization);

    // The plural rule of a language code (0 to 4); -1 above 10.
    static int pluralRuleForLanguage(quint64 language);
    // The form (0 to 2) that `rule` gives for `count`; an unknown rule gives 0.
    static int pluralFormFromCount(quint64 count, int rule);

    // The localized text of the form of `word` for `count`.
    QString formOfString(const QString &word, quint64 count) const;
    // "<count> <form text>".
    QString pluralFormFromString(const QString &word, quint64 count) const;
    // As pluralFormFromString for a count above 1, else the form text alone.
    QString smartFormFromString(const QString &word, quint64 count) const;

    quint64 currentLanguage() const { return m_currentLanguage; }
    void setCurrentLanguage(quint64 language) { m_currentLanguage = language; }

private:
    std::atomic<quint64> m_currentLanguage { 0 };
};
