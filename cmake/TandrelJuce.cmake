# The framework's modules are compiled once, into one static library that the product
# libraries, the tests and the benchmarks link. Its include paths and definitions travel
# with it, so every translation unit sees the same configuration.
add_library(tandrel_juce STATIC)

target_link_libraries(tandrel_juce
    PRIVATE
        juce::juce_core
        juce::juce_events
        juce::juce_data_structures
        juce::juce_graphics
        juce::juce_gui_basics
        juce::juce_gui_extra
        juce::juce_audio_basics
        juce::juce_audio_devices
        juce::juce_audio_formats
        juce::juce_audio_processors
        juce::juce_audio_utils
        juce::juce_dsp)
# -O3 in a Release tree, -g -O0 in a Debug tree; a sanitizer tree sets its own
# (cmake/TandrelSanitizers.cmake).
if(NOT TANDREL_SANITIZER)
    target_link_libraries(tandrel_juce PUBLIC juce::juce_recommended_config_flags)
endif()

target_compile_definitions(tandrel_juce
    PUBLIC
        JUCE_STANDALONE_APPLICATION=1
        JUCE_DISPLAY_SPLASH_SCREEN=0
        JUCE_USE_FLAC=0
        JUCE_USE_OGGVORBIS=0
        JUCE_JACK=1
        # The standalone application's client name in JACK (its ports: Tandrel:out_1, ...).
        "JUCE_JACK_CLIENT_NAME=\"${TANDREL_PRODUCT_NAME}\""
        JUCE_ALSA=1
        JUCE_USE_CURL=1
        JUCE_WEB_BROWSER=0
        JUCE_MODAL_LOOPS_PERMITTED=1
        JUCE_STRICT_REFCOUNTEDPOINTER=1
        JUCE_SILENCE_XCODE_15_LINKER_WARNING=1)

# Export the modules' include paths and definitions to whoever links the library.
target_include_directories(tandrel_juce
    INTERFACE $<TARGET_PROPERTY:tandrel_juce,INCLUDE_DIRECTORIES>)
target_compile_definitions(tandrel_juce
    INTERFACE $<TARGET_PROPERTY:tandrel_juce,COMPILE_DEFINITIONS>)

pkg_check_modules(TANDREL_CURL REQUIRED IMPORTED_TARGET libcurl)
target_link_libraries(tandrel_juce PUBLIC PkgConfig::TANDREL_CURL)
# Image decoding uses the system's libpng and libjpeg.
pkg_check_modules(TANDREL_IMAGE_LIBS REQUIRED IMPORTED_TARGET libpng libjpeg)
target_link_libraries(tandrel_juce PUBLIC PkgConfig::TANDREL_IMAGE_LIBS)

# The framework's own sources are not ours to warn about.
set_target_properties(tandrel_juce PROPERTIES POSITION_INDEPENDENT_CODE ON)
