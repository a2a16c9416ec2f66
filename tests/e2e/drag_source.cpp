// The end-to-end scenarios' drag source: a small window whose left press starts a drag of the files named on its
// command line (their file addresses), which then speaks the X drag-and-drop protocol as a file manager does.
// Usage: nivello-drag-source <x> <y> <file>...; the window is placed at (x, y). Prints "ready" once shown,
// "drag started" at each press, and "drag ended copy|move|none" with the target's answer when the drag ends.
#include <QApplication>
#include <QDrag>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <cstdio>

namespace {

class DragSource : public QWidget
{
public:
    explicit DragSource(QList<QUrl> urls)
        : m_urls(std::move(urls))
    {
        setWindowTitle(QStringLiteral("Nivello drag source"));
        setFixedSize(160, 90);
    }

protected:
    void mousePressEvent(QMouseEvent *event) override
    {
        if (event->button() != Qt::LeftButton)
            return;
        auto *data = new QMimeData;
        data->setUrls(m_urls);
        auto *drag = new QDrag(this);
        drag->setMimeData(data);
        std::printf("drag started\n");
        std::fflush(stdout);
        const Qt::DropAction action = drag->exec(Qt::CopyAction | Qt::MoveAction, Qt::CopyAction);
        const char *answer = action == Qt::CopyAction ? "copy" : action == Qt::MoveAction ? "move" : "none";
        std::printf("drag ended %s\n", answer);
        std::fflush(stdout);
    }

    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), QColor(0xe8, 0xe4, 0xd8));
        painter.drawText(rect(), Qt::AlignCenter, QStringLiteral("Drag me"));
    }

private:
    QList<QUrl> m_urls;
};

} // namespace

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    const QStringList arguments = QApplication::arguments();
    if (arguments.size() < 4) {
        std::fprintf(stderr, "usage: nivello-drag-source <x> <y> <file>...\n");
        return 2;
    }
    QList<QUrl> urls;
    for (const QString &path : arguments.mid(3))
        urls << QUrl::fromLocalFile(path);
    DragSource window(urls);
    window.move(arguments.at(1).toInt(), arguments.at(2).toInt());
    window.show();
    QTimer::singleShot(0, &window, [] {
        std::printf("ready\n");
        std::fflush(stdout);
    });
    return QApplication::exec();
}
