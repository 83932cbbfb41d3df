# What a system install holds beside the programs (their manual pages) and,
# with PELLOR_DEB_PACKAGE, the Debian package CPack makes of it all. The work
# runs at the end of configuration, once every program is defined, so that a
# program added later (pellor-flash) is picked up without a change here.
include(GNUInstallDirs)

option(PELLOR_DEB_PACKAGE "Set up the Debian package (scripts/package makes it)" OFF)

# The programs a user runs, each with its manual page docs/man/<program>.1.scd.
set(PELLOR_PROGRAMS pellor pellor-flash pellor-line pellor-antenna)
# The package must name a maintainer with an address, and the project has
# none: the reserved top-level domain .invalid says so rather than invent one.
set(PELLOR_MAINTAINER "The Pellor developers <nobody@pellor.invalid>")

# The release date, at noon UTC, as seconds since 1970 (for the pages'
# footers) and in the changelog's form: fixed, so that two builds of one
# release are alike byte for byte.
execute_process(COMMAND date -u -d "${PELLOR_RELEASE_DATE} 12:00" +%s
                OUTPUT_VARIABLE PELLOR_RELEASE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND "${CMAKE_COMMAND}" -E env LC_ALL=C date -u -R -d "@${PELLOR_RELEASE_EPOCH}"
                OUTPUT_VARIABLE PELLOR_RELEASE_TIME OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)

# Each page from its scdoc source, with the version in its footer, installed
# compressed as Debian wants it.
function(pellor_add_manpages)
  set(pages)
  foreach(program IN LISTS ARGN)
    set(configured "${PROJECT_BINARY_DIR}/man/${program}.1.scd")
    set(page "${PROJECT_BINARY_DIR}/man/${program}.1")
    configure_file("${PROJECT_SOURCE_DIR}/docs/man/${program}.1.scd" "${configured}" @ONLY)
    add_custom_command(OUTPUT "${page}.gz"
      COMMAND "${CMAKE_COMMAND}" -E env "SOURCE_DATE_EPOCH=${PELLOR_RELEASE_EPOCH}"
              sh -c "\"$1\" < \"$2\" > \"$3\"" scdoc "${SCDOC}" "${configured}" "${page}"
      COMMAND gzip -9nf "${page}"
      DEPENDS "${configured}"
      COMMENT "Manual page ${program}(1)"
      VERBATIM)
    list(APPEND pages "${page}.gz")
    # The page is the one source of the program's switches and exit
    # statuses: its --help must name the same, as scripts/check-package
    # checks in the package.
    if(PELLOR_BUILD_TESTS)
      add_test(NAME ${program}_help_matches_manual_page
               COMMAND "${PROJECT_SOURCE_DIR}/scripts/check-manual-switches" "$<TARGET_FILE:${program}>" "${page}.gz")
      set(labels package)
      if(program STREQUAL "pellor-flash")
        list(APPEND labels flash)
      endif()
      set_tests_properties(${program}_help_matches_manual_page PROPERTIES LABELS "${labels}")
    endif()
  endforeach()
  add_custom_target(pellor_manpages ALL DEPENDS ${pages})
  install(FILES ${pages} DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
endfunction()

function(pellor_deb_package programs)
  set(debian "${PROJECT_SOURCE_DIR}/packaging/debian")
  set(doc "${CMAKE_INSTALL_DATADIR}/doc/pellor")
  install(FILES "${debian}/copyright" "${debian}/README.Debian" DESTINATION "${doc}")
  # Version and date from the top CMakeLists; a native package, so the file
  # is changelog.gz.
  configure_file("${debian}/changelog.in" "${PROJECT_BINARY_DIR}/debian/changelog" @ONLY)
  add_custom_command(OUTPUT "${PROJECT_BINARY_DIR}/debian/changelog.gz"
    COMMAND gzip -9nkf "${PROJECT_BINARY_DIR}/debian/changelog"
    DEPENDS "${PROJECT_BINARY_DIR}/debian/changelog"
    VERBATIM)
  add_custom_target(pellor_debian_changelog ALL DEPENDS "${PROJECT_BINARY_DIR}/debian/changelog.gz")
  install(FILES "${PROJECT_BINARY_DIR}/debian/changelog.gz" DESTINATION "${doc}")

  set(holds "It holds the desktop application (pellor)")
  if("pellor-flash" IN_LIST programs)
    string(APPEND holds ", the production-line command\nthat loads many units at once (pellor-flash)")
  endif()
  if("pellor-line" IN_LIST programs)
    string(APPEND holds ", the line's records of every\nattempt in PostgreSQL (pellor-line)")
  endif()
  string(APPEND holds " and a virtual antenna\non a pseudo-terminal for rehearsing without hardware (pellor-antenna).")

  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGE_NAME pellor)
  set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
  set(CPACK_PACKAGE_VENDOR "The Pellor developers")
  set(CPACK_PACKAGE_CONTACT "${PELLOR_MAINTAINER}")
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "firmware loader for antenna units on a serial line")
  # CPack puts the summary on the first line.
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Pellor loads new firmware into flat-panel antenna units over a serial
line. A service technician picks the product and the port, connects to the
antenna, reads its firmware version and downloads the image; every step is
logged, in US English or Simplified Chinese.
.
${holds}
.
Opening a serial port needs membership of the dialout group; see
/usr/share/doc/pellor/README.Debian.")
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # Libraries as the binaries need them. What only the Chinese window needs
  # is recommended: apt installs it by default, and a machine that never
  # shows Chinese may go without.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-noto-cjk | fonts-wqy-microhei, qt6-translations-l10n")
  set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  set(CPACK_PRE_BUILD_SCRIPTS "${PROJECT_SOURCE_DIR}/cmake/DebStrip.cmake")
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
      OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  include(CPack)
endfunction()

function(pellor_install_beside_programs)
  set(programs)
  foreach(program IN LISTS PELLOR_PROGRAMS)
    if(TARGET ${program})
      list(APPEND programs ${program})
    endif()
  endforeach()

  find_program(SCDOC scdoc)
  if(SCDOC)
    pellor_add_manpages(${programs})
  elseif(PELLOR_DEB_PACKAGE)
    message(FATAL_ERROR "The package's manual pages need scdoc (apt install scdoc)")
  else()
    message(STATUS "scdoc not found: the manual pages are not built")
  endif()

  if(PELLOR_DEB_PACKAGE)
    pellor_deb_package("${programs}")
  endif()
endfunction()
cmake_language(DEFER CALL pellor_install_beside_programs)
