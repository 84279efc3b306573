# The user interface's embedded resources: the typefaces and the SVG and PNG artwork in
# resources/.
#
# The typefaces come from the npm packages of the two families, fetched with `npm pack` into
# the build tree when the project is configured and never committed. npm keeps its own
# download cache, so further build trees configure without the network.
set(TANDREL_FONT_PACKAGE_VERSION 0.4.2)
set(TANDREL_FONT_DIR "${CMAKE_BINARY_DIR}/fonts")

# package name -> the weights the interface uses
set(TANDREL_FONT_PACKAGES raleway montserrat)
set(TANDREL_FONT_FILES_raleway
    400Regular/Raleway_400Regular.ttf
    500Medium/Raleway_500Medium.ttf
    800ExtraBold/Raleway_800ExtraBold.ttf)
set(TANDREL_FONT_FILES_montserrat
    400Regular/Montserrat_400Regular.ttf
    700Bold/Montserrat_700Bold.ttf
    300Light/Montserrat_300Light.ttf)

find_program(TANDREL_NPM npm)

set(TANDREL_FONT_PATHS)
foreach(package ${TANDREL_FONT_PACKAGES})
    set(archive "${TANDREL_FONT_DIR}/expo-google-fonts-${package}-${TANDREL_FONT_PACKAGE_VERSION}.tgz")
    if(NOT EXISTS "${archive}")
        if(NOT TANDREL_NPM)
            message(FATAL_ERROR "npm is needed to fetch the fonts (run scripts/setup)")
        endif()
        file(MAKE_DIRECTORY "${TANDREL_FONT_DIR}")
        execute_process(
            COMMAND "${TANDREL_NPM}" pack --silent
                    "@expo-google-fonts/${package}@${TANDREL_FONT_PACKAGE_VERSION}"
            WORKING_DIRECTORY "${TANDREL_FONT_DIR}"
            RESULT_VARIABLE npm_result
            OUTPUT_QUIET
            ERROR_VARIABLE npm_error)
        if(NOT npm_result EQUAL 0 OR NOT EXISTS "${archive}")
            message(FATAL_ERROR "npm pack @expo-google-fonts/${package}@${TANDREL_FONT_PACKAGE_VERSION} failed: ${npm_error}")
        endif()
    endif()

    set(members)
    set(paths)
    foreach(file ${TANDREL_FONT_FILES_${package}})
        list(APPEND members "package/${file}")
        list(APPEND paths "${TANDREL_FONT_DIR}/package/${file}")
    endforeach()
    set(need_extract FALSE)
    foreach(path ${paths})
        if(NOT EXISTS "${path}")
            set(need_extract TRUE)
        endif()
    endforeach()
    if(need_extract)
        file(ARCHIVE_EXTRACT INPUT "${archive}" DESTINATION "${TANDREL_FONT_DIR}" PATTERNS ${members})
    endif()
    list(APPEND TANDREL_FONT_PATHS ${paths})
endforeach()

# Every SVG and PNG in resources/ is embedded; adding artwork needs no edit here.
file(GLOB TANDREL_ARTWORK_RESOURCES CONFIGURE_DEPENDS
    "${PROJECT_SOURCE_DIR}/resources/*.svg" "${PROJECT_SOURCE_DIR}/resources/*.png")

# Symbols are named after the files without their hyphens: BinaryData::Raleway_400Regular_ttf,
# BinaryData::tick_svg, BinaryData::solooff_png.
juce_add_binary_data(tandrel_binary_data
    HEADER_NAME BinaryData.h
    NAMESPACE BinaryData
    SOURCES ${TANDREL_FONT_PATHS} ${TANDREL_ARTWORK_RESOURCES})
set_target_properties(tandrel_binary_data PROPERTIES POSITION_INDEPENDENT_CODE ON)
