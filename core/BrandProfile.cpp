/*
 * Defines the brand's constants, partly from the brand macros and partly from strings that are the
 * same for every brand. The macros must expand to plain string literals, since QStringLiteral
 * takes nothing else. The strings are set up during static initialisation, whose order between
 * source files is not fixed, so static objects elsewhere must not read them while being
 * constructed.
 */
#include "core/BrandProfile.h"

#include "BrandConfig.h"

const QString BrandProfile::organizationDomain = QStringLiteral(TESSARO_BRAND_ORGANIZATION_DOMAIN);
const QString BrandProfile::organizationName = QStringLiteral(TESSARO_BRAND_ORGANIZATION_NAME);
const QString BrandProfile::applicationName = QStringLiteral("TessaroClient");
const QString BrandProfile::displayName = QStringLiteral(TESSARO_BRAND_DISPLAY_NAME);
const QString BrandProfile::loginHost = QStringLiteral(TESSARO_BRAND_LOGIN_HOST);
// Defined after displayName: statics of one file are initialised in order.
const QString BrandProfile::aboutText = BrandProfile::displayName + QStringLiteral(
    ": A native application that manages\nthe access to our services Tessaro 1.0 \n\n"
    "Buildhash: $BUILDHASH\nBuilddate: $BUILDDATETIME\n\nFor more Informations, please visit: \n"
    TESSARO_BRAND_WEBSITE);
// A path starting with :/ names a resource built into the program, not a file on disk.
const QString BrandProfile::appIconResource = QStringLiteral(":/images/tsapp.png");
const QString BrandProfile::homeSubdir = QStringLiteral(TESSARO_BRAND_HOME_SUBDIR);
const QString BrandProfile::instanceName = QStringLiteral(TESSARO_BRAND_INSTANCE_NAME);
const QString BrandProfile::networkCheckResource = QStringLiteral(":/Configuration/tsnetworkcheck.json");
// The same macro ends the about text, so the two agree.
const QString BrandProfile::webSite = QStringLiteral(TESSARO_BRAND_WEBSITE);
const QString BrandProfile::ts1Url = QStringLiteral(TESSARO_BRAND_TS1_URL);
const QString BrandProfile::ts2Url = QStringLiteral(TESSARO_BRAND_TS2_URL);
const QString BrandProfile::updateUrl = QStringLiteral(TESSARO_BRAND_UPDATE_URL);
const QString BrandProfile::bridgeOriginsResource = QStringLiteral(":/Configuration/bridgeorigins.txt");
const QString BrandProfile::portalScheme = QStringLiteral(TESSARO_BRAND_PORTAL_SCHEME);
