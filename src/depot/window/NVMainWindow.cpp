/*
 * Builds a frameless window's title bar, lights and resize grips around the form's contents and
 * keeps them in place as the window changes. setupFrame() has to run before the title-bar controls
 * are handed over, since they move into the bar it makes; from then on resizes and state changes
 * rearrange everything. Moves and resizes are only noted with the place writer, which asks place()
 * for the values when it writes. closeEvent() tells the user's close from the program's own, and
 * an event filter on the child widgets keeps the list of open sheets that decides whether the
 * close light is enabled.
 */
#include "NVMainWindow.h"

#include "depot/drawn/KTControlLight.h"
#include "depot/drawn/KTTrafficLightsView.h"
#include "depot/drawn/NVBackgroundView.h"
#include "depot/drawn/XTTitlebarView.h"
#include "foundation/WindowAdditions.h"
#include "hiding/vaults/NVVaultManager.h"

#include <QChildEvent>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QScopedValueRollback>
#include <QVBoxLayout>
#include <QWindow>

namespace {

const QString kMainWindowCenterPosition = QStringLiteral("MainWindowCenterPosition");

// A static inside a function is built on first use, so the check can be set or asked at any point
// of start-up, whatever order other statics are built in.
std::function<bool()> &compositorCheck()
{
    static std::function<bool()> check;
    return check;
}

} // namespace

// A thin strip along an edge or a corner square: a press starts the window manager's resize from there.
class NVMainWindow::ResizeGrip final : public QWidget
{
public:
    ResizeGrip(Qt::Edges edges, QWidget *parent)
        : QWidget(parent)
        , m_edges(edges)
    {
        const bool horizontal = edges & (Qt::LeftEdge | Qt::RightEdge);
        const bool vertical = edges & (Qt::TopEdge | Qt::BottomEdge);
        if (horizontal && vertical) {
            // Top-left and bottom-right lie on the diagonal that falls from left to right; the
            // other two corners lie on the rising one.
            const bool falling = edges == (Qt::TopEdge | Qt::LeftEdge) || edges == (Qt::BottomEdge | Qt::RightEdge);
            setCursor(falling ? Qt::SizeFDiagCursor : Qt::SizeBDiagCursor);
        } else {
            setCursor(horizontal ? Qt::SizeHorCursor : Qt::SizeVerCursor);
        }
    }

    Qt::Edges edges() const { return m_edges; }

protected:
    void mousePressEvent(QMouseEvent *event) override
    {
        // windowHandle() is null until the window has a native one, so such a press goes on to
        // QWidget, as does a press of another button. Once the resize has started, the window
        // manager drives it and the new sizes come back through resizeEvent().
        if (event->button() == Qt::LeftButton && window()->windowHandle()) {
            window()->windowHandle()->startSystemResize(m_edges);
            event->accept();
            return;
        }
        QWidget::mousePressEvent(event);
    }

private:
    Qt::Edges m_edges;
};

// Translucency has to be chosen before the native window is made, so the compositor is asked here
// and not at the first show.
NVMainWindow::NVMainWindow(QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint)
{
    // Without a compositor a translucent window shows black where it paints nothing (the rounded corners).
    if (compositorCheck() && compositorCheck()())
        setAttribute(Qt::WA_TranslucentBackground);
    m_placeWriter = std::make_unique<SettledPlaceWriter>(
        this, [this](SettledPlaceWriter::Changes changes) { return place(changes); });
}

NVMainWindow::~NVMainWindow()
{
    // While the window is whole: the writer asks it for its place.
    storePlaceNow();
    // The writer's callback uses this window, so it goes before the other members and the QWidget
    // base do.
    m_placeWriter.reset();
}

void NVMainWindow::setCompositorCheck(std::function<bool()> check)
{
    compositorCheck() = std::move(check);
}

