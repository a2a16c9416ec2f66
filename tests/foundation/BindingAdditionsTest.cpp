// A view pushing a value back through its binding: through the binding's transformer where it allows that, to
// the bound object at the bound key path; and unbinding only what is bound.
#include "LogTestSupport.h"
#include "foundation/AssertionHandler.h"
#include "foundation/BindingAdditions.h"

#include <QHash>
#include <QList>
#include <QPair>

#include <gtest/gtest.h>

namespace {

// Keeps writes in call order, so a test can check how many arrived as well as where each one went.
class RecordingObject final : public KeyPathSettable
{
public:
    QList<QPair<QString, QVariant>> written;
    void setValueForKeyPath(const QVariant &value, const QString &keyPath) override { written << qMakePair(keyPath, value); }
};

// Takes a text back to its number ("7" becomes 7) where it allows that at all.
class TextToNumber final : public BindingValueTransformer
{
public:
    explicit TextToNumber(bool reversible)
        : m_reversible(reversible)
    { }
    bool allowsReverseTransformation() const override { return m_reversible; }
    QVariant reverseTransformedValue(const QVariant &value) const override { return value.toString().toInt(); }

private:
    bool m_reversible;
};

// Holds its bindings in a plain table and only notes the names it is asked to unbind; the table
// itself stays unchanged.
class FakeView final : public Bindable
{
public:
    QHash<QString, BindingInfo> bindings;
    QStringList unbound;

    std::optional<BindingInfo> infoForBinding(const QString &binding) const override
    {
        // Without this check value() would return a default BindingInfo for an unknown name, and
        // "not bound" would look like "bound without an object". The cases expect silence for the
        // first and an error line for the second.
        if (!bindings.contains(binding))
            return std::nullopt;
        return bindings.value(binding);
    }
    void unbind(const QString &binding) override { unbound << binding; }
};

struct PropagationCase
{
    const char *name;
    bool bound;
    bool hasObject;
    QString keyPath;
    // Reversible and OneWay put a transformer object into the binding. ByName leaves that pointer
    // unset and gives only a registered name, so the lookup by name is exercised.
    enum { None, Reversible, OneWay, ByName } transformer;
    QVariant written; // invalid: nothing is written
    const char *consoleLine; // part of the one line told, or null for none
};

// GoogleTest finds this overload through the argument's namespace and prints the case name in
// failure messages instead of the raw bytes of the struct.
void PrintTo(const PropagationCase &c, std::ostream *os)
{
    *os << c.name;
}

class Propagation : public ::testing::TestWithParam<PropagationCase>
{
protected:
    // The registration is made through a static function and so outlives the test object. Clearing
    // it here rather than in the test body also covers a body that a failed ASSERT leaves early.
    void TearDown() override { BindingValueTransformer::setValueTransformerForName(nullptr, QStringLiteral("TextToNumber")); }
};

} // namespace

