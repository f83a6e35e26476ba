# The product's payload: install() rules of the component "product", one per
# deliverable and data file, each named by the place the system gives it
# ("/Library/Quarix Anti-Virus/QuarixPolicyd"). Where that place lies on this
# machine is the layout table's answer (platform/core/SystemLayout.cpp),
# asked at install time through quarix-system-path, so the payload has no
# second list of places. `cmake --install <build> --component product` lays
# the payload down below DESTDIR (or the prefix "/"); the target
# installer-bundle makes the sealed QuarixSetup.app from it.

set(QUARIX_PRODUCT_NAME "Quarix Anti-Virus" CACHE STRING "Product name of the installer bundle")
set(QUARIX_PRODUCT_CODE "opm-sa" CACHE STRING "Edition code: names the installation's receipt")
set(QUARIX_PRODUCT_VERSION "${PROJECT_VERSION}" CACHE STRING "Version of the payload")
set(QUARIX_PRODUCT_ID "576E1150-F75B-463E-BB88-A0DAF0AAAE6A" CACHE STRING
    "Product identifier written to product-info.plist")
set(QUARIX_CROSS_GRADES "opm;saas" CACHE STRING "Edition codes an installation may replace")
set(QUARIX_MAKER_ROOT_CERTIFICATE "" CACHE FILEPATH
    "The maker's code-signing root certificate the payload carries (empty: the build's development root)")
set(QUARIX_QAU_GUIDS "${QUARIX_PRODUCT_ID}" CACHE STRING "qau.plist GUIDs (a list)")
set(QUARIX_QAU_UPDATER "QuarixRefresh" CACHE STRING "qau.plist Updater")
set(QUARIX_QAU_PACKAGE "QuarixSetup.app" CACHE STRING "qau.plist Package")
set(QUARIX_QAU_URL "https://update.quarix.example/" CACHE STRING "qau.plist URL")
set(QUARIX_QAU_URL2 "https://update2.quarix.example/" CACHE STRING "qau.plist URL2")
set(QUARIX_QAU_CID "" CACHE STRING "qau.plist CID")
set(QUARIX_QAU_CATALOG "catalog.xml" CACHE STRING "qau.plist Catalog")
set(QUARIX_QAU_SERVER "redirect.xml" CACHE STRING "qau.plist Server")

set_property(GLOBAL PROPERTY QUARIX_PAYLOAD_TARGETS "")
set_property(GLOBAL PROPERTY QUARIX_PAYLOAD_FILES "")