void NVMainWindow::setupFrame()
{
    if (m_titleBarView)
        return;
    m_backgroundView = new NVBackgroundView(this);
    m_backgroundView->setObjectName(QStringLiteral("backgroundView"));
    // A widget accepts a new layout only while it has none. Handing the form's layout to the
    // background view frees this window for the column below, so these two steps cannot be
    // swapped.
    if (QLayout *contents = layout())
        m_backgroundView->setLayout(contents); // moves the layout's widgets along
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_titleBarView = new XTTitlebarView(this);
    m_titleBarView->setObjectName(QStringLiteral("titleBarView"));
    m_titleBarView->setFixedHeight(kTitleBarHeight);
    column->addWidget(m_titleBarView);
    column->addWidget(m_backgroundView, 1);

    m_trafficLightsView = new KTTrafficLightsView(m_titleBarView);
    m_trafficLightsView->setTarget(this);
    m_trafficLightsView->setGeometry(QRect(QPoint(14, 15), m_trafficLightsView->sizeHint()));

    // The width at this call decides: at 349 the zoom light is disabled and the title label made,
    // at 350 neither happens.
    if (width() < kNarrowWindowLimit) {
        m_trafficLightsView->zoomButton()->setEnabled(false);
        m_windowCustomTitle = new QLabel(QStringLiteral("NIVELLO 2"), m_titleBarView);
        m_windowCustomTitle->setObjectName(QStringLiteral("windowCustomTitle"));
        QFont font = m_windowCustomTitle->font();
        font.setPointSizeF(15.5);
        font.setWeight(QFont::Light);
        font.setLetterSpacing(QFont::AbsoluteSpacing, 2.0);
        m_windowCustomTitle->setFont(font);
        m_windowCustomTitle->setAttribute(Qt::WA_TransparentForMouseEvents);
    }

    for (const Qt::Edges edges : { Qt::Edges(Qt::LeftEdge), Qt::Edges(Qt::RightEdge), Qt::Edges(Qt::TopEdge),
             Qt::Edges(Qt::BottomEdge), Qt::TopEdge | Qt::LeftEdge, Qt::TopEdge | Qt::RightEdge,
             Qt::BottomEdge | Qt::LeftEdge, Qt::BottomEdge | Qt::RightEdge })
        m_grips << new ResizeGrip(edges, this);
    layoutTitleBarControls();
    layoutGrips();
    updateActiveLook();
}

void NVMainWindow::setupSearchField(QWidget *field)
{
    // The pointer is stored even when null, but the field moves into the bar only if setupFrame()
    // has run. setParent() hides a widget, hence the show() after it.
    m_searchField = field;
    if (field && m_titleBarView) {
        field->setParent(m_titleBarView);
        field->resize(field->sizeHint());
        field->show();
    }
    layoutTitleBarControls();
}

void NVMainWindow::setupLockButton(QWidget *button)
{
    m_lockButton = button;
    if (button && m_titleBarView) {
        button->setParent(m_titleBarView);
        button->resize(button->sizeHint());
        button->show();
    }
    layoutTitleBarControls();
}

void NVMainWindow::setupSortingButton(QWidget *button)
{
    m_sortingButton = button;
    if (button && m_titleBarView) {
        button->setParent(m_titleBarView);
        button->resize(button->sizeHint());
        button->show();
    }
    layoutTitleBarControls();
}

void NVMainWindow::setupMenuButton(QWidget *button)
{
    m_menuButton = button;
    // Unlike the other controls, this one is not resized to its size hint: the layout uses the
    // size its caller gave it.
    if (button && m_titleBarView) {
        button->setParent(m_titleBarView);
        button->show();
    }
    layoutTitleBarControls();
}

