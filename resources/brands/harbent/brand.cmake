# Default brand. Hosts the build cannot know use reserved .example domains.
set(BRAND_ORGANIZATION_DOMAIN "harbent.example")
set(BRAND_LOGIN_HOST "login.tessaro.harbent.example")
set(BRAND_PORTAL_SCHEME "https")
set(BRAND_WEBSITE "https://www.harbent.example")
set(BRAND_TS1_URL "https://tessaro1.harbent.example")
set(BRAND_TS2_URL "https://tessaro2.harbent.example")
# The update server's version file.
set(BRAND_UPDATE_URL "https://harbent.example/versions/version-win")
