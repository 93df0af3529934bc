#pragma once

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>

class QWidget;

// Hands addresses and files to the system and makes sure the user hears when that failed.
// The desktop's URL handler only says whether an opener could be started; where that opener
// is xdg-open, this program takes the handler's place for the usual schemes, runs it and
// reads its exit status, so an opener that is missing, or ends with a failure (no
// application for the type, say), gives a line in the notice bar of the view concerned:
// what could not be opened, with Copy address, or Show folder for a file.
class SystemOpener : public QObject
{
    Q_OBJECT

public:
    // Becomes the desktop's URL handler for schemes (on desktops where the opener's exit
    // status is to be read; elsewhere the toolkit's own handler answers for itself).
    static void install(const QStringList &schemes = handledSchemes());
    static void uninstall(const QStringList &schemes = handledSchemes());
    static QStringList handledSchemes();

    // Opens url through the system. False when the system refused at once (the caller
    // tells); a failure found later is told in the notice bar of view (its own window when
    // view is null or gone by then).
    static bool open(const QUrl &url, QWidget *view);

    // The notice line's text.
    static QString cannotOpen(const QUrl &url);
    // Tells that url could not be opened, with the line's action.
    static void tellFailure(const QUrl &url, QWidget *view);

public slots:
    // The desktop's URL handler: runs the opener and waits for its end without blocking.
    void openUrl(const QUrl &url);

private:
    explicit SystemOpener(QObject *parent = nullptr);
    static SystemOpener *instance();

    // The view of the open() call in progress, for the handler it reaches.
    QPointer<QWidget> requester;
};
