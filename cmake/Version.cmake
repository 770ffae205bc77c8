# One version for the patch engine and patchtool: the project's version feeds
# a header for the code (ZtrVersion.h) and, on Windows, each binary's version
# resource.
configure_file(${CMAKE_CURRENT_LIST_DIR}/Version.h.in ${CMAKE_BINARY_DIR}/generated/ZtrVersion.h @ONLY)
add_library(ztr_version INTERFACE)
target_include_directories(ztr_version INTERFACE ${CMAKE_BINARY_DIR}/generated)

# ztr_add_version_resource(TARGET FILE_NAME DESCRIPTION): gives the Windows
# binary of TARGET, named FILE_NAME, a version resource of its own.
function(ztr_add_version_resource target file_name description)
    if(NOT WIN32)
        return()
    endif()
    set(ZTR_FILE_NAME ${file_name})
    set(ZTR_FILE_DESCRIPTION ${description})
    get_filename_component(ZTR_INTERNAL_NAME ${file_name} NAME_WE)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "SHARED_LIBRARY")
        set(ZTR_FILE_TYPE VFT_DLL)
    else()
        set(ZTR_FILE_TYPE VFT_APP)
    endif()
    set(rc ${CMAKE_BINARY_DIR}/generated/${target}-version.rc)
    configure_file(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/VersionResource.rc.in ${rc} @ONLY)
    target_sources(${target} PRIVATE ${rc})
endfunction()
