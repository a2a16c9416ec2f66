/*
 * Checks the code that turns key codes and modifier flags into names, characters, images and
 * alerts, mostly by walking tables of inputs and expected results. Key names run both ways:
 * SRStringForKeyCode names a code, while SRKeyCodeTransformer does so for QVariant values and also
 * leads from a name back to its code. Both depend on the layout held by KeyboardLayout::shared(),
 * so the tests that read it run in the Shortcuts fixture, which selects the US layout before and
 * after each of them. Tests of flag conversion, easing, images, alerts and the empty combination
 * need no layout and stand outside the fixture.
 */
#include "shell/shortcuts/SRCommon.h"
#include "platform/core/Error.h"
#include "platform/input/KeyCodes.h"
#include "platform/input/KeyboardLayout.h"
#include "shell/NVAlertManager.h"
#include "shell/shortcuts/SRKeyCodeTransformer.h"
#include "shell/shortcuts/SRSharedImageProvider.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QKeySequence>
#include <QLocale>
#include <QPixmap>
#include <QVariant>

using namespace platform;

namespace {

class Shortcuts : public ::testing::Test
{
protected:
    // A fatal failure here keeps the test body from running, so the tables are not compared
    // against the names of some other layout.
    void SetUp() override { ASSERT_TRUE(KeyboardLayout::shared().useLayouts(QStringLiteral("us"))); }
    // Undoes a switch to another layout made by the test, also when an ASSERT left its body early.
    void TearDown() override { (void)KeyboardLayout::shared().useLayouts(QStringLiteral("us")); }
};

struct NameCase
{
    qint64 code;
    const char16_t *name; // nullptr: no name
};

// Code 0 is a real key, A, so zero cannot stand for "no key"; -1 does. The "Pad" prefix keeps
// keypad keys apart from the main ones (83 is "Pad 1", 18 is "1"), which the way back from name to
// code relies on.
const NameCase kNames[] = {
    { 0, u"A" }, { 4, u"H" }, { 37, u"L" }, { 18, u"1" }, { 24, u"=" }, { 44, u"/" }, { 49, u"Space" },
    { 53, u"\u238B" }, { 36, u"\u21A9" }, { 51, u"\u232B" }, { 117, u"\u2326" }, { 126, u"\u2191" }, { 71, u"\u2327" },
    { 114, u"?" }, { 96, u"F5" }, { 80, u"F19" }, { 83, u"Pad 1" }, { 92, u"Pad 9" }, { 65, u"Pad ." },
    { 67, u"Pad *" }, { 75, u"Pad /" }, { 81, u"Pad =" },
    { 76, u"\u2305" }, // keypad Enter has a fixed name, not a "Pad" one
    { -1, nullptr }, // a cleared shortcut
    { -32768, nullptr }, { 52, nullptr }, // no key
    { 63, nullptr }, // Function
    { 72, nullptr }, // volume up types nothing
    { 65535, nullptr }, // -1 read as unsigned: no key, not a huge one
    { 65536 + 4, nullptr }, // never wrapped into the 16-bit range (it would read as H)
};

} // namespace

TEST_F(Shortcuts, KeyCodesHaveTheirNames)
{
    for (const NameCase &c : kNames) {
        SCOPED_TRACE(c.code);
        const QString name = SRStringForKeyCode(c.code);
        if (c.name) {
            EXPECT_EQ(name, QString::fromUtf16(c.name));
        } else {
            // isNull is stricter than isEmpty: a code without a name must give a null QString, and
            // an empty but non-null one fails here.
            EXPECT_TRUE(name.isNull()) << name.toStdString();
        }
    }
}

TEST_F(Shortcuts, TheTransformerTakesNumbersOnly)
{
    const SRKeyCodeTransformer transformer;
    EXPECT_TRUE(SRKeyCodeTransformer::allowsReverseTransformation());
    struct Case
    {
        QVariant value;
        QVariant name;
    };
    // Numbers count by value whether they come as int, qint64, quint16 or double, so 96.0 gives
    // F5. The largest quint64 would become -1 in a signed cast, and 65536 + 4 would become 4 in a
    // 16-bit one; neither may produce a name. The text "4" is refused although QVariant could
    // convert it to a number.
    const Case cases[] = {
        { QVariant(4), QVariant(QStringLiteral("H")) },
        { QVariant::fromValue<qint64>(37), QVariant(QStringLiteral("L")) },
        { QVariant::fromValue<quint16>(49), QVariant(QStringLiteral("Space")) },
        { QVariant(96.0), QVariant(QStringLiteral("F5")) },
        { QVariant(-1), QVariant() },
        { QVariant::fromValue<quint64>(std::numeric_limits<quint64>::max()), QVariant() },
        { QVariant::fromValue<quint64>(65536 + 4), QVariant() },
        { QVariant(-1.0), QVariant() },
        { QVariant(QStringLiteral("4")), QVariant() },
        { QVariant(), QVariant() },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value.toString().toStdString());
        EXPECT_EQ(transformer.transformedValue(c.value), c.name);
    }
}

