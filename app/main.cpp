#include "app/HbClientApp.h"
#include "core/MessageHandler.h"

int main(int argc, char *argv[])
{
    int result = 0;
    {
        HbClientApp app(argc, argv);
        qInstallMessageHandler(messageHandler);
        result = app.run();
    }
    return result;
}
