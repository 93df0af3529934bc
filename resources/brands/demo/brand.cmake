# Demo brand: every host is on loopback, served by tools/demo-portal.
set(BRAND_ORGANIZATION_DOMAIN "localhost:18765")
set(BRAND_LOGIN_HOST "localhost:18765")
set(BRAND_PORTAL_SCHEME "http")
set(BRAND_WEBSITE "http://localhost:18765/")
set(BRAND_TS1_URL "http://localhost:18765/ts1")
set(BRAND_TS2_URL "http://localhost:18765/ts2")
# The update server's version file.
set(BRAND_UPDATE_URL "http://localhost:18765/versions/version-win")
# The demo names itself and keeps to a profile of its own: a demo run never changes the
# installed program's settings, logs, sessions or first start.
set(BRAND_DISPLAY_NAME "Demo TessaroClient")
set(BRAND_ORGANIZATION_NAME "Tessaro Demo")
set(BRAND_HOME_SUBDIR "/.tessaro-demo")
set(BRAND_INSTANCE_NAME "SingletonTessaroClientDemo")
set(BRAND_APP_ID "example.localhost.TessaroClientDemo")
