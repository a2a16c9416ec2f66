#pragma once

#include <QString>

// The one password-strength rule, shared by the password change window and the first-run set-up. It holds
// nothing: every answer is worked out from the text it is given.
class NVPasswordStrengthChecker
{
public:
    enum Strength : unsigned { Weak = 0, Moderate = 1, Strong = 2 };

    // The strength of `password` (0 weak, 1 moderate, 2 strong); `strengthTitle` receives the localised title
    // of that strength ("Weak", "Moderate" or "Strong"). One point each for: at least 4 UTF-16 units; an
    // upper-case (Lu, Lt) and a lower-case (Ll) letter; a decimal digit (Nd) beside any such letter; a
    // punctuation character (any P category). Two points are moderate, three or four strong.
    [[nodiscard]] static unsigned strengthOfPassword(const QString &password, QString &strengthTitle);

    NVPasswordStrengthChecker() = delete;
};
