# Packages of the bundle, made by CPack from a built tree:
#   velmorra-<version>-<arch>.tar.gz   the bundle folder velmorra.lv2 (Turtle
#       files, stripped library, licence) and nothing else, ready to be unpacked
#       into an LV2 folder such as ~/.lv2 or /usr/lib/lv2 (install component
#       `release`, bundle/CMakeLists.txt);
#   velmorra_<version>_<arch>.deb      a Debian package of the same bundle in
#       /usr/lib/lv2/velmorra.lv2, with the licence as
#       /usr/share/doc/velmorra/copyright and the changes as changelog.gz
#       (component `deb`); <arch> is amd64 or arm64.
#   cmake --build build --target release          (x86-64)
#   cmake --build build-arm --target release      (64-bit Arm cross build)
# or, on a build that is already built, cpack --config build/CPackConfig.cmake
# (-G TGZ or -G DEB for one of them).

if(CMAKE_SYSTEM_PROCESSOR STREQUAL "aarch64")
  set(VELMORRA_DEB_ARCH arm64)
elseif(CMAKE_SYSTEM_PROCESSOR STREQUAL "x86_64")
  set(VELMORRA_DEB_ARCH amd64)
else()
  set(VELMORRA_DEB_ARCH ${CMAKE_SYSTEM_PROCESSOR})
endif()
set(VELMORRA_RELEASE_NAME velmorra-${PROJECT_VERSION}-${CMAKE_SYSTEM_PROCESSOR})
set(VELMORRA_DEB_NAME velmorra_${PROJECT_VERSION}_${VELMORRA_DEB_ARCH}.deb)
set(VELMORRA_DEB_MAINTAINER "Velmorra developers <velmorra@example.org>")

# The documents Debian wants beside every package, written at configure time.
set(velmorra_deb_doc_dir ${PROJECT_BINARY_DIR}/deb-doc)
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian-copyright.in ${velmorra_deb_doc_dir}/copyright @ONLY)
# changelog.gz in Debian's changelog format (Debian Policy 12.7: a package whose
# version has no Debian revision ships its only changelog so): one entry for
# this version that holds CHANGELOG.md, a sub-list per section. One entry, as
# the sections carry no dates of their own; the date is the build's
# (SOURCE_DATE_EPOCH if set).
# CMake lists are split at semicolons: the text's own stand in as <semicolon>.
file(READ ${PROJECT_SOURCE_DIR}/CHANGELOG.md velmorra_changelog_text)
string(REPLACE ";" "<semicolon>" velmorra_changelog_text "${velmorra_changelog_text}")
string(REPLACE "\n" ";" velmorra_changelog_lines "${velmorra_changelog_text}")
string(TIMESTAMP velmorra_changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(velmorra_deb_changelog "velmorra (${PROJECT_VERSION}) unstable; urgency=medium\n\n")
set(velmorra_in_section OFF)
foreach(line IN LISTS velmorra_changelog_lines)
  if(line MATCHES "^## +(.*)")
    string(APPEND velmorra_deb_changelog "  * ${CMAKE_MATCH_1}\n")
    set(velmorra_in_section ON)
  elseif(velmorra_in_section AND line MATCHES "^- (.*)")
    string(APPEND velmorra_deb_changelog "    - ${CMAKE_MATCH_1}\n")
  elseif(velmorra_in_section AND line MATCHES "^  +(.*)")
    string(APPEND velmorra_deb_changelog "      ${CMAKE_MATCH_1}\n")
  endif()
endforeach()
if(NOT velmorra_in_section)
  message(FATAL_ERROR "CHANGELOG.md has no section")
endif()
string(APPEND velmorra_deb_changelog "\n -- ${VELMORRA_DEB_MAINTAINER}  ${velmorra_changelog_date}\n")
string(REPLACE "<semicolon>" ";" velmorra_deb_changelog "${velmorra_deb_changelog}")
file(WRITE ${velmorra_deb_doc_dir}/changelog "${velmorra_deb_changelog}")
# gzip -9n: the maximal compression lintian asks for, no name or time stamp in
# the header, so that the same changelog gives the same bytes.
find_program(VELMORRA_GZIP gzip REQUIRED)
execute_process(COMMAND ${VELMORRA_GZIP} -9nf ${velmorra_deb_doc_dir}/changelog RESULT_VARIABLE velmorra_gzip_result)
if(NOT velmorra_gzip_result EQUAL 0)
  message(FATAL_ERROR "gzip failed on ${velmorra_deb_doc_dir}/changelog")
endif()
install(FILES ${velmorra_deb_doc_dir}/copyright ${velmorra_deb_doc_dir}/changelog.gz
  DESTINATION share/doc/velmorra COMPONENT deb EXCLUDE_FROM_ALL)

# The Debian package needs dpkg-shlibdeps (package dpkg-dev) for its Depends.
find_program(VELMORRA_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(VELMORRA_DPKG_SHLIBDEPS)
  set(CPACK_GENERATOR TGZ DEB)
  set(CPACK_VELMORRA_DPKG_SHLIBDEPS ${VELMORRA_DPKG_SHLIBDEPS})
else()
  set(CPACK_GENERATOR TGZ)
  message(STATUS "dpkg-shlibdeps not found (dpkg-dev): the release target makes no Debian package")
endif()
set(CPACK_PACKAGE_NAME velmorra)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${VELMORRA_DEB_MAINTAINER})
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR})
# Each generator packs its own component; cmake/PackagingPerGenerator.cmake
# picks it when CPack runs.
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/PackagingPerGenerator.cmake)
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_ARCHIVE_RELEASE_FILE_NAME ${VELMORRA_RELEASE_NAME})

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_DEB_PACKAGE_NAME velmorra)
set(CPACK_DEBIAN_DEB_FILE_NAME ${VELMORRA_DEB_NAME})
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${VELMORRA_DEB_ARCH})
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${VELMORRA_PROJECT_URI})
# Hosts find LV2 plug-ins in /usr/lib/lv2, outside the linker's folders: no
# shlibs file and no ldconfig trigger.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "stereo guitar amp and cabinet simulator (LV2 plug-in)
Velmorra simulates a guitar tube amplifier and its speaker cabinet in
each of two channels, sample by sample: a self-biased triode preamp with
grid conduction, a long-tailed-pair phase splitter and push-pull pentode
output stage with global negative feedback, and an eight-section cabinet
equaliser in one of two voicings. The amp is driven by the input level,
as a real amp by the guitar.
.
This package holds the LV2 plug-in for hosts such as Ardour, jalv and
pedalboard hosts, with six factory presets.")
# Depends: from the libraries the plug-in links, found by dpkg-shlibdeps when
# CPack runs (PackagingPerGenerator.cmake); a cross build's among the target's.
# CPack keeps the CPACK_ variables only.
if(CMAKE_CROSSCOMPILING)
  set(CPACK_VELMORRA_TARGET_LIB_DIR ${VELMORRA_TARGET_PREFIX}/lib)
endif()
set(CPACK_VELMORRA_BUILD_DIR ${PROJECT_BINARY_DIR})
include(CPack)

add_custom_target(release
  COMMAND ${CMAKE_CPACK_COMMAND} --config ${PROJECT_BINARY_DIR}/CPackConfig.cmake
  DEPENDS velmorra
  COMMENT "Packing the bundle (${CPACK_GENERATOR})"
  VERBATIM)
