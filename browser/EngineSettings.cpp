#include "browser/EngineSettings.h"

#include <QWebSettings>

void EngineSettings::switchOffUnused(QWebSettings *settings)
{
    // Plug-ins and applets run native code outside the engine; the portal embeds none.
    settings->setAttribute(QWebSettings::PluginsEnabled, false);
    settings->setAttribute(QWebSettings::JavaEnabled, false);
    // <a ping> would send a request to a host of the page's choosing on every click.
    settings->setAttribute(QWebSettings::HyperlinkAuditingEnabled, false);
    // Looks up the hosts of a page's links before anyone follows one, refused hosts too.
    settings->setAttribute(QWebSettings::DnsPrefetchEnabled, false);
    // A local document (a saved page, a file link) reaches no web address and no other file.
    settings->setAttribute(QWebSettings::LocalContentCanAccessRemoteUrls, false);
    settings->setAttribute(QWebSettings::LocalContentCanAccessFileUrls, false);
    // Page script neither reads nor fills the clipboard; the user's own copy and paste still work.
    settings->setAttribute(QWebSettings::JavascriptCanAccessClipboard, false);
    // The portal does not work offline; an application cache would keep its pages past the
    // disk cache, which every start empties.
    settings->setAttribute(QWebSettings::OfflineWebApplicationCacheEnabled, false);
    // The portal keeps its state on the server and in cookies: no databases or storage of its
    // own in the user's home, outside the program's directory.
    settings->setAttribute(QWebSettings::OfflineStorageDatabaseEnabled, false);
    settings->setAttribute(QWebSettings::LocalStorageEnabled, false);
    // Script fetched over plain http could be replaced on the way; an https page runs none.
    settings->setAttribute(QWebSettings::AllowRunningInsecureContent, false);
    // Hands the graphics driver to page script; the portal draws nothing in 3D.
    settings->setAttribute(QWebSettings::WebGLEnabled, false);
    // The media framework fetches what a media element names by its own means, past the
    // network manager and its host rule (rtsp and the like straight to the server); the
    // portal plays no media.
    settings->setAttribute(QWebSettings::MediaEnabled, false);
    settings->setAttribute(QWebSettings::MediaSourceEnabled, false);
    settings->setAttribute(QWebSettings::WebAudioEnabled, false);
    // The portal shows its own messages in the page; no desktop notifications.
    settings->setAttribute(QWebSettings::NotificationsEnabled, false);
}
