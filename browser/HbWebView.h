#pragma once

#include <QMetaObject>
#include <QRect>
#include <QWebView>

class FindBar;
class HbX2GoClientManager;
class QNetworkAccessManager;
class QScreen;
class QUrl;

// The browser widget: the main window's view and every pop-up window. Zooms with the screen's
// DPI, by keyboard and wheel, and carries a find bar.
class HbWebView : public QWebView
{
    Q_OBJECT

public:
    HbWebView(QNetworkAccessManager *manager, HbX2GoClientManager *clientManager, QWidget *parent);
    ~HbWebView() override;

    void toggleFindBar();
    // Loads url for the user (menu entry, address bar, start page): see HbWebPage::loadForUser.
    void loadForUser(const QUrl &url);

    static constexpr double minimumZoom = 0.3f;
    static constexpr double maximumZoom = 2.5f;
    static constexpr double keyStep = 0.1f;
    static constexpr float referenceDpi = 96.0f;

protected:
    void wheelEvent(QWheelEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;
    QWebView *createWindow(QWebPage::WebWindowType type) override;

private slots:
    void slotFindFinished();
    void slotScreenChanged(QScreen *screen);
    void slotPageScrolled(int dx, int dy, const QRect &scrolled);

private:
    void applyZoom(double factor);
    void setInitialZoom(QScreen *screen);
    QScreen *currentScreen() const;

    QNetworkAccessManager *networkManager;
    FindBar *findBar;
    QMetaObject::Connection screenConnection;
};