TEST_F(Shortcuts, NamesLeadBackToTheirCodes)
{
    const SRKeyCodeTransformer transformer;
    struct Case
    {
        QVariant name;
        QVariant code;
    };
    // The lookup is exact: "H" gives 4 but "h" gives nothing. This direction takes strings, so the
    // number 4 gives an invalid QVariant, just as an unknown name does.
    const Case cases[] = {
        { QVariant(QStringLiteral("F5")), QVariant::fromValue<qint64>(96) },
        { QVariant(QStringLiteral("H")), QVariant::fromValue<qint64>(4) },
        { QVariant(QStringLiteral("Pad 1")), QVariant::fromValue<qint64>(83) },
        { QVariant(QStringLiteral("1")), QVariant::fromValue<qint64>(18) },
        { QVariant(QStringLiteral("Space")), QVariant::fromValue<qint64>(49) },
        { QVariant(QStringLiteral("\u238B")), QVariant::fromValue<qint64>(53) },
        { QVariant(QStringLiteral("h")), QVariant() },
        { QVariant(QStringLiteral("Nothing")), QVariant() },
        { QVariant(QString()), QVariant() },
        { QVariant(4), QVariant() },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name.toString().toStdString());
        EXPECT_EQ(transformer.reverseTransformedValue(c.name), c.code);
    }
}

TEST_F(Shortcuts, NamesFollowTheKeyboardLayout)
{
    const SRKeyCodeTransformer transformer;
    // This lookup has to come before the switch of layout. It makes the transformer use its US
    // table once, so the later lookups show that the table does not survive a change of layout.
    ASSERT_EQ(transformer.reverseTransformedValue(QStringLiteral("Q")), QVariant::fromValue<qint64>(12));

    // AZERTY: the key at the US A position types q, and the reverse table is rebuilt with the layout.
    ASSERT_TRUE(KeyboardLayout::shared().useLayouts(QStringLiteral("fr")));
    EXPECT_EQ(SRStringForKeyCode(0), QStringLiteral("Q"));
    EXPECT_EQ(SRStringForKeyCode(12), QStringLiteral("A"));
    EXPECT_EQ(SRStringForKeyCode(49), QStringLiteral("Space"));
    // The two letters have changed places: Q went from 12 to 0 and A from 0 to 12. A table kept
    // from the US layout would still answer 12 for Q.
    EXPECT_EQ(transformer.reverseTransformedValue(QStringLiteral("Q")), QVariant::fromValue<qint64>(0));
    EXPECT_EQ(transformer.reverseTransformedValue(QStringLiteral("A")), QVariant::fromValue<qint64>(12));

    // A layout without Latin letters names keys as the US layout does.
    ASSERT_TRUE(KeyboardLayout::shared().useLayouts(QStringLiteral("ru")));
    EXPECT_EQ(SRStringForKeyCode(0), QStringLiteral("A"));
    // The fallback to US names must hold in both directions, so Q is back at 12 after being 0
    // under the French layout.
    EXPECT_EQ(transformer.reverseTransformedValue(QStringLiteral("Q")), QVariant::fromValue<qint64>(12));
}

