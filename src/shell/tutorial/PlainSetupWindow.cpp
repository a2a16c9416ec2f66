/*
 * Takes over an existing set-up view, puts it in a window of fixed size and lays further rows on
 * it at absolute coordinates. The constructor builds everything in one pass; later only the
 * background painting runs here. The added controls are children of the set-up view, not of the
 * window, so their positions count from the view's top: the row at 292 appears at 24 + 292 = 316
 * in the window.
 */
#include "shell/tutorial/PlainSetupWindow.h"

#include "depot/controls/ControlPalette.h"
#include "depot/controls/NVCreateVaultButton.h"
#include "depot/controls/NVHintTextField.h"
#include "platform/system/StringTable.h"

#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QPainter>
#include <QStandardPaths>

namespace {

using controlpalette::deviceWhite;
using controlpalette::systemFont;

// The set-up view's place in the window, and the rows added under its hint field (set-up view coordinates,
// y-down): the keyring choice, the place with its button and note, then "Create Vault".
constexpr int kWindowWidth = 594;
constexpr int kWindowHeight = 440;
constexpr int kSetupViewTop = 24;
constexpr int kFieldLeft = 172;
constexpr int kFieldWidth = 250;
constexpr int kRowHeight = 28;
constexpr int kKeychainTop = 262;
constexpr int kPlaceTop = 292;
constexpr int kNoteTop = 324;
constexpr int kCreateTop = 352;

QString localized(const char *key)
{
    // Read as UTF-8 because a key may hold characters outside ASCII, as the ellipsis in "Choose…"
    // does.
    return platform::localizedString(QString::fromUtf8(key));
}

// Sets both text roles, so one helper serves labels and check boxes, whichever role the style
// draws with.
void setTextColor(QWidget *widget, const QColor &color)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::ButtonText, color);
    widget->setPalette(palette);
}

} // namespace

PlainSetupWindow::PlainSetupWindow(QWidget *setupView, QWidget *parent)
    : QWidget(parent, Qt::Window)
{
    setObjectName(QStringLiteral("PlainSetupWindow"));
    setWindowTitle(localized("Welcome to Nivello"));
    setFixedSize(kWindowWidth, kWindowHeight);

    // The window becomes the view's parent and deletes it with itself. The geometry counts from
    // the new parent, so it is set afterwards.
    setupView->setParent(this);
    setupView->setGeometry(0, kSetupViewTop, kWindowWidth, kWindowHeight - kSetupViewTop);

    m_keychain = new QCheckBox(localized("Keep a copy of the password in your keyring"), setupView);
    m_keychain->setObjectName(QStringLiteral("keychainCheckBox"));
    m_keychain->setFont(systemFont(12));
    setTextColor(m_keychain, deviceWhite(1.0, 0.85));
    m_keychain->setGeometry(kFieldLeft, kKeychainTop, kFieldWidth + 120, 22);

    auto *caption = new QLabel(localized("Vault:"), setupView);
    caption->setTextFormat(Qt::PlainText);
    caption->setFont(systemFont(12));
    caption->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    setTextColor(caption, deviceWhite(1.0, 0.75));
    // Ends at 172 - 110 + 100 = 162, ten pixels before the field.
    caption->setGeometry(kFieldLeft - 110, kPlaceTop, 100, kRowHeight);

    m_place = new NVHintTextField(setupView);
    m_place->setObjectName(QStringLiteral("placeTextField"));
    m_place->setPlaceholderText(localized("Place of the vault"));
    // The text ends in sight: the vault's name matters more than the folders leading to it.
    m_place->setText(proposedPlace());
    m_place->setGeometry(kFieldLeft, kPlaceTop, kFieldWidth, kRowHeight);

    m_choose = new NVCreateVaultButton(localized("Choose…"), setupView);
    m_choose->setObjectName(QStringLiteral("choosePlaceButton"));
    m_choose->setFont(systemFont(12));
    m_choose->setAutoDefault(false);
    m_choose->setGeometry(kFieldLeft + kFieldWidth + 10, kPlaceTop, 90, kRowHeight);

    m_note = new QLabel(setupView);
    m_note->setObjectName(QStringLiteral("placeNoteLabel"));
    m_note->setTextFormat(Qt::PlainText);
    m_note->setFont(systemFont(11));
    setTextColor(m_note, controlpalette::deviceRGB(0.99, 0.49, 0.49));
    m_note->setGeometry(kFieldLeft, kNoteTop, kFieldWidth + 160, 18);

    // Without a button of that name nothing is moved. The note ends at 324 + 18 = 342, so the
    // button starts ten pixels below it.
    if (auto *create = setupView->findChild<NVCreateVaultButton *>(QStringLiteral("createVaultButton")))
        create->move(create->x(), kCreateTop);
}

QString PlainSetupWindow::proposedPlace()
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // The system may name a folder that does not exist, so a non-empty answer is checked on disk
    // too.
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        folder = QDir::homePath();
    // Only joins the path; nothing is created.
    return QDir(folder).filePath(QStringLiteral("MyVault.qvault"));
}

void PlainSetupWindow::paintEvent(QPaintEvent *)
{
    // The tutorial's dark panel, filling an ordinary window.
    QPainter painter(this);
    QLinearGradient fill(0, 0, 0, height());
    fill.setColorAt(0, QColor(46, 48, 54));
    fill.setColorAt(1, QColor(26, 27, 31));
    painter.fillRect(rect(), fill);
}
