#include "app/HbClientApp.h"
#include "app/QuitSignals.h"
#include "app/InfoOptions.h"
#include "core/MessageHandler.h"

int main(int argc, char *argv[])
{
    const int informed = InfoOptions::answer(argc, argv);
    if (informed >= 0)
        return informed;

    int result = 0;
    {
        HbClientApp app(argc, argv);
        qInstallMessageHandler(messageHandler);
        // Logout, Ctrl+C and kill end the program in order: sessions end, cookies are saved.
        QuitSignals quitSignals;
        result = app.run();
    }
    return result;
}
