# The VST 3 wrapper target compiles a patched copy of JUCE's juce_audio_plugin_client module.
#
# JUCE 7.0.5's wrapper trusts the sizes inside a host's state block, so a damaged project crashes
# the host; patches/juce-vst3-wrapper-state-sizes.patch mends that (its header lists the faults).
# Debian's JUCE stays the dependency and stays untouched: the module folder is copied into the build
# tree, the patch is applied to the copy, and juce::juce_audio_plugin_client_VST3 is pointed at it.
# Everything else (the shared code, the tests' own JUCE) still compiles the system's modules.
#
# A target that compiles the wrapper also needs cadelle_compile_patched_vst3_wrapper (target): the
# wrapper includes its module's headers both by relative path and as <juce_audio_plugin_client/...>,
# and both must find the copy, or the module's headers would be seen twice.
function (cadelle_use_patched_vst3_wrapper patchFile)
    find_program (CADELLE_PATCH_PROGRAM patch REQUIRED)

    set (moduleName juce_audio_plugin_client)
    set (systemModule "${JUCE_MODULES_DIR}/${moduleName}")
    set (scratch "${CMAKE_BINARY_DIR}/patched-juce/scratch")
    set (patchedModules "${CMAKE_BINARY_DIR}/patched-juce/modules")

    file (REMOVE_RECURSE "${scratch}")
    file (COPY "${systemModule}" DESTINATION "${scratch}")

    # Debian ships the wrapper with CRLF line ends; the patch is plain text with LF.
    set (wrapper "${scratch}/${moduleName}/VST3/juce_VST3_Wrapper.cpp")
    file (READ "${wrapper}" wrapperText)
    string (REPLACE "\r\n" "\n" wrapperText "${wrapperText}")
    file (WRITE "${wrapper}" "${wrapperText}")

    execute_process (COMMAND "${CADELLE_PATCH_PROGRAM}" --batch --forward --no-backup-if-mismatch -p1 -i "${patchFile}"
                     WORKING_DIRECTORY "${scratch}"
                     RESULT_VARIABLE patchResult
                     OUTPUT_VARIABLE patchOutput
                     ERROR_VARIABLE patchOutput)

    if (NOT patchResult EQUAL 0)
        message (FATAL_ERROR "Could not apply ${patchFile} to ${systemModule}:\n${patchOutput}")
    endif()

    # Files are only rewritten when their content changed, so configuring again rebuilds nothing.
    file (GLOB_RECURSE moduleFiles RELATIVE "${scratch}" "${scratch}/${moduleName}/*")

    foreach (moduleFile ${moduleFiles})
        configure_file ("${scratch}/${moduleFile}" "${patchedModules}/${moduleFile}" COPYONLY)
    endforeach()

    file (REMOVE_RECURSE "${scratch}")
    set_property (DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${patchFile}")

    get_target_property (wrapperSources juce_audio_plugin_client_VST3 INTERFACE_SOURCES)
    string (REPLACE "${systemModule}/" "${patchedModules}/${moduleName}/" wrapperSources "${wrapperSources}")
    set_property (TARGET juce_audio_plugin_client_VST3 PROPERTY INTERFACE_SOURCES "${wrapperSources}")
    set_property (GLOBAL PROPERTY CADELLE_PATCHED_JUCE_MODULES "${patchedModules}")
    message (STATUS "VST 3 wrapper: patched copy of ${moduleName} in ${patchedModules}")
endfunction()

function (cadelle_compile_patched_vst3_wrapper target)
    get_property (patchedModules GLOBAL PROPERTY CADELLE_PATCHED_JUCE_MODULES)
    target_include_directories (${target} BEFORE PRIVATE "${patchedModules}")
endfunction()
