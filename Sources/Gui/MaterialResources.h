#pragma once

// The Material component layer ("import Material 0.3", "Material.Extras 0.1",
// "Material.ListItems 0.1"), its icon font and the program's icons and images
// are compiled into the library as resources. Call this once before a QML
// engine loads a screen: it keeps those resources linked into the program.
// The module sits in an import folder every QML engine searches by default.
void initMaterialResources();