// Builds the binding a case describes, pushes the text "7" through it while standard error goes to
// a file, then checks both outcomes: what the object received and what was told on the console.
TEST_P(Propagation, TheValueGoesBackThroughTheBindingOrIsToldWhyNot)
{
    const PropagationCase &c = GetParam();
    auto object = std::make_shared<RecordingObject>();
    FakeView view;
    if (c.bound) {
        BindingInfo info;
        // The object exists even when the binding doesn't point to it, so the check further down
        // can show that nothing reached it.
        info.observedObject = c.hasObject ? object : nullptr;
        info.observedKeyPath = c.keyPath;
        if (c.transformer == PropagationCase::Reversible || c.transformer == PropagationCase::OneWay)
            info.valueTransformer = std::make_shared<TextToNumber>(c.transformer == PropagationCase::Reversible);
        if (c.transformer == PropagationCase::ByName) {
            BindingValueTransformer::setValueTransformerForName(
                std::make_shared<TextToNumber>(true), QStringLiteral("TextToNumber"));
            info.valueTransformerName = QStringLiteral("TextToNumber");
        }
        view.bindings.insert(QStringLiteral("value"), info);
    }

    const QString console = testsupport::testHome() + QStringLiteral("/console.log");
    {
        // The guard lives only in this inner scope, so the capture is over before the file is read
        // and before the expectations report anything.
        logtest::StandardStreamsGuard streams;
        streams.captureStandardError(console);
        view.propagateValue(QStringLiteral("7"), QStringLiteral("value"));
    }

    if (c.written.isValid()) {
        // ASSERT rather than EXPECT, because first() on an empty list is not allowed.
        ASSERT_EQ(object->written.size(), 1);
        EXPECT_EQ(object->written.first().first, c.keyPath);
        EXPECT_EQ(object->written.first().second, c.written);
    } else {
        EXPECT_TRUE(object->written.isEmpty());
    }
    QFile file(console);
    // A file that can't be opened counts as empty text, which passes where silence is expected and
    // fails where a line is.
    const QString told = file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    if (c.consoleLine) {
        // Counting newlines shows that exactly one line was told, so a second message fails the
        // case even if the expected text is there.
        EXPECT_EQ(told.count(QLatin1Char('\n')), 1) << told.toStdString();
        EXPECT_TRUE(told.contains(QLatin1String(c.consoleLine))) << told.toStdString();
    } else {
        EXPECT_TRUE(told.isEmpty()) << told.toStdString();
    }
}

// With a reversible transformer "7" passes through toInt and arrives as the number 7, whether the
// transformer was given directly or by name. A one-way transformer doesn't block the write: the
// text "7" arrives untransformed, together with a warning. A missing object or key path stops the
// write with an error, while a missing binding stops it silently.
INSTANTIATE_TEST_SUITE_P(Cases, Propagation,
    ::testing::Values(
        PropagationCase { "NotBound", false, true, QStringLiteral("count"), PropagationCase::None, {}, nullptr },
        PropagationCase { "Plain", true, true, QStringLiteral("item.title"), PropagationCase::None,
            QStringLiteral("7"), nullptr },
        PropagationCase { "ReversibleTransformer", true, true, QStringLiteral("count"), PropagationCase::Reversible,
            7, nullptr },
        PropagationCase { "TransformerByName", true, true, QStringLiteral("count"), PropagationCase::ByName, 7,
            nullptr },
        PropagationCase { "OneWayTransformer", true, true, QStringLiteral("count"), PropagationCase::OneWay,
            QStringLiteral("7"),
            "WARNING: binding \"value\" has value transformer, but it doesn't allow reverse transformations" },
        PropagationCase { "NoObject", true, false, QStringLiteral("count"), PropagationCase::None, {},
            "ERROR: observed object was nil for binding \"value\"" },
        PropagationCase { "NoKeyPath", true, true, QString(), PropagationCase::None, {},
            "ERROR: observed key path was nil for binding \"value\"" }),
    [](const ::testing::TestParamInfo<PropagationCase> &info) { return std::string(info.param.name); });

// The view has no bindings at all, so this also sets a null name apart from an unknown one: the
// NotBound case returns quietly, but here the call must throw.
TEST(BindingAdditions, ANullBindingNameIsAnAssertionFailure)
{
    FakeView view;
    logtest::StandardStreamsGuard streams;
    streams.captureStandardError(testsupport::testHome() + QStringLiteral("/console.log"));
    EXPECT_THROW(view.propagateValue(1, QString()), InternalInconsistencyException);
}

TEST(BindingAdditions, SafeUnbindUnbindsOnlyWhatIsBound)
{
    FakeView view;
    // An empty BindingInfo is enough to count as bound, since infoForBinding then returns a value.
    // "enabled" has no entry, so it must leave no trace in the unbound list.
    view.bindings.insert(QStringLiteral("value"), BindingInfo {});
    view.safeUnbind(QStringLiteral("enabled"));
    view.safeUnbind(QStringLiteral("value"));
    EXPECT_EQ(view.unbound, QStringList { QStringLiteral("value") });
}
