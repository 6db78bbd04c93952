# The release archive: velmorra-<version>-<arch>.tar.gz holding the bundle
# folder velmorra.lv2 (Turtle files, stripped library, licence) and nothing
# else, ready to be unpacked into an LV2 folder such as ~/.lv2 or /usr/lib/lv2.
# CPack packs the install component `release` (bundle/CMakeLists.txt), which
# holds the bundle at the archive's top instead of below lib/lv2:
#   cmake --build build --target release          (x86-64)
#   cmake --build build-arm --target release      (64-bit Arm cross build)
# or, on a build that is already built, cpack --config build/CPackConfig.cmake.

set(CPACK_GENERATOR TGZ)
set(CPACK_PACKAGE_NAME velmorra)
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL release)
set(VELMORRA_RELEASE_NAME velmorra-${PROJECT_VERSION}-${CMAKE_SYSTEM_PROCESSOR})
set(CPACK_ARCHIVE_RELEASE_FILE_NAME ${VELMORRA_RELEASE_NAME})
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR})
include(CPack)

add_custom_target(release
  COMMAND ${CMAKE_CPACK_COMMAND} --config ${PROJECT_BINARY_DIR}/CPackConfig.cmake
  DEPENDS velmorra
  COMMENT "Packing the bundle into ${VELMORRA_RELEASE_NAME}.tar.gz"
  VERBATIM)
