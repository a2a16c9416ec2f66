// The web access of the process, over the toolkit's network access manager; the module's one entry point is
// looked up by name by platform::webaccess.
#include "platform/devservices/WebAccess.h"

#include <QHttpMultiPart>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

namespace {

class NetworkWebAccess final : public platform::WebAccess
{
public:
    QObject *get(const QUrl &url, QObject *context, Finished finished) override
    {
        return watch(m_manager.get(QNetworkRequest(url)), context, std::move(finished));
    }

    QObject *post(const QUrl &url, const QByteArray &contentType, const QByteArray &body, QObject *context,
        Finished finished) override
    {
        QNetworkRequest request(url);
        request.setHeader(QNetworkRequest::ContentTypeHeader, QString::fromLatin1(contentType));
        return watch(m_manager.post(request, body), context, std::move(finished));
    }

    QObject *postForm(
        const QUrl &url, const QList<platform::WebFormPart> &parts, QObject *context, Finished finished) override
    {
        auto *multiPart = new QHttpMultiPart(QHttpMultiPart::FormDataType);
        for (const platform::WebFormPart &part : parts) {
            QHttpPart httpPart;
            httpPart.setHeader(QNetworkRequest::ContentDispositionHeader, QString::fromUtf8(part.disposition));
            httpPart.setBody(part.body);
            multiPart->append(httpPart);
        }
        QNetworkReply *reply = m_manager.post(QNetworkRequest(url), multiPart);
        multiPart->setParent(reply);
        return watch(reply, context, std::move(finished));
    }

private:
    static QObject *watch(QNetworkReply *reply, QObject *context, Finished finished)
    {
        // Without a context the call has nothing to outlive; the reply stands in.
        QObject *receiver = context ? context : reply;
        QObject::connect(reply, &QNetworkReply::finished, receiver, [reply, finished = std::move(finished)] {
            platform::WebAnswer answer;
            answer.failed = reply->error() != QNetworkReply::NoError;
            const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
            if (status.isValid())
                answer.httpStatus = status.toInt();
            if (answer.failed)
                answer.errorString = reply->errorString();
            reply->deleteLater();
            if (finished)
                finished(answer);
        });
        // A context that goes first leaves the reply to end by itself.
        if (context)
            QObject::connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
        return reply;
    }

    // Made on the first request, on the main thread; never destroyed before the process ends.
    QNetworkAccessManager m_manager;
};

} // namespace

extern "C" __attribute__((visibility("default"))) platform::WebAccess *nivelloMakeWebAccess()
{
    return new NetworkWebAccess;
}
