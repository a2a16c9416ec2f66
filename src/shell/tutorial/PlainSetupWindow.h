#pragma once

#include <QString>
#include <QWidget>

class NVCreateVaultButton;
class NVHintTextField;
class QCheckBox;
class QLabel;

// The primary vault's set-up in an ordinary window, for a first run whose tutorial pages cannot be shown (the web
// engine missing or failing): it takes in the tutorial's set-up view (the password twice with its strength, the
// hint, "Create Vault") and adds below the fields what the tutorial asks in questions of its own: whether the
// keyring keeps a copy of the password, and where the vault goes (a path, proposed in the Documents folder, or
// chosen in the save dialog). The tutorial's controller runs the set-up; this window only holds its fields.
class PlainSetupWindow : public QWidget
{
    Q_OBJECT

public:
    // Takes `setupView` (with the fields named as in "TutorialWindow") into the window.
    explicit PlainSetupWindow(QWidget *setupView, QWidget *parent = nullptr);

    QCheckBox *keychainCheckBox() const { return m_keychain; }
    NVHintTextField *placeField() const { return m_place; }
    NVCreateVaultButton *choosePlaceButton() const { return m_choose; }
    // A word under the place field on a place that cannot be used, or on a creation that failed.
    QLabel *placeNote() const { return m_note; }

    // The place proposed at first: "MyVault.qvault" in the user's Documents folder, or the home folder without one.
    static QString proposedPlace();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QCheckBox *m_keychain;
    NVHintTextField *m_place;
    NVCreateVaultButton *m_choose;
    QLabel *m_note;
};
