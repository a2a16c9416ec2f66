/*
 * Builds a line edit that lets all mouse events through to what lies beneath.
 */
#include "NVRefuseClickTextField.h"

NVRefuseClickTextField::NVRefuseClickTextField(QWidget *parent)
    : QLineEdit(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
}
