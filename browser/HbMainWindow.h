#pragma once

#include <QMainWindow>

class QWebView;

class HbMainWindow : public QMainWindow
{
    Q_OBJECT

public:
    HbMainWindow();

private:
    QWebView *webView = nullptr;
};
