#pragma once

// A small HTTP server on 127.0.0.1 for the sign-up's tests: it keeps the target of every request and answers each
// with the status the test chose, at once or when the test releases it.
#include <QHostAddress>
#include <QList>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

#include <functional>
#include <memory>

class LoopbackHttpServer
{
public:
    LoopbackHttpServer() { listen(); }
    LoopbackHttpServer(const LoopbackHttpServer &) = delete;
    LoopbackHttpServer &operator=(const LoopbackHttpServer &) = delete;

    // The status of the answer to request `index` (0-based); none holds the answer until answer().
    std::function<std::optional<int>(qsizetype index)> status = [](qsizetype) { return 200; };

    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/news").arg(m_server.serverPort())); }
    quint16 port() const { return m_server.serverPort(); }
    // Request targets ("/path?query") in the order they arrived.
    QList<QByteArray> targets;

    // Whether the connection of a held request is still open.
    bool isHeldOpen(qsizetype index) const
    {
        const QTcpSocket *socket = index < m_held.size() ? m_held.at(index).data() : nullptr;
        return socket && socket->state() == QAbstractSocket::ConnectedState;
    }

    // Answers a held request; false when its connection is gone.
    bool answer(qsizetype index, int code)
    {
        if (!isHeldOpen(index))
            return false;
        respond(m_held.at(index).data(), code);
        return true;
    }

    // Stops listening: requests to the port are refused from now on.
    void close() { m_server.close(); }

private:
    void listen()
    {
        m_server.listen(QHostAddress::LocalHost);
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection())
                serve(socket);
        });
    }

    void serve(QTcpSocket *socket)
    {
        auto buffer = std::make_shared<QByteArray>();
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
            *buffer += socket->readAll();
            const qsizetype headEnd = buffer->indexOf("\r\n\r\n");
            if (headEnd < 0)
                return;
            const QByteArray requestLine = buffer->left(buffer->indexOf("\r\n"));
            buffer->clear();
            const qsizetype index = targets.size();
            targets << requestLine.split(' ').value(1);
            m_held.resize(index + 1);
            if (const std::optional<int> code = status(index))
                respond(socket, *code);
            else
                m_held[index] = socket;
        });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }

    static void respond(QTcpSocket *socket, int code)
    {
        socket->write("HTTP/1.1 " + QByteArray::number(code)
            + " X\r\nContent-Length: 2\r\nContent-Type: text/plain\r\nConnection: close\r\n\r\nok");
        socket->disconnectFromHost();
    }

    QTcpServer m_server;
    QList<QPointer<QTcpSocket>> m_held;
};
