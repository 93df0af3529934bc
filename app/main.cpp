#include "app/HbClientApp.h"
#include "app/QuitSignals.h"
#include "core/MessageHandler.h"

int main(int argc, char *argv[])
{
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
