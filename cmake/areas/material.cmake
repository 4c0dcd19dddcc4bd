# The Material component layer: its QML files come with Sources/Gui/Material.qrc
# (picked up with every other resource file). The icon font and a table from
# icon name to glyph are taken from the Debian package
# fonts-material-design-icons-iconfont at build time and compiled into a
# second resource, so the program carries its icons and needs no font on the
# machine it runs on.
set(QUELTO_ICON_FONT_DIR /usr/share/fonts/truetype/material-design-icons-iconfont)
set(QUELTO_ICON_FONT ${QUELTO_ICON_FONT_DIR}/MaterialIcons-Regular.ttf)
set(QUELTO_ICON_CODEPOINTS /usr/share/fonts-material-design-icons-iconfont/scss/_variables.scss)
if(NOT EXISTS ${QUELTO_ICON_FONT} OR NOT EXISTS ${QUELTO_ICON_CODEPOINTS})
  message(FATAL_ERROR "The Material icon font is missing: install the Debian package "
                      "fonts-material-design-icons-iconfont (scripts/debian-packages.txt).")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${QUELTO_ICON_CODEPOINTS})

# Lines of the form `	"name": e84d,` become entries of a script object.
file(STRINGS ${QUELTO_ICON_CODEPOINTS} icon_lines REGEX "^[ \t]*\"[a-z0-9_]+\": [0-9a-f]+,?[ \t]*$")
list(LENGTH icon_lines icon_count)
if(icon_count LESS 1000)
  message(FATAL_ERROR "The codepoint list ${QUELTO_ICON_CODEPOINTS} holds only ${icon_count} icons.")
endif()
string(REGEX REPLACE "[ \t]*\"([a-z0-9_]+)\": ([0-9a-f]+),?[ \t]*" "\"\\1\":0x\\2" icon_entries "${icon_lines}")
string(REPLACE ";" ",\n" icon_entries "${icon_entries}")
set(QUELTO_ICON_DIR ${CMAKE_BINARY_DIR}/generated/material)
file(CONFIGURE OUTPUT ${QUELTO_ICON_DIR}/IconCodepoints.js
     CONTENT ".pragma library\n// Generated at build time from ${QUELTO_ICON_CODEPOINTS}.\nvar codepoints = {\n${icon_entries}\n};\n")

set(QUELTO_ICONS_QRC ${QUELTO_ICON_DIR}/material_icons.qrc)
file(CONFIGURE OUTPUT ${QUELTO_ICONS_QRC} CONTENT
"<!DOCTYPE RCC><RCC version=\"1.0\">
<qresource prefix=\"/qt-project.org/imports/Material\">
  <file alias=\"MaterialIcons-Regular.ttf\">${QUELTO_ICON_FONT}</file>
  <file alias=\"IconCodepoints.js\">${QUELTO_ICON_DIR}/IconCodepoints.js</file>
</qresource>
</RCC>
")
qt5_add_resources(QUELTO_ICONS_RCC ${QUELTO_ICONS_QRC})
set_source_files_properties(${QUELTO_ICONS_RCC} PROPERTIES SKIP_AUTOGEN ON SKIP_PRECOMPILE_HEADERS ON SKIP_UNITY_BUILD_INCLUSION ON)
target_sources(quelto_core PRIVATE ${QUELTO_ICONS_RCC})
