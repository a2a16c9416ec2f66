#pragma once

#include <QWidget>

class NVShowHideButton;

// The live cell of a source-list header row. While the pointer is over the row in the active window its
// show/hide button takes its width, so that "Show" or "Hide" appears only then; the title is painted by the
// list beneath.
class NVVaultCellView : public QWidget
{
    Q_OBJECT

public:
    explicit NVVaultCellView(QWidget *parent = nullptr);

    NVShowHideButton *showHideButton() const { return m_showHideButton; }

    void mouseEntered();
    void mouseExited();

signals:
    // The show/hide button was clicked.
    void showHideClicked();

protected:
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    bool event(QEvent *event) override;

private:
    NVShowHideButton *m_showHideButton;
    bool m_pointerOver = false;
};
