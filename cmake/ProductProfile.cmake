# The product profile: which product the program patches, to which version.
# The cache variables make the program's own build; a vendor sets them for
# another product (scripts/make-kit.sh has options for them) and no code
# changes. They feed the string table and the built-in texts that name the
# product: title, About box, find dialog, unzip hint, App Paths key and probe.
set(ZTR_PRODUCT_NAME "Quorlind" CACHE STRING "Name of the product the program patches")
set(ZTR_PRODUCT_EXECUTABLE "Quorlind.exe" CACHE STRING
    "File name of the product's executable, registered under App Paths")
set(ZTR_PATCH_FILE "qrl1_1.rtp" CACHE STRING "Name of the patch file beside the program")
set(ZTR_PRODUCT_VERSION "1.1" CACHE STRING "Version the patch brings, as the title names it")

# Texts end up in C string literals and in the resource script, and are shown
# through the ANSI calls: printable ASCII without quotes or backslashes.
function(ztr_check_profile_value what value)
    if(value STREQUAL "" OR NOT value MATCHES "^[ -~]+$" OR value MATCHES "[\"\\\\]")
        message(FATAL_ERROR "Product profile: ${what} '${value}' must be printable ASCII "
                            "without quotes or backslashes")
    endif()
endfunction()

# ztr_add_product_profile(TARGET NAME name EXECUTABLE file PATCH_FILE file VERSION version)
# The string table and the built-in product texts of that profile, as objects
# that a program (or test) links, exactly one profile each: ztr_patching uses
# them but leaves the choice to the program. On Windows its include folder
# also serves the resource script's string table.
function(ztr_add_product_profile target)
    cmake_parse_arguments(PARSE_ARGV 1 PROFILE "" "NAME;EXECUTABLE;PATCH_FILE;VERSION" "")
    ztr_check_profile_value("product name" "${PROFILE_NAME}")
    ztr_check_profile_value("executable" "${PROFILE_EXECUTABLE}")
    ztr_check_profile_value("patch file" "${PROFILE_PATCH_FILE}")
    ztr_check_profile_value("version" "${PROFILE_VERSION}")
    if(NOT PROFILE_EXECUTABLE MATCHES "^[^/:*?<>|]+\\.[eE][xX][eE]$")
        message(FATAL_ERROR "Product profile: executable '${PROFILE_EXECUTABLE}' must be a "
                            "file name ending in .exe (the find dialog lists *.exe)")
    endif()
    if(PROFILE_PATCH_FILE MATCHES "[ /:*?<>|]")
        message(FATAL_ERROR "Product profile: patch file '${PROFILE_PATCH_FILE}' must be a "
                            "file name without blanks (it ends the engine's command line)")
    endif()
    string(TOLOWER "${PROFILE_EXECUTABLE}" PROFILE_PROBE_NAME)

    set(folder ${CMAKE_BINARY_DIR}/profiles/${target})
    configure_file(${PROJECT_SOURCE_DIR}/patching/ProductProfile.h.in ${folder}/ProductProfile.h @ONLY)
    add_library(${target} OBJECT
        ${PROJECT_SOURCE_DIR}/patching/ProductProfile.cpp
        ${PROJECT_SOURCE_DIR}/patching/StringTable.cpp)
    target_include_directories(${target} PUBLIC ${folder})
endfunction()