namespace {

// The constants and the written text use different words: Command is written "Ctrl", Control is
// written "Super" and Option is written "Alt". So kCmd with code 12 reads "Ctrl+Q", and kCtl |
// kCmd with code 4 reads "Super+Ctrl+H".
constexpr quint64 kCmd = CocoaModifier::Command;
constexpr quint64 kOpt = CocoaModifier::Option;
constexpr quint64 kCtl = CocoaModifier::Control;
constexpr quint64 kSft = CocoaModifier::Shift;

struct StringCase
{
    quint64 cocoaFlags;
    qint64 code;
    const char *shortForm;
    const char *readable;
};

// A shortcut is written one way wherever the user reads it: the readable form of messages is the short form.
const StringCase kStrings[] = {
    { 0, 0, "A", "A" },
    { kCtl | kCmd, 4, "Super+Ctrl+H", "Super+Ctrl+H" }, // the default hide-all shortcut
    { kCtl | kCmd, 37, "Super+Ctrl+L", "Super+Ctrl+L" },
    { kCmd, 12, "Ctrl+Q", "Ctrl+Q" }, // the menu's Quit, as the menu writes it
    { kCmd | kSft | kCtl, 0, "Super+Shift+Ctrl+A", "Super+Shift+Ctrl+A" },
    { kCmd | kOpt | kCtl | kSft, 96, "Super+Alt+Shift+Ctrl+F5", "Super+Alt+Shift+Ctrl+F5" },
    { kOpt, 49, "Alt+Space", "Alt+Space" },
    { CocoaModifier::Function | CocoaModifier::CapsLock, 122, "F1", "F1" },
    { kCmd, -1, "Ctrl+", "Ctrl+" }, // no key: no "(null)"
    { 0, -1, "", "" },
};

} // namespace

// The written order is Super, Alt, Shift, Ctrl, whatever order the flags are combined in, since a
// bit mask keeps no order.
TEST_F(Shortcuts, CombinationsReadInTheirFixedOrder)
{
    for (const StringCase &c : kStrings) {
        SCOPED_TRACE(c.shortForm);
        // Deriving the Carbon value from the Cocoa one lets a row serve all four functions; kCtl |
        // kCmd becomes 0x1100, for example. Function and Caps Lock add no text in either form,
        // which the F1 row shows.
        const quint64 carbon = SRCocoaToCarbonFlags(c.cocoaFlags);
        EXPECT_EQ(SRStringForCocoaModifierFlagsAndKeyCode(c.cocoaFlags, c.code), QString::fromUtf8(c.shortForm));
        EXPECT_EQ(SRStringForCarbonModifierFlagsAndKeyCode(carbon, c.code), QString::fromUtf8(c.shortForm));
        EXPECT_EQ(SRReadableStringForCocoaModifierFlagsAndKeyCode(c.cocoaFlags, c.code), QString::fromUtf8(c.readable));
        EXPECT_EQ(SRReadableStringForCarbonModifierFlagsAndKeyCode(carbon, c.code), QString::fromUtf8(c.readable));
    }
    // As the menus write their keys.
    EXPECT_EQ(SRReadableStringForCocoaModifierFlagsAndKeyCode(kCmd, 12),
        QKeySequence(Qt::CTRL | Qt::Key_Q).toString(QKeySequence::NativeText));
    // Modifiers without a key keep the trailing plus, so a key name can be put straight after
    // them.
    EXPECT_EQ(SRStringForCocoaModifierFlags(kCmd | kSft | kCtl), QStringLiteral("Super+Shift+Ctrl+"));
    // 0x1100 is Carbon Command, 0x100, together with Carbon Control, 0x1000.
    EXPECT_EQ(SRStringForCarbonModifierFlags(0x1100), QStringLiteral("Super+Ctrl+"));
    EXPECT_EQ(SRStringForCocoaModifierFlags(0), QLatin1String(""));
}

TEST(ShortcutFlags, ConvertBitForBitBetweenTheTwoForms)
{
    struct Case
    {
        const char *description;
        quint64 cocoa;
        quint64 carbon;
    };
    // Every row is checked in both directions, so it must be an exact pair with no bit that gets
    // lost on the way. The last row is the sum of the five single flags: 0x800000 + 0x100000 +
    // 0x80000 + 0x40000 + 0x20000 = 0x9e0000 on the Cocoa side.
    const Case cases[] = {
        { "none", 0, 0 },
        { "Command", 0x100000, 0x100 },
        { "Option", 0x80000, 0x800 },
        { "Control", 0x40000, 0x1000 },
        { "Shift", 0x20000, 0x200 },
        { "Control and Command", 0x140000, 0x1100 },
        { "Function survives both ways", 0x800000, 0x800000 },
        { "all", 0x9e0000, 0x801b00 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.description);
        EXPECT_EQ(SRCocoaToCarbonFlags(c.cocoa), c.carbon);
        EXPECT_EQ(SRCarbonToCocoaFlags(c.carbon), c.cocoa);
    }
    // Every other bit is dropped: Caps Lock of either form, the device bits of events, stray high bits.
    EXPECT_EQ(SRCocoaToCarbonFlags(0x140000 | CocoaModifier::CapsLock | 0x1 | 0x100 | (quint64(1) << 40)), 0x1100u);
    // 0x20000 is Shift in the Cocoa form but no flag of the Carbon form. Passed through
    // unconverted, it would turn the result into 0x160000 and add a Shift that nobody held.
    EXPECT_EQ(SRCarbonToCocoaFlags(0x1100 | 0x400 | 0x1 | 0x20000 | (quint64(1) << 40)), 0x140000u);
}

