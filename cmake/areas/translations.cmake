# The German translation: Sources/Translations/quelto_ge.ts is compiled with
# lrelease at build time and embedded in quelto_core as the resource
# "/Translations/quelto_ge.qm" (QueltoHelper keeps the resource linked).
set(QUELTO_TS_FILES ${CMAKE_SOURCE_DIR}/Sources/Translations/quelto_ge.ts)
set(QUELTO_QM_DIR ${CMAKE_BINARY_DIR}/translations)
file(MAKE_DIRECTORY ${QUELTO_QM_DIR})
set_source_files_properties(${QUELTO_TS_FILES} PROPERTIES OUTPUT_LOCATION ${QUELTO_QM_DIR})
qt5_add_translation(QUELTO_QM_FILES ${QUELTO_TS_FILES})

set(QUELTO_TRANSLATIONS_QRC ${CMAKE_BINARY_DIR}/generated/quelto_translations.qrc)
set(qrc_content "<!DOCTYPE RCC><RCC version=\"1.0\">\n<qresource prefix=\"/Translations\">\n")
foreach(qm ${QUELTO_QM_FILES})
  get_filename_component(qm_name ${qm} NAME)
  string(APPEND qrc_content "  <file alias=\"${qm_name}\">${qm}</file>\n")
endforeach()
string(APPEND qrc_content "</qresource>\n</RCC>\n")
file(CONFIGURE OUTPUT ${QUELTO_TRANSLATIONS_QRC} CONTENT "${qrc_content}")

# Compiled explicitly (not by AUTORCC) so the build knows the .qm files are
# generated inputs of the resource.
qt5_add_resources(QUELTO_TRANSLATIONS_RCC ${QUELTO_TRANSLATIONS_QRC})
set_source_files_properties(${QUELTO_TRANSLATIONS_RCC} PROPERTIES SKIP_AUTOGEN ON SKIP_PRECOMPILE_HEADERS ON SKIP_UNITY_BUILD_INCLUSION ON)
target_sources(quelto_core PRIVATE ${QUELTO_TRANSLATIONS_RCC})
