#pragma once

#include <QLineEdit>

// A text field that never takes mouse presses: they reach whatever lies beneath it.
class NVRefuseClickTextField : public QLineEdit
{
    Q_OBJECT

public:
    explicit NVRefuseClickTextField(QWidget *parent = nullptr);
};
