#pragma once

#include <QCoreApplication>
#include <QString>

struct BuildInfo;

// The about box: the brand's about text with the build filled in, and a "Licenses"
// button that opens a further licences window each time it is pressed.
class AboutBox
{
    Q_DECLARE_TR_FUNCTIONS(AboutBox)

public:
    AboutBox() = delete;

    // Runs the box modally (without parent) and returns once it has closed.
    static void exec();

    // aboutText with every "$BUILDHASH" replaced by the hash, then every "$BUILDDATETIME"
    // by the date text; both case-sensitive.
    static QString filledText(const QString &aboutText, const BuildInfo &buildInfo);

    // "Version <version>", the program's version as the box shows it.
    static QString versionText(const QString &version);

    // The web engine that renders the portal, by name and version, for support.
    static QString engineText();
};
