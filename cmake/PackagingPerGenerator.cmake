# Read by CPack for each generator (CPACK_PROJECT_CONFIG_FILE): which install
# component it packs, and the Debian package's Depends.
if(CPACK_GENERATOR STREQUAL "TGZ")
  set(CPACK_COMPONENTS_ALL release)
elseif(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_COMPONENTS_ALL deb)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  # dpkg-shlibdeps on the built library, as debhelper runs it: it finds each
  # linked library (a cross build's among the target's, -l) and the package
  # and lowest version that provide what the plug-in uses. In a cross build
  # Debian's cross packages name the target's packages with an architecture
  # qualifier (libc6:arm64), which a package of that architecture drops.
  set(work ${CPACK_VELMORRA_BUILD_DIR}/deb-shlibdeps)
  file(MAKE_DIRECTORY ${work}/debian)
  file(WRITE ${work}/debian/control "Source: velmorra\n\nPackage: velmorra\nArchitecture: any\n")
  set(search_dirs)
  if(CPACK_VELMORRA_TARGET_LIB_DIR)
    set(search_dirs -l${CPACK_VELMORRA_TARGET_LIB_DIR})
  endif()
  execute_process(
    COMMAND ${CPACK_VELMORRA_DPKG_SHLIBDEPS} -O ${search_dirs} -e ${CPACK_VELMORRA_BUILD_DIR}/velmorra.lv2/velmorra.so
    WORKING_DIRECTORY ${work}
    OUTPUT_VARIABLE shlibdeps ERROR_VARIABLE shlibdeps_errors
    RESULT_VARIABLE shlibdeps_result OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT shlibdeps_result EQUAL 0 OR NOT shlibdeps MATCHES "^shlibs:Depends=(.+)$")
    message(FATAL_ERROR "dpkg-shlibdeps found no dependencies: ${shlibdeps} ${shlibdeps_errors}")
  endif()
  string(REPLACE ":${CPACK_DEBIAN_PACKAGE_ARCHITECTURE}" "" depends "${CMAKE_MATCH_1}")
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "${depends}")
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
endif()
