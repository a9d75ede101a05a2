# Builds the Windows installer from a Windows build's program with wixl, then fills the winget manifests with
# the installer's address and SHA-256.
#   cmake -DWIXL=... -DSTRIP=... -DWXS=... -DSOURCE_DIR=... -DPROGRAM=vantrel.exe -DACTIONS=actions.dll
#         -DREADME=README.txt -DLICENSE=LICENSE.txt -DVERSION=1.02 -DARCH=x64|x86 -DHOME_PAGE=... -DSTAGE=DIR
#         -DMSI=OUT.msi [-DWINGET_IN=DIR -DWINGET_OUT=DIR -DINSTALLER_URL=URL] -P BuildMsi.cmake
# The product code follows from the version and the width, so that the same sources give the same code and
# each version a new one (a major upgrade needs a new product code).
foreach(var IN ITEMS WIXL STRIP WXS SOURCE_DIR PROGRAM ACTIONS README LICENSE VERSION ARCH HOME_PAGE STAGE MSI)
    if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "")
        message(FATAL_ERROR "BuildMsi.cmake: ${var} is not set")
    endif()
endforeach()
if(NOT ARCH MATCHES "^(x64|x86)$")
    message(FATAL_ERROR "BuildMsi.cmake: ARCH is ${ARCH}, not x64 or x86")
endif()

string(UUID product_code NAMESPACE 6ba7b811-9dad-11d1-80b4-00c04fd430c8 NAME "vantrel-${VERSION}-${ARCH}"
       TYPE SHA1 UPPER)

# The installed files, the program stripped as in the zip, the icon and the actions' DLL in one folder: wixl
# finds a file by its name in the folder it runs in.
file(REMOVE_RECURSE ${STAGE})
file(MAKE_DIRECTORY ${STAGE})
file(COPY_FILE ${PROGRAM} ${STAGE}/vantrel.exe)
file(COPY_FILE ${README} ${STAGE}/README.txt)
file(COPY_FILE ${LICENSE} ${STAGE}/LICENSE.txt)
file(COPY_FILE ${ACTIONS} ${STAGE}/actions.dll)
file(COPY_FILE ${SOURCE_DIR}/ui/win32/vantrel.ico ${STAGE}/vantrel.ico)
foreach(binary IN ITEMS vantrel.exe actions.dll)
    execute_process(COMMAND ${STRIP} ${STAGE}/${binary} RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "${STRIP} ${binary} failed")
    endif()
endforeach()

file(REMOVE ${MSI})
execute_process(
    COMMAND ${WIXL} -a ${ARCH} -o ${MSI}
            -D Version=${VERSION} -D ProductCode=${product_code} -D HomePage=${HOME_PAGE}
            ${WXS}
    WORKING_DIRECTORY ${STAGE}
    RESULT_VARIABLE result)
if(NOT result EQUAL 0 OR NOT EXISTS ${MSI})
    message(FATAL_ERROR "wixl made no ${MSI}")
endif()
file(SHA256 ${MSI} sha256)
string(TOUPPER ${sha256} sha256)
get_filename_component(msi_name ${MSI} NAME)
message(STATUS "${msi_name}: product code {${product_code}}, SHA-256 ${sha256}")

if(DEFINED WINGET_IN AND NOT WINGET_IN STREQUAL "")
    set(PACKAGE_VERSION ${VERSION})
    set(INSTALLER_ARCH ${ARCH})
    set(INSTALLER_SHA256 ${sha256})
    set(PRODUCT_CODE "{${product_code}}")
    set(UPGRADE_CODE "{1F4A53DE-A8EE-408E-9663-1693BB83FF1D}")
    file(REMOVE_RECURSE ${WINGET_OUT})
    file(GLOB templates ${WINGET_IN}/*.yaml.in)
    foreach(template IN LISTS templates)
        get_filename_component(name ${template} NAME)
        string(REGEX REPLACE "\\.in$" "" name ${name})
        configure_file(${template} ${WINGET_OUT}/${name} @ONLY NEWLINE_STYLE LF)
    endforeach()
endif()
