#include "browser/AddresslessDocuments.h"

#include <QWebFrame>
#include <QWebPage>

void AddresslessDocuments::watch(QWebPage *page)
{
    watchFrame(page->mainFrame());
    QObject::connect(page, &QWebPage::frameCreated, page, &AddresslessDocuments::watchFrame);
}

void AddresslessDocuments::watchFrame(QWebFrame *frame)
{
    // Emitted before the document's own script runs and before any other frame's script gets
    // hold of the new window object.
    QObject::connect(frame, &QWebFrame::javaScriptWindowObjectCleared, frame, [frame] { lockIfAddressless(frame); });
}

void AddresslessDocuments::lockIfAddressless(QWebFrame *frame)
{
    // Nothing else has run in this window object yet: what it answers is the engine's own.
    frame->evaluateJavaScript(QStringLiteral(R"~((function () {
  if (location.protocol === "http:" || location.protocol === "https:")
    return;
  ["WebSocket", "Worker", "SharedWorker"].forEach(function (name) {
    try {
      Object.defineProperty(window, name, { value: undefined, writable: false, configurable: false });
    } catch (e) {
      delete window[name];
    }
  });
})();)~"));
}
