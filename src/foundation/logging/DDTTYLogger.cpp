#include "DDTTYLogger.h"

#include "DDLog.h"
#include "foundation/AssertionHandler.h"

#include "platform/core/Format.h"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <sys/uio.h>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace {

constexpr char kEscape = '\033';

struct ColorTables
{
    bool isaColorTTY = false;
    bool isaXcodeColorTTY = false;
    std::vector<QByteArray> codesFg;
    std::vector<QByteArray> codesBg;
    std::vector<QColor> colors;
};

void fillColors16(ColorTables &tables)
{
    if (!tables.codesFg.empty())
        return;
    static const int rgb[16][3] = {
        { 0, 0, 0 },
        { 194, 54, 33 },
        { 37, 188, 36 },
        { 173, 173, 39 },
        { 73, 46, 225 },
        { 211, 56, 211 },
        { 51, 187, 200 },
        { 203, 204, 205 },
        { 129, 131, 131 },
        { 252, 57, 31 },
        { 49, 231, 34 },
        { 234, 236, 35 },
        { 88, 51, 255 },
        { 249, 53, 248 },
        { 20, 240, 240 },
        { 233, 235, 235 },
    };
    for (int i = 0; i < 16; ++i) {
        const QByteArray bold = i < 8 ? QByteArray() : QByteArrayLiteral("1;");
        tables.codesFg.push_back(bold + QByteArray::number(30 + i % 8) + 'm');
        tables.codesBg.push_back(bold + QByteArray::number(40 + i % 8) + 'm');
        tables.colors.push_back(QColor(rgb[i][0], rgb[i][1], rgb[i][2]));
    }
}

void fillColors256(ColorTables &tables)
{
    if (!tables.codesFg.empty())
        return;
    // The standard palette: a 6×6×6 colour cube (16 to 231) and a 24-step grey ramp (232 to 255).
    static const int levels[6] = { 0, 95, 135, 175, 215, 255 };
    for (int number = 16; number < 256; ++number) {
        QColor color;
        if (number < 232) {
            const int cube = number - 16;
            color = QColor(levels[cube / 36], levels[(cube / 6) % 6], levels[cube % 6]);
        } else {
            const int grey = 8 + 10 * (number - 232);
            color = QColor(grey, grey, grey);
        }
        tables.codesFg.push_back("38;5;" + QByteArray::number(number) + 'm');
        tables.codesBg.push_back("48;5;" + QByteArray::number(number) + 'm');
        tables.colors.push_back(color);
    }
}

const ColorTables &colorTables()
{
    static const ColorTables tables = [] {
        ColorTables made;
        const QByteArray term = qgetenv("TERM").toLower();
        if (qEnvironmentVariableIsSet("TERM")) {
            if (term.contains("color")) {
                made.isaColorTTY = true;
                if (term.contains("256"))
                    fillColors256(made);
                else
                    fillColors16(made);
            }
        } else if (qgetenv("XcodeColors") == "YES") {
            made.isaXcodeColorTTY = true;
        }
        if (made.codesFg.size() != made.codesBg.size() || made.codesFg.size() != made.colors.size())
            AssertionHandler::fail(nullptr, QStringLiteral("Invalid colors/codes array(s)"));
        return made;
    }();
    return tables;
}

quint8 component(double value)
{
    return quint8(value * 255.0);
}

} // namespace