TEST_F(Shortcuts, CharactersFollowShiftAndTheLayout)
{
    struct Case
    {
        const char *layouts;
        qint64 code;
        quint64 cocoaFlags;
        const char16_t *character; // nullptr: none
    };
    // A character, unlike a name, changes with Shift: key 18 gives "1" or "!" on the US layout,
    // but "&" or "1" on the French one. Key 49 gives a real blank here, not the word "Space".
    const Case cases[] = {
        { "us", 0, 0, u"A" },
        { "us", 0, kSft, u"A" },
        { "us", 18, 0, u"1" },
        { "us", 18, kSft, u"!" },
        { "us", 24, kSft, u"+" },
        { "us", 18, kCmd | kCtl, u"1" }, // Ctrl and Super are not handed to the layout
        { "us", 18, kOpt, u"1" }, // Alt picks no other character on Linux layouts
        { "us", 18, CocoaModifier::CapsLock, u"1" },
        { "us", 96, 0, u"F5" }, // types nothing: its name
        { "us", 36, 0, u"\u21A9" }, // a control character: its name
        { "us", 49, 0, u" " },
        { "us", -1, 0, nullptr },
        { "us", 52, 0, nullptr },
        { "fr", 0, 0, u"Q" },
        { "fr", 18, 0, u"&" },
        { "fr", 18, kSft, u"1" },
        { "ru", 0, 0, u"\u0424" }, // the active layout, capitalised
        { "de", 6, 0, u"Y" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.layouts << " " << c.code << " " << c.cocoaFlags);
        // Each row selects its own layout, so no row depends on the one before it.
        ASSERT_TRUE(KeyboardLayout::shared().useLayouts(QString::fromLatin1(c.layouts)));
        const QString character = SRCharacterForKeyCodeAndCocoaFlags(c.code, c.cocoaFlags);
        if (c.character)
            EXPECT_EQ(character, QString::fromUtf16(c.character));
        else
            EXPECT_TRUE(character.isNull()) << character.toStdString();
        // The Carbon variant must agree for every row, even the Caps Lock one, where the
        // conversion drops the bit and 0 is passed.
        EXPECT_EQ(SRCharacterForKeyCodeAndCarbonFlags(c.code, SRCocoaToCarbonFlags(c.cocoaFlags)), character);
    }
}

TEST_F(Shortcuts, CharactersAreCapitalisedByTheCurrentLocale)
{
    // A default-constructed QLocale takes on the current default, so it has to be made before
    // setDefault replaces that default.
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::Turkish, QLocale::Turkey));
    const QString character = SRCharacterForKeyCodeAndCocoaFlags(34, 0); // the I key types i
    // The default locale is global to the process. It is put back before the check, so later tests
    // do not capitalise by Turkish rules.
    QLocale::setDefault(saved);
    // Turkish capitalises i to the dotted U+0130, where most locales give a plain I; upper-casing
    // that ignores the locale would fail here.
    EXPECT_EQ(character, QStringLiteral("\u0130"));
}

TEST(ShortcutAnimation, EasesInAndOut)
{
    // The expected values are those of (1 - cos(pi * t)) / 2. For t = 0.25 the cosine is
    // 0.7071068, which gives 0.1464466. The curve is symmetric about the middle, so the values at
    // 0.25 and 0.75 add up to 1.
    const std::pair<double, double> cases[]
        = { { 0, 0 }, { 0.25, 0.1464466 }, { 0.5, 0.5 }, { 0.75, 0.8535534 }, { 1, 1 } };
    for (const auto &[t, eased] : cases)
        EXPECT_NEAR(SRAnimationEaseInOut(t), eased, 1e-6) << t;
}

