#pragma once

#include <QObject>

class QWidget;

// The password change window ("PasswordChangeWindow"): the old password, the new one twice with its
// strength, and the hint.
class NVPasswordChangeController : public QObject
{
    Q_OBJECT

public:
    explicit NVPasswordChangeController(QObject *parent = nullptr);
    ~NVPasswordChangeController() override;

    QWidget *window();
    void showWindow();
};
