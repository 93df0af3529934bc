#pragma once

#include <QString>

// The brand's compile-time constants; the brand directory chosen at configure time fills them.
struct BrandProfile {
    static const QString organizationDomain;
    static const QString organizationName;
    static const QString applicationName;
    static const QString displayName;
    static const QString loginHost;
    static const QString aboutText;
    static const QString appIconResource;
    static const QString homeSubdir;
    // Base name of the single-instance server: one running program per brand.
    static const QString instanceName;
    static const QString networkCheckResource;

    // Web site named at the end of the about text.
    static const QString webSite;
    // Fixed addresses of the two portal generations.
    static const QString ts1Url;
    static const QString ts2Url;
    // The update server's version file: https, plain http only on loopback.
    static const QString updateUrl;
    // Origins whose documents may use the session bridge.
    static const QString bridgeOriginsResource;
    // Scheme of the portal's addresses (home page): "https", plain "http" only on loopback.
    static const QString portalScheme;
};