namespace {

// The alpha of an image at a point in device-independent pixels.
int alphaAt(const QPixmap &pixmap, qreal x, qreal y)
{
    const QImage image = pixmap.toImage();
    const qreal ratio = pixmap.devicePixelRatio();
    // The image is addressed in device pixels, so the point is scaled and then cut to an integer:
    // 7.2 is pixel 7 at ratio 1 and pixel 14 at ratio 2. The point must lie within the image.
    return qAlpha(image.pixel(static_cast<int>(x * ratio), static_cast<int>(y * ratio)));
}

QRgb pixelAt(const QPixmap &pixmap, qreal x, qreal y)
{
    // Format_ARGB32 holds colour that is not multiplied by alpha. A half-transparent white pixel
    // therefore still reads as red 255, and colour and opacity can be judged separately.
    const QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
    const qreal ratio = pixmap.devicePixelRatio();
    return image.pixel(static_cast<int>(x * ratio), static_cast<int>(y * ratio));
}

// White and (but for antialiasing) opaque.
bool isWhite(QRgb px)
{
    // Each channel may fall short of 255 by up to 20, which leaves room for softened edges.
    return qAlpha(px) >= 235 && qRed(px) >= 235 && qGreen(px) >= 235 && qBlue(px) >= 235;
}

} // namespace

TEST(ShortcutImages, RemoveButtonsAreDarkDiscsWithAWhiteCross)
{
    struct Case
    {
        const char *name;
        int discAlpha; // of 255
    };
    // The three states are told apart by the opacity of the disc: 64, 89 and 115 are about 25, 35
    // and 45 percent of 255. The tolerance of 2 used below is far smaller than the steps between
    // them.
    const Case cases[]
        = { { "SRRemoveShortcut", 64 }, { "SRRemoveShortcutRollover", 89 }, { "SRRemoveShortcutPressed", 115 } };
    for (const qreal ratio : { 1.0, 2.0 }) {
        for (const Case &c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << " at " << ratio);
            const QPixmap image = SRSharedImageProvider::supportingImageWithName(QString::fromLatin1(c.name), ratio);
            ASSERT_FALSE(image.isNull());
            // The pixel size grows with the ratio, to 28 by 28 at ratio 2, while
            // sizeOfImageWithName stays at 14 by 14 because it counts device-independent pixels.
            EXPECT_EQ(image.size(), QSize(14, 14) * ratio);
            EXPECT_EQ(image.devicePixelRatio(), ratio);
            EXPECT_EQ(SRSharedImageProvider::sizeOfImageWithName(QString::fromLatin1(c.name)), QSizeF(14, 14));
            EXPECT_EQ(alphaAt(image, 0.2, 0.2), 0); // outside the disc
            EXPECT_NEAR(alphaAt(image, 7.2, 2.2), c.discAlpha, 2); // the disc, away from the cross
            EXPECT_EQ(qRed(pixelAt(image, 2.2, 7.2)), 0); // the disc is black
            EXPECT_TRUE(isWhite(pixelAt(image, 7.2, 7.2))); // where the strokes cross
            // 4.6 and 9.4 both lie 2.4 from the centre at 7, so these two points sample one arm of
            // each diagonal of the cross.
            EXPECT_TRUE(isWhite(pixelAt(image, 4.6, 4.6)));
            EXPECT_TRUE(isWhite(pixelAt(image, 9.4, 4.6)));
        }
    }
}

TEST(ShortcutImages, TheSnapbackArrowIsWhiteWithAShadowBelow)
{
    const QPixmap image = SRSharedImageProvider::supportingImageWithName(QStringLiteral("SRSnapback"));
    ASSERT_EQ(image.size(), QSize(14, 14));
    // The arrow's head at the left, its bow at the right; the corners stay clear.
    EXPECT_TRUE(isWhite(pixelAt(image, 3.0, 5.8)));
    EXPECT_TRUE(isWhite(pixelAt(image, 4.2, 6.0)));
    EXPECT_TRUE(isWhite(pixelAt(image, 7.5, 6.5)));
    EXPECT_EQ(alphaAt(image, 0.5, 0.5), 0);
    EXPECT_EQ(alphaAt(image, 13.5, 0.5), 0);
    // Below the lower edge of the stem lies shadow only: dark and partly transparent.
    bool shadowSeen = false;
    // The scan samples pixel centres and stops at the first match. A softened edge of the white
    // arrow may have a fitting alpha, but its red stays high, so the limit of 40 on red rules it
    // out.
    for (int y = 0; y < 14 && !shadowSeen; ++y) {
        for (int x = 0; x < 14 && !shadowSeen; ++x) {
            const QRgb px = pixelAt(image, x + 0.5, y + 0.5);
            shadowSeen = qAlpha(px) > 20 && qAlpha(px) < 160 && qRed(px) < 40;
        }
    }
    EXPECT_TRUE(shadowSeen);
}

