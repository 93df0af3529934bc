#pragma once

class QWebFrame;
class QWebPage;

// Documents that came from no server (a new window's empty document, "about:blank", what
// script writes into them) carry no Content-Security-Policy of the network manager, so page
// script could open a WebSocket from them to an address the policy keeps the others from
// (loopback, names starting "localhost."). In such documents WebSocket and Worker are gone
// before any script reaches them.
class AddresslessDocuments
{
public:
    AddresslessDocuments() = delete;

    // Watches every frame of page, the ones it makes later too.
    static void watch(QWebPage *page);

private:
    static void watchFrame(QWebFrame *frame);
    static void lockIfAddressless(QWebFrame *frame);
};
