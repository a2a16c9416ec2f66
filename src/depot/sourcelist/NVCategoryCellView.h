#pragma once

#include <QLineEdit>

// The title field of a group row while the group is renamed in place. The depot window controller starts the
// renaming; Return ends it with the typed title, Escape with the former one. An empty title ends as "New Group";
// a title of blanks stays as typed. The row's counter keeps its place at the row's end, beside the field.
class NVCategoryCellView : public QLineEdit
{
    Q_OBJECT

public:
    explicit NVCategoryCellView(QWidget *parent = nullptr);

    // Ends the renaming: an empty title becomes "New Group", and the field is no longer editable.
    void controlTextDidEndEditing();

protected:
    void paintEvent(QPaintEvent *event) override;
};
