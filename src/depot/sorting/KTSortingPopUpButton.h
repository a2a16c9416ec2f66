#pragma once

#include <QAbstractButton>
#include <QColor>

class QMenu;

// The sort button above the depot window's lists: a plain title followed by " ▾" that opens its menu under
// itself (4 pixels below its bottom edge), highlighted while the menu is open.
class KTSortingPopUpButton : public QAbstractButton
{
    Q_OBJECT

public:
    explicit KTSortingPopUpButton(QWidget *parent = nullptr);

    QMenu *menu() const { return m_menu; }
    void setMenu(QMenu *menu) { m_menu = menu; }
    // Shows `title` followed by " ▾" and fits the button to it.
    void setButtonTitle(const QString &title);
    bool isHighlighted() const { return m_highlighted; }

    QSize sizeHint() const override;

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QMenu *m_menu = nullptr;
    bool m_highlighted = false;
};