// The menu button and search field are placed from the right end, the other controls from the
// left. In an 800-wide window a 28 by 24 menu button lands at x 762, y 10, and the search field
// then ends at 754; without the button it ends at 790.
void NVMainWindow::layoutTitleBarControls()
{
    if (!m_titleBarView)
        return;
    const int right = width();
    int end = right - 10;
    if (m_menuButton) {
        m_menuButton->move(end - m_menuButton->width(), (kTitleBarHeight - m_menuButton->height()) / 2);
        end = m_menuButton->x() - 8;
    }
    if (m_searchField)
        m_searchField->move(end - m_searchField->width(), 11);
    if (m_lockButton)
        m_lockButton->move(int(NVBackgroundView::kNVLeftTableWidth) - m_lockButton->width() - 9, 9);
    if (m_sortingButton)
        m_sortingButton->move(190, 13);
    if (m_windowCustomTitle) {
        // The added 1 rounds half a pixel up: a 121-wide title in a 300-wide window starts at 90.
        const QSize size = m_windowCustomTitle->sizeHint();
        m_windowCustomTitle->setGeometry(QRect(QPoint((right - size.width() + 1) / 2, 11), size));
    }
}

// Corner grips are squares of three strip widths, and the strips stop where the squares begin. In
// an 800 by 600 window the right strip sits at x 796, y 12 and is 4 by 576, while the bottom-right
// square starts at 788, 588 with sides of 12.
void NVMainWindow::layoutGrips()
{
    const int w = width();
    const int h = height();
    const int g = kResizeGripWidth;
    const int corner = 3 * g;
    const bool resizable = !(windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen));
    for (ResizeGrip *grip : std::as_const(m_grips)) {
        const Qt::Edges edges = grip->edges();
        const int x = edges & Qt::LeftEdge ? 0 : edges & Qt::RightEdge ? w - g : corner;
        const int y = edges & Qt::TopEdge ? 0 : edges & Qt::BottomEdge ? h - g : corner;
        const bool isCorner = (edges & (Qt::LeftEdge | Qt::RightEdge)) && (edges & (Qt::TopEdge | Qt::BottomEdge));
        QRect rect;
        if (isCorner)
            rect = QRect(edges & Qt::LeftEdge ? 0 : w - corner, edges & Qt::TopEdge ? 0 : h - corner, corner, corner);
        else if (edges & (Qt::LeftEdge | Qt::RightEdge))
            rect = QRect(x, corner, g, h - 2 * corner);
        else
            rect = QRect(corner, y, w - 2 * corner, g);
        grip->setGeometry(rect);
        grip->setVisible(resizable);
        // The title bar and the background reach to the same edges; left above the grips, they
        // would take the presses.
        grip->raise();
    }
}

void NVMainWindow::performClose()
{
    // close() delivers its close event before it returns, so the flag covers just that event and
    // is restored on the way out.
    const QScopedValueRollback byUser(m_closeAskedByUser, true);
    close();
}

void NVMainWindow::closeEvent(QCloseEvent *event)
{
    // Only the user's close asks: the window system's close event is spontaneous, the close light's comes
    // through performClose(). The program closes this window itself when it locks, and that is no quit.
    const bool askedByUser = event->spontaneous() || m_closeAskedByUser;
    if (askedByUser
        && (m_unhiddenItemsCheck ? m_unhiddenItemsCheck() : NVVaultManager::sharedInstance().someUnhiddenItemsLeft())) {
        // The quit flow asks what to do with the visible items; the window stays either way.
        event->ignore();
        // A request set by the owner runs inside this event, while the default quit is queued and
        // starts only after the close event is done.
        if (m_quitRequest)
            m_quitRequest();
        else
            QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);
        return;
    }
    QWidget::closeEvent(event);
}

void NVMainWindow::moveEvent(QMoveEvent *event)
{
    QWidget::moveEvent(event);
    if (m_placeWriter)
        m_placeWriter->noteChange(SettledPlaceWriter::Moved);
}

void NVMainWindow::setPlaceKeys(const QStringList &centreKeys, const QString &sizeKey)
{
    m_centreKeys = centreKeys;
    m_sizeKey = sizeKey;
}

void NVMainWindow::storePlaceNow()
{
    if (m_placeWriter)
        m_placeWriter->writeNow();
}

bool NVMainWindow::isPlaceWaiting() const
{
    return m_placeWriter && m_placeWriter->isWaiting();
}

