#pragma once

#include <QList>
#include <QObject>
#include <QStringList>
#include <QUrl>

// Takes the place of the desktop's URL handler (QDesktopServices::openUrl) for the schemes
// given, so a test sees every address the program hands to the system, and nothing reaches
// a real browser or file manager. The handlers are removed again on destruction.
//
//     SystemUrlRecorder system;                 // http, https, mailto, file, ftp, data, about, ...
//     page.mainFrame()->load(url);
//     QTRY_COMPARE(system.urls(), QList<QUrl>{url});
class SystemUrlRecorder : public QObject
{
    Q_OBJECT

public:
    explicit SystemUrlRecorder(const QStringList &schemes = defaultSchemes(), QObject *parent = nullptr);
    ~SystemUrlRecorder() override;

    static QStringList defaultSchemes();

    QList<QUrl> urls() const { return opened; }
    void clear() { opened.clear(); }

signals:
    void urlOpened(const QUrl &url);

public slots:
    void openUrl(const QUrl &url);

private:
    QStringList schemes;
    QList<QUrl> opened;
};
