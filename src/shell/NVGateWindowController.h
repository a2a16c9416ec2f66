#pragma once

#include <QObject>

class QWidget;

// The gate: the lock screen with the number dial and the password field; passes the typed password to the
// lock manager and answers a wrong one in place. Its window ("GateWindow") is made on first use.
class NVGateWindowController : public QObject
{
    Q_OBJECT

public:
    explicit NVGateWindowController(QObject *parent = nullptr);
    ~NVGateWindowController() override;

    // The window, loaded on first call.
    QWidget *window();
    void showWindow();
    void makePasswordFieldKey();
    bool vaultIsLoading() const;
    void setVaultIsLoading(bool loading);
};