// A move gives only the centre keys; a resize gives them as well as the size, because it shifts
// the centre too. With one extra centre key and a size key, a resize yields three entries.
QVariantMap NVMainWindow::place(unsigned changes) const
{
    // The centre of the client area, as the gate computes it, so that both windows share one place.
    const QString centre = WindowAdditions::stringFromRect(
        QRectF(WindowAdditions::centreOfPlace(geometry(), WindowAdditions::screenFlip()), QSizeF(0, 0)));
    QVariantMap place { { kMainWindowCenterPosition, centre } };
    for (const QString &key : m_centreKeys)
        place.insert(key, centre);
    // The client area's size, which a stored size gives back.
    if ((changes & SettledPlaceWriter::Resized) && !m_sizeKey.isEmpty())
        place.insert(m_sizeKey, WindowAdditions::stringFromRect(QRectF(QPointF(0, 0), QSizeF(size()))));
    return place;
}

// Sizes set while the window is hidden, such as the form's own or a restored one, are not noted as
// changes.
void NVMainWindow::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Qt reports no end of a live resize: the writer waits for the sizes to settle.
    if (m_placeWriter && isVisible())
        m_placeWriter->noteChange(SettledPlaceWriter::Resized);
    layoutTitleBarControls();
    layoutGrips();
}

void NVMainWindow::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ActivationChange)
        updateActiveLook();
    else if (event->type() == QEvent::WindowStateChange)
        layoutGrips();
}

void NVMainWindow::updateActiveLook()
{
    const bool active = isActiveWindow();
    if (m_trafficLightsView)
        m_trafficLightsView->setDrawsActive(active);
    if (m_windowCustomTitle) {
        QPalette palette = m_windowCustomTitle->palette();
        palette.setColor(QPalette::WindowText, QColor::fromRgbF(0.76f, 0.77f, 0.79f, active ? 1.0f : 0.7f));
        m_windowCustomTitle->setPalette(palette);
    }
    if (m_titleBarView)
        m_titleBarView->update();
}

// ---- sheets ----

void NVMainWindow::childEvent(QChildEvent *event)
{
    QWidget::childEvent(event);
    // Dialogs made on the window are its children; whether one is a sheet is known once it is shown.
    if (event->added() && event->child()->isWidgetType())
        event->child()->installEventFilter(this);
}

bool NVMainWindow::eventFilter(QObject *watched, QEvent *event)
{
    auto *sheet = qobject_cast<QWidget *>(watched);
    if (sheet && sheet->parent() == this && sheet->isWindow() && sheet->windowModality() == Qt::WindowModal) {
        switch (event->type()) {
        case QEvent::Show:
            if (!m_openSheets.contains(sheet))
                m_openSheets << sheet;
            // A sheet may go without hiding first.
            connect(sheet, &QObject::destroyed, this, &NVMainWindow::updateSheets,
                Qt::ConnectionType(Qt::QueuedConnection | Qt::UniqueConnection));
            placeSheet(sheet);
            break;
        case QEvent::Resize:
            // A hidden sheet can wait: its next Show places it with the size it has then.
            if (sheet->isVisible())
                placeSheet(sheet);
            break;
        case QEvent::Hide:
            m_openSheets.removeAll(sheet);
            break;
        default:
            break;
        }
        // Runs after the list has changed, so the close light follows at once.
        updateSheets();
    }
    return QWidget::eventFilter(watched, event);
}

void NVMainWindow::updateSheets()
{
    // A destroyed sheet leaves a null pointer in the list. Without this sweep the list would never
    // empty and the close light would stay off.
    m_openSheets.removeAll(nullptr);
    if (m_trafficLightsView)
        m_trafficLightsView->closeButton()->setEnabled(m_openSheets.isEmpty());
}

void NVMainWindow::placeSheet(QWidget *sheet)
{
    // Centred across the window, its top at the title bar's lower edge.
    const QRect client = geometry();
    // A 400-wide sheet over an 800-wide window at x 100 goes to x 300; one wider than the window
    // starts to the left of it.
    const int width = sheet->frameGeometry().width();
    sheet->move(client.x() + (client.width() - width) / 2, client.y() + kTitleBarHeight);
}
