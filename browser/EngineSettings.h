#pragma once

class QWebSettings;

// The engine features no page of the program needs, switched off for every page and pop-up.
class EngineSettings
{
public:
    EngineSettings() = delete;

    static void switchOffUnused(QWebSettings *settings);
};
