#pragma once

#include <QLatin1String>

// The six settings the user chooses in the settings dialog and every session start merges
// into its configuration: their keys in the settings store and their defaults.
namespace SessionSettings {

constexpr QLatin1String resolutionKey("resolution"); // map: "width", "height" (no default)
constexpr QLatin1String accommodateResolutionKey("accommodateResolution");
constexpr QLatin1String keyboardLayoutKey("keyboardLayout"); // map: "locale", "layout" (no default)
constexpr QLatin1String columnsKey("columns");
constexpr QLatin1String rowsKey("rows");
constexpr QLatin1String fontSizeKey("fontSize");

constexpr bool defaultAccommodateResolution = true;
constexpr int defaultColumns = 80;
constexpr int defaultRows = 24;
constexpr int defaultFontSize = 14;

} // namespace SessionSettings