TEST(ShortcutImages, AreMadeOncePerNameAndRatio)
{
    const QPixmap first = SRSharedImageProvider::supportingImageWithName(QStringLiteral("SRRemoveShortcut"));
    const QPixmap again = SRSharedImageProvider::supportingImageWithName(QStringLiteral("SRRemoveShortcut"));
    const QPixmap sharp = SRSharedImageProvider::supportingImageWithName(QStringLiteral("SRRemoveShortcut"), 2.0);
    // Copies of a QPixmap that share their data have the same cacheKey, so equal keys show that
    // the second call returned the stored image and did not draw a new one. The ratio belongs to
    // the key of that store, hence the different result at 2.0.
    EXPECT_EQ(first.cacheKey(), again.cacheKey());
    EXPECT_NE(first.cacheKey(), sharp.cacheKey());
    // An unknown name is no error: it gives a null pixmap and an empty size.
    EXPECT_TRUE(SRSharedImageProvider::supportingImageWithName(QStringLiteral("SRUnknown")).isNull());
    EXPECT_TRUE(SRSharedImageProvider::sizeOfImageWithName(QStringLiteral("SRUnknown")).isEmpty());
}

TEST(ShortcutAlerts, NonRecoverableErrorsShowTheirWordsAndOneButton)
{
    struct Case
    {
        const char *description;
        QVariantMap userInfo;
        QStringList buttons;
        QString informative;
    };
    // Of several recovery options, only the first becomes a button: "Try Again" appears and "Give
    // Up" does not. A missing list and an empty one both lead to "OK". Markup in the suggestion
    // reaches the alert unchanged.
    const Case cases[] = {
        { "a recovery option and a suggestion",
            { { Error::kDescriptionKey, QStringLiteral("That key is taken.") },
                { QStringLiteral("NSLocalizedRecoverySuggestion"), QStringLiteral("Pick <b>another</b> one.") },
                { QStringLiteral("NSLocalizedRecoveryOptions"),
                    QStringList { QStringLiteral("Try Again"), QStringLiteral("Give Up") } } },
            { QStringLiteral("Try Again") }, QStringLiteral("Pick <b>another</b> one.") },
        { "neither: a plain OK and no informative text",
            { { Error::kDescriptionKey, QStringLiteral("That key is taken.") } }, { QStringLiteral("OK") }, QString() },
        { "an empty option list",
            { { Error::kDescriptionKey, QStringLiteral("That key is taken.") },
                { QStringLiteral("NSLocalizedRecoveryOptions"), QStringList() } },
            { QStringLiteral("OK") }, QString() },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.description);
        const Error error = Error::make(7, QString(), c.userInfo);
        const NVAlert alert = alertWithNonRecoverableError(error);
        EXPECT_EQ(alert.messageText, error.description());
        EXPECT_EQ(alert.messageText, QStringLiteral("That key is taken."));
        EXPECT_EQ(alert.buttonTitles, c.buttons);
        EXPECT_EQ(alert.informativeText, c.informative);
        EXPECT_FALSE(alert.showsSuppressionButton);
    }
}

TEST(ShortcutCombos, TheEmptyCombinationHasNoKey)
{
    const _KeyCombo empty;
    EXPECT_EQ(empty.flags, 0u);
    EXPECT_EQ(empty.code, -1);
    EXPECT_TRUE(empty.isEmpty());
    // The combination is empty only with no flags and code -1 together. Modifiers without a key
    // are not empty, and neither is { 0, 0 }, since code 0 is the A key.
    EXPECT_FALSE((_KeyCombo { CocoaModifier::Command, -1 }).isEmpty());
    EXPECT_FALSE((_KeyCombo { 0, 0 }).isEmpty());
}