# Installs FILE at the system place PLACE (a file path) with MODE (octal).
function(_quarix_install_at file place mode)
  install(CODE "
    execute_process(COMMAND \${CMAKE_COMMAND} -E env --unset=QUARIX_ROOT
                            \"$<TARGET_FILE:quarix-system-path>\" \"${place}\"
                    OUTPUT_VARIABLE quarix_place OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE quarix_rc)
    if(NOT quarix_rc EQUAL 0)
      message(FATAL_ERROR \"no place for ${place}\")
    endif()
    set(quarix_target \"\$ENV{DESTDIR}\${quarix_place}\")
    get_filename_component(quarix_folder \"\${quarix_target}\" DIRECTORY)
    file(MAKE_DIRECTORY \"\${quarix_folder}\")
    message(STATUS \"Installing: \${quarix_target}\")
    file(COPY_FILE \"${file}\" \"\${quarix_target}\" ONLY_IF_DIFFERENT)
    execute_process(COMMAND chmod ${mode} \"\${quarix_target}\")
  " COMPONENT product)
endfunction()

# quarix_install_executable(<target> PLACE <system path of the program>)
# The program and its signature beside it. A daemon among them gets its
# unit from the deployer's table by its name; nothing more to add here.
function(quarix_install_executable target)
  cmake_parse_arguments(I "" "PLACE" "" ${ARGN})
  if(NOT I_PLACE)
    message(FATAL_ERROR "quarix_install_executable(${target}): PLACE is required")
  endif()
  _quarix_install_at("$<TARGET_FILE:${target}>" "${I_PLACE}" 0755)
  _quarix_install_at("$<TARGET_FILE:${target}>.qsig" "${I_PLACE}.qsig" 0644)
  set_property(GLOBAL APPEND PROPERTY QUARIX_PAYLOAD_TARGETS ${target})
endfunction()

# quarix_install_tree(DIR <folder> PLACE <system path of the folder> [DEPENDS <targets...>]
#                     [CHANGES <file>])
# Everything in the folder (made by the build: a sealed bundle, a data set),
# modes and links kept, into the place. CHANGES names a file the build
# rewrites whenever the folder's content changes.
function(quarix_install_tree)
  cmake_parse_arguments(I "" "DIR;PLACE;CHANGES" "DEPENDS" ${ARGN})
  if(I_CHANGES)
    set_property(GLOBAL APPEND PROPERTY QUARIX_PAYLOAD_FILES ${I_CHANGES})
  endif()
  install(CODE "
    execute_process(COMMAND \${CMAKE_COMMAND} -E env --unset=QUARIX_ROOT
                            \"$<TARGET_FILE:quarix-system-path>\" \"${I_PLACE}\"
                    OUTPUT_VARIABLE quarix_place OUTPUT_STRIP_TRAILING_WHITESPACE)
    file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${quarix_place}\")
    message(STATUS \"Installing: \$ENV{DESTDIR}\${quarix_place}/\")
    file(COPY \"${I_DIR}/\" DESTINATION \"\$ENV{DESTDIR}\${quarix_place}\")
  " COMPONENT product)
  if(I_DEPENDS)
    set_property(GLOBAL APPEND PROPERTY QUARIX_PAYLOAD_TARGETS ${I_DEPENDS})
  endif()
endfunction()

# quarix_install_data(FILE <file> PLACE <system path> [MODE <octal>] [DEPENDS <target>])
function(quarix_install_data)
  cmake_parse_arguments(I "" "FILE;PLACE;MODE;DEPENDS" "" ${ARGN})
  if(NOT I_FILE OR NOT I_PLACE)
    message(FATAL_ERROR "quarix_install_data: FILE and PLACE are required")
  endif()
  if(NOT I_MODE)
    set(I_MODE 0644)
  endif()
  _quarix_install_at("${I_FILE}" "${I_PLACE}" ${I_MODE})
  # A file the configuration wrote is a dependency of the bundle; a built
  # one comes with its target.
  if(EXISTS "${I_FILE}")
    set_property(GLOBAL APPEND PROPERTY QUARIX_PAYLOAD_FILES ${I_FILE})
  endif()
  if(I_DEPENDS)
    set_property(GLOBAL APPEND PROPERTY QUARIX_PAYLOAD_TARGETS ${I_DEPENDS})
  endif()
endfunction()

# A desktop entry (SOURCE, a template naming @PROGRAM@) installed at PLACE,
# with PROGRAM the place this machine's layout gives the program, both asked
# at install time as every other place.
function(quarix_install_desktop_entry)
  cmake_parse_arguments(E "" "SOURCE;PLACE;PROGRAM" "" ${ARGN})
  if(NOT E_SOURCE OR NOT E_PLACE OR NOT E_PROGRAM)
    message(FATAL_ERROR "quarix_install_desktop_entry: SOURCE, PLACE and PROGRAM are required")
  endif()
  set_property(GLOBAL APPEND PROPERTY QUARIX_PAYLOAD_FILES ${E_SOURCE})
  install(CODE "
      execute_process(COMMAND \${CMAKE_COMMAND} -E env --unset=QUARIX_ROOT
                              \"$<TARGET_FILE:quarix-system-path>\" \"${E_PROGRAM}\"
                      OUTPUT_VARIABLE PROGRAM OUTPUT_STRIP_TRAILING_WHITESPACE)
      execute_process(COMMAND \${CMAKE_COMMAND} -E env --unset=QUARIX_ROOT
                              \"$<TARGET_FILE:quarix-system-path>\" \"${E_PLACE}\"
                      OUTPUT_VARIABLE quarix_place OUTPUT_STRIP_TRAILING_WHITESPACE)
      configure_file(\"${E_SOURCE}\" \"\$ENV{DESTDIR}\${quarix_place}\" @ONLY)
      message(STATUS \"Installing: \$ENV{DESTDIR}\${quarix_place}\")
    " COMPONENT product)
endfunction()

# The payload's own files: the product description files from the cache
# variables and the maker's code-signing root certificate.
function(quarix_install_product_files)
  set(dir ${CMAKE_BINARY_DIR}/installer/product-files)
  set(guids "")
  foreach(guid IN LISTS QUARIX_QAU_GUIDS)
    string(APPEND guids "\t\t<string>${guid}</string>\n")
  endforeach()
  file(WRITE ${dir}/product-info.plist
"<?xml version=\"1.0\" encoding=\"UTF-8\"?>
<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">
<plist version=\"1.0\">
<dict>
\t<key>Product</key>
\t<string>${QUARIX_PRODUCT_ID}</string>
\t<key>ProductName</key>
\t<string>${QUARIX_PRODUCT_NAME}</string>
\t<key>ProductVersion</key>
\t<string>${QUARIX_PRODUCT_VERSION}</string>
</dict>
</plist>
")
  file(WRITE ${dir}/qau.plist
"<?xml version=\"1.0\" encoding=\"UTF-8\"?>
<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">
<plist version=\"1.0\">
<dict>
\t<key>GUIDs</key>
\t<array>
${guids}\t</array>
\t<key>Updater</key>
\t<string>${QUARIX_QAU_UPDATER}</string>
\t<key>Package</key>
\t<string>${QUARIX_QAU_PACKAGE}</string>
\t<key>URL</key>
\t<string>${QUARIX_QAU_URL}</string>
\t<key>URL2</key>
\t<string>${QUARIX_QAU_URL2}</string>
\t<key>CID</key>
\t<string>${QUARIX_QAU_CID}</string>
\t<key>Catalog</key>
\t<string>${QUARIX_QAU_CATALOG}</string>
\t<key>Server</key>
\t<string>${QUARIX_QAU_SERVER}</string>
</dict>
</plist>
")
  quarix_install_data(FILE ${dir}/product-info.plist PLACE "/Library/Quarix Anti-Virus/product-info.plist")
  quarix_install_data(FILE ${dir}/qau.plist PLACE "/Library/Quarix Anti-Virus/qau.plist")
  if(QUARIX_MAKER_ROOT_CERTIFICATE)
    set(root ${QUARIX_MAKER_ROOT_CERTIFICATE})
  else()
    set(root ${QUARIX_DEV_ROOT_CERTIFICATE})
  endif()
  quarix_install_data(FILE ${root} PLACE "/Library/Quarix Anti-Virus/Resources/MakerRootCertificate.pem"
                      DEPENDS quarix_dev_signing_chain)
endfunction()

# The target installer-bundle: QuarixSetup.app in the build's folder,
# made from a fresh install of the component whenever a payload item, the
# deployer or the bundle tool changed. Built on request only (tests that need
# it depend on it), so an ordinary build stays quick.
function(quarix_installer_bundle_target)
  cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL _quarix_installer_bundle_make)
endfunction()

# Made once every folder has added its rules (also folders added after the bundle's own).
function(_quarix_installer_bundle_make)
  set(stage ${CMAKE_BINARY_DIR}/installer/payload)
  set(bundle ${CMAKE_BINARY_DIR}/QuarixSetup.app)
  set(stamp ${CMAKE_BINARY_DIR}/installer/QuarixSetup.stamp)
  set(args "")
  foreach(code IN LISTS QUARIX_CROSS_GRADES)
    list(APPEND args --cross-grade ${code})
  endforeach()
  # Folders the daemons fill while they run: a removal takes them.
  foreach(place "/Library/Caches/com.quarix.qau" "/var/run/quarix")
    list(APPEND args --remove-only-place "${place}")
  endforeach()
  get_property(targets GLOBAL PROPERTY QUARIX_PAYLOAD_TARGETS)
  get_property(files GLOBAL PROPERTY QUARIX_PAYLOAD_FILES)
  # The wizard (where Qt is there to build it) and its resources as laid out
  # in the build tree (texts and drawn pictures).
  if(TARGET QuarixSetup)
    list(APPEND args --application $<TARGET_FILE:QuarixSetup> --resources ${QUARIX_SETUP_RESOURCES})
    list(APPEND targets QuarixSetup quarix_setup_resources)
    list(APPEND files ${QUARIX_SETUP_RESOURCES_STAMP})
  endif()
  # The removal wizard, laid into the payload as QuarixTeardown.app.
  if(TARGET QuarixTeardown)
    list(APPEND args --teardown $<TARGET_FILE:QuarixTeardown> --teardown-place "/Applications/QuarixTeardown.app"
                     --teardown-resources ${QUARIX_TEARDOWN_RESOURCES})
    list(APPEND targets QuarixTeardown quarix_teardown_resources)
    list(APPEND files ${QUARIX_TEARDOWN_RESOURCES}.stamp)
  endif()
  list(REMOVE_DUPLICATES targets)
  add_custom_command(
    OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${stage}
    COMMAND ${CMAKE_COMMAND} -E env DESTDIR=${stage} ${CMAKE_COMMAND} --install ${CMAKE_BINARY_DIR}
            --component product
    COMMAND ${CMAKE_COMMAND} -E env --unset=QUARIX_ROOT $<TARGET_FILE:quarix-installer-bundle>
            --payload ${stage} --bundle ${bundle} --stagerunner $<TARGET_FILE:StageRunner>
            --chain-dir ${QUARIX_DEV_SIGNING_DIR} --name ${QUARIX_PRODUCT_NAME} --code ${QUARIX_PRODUCT_CODE}
            --version ${QUARIX_PRODUCT_VERSION} ${args}
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS ${targets} ${files} quarix-system-path quarix-installer-bundle StageRunner quarix_dev_signing_chain
    COMMENT "Making the installer bundle QuarixSetup.app"
    VERBATIM)
  add_custom_target(installer-bundle DEPENDS ${stamp})
endfunction()
