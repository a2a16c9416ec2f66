#pragma once

#include <QFrame>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>

// The drawn controls of the tray panel. All of them are drawn with QPainter at the screen's pixel ratio.

// The panel's lock button. While Alt is held its title becomes the alternate one (hide everything, then lock):
// the button always reads what a click will do.
class NVLockMenuButton : public QPushButton
{
    Q_OBJECT
    Q_PROPERTY(QString alternateTitle READ alternateTitle WRITE setAlternateTitle)

public:
    explicit NVLockMenuButton(QWidget *parent = nullptr);
    ~NVLockMenuButton() override;

    QString alternateTitle() const { return m_alternateTitle; }
    void setAlternateTitle(const QString &title) { m_alternateTitle = title; }
    bool alternateState() const { return m_alternateState; }
    // Swaps the title and the alternate title when the state changes; the same state again changes nothing.
    void setAlternateState(bool alternate);

    QSize sizeHint() const override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_alternateTitle;
    bool m_alternateState = false;
};

// The panel's command button: its title and a pair of small arrows, no bezel; a click pops its menu up.
class NVPopupButtonCell : public QPushButton
{
    Q_OBJECT

public:
    explicit NVPopupButtonCell(QWidget *parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
};

// A one-pixel separator whose shade the interface file sets as strings (white 0.7, opaque by default). A
// vertical one is two columns: the line and a faint light edge beside it.
class NVCustomizableLine : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(QString whiteComponentString READ whiteComponentString WRITE setWhiteComponentString)
    Q_PROPERTY(QString alphaComponentString READ alphaComponentString WRITE setAlphaComponentString)
    Q_PROPERTY(bool isVertical READ isVertical WRITE setVertical)

public:
    explicit NVCustomizableLine(QWidget *parent = nullptr);

    QString whiteComponentString() const { return m_whiteString; }
    void setWhiteComponentString(const QString &value);
    QString alphaComponentString() const { return m_alphaString; }
    void setAlphaComponentString(const QString &value);
    bool isVertical() const { return m_vertical; }
    void setVertical(bool vertical);
    double whiteComponent() const { return m_white; }
    double alphaComponent() const { return m_alpha; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_whiteString;
    QString m_alphaString;
    double m_white = 0.7;
    double m_alpha = 1.0;
    bool m_vertical = false;
};

// The panel's password field.
class NVMenuPasswordTextField : public QLineEdit
{
    Q_OBJECT

public:
    explicit NVMenuPasswordTextField(QWidget *parent = nullptr);
};

// The strip at the top of the unlocked panel that invites files to be dropped (the whole panel takes them, see
// FileDropTarget): lit while a drag of files is over the panel.
class NVMenuDropArea : public QWidget
{
    Q_OBJECT

public:
    explicit NVMenuDropArea(QWidget *parent = nullptr);

    bool isTargeted() const { return m_targeted; }
    void setTargeted(bool targeted);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    bool m_targeted = false;
};

// Pictures drawn for the panel and the tray.
namespace NVMenuPictures {
// The lock of the lock button.
QPixmap lockImage(qreal devicePixelRatio);
// The tray icon at `size` device-independent pixels: the normal and the pressed (highlighted) picture.
QPixmap trayImage(int size, bool pressed, qreal devicePixelRatio);
} // namespace NVMenuPictures
