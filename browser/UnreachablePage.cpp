/*
 * Sorts network errors and builds the page that stands in for the portal. covers() picks the error
 * codes that call for the page, reason() words a code for the user, and html() puts that sentence
 * and the address into a template from the resources. The switches in covers() and reason() belong
 * together: a code added to the first needs a look at the second.
 */
#include "browser/UnreachablePage.h"

#include <QCoreApplication>
#include <QFile>
#include <QNetworkReply>

const char UnreachablePage::pageId[] = "unreachablePage";
// In milliseconds, so ten seconds; not const, so it can be changed at run time.
int UnreachablePage::retryIntervalMs = 10000;

namespace {
// The class is no QObject and has no tr() of its own; this one looks texts up under the class
// name, which translation files must use as the context.
QString tr(const char *text)
{
    return QCoreApplication::translate("UnreachablePage", text);
}
} // namespace

bool UnreachablePage::covers(int networkError)
{
    switch (networkError) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TimeoutError:
    case QNetworkReply::SslHandshakeFailedError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
        return true;
    // Errors in which the server did answer, such as ContentNotFoundError for a 404, end here.
    default:
        return false;
    }
}

QString UnreachablePage::reason(int networkError, const QUrl &url)
{
    const QString host = url.host();
    switch (networkError) {
    case QNetworkReply::HostNotFoundError:
        return tr("The name %1 could not be found. This computer may have no network connection, or the name "
                  "is not known to its name service.")
            .arg(host);
    case QNetworkReply::ConnectionRefusedError:
        return tr("%1 refused the connection. The portal may be down for maintenance.").arg(host);
    case QNetworkReply::RemoteHostClosedError:
        return tr("%1 closed the connection before it answered.").arg(host);
    case QNetworkReply::TimeoutError:
        return tr("%1 did not answer in time.").arg(host);
    case QNetworkReply::SslHandshakeFailedError:
        return tr("The connection to %1 is not trusted: its certificate is not one this program trusts. "
                  "Someone may be listening in, so the portal is not shown.")
            .arg(host);
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
        return tr("The proxy server this computer uses for %1 could not be reached.").arg(host);
    // Of the codes covers() accepts, three arrive here: TemporaryNetworkFailureError,
    // NetworkSessionFailedError and UnknownNetworkError. A code newly accepted there without a
    // case here would also be told as a missing network connection.
    default:
        return tr("This computer has no network connection.");
    }
}

QByteArray UnreachablePage::html(const QUrl &url, int networkError)
{
    QFile file(QStringLiteral(":/Pages/unreachable.html"));
    // If the template cannot be opened, page stays empty, the replacements find nothing and the
    // result is an empty array.
    QString page = file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    const QString address = url.toDisplayString();
    // The address comes from outside: every part of the page that shows it is escaped.
    page.replace(QLatin1String("%TITLE%"), tr("The portal cannot be reached").toHtmlEscaped());
    page.replace(QLatin1String("%REASON%"), reason(networkError, url).toHtmlEscaped());
    page.replace(QLatin1String("%ADDRESSLABEL%"), tr("Address:").toHtmlEscaped());
    page.replace(QLatin1String("%TRYAGAIN%"), tr("Try again").toHtmlEscaped());
    page.replace(
        QLatin1String("%NOTE%"), tr("This page tries again by itself when the network is back.").toHtmlEscaped());
    // The link needs the encoded form, the visible text the readable one: an ü in the path is
    // %C3%BC in the link and ü in the text.
    page.replace(QLatin1String("%HREF%"), QString::fromUtf8(url.toEncoded()).toHtmlEscaped());
    page.replace(QLatin1String("%ADDRESS%"), address.toHtmlEscaped());
    return page.toUtf8();
}