DDTTYLoggerColorProfile::DDTTYLoggerColorProfile(
    const QColor &foregroundColor, const QColor &backgroundColor, int flag, int context)
    : mask(flag)
    , context(context)
{
    const ColorTables &tables = colorTables();
    const auto makeCode
        = [&tables](const QColor &color, quint8 r, quint8 g, quint8 b, bool foreground, quint64 &index, QString &raw) {
              QByteArray code;
              if (!color.isValid())
                  return code;
              if (tables.isaColorTTY) {
                  index = DDTTYLogger::codeIndexForColor(color);
                  const QByteArray &table = foreground ? tables.codesFg.at(index) : tables.codesBg.at(index);
                  raw = QString::fromLatin1(table);
                  code = QByteArray(1, kEscape) + '[' + table;
              } else if (tables.isaXcodeColorTTY) {
                  code = QByteArray(1, kEscape) + '['
                      + platform::format(foreground ? "fg%u,%u,%u;" : "bg%u,%u,%u;", r, g, b).toLatin1();
                  code.truncate(23);
              }
              return code;
          };
    if (foregroundColor.isValid()) {
        fg_r = component(foregroundColor.redF());
        fg_g = component(foregroundColor.greenF());
        fg_b = component(foregroundColor.blueF());
    }
    if (backgroundColor.isValid()) {
        bg_r = component(backgroundColor.redF());
        bg_g = component(backgroundColor.greenF());
        bg_b = component(backgroundColor.blueF());
    }
    fgCode = makeCode(foregroundColor, fg_r, fg_g, fg_b, true, fgCodeIndex, fgCodeRaw);
    bgCode = makeCode(backgroundColor, bg_r, bg_g, bg_b, false, bgCodeIndex, bgCodeRaw);
    if (tables.isaColorTTY)
        resetCode = QByteArray(1, kEscape) + "[0m";
    else if (tables.isaXcodeColorTTY)
        resetCode = QByteArray(1, kEscape) + "[;";
}

QString DDTTYLoggerColorProfile::description() const
{
    return platform::format("<DDTTYLoggerColorProfile: %p mask:%i ctxt:%i fg:%u,%u,%u bg:%u,%u,%u fgCode:%@ bgCode:%@>",
        static_cast<const void *>(this), mask, context, fg_r, fg_g, fg_b, bg_r, bg_g, bg_b, fgCodeRaw, bgCodeRaw);
}

std::shared_ptr<DDTTYLogger> DDTTYLogger::sharedInstance()
{
    colorTables();
    static const std::shared_ptr<DDTTYLogger> instance(new DDTTYLogger);
    return instance;
}

DDTTYLogger::DDTTYLogger()
    : m_app(program_invocation_short_name)
    , m_pid(QByteArray::number(::getpid()))
{ }

bool DDTTYLogger::isaColorTTY()
{
    return colorTables().isaColorTTY;
}

bool DDTTYLogger::isaXcodeColorTTY()
{
    return colorTables().isaXcodeColorTTY;
}

quint64 DDTTYLogger::codeIndexForColor(const QColor &color)
{
    const ColorTables &tables = colorTables();
    float r, g, b;
    color.getRgbF(&r, &g, &b);
    double best = 100.0;
    quint64 bestIndex = 0;
    for (size_t i = 0; i < tables.colors.size(); ++i) {
        float tr, tg, tb;
        tables.colors[i].getRgbF(&tr, &tg, &tb);
        const double distance
            = std::sqrt(std::pow(double(tr) - r, 2) + std::pow(double(tg) - g, 2) + std::pow(double(tb) - b, 2));
        if (distance < best) {
            best = distance;
            bestIndex = i;
        }
    }
    return bestIndex;
}

bool DDTTYLogger::colorsEnabled()
{
    return guardedGet<bool>([this] { return m_colorsEnabled; });
}

void DDTTYLogger::setColorsEnabled(bool enabled)
{
    guardedSet([this, enabled] {
        m_colorsEnabled = enabled;
        if (m_colorProfilesArray.isEmpty())
            loadDefaultColorProfiles();
    });
}

void DDTTYLogger::loadDefaultColorProfiles()
{
    m_colorProfilesArray.append(
        std::make_shared<DDTTYLoggerColorProfile>(QColor(214, 57, 30), QColor(), DDLogFlagError, 0));
    m_colorProfilesArray.append(
        std::make_shared<DDTTYLoggerColorProfile>(QColor(204, 121, 32), QColor(), DDLogFlagWarning, 0));
}

void DDTTYLogger::setForegroundColor(
    const QColor &foregroundColor, const QColor &backgroundColor, int flag, int context)
{
    guardedAction([this, foregroundColor, backgroundColor, flag, context] {
        auto profile = std::make_shared<DDTTYLoggerColorProfile>(foregroundColor, backgroundColor, flag, context);
        for (auto &existing : m_colorProfilesArray) {
            if (existing->mask == flag && existing->context == context) {
                existing = profile;
                return;
            }
        }
        m_colorProfilesArray.append(profile);
    });
}

void DDTTYLogger::setForegroundColor(const QColor &foregroundColor, const QColor &backgroundColor, const QVariant &tag)
{
    if (!tag.isValid())
        AssertionHandler::fail(this, QStringLiteral("Invalid tag"));
    guardedAction([this, foregroundColor, backgroundColor, tag] {
        auto profile = std::make_shared<DDTTYLoggerColorProfile>(foregroundColor, backgroundColor, 0, 0);
        for (auto &entry : m_colorProfilesDict) {
            if (entry.first == tag) {
                entry.second = profile;
                return;
            }
        }
        m_colorProfilesDict.append({ tag, profile });
    });
}

void DDTTYLogger::clearColorsForFlag(int flag, int context)
{
    guardedAction([this, flag, context] {
        for (qsizetype i = 0; i < m_colorProfilesArray.size(); ++i) {
            if (m_colorProfilesArray.at(i)->mask == flag && m_colorProfilesArray.at(i)->context == context) {
                m_colorProfilesArray.removeAt(i);
                return;
            }
        }
    });
}

void DDTTYLogger::clearColorsForTag(const QVariant &tag)
{
    if (!tag.isValid())
        AssertionHandler::fail(this, QStringLiteral("Invalid tag"));
    guardedAction(
        [this, tag] { m_colorProfilesDict.removeIf([&tag](const auto &entry) { return entry.first == tag; }); });
}

void DDTTYLogger::clearColorsForAllFlags()
{
    guardedAction([this] { m_colorProfilesArray.clear(); });
}

void DDTTYLogger::clearColorsForAllTags()
{
    guardedAction([this] { m_colorProfilesDict.clear(); });
}

void DDTTYLogger::clearAllColors()
{
    guardedAction([this] {
        m_colorProfilesArray.clear();
        m_colorProfilesDict.clear();
    });
}

const DDTTYLoggerColorProfile *DDTTYLogger::profileFor(const DDLogMessage &message) const
{
    if (message.tag().isValid()) {
        for (const auto &entry : m_colorProfilesDict) {
            if (entry.first == message.tag())
                return entry.second.get();
        }
    }
    for (const auto &profile : m_colorProfilesArray) {
        if ((profile->mask & message.logFlag()) && profile->context == message.logContext())
            return profile.get();
    }
    return nullptr;
}

void DDTTYLogger::logMessage(const DDLogMessage &message)
{
    const std::optional<QString> text = formattedText(message);
    if (!text)
        return;
    // A formatter that hands back the record's own text counts as no formatting.
    const bool formatted = m_formatter && !text->isSharedWith(message.logMsg());
    const DDTTYLoggerColorProfile *profile = m_colorsEnabled ? profileFor(message) : nullptr;
    const QByteArray bytes = text->toUtf8();

    QByteArray prefix;
    if (!formatted) {
        const qint64 msecs = message.timestamp().toMSecsSinceEpoch();
        const time_t seconds = time_t(msecs / 1000);
        struct tm local
        {
        };
        ::localtime_r(&seconds, &local);
        char stamp[32];
        const int length = std::snprintf(stamp, sizeof stamp, "%04ld-%02ld-%02ld %02ld:%02ld:%02ld:%03d",
            long(local.tm_year + 1900), long(local.tm_mon + 1), long(local.tm_mday), long(local.tm_hour),
            long(local.tm_min), long(local.tm_sec), int(msecs % 1000));
        prefix = QByteArray(stamp, std::min<int>(length, 23)) + ' ' + m_app + '[' + m_pid + ':'
            + QByteArray::number(message.machThreadID(), 16).left(8) + "] ";
    }

    static const QByteArray newline("\n");
    std::vector<iovec> parts;
    const auto add = [&parts](const QByteArray &data) {
        if (!data.isEmpty())
            parts.push_back({ const_cast<char *>(data.constData()), size_t(data.size()) });
    };
    if (profile) {
        add(profile->fgCode);
        add(profile->bgCode);
    }
    add(prefix);
    add(bytes);
    if (!bytes.endsWith('\n'))
        add(newline);
    if (profile)
        add(profile->resetCode);
    std::ignore = ::writev(STDERR_FILENO, parts.data(), int(parts.size())); // a failed console write has no reader
}

QString DDTTYLogger::loggerName()
{
    return QStringLiteral("cocoa.lumberjack.ttyLogger");
}
