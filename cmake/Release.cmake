# The release archive: velmorra-<version>-<arch>.tar.gz holding the bundle folder
# velmorra.lv2 (Turtle files, stripped library, licence) and nothing else, ready
# to be unpacked into an LV2 folder such as ~/.lv2 or /usr/lib/lv2.
#
# Included from the top-level CMakeLists.txt it defines the target `release`:
#   cmake --build build --target release          (x86-64)
#   cmake --build build-arm --target release      (64-bit Arm cross build)
# Run as a script it makes one archive from a configured and built build folder:
#   cmake -DBUILD_DIR=<build> -DLV2_DIR=<lib/lv2> -DOUTPUT=<file.tar.gz> -P cmake/Release.cmake

if(CMAKE_SCRIPT_MODE_FILE)
  foreach(variable BUILD_DIR LV2_DIR OUTPUT)
    if(NOT DEFINED ${variable})
      message(FATAL_ERROR "Release.cmake needs -D${variable}=...")
    endif()
  endforeach()
  get_filename_component(output "${OUTPUT}" ABSOLUTE)
  set(stage "${output}.stage")
  file(REMOVE_RECURSE "${stage}")
  execute_process(
    COMMAND ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${stage}" --strip
    OUTPUT_QUIET
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "installing ${BUILD_DIR} failed")
  endif()
  if(NOT EXISTS "${stage}/${LV2_DIR}/velmorra.lv2/manifest.ttl")
    message(FATAL_ERROR "no bundle in ${stage}/${LV2_DIR}")
  endif()
  file(REMOVE "${output}")
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E tar czf "${output}" velmorra.lv2
    WORKING_DIRECTORY "${stage}/${LV2_DIR}"
    RESULT_VARIABLE status)
  file(REMOVE_RECURSE "${stage}")
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "writing ${output} failed")
  endif()
  message(STATUS "release archive: ${output}")
  return()
endif()

if(TARGET velmorra)
  set(VELMORRA_RELEASE_ARCHIVE
    ${CMAKE_BINARY_DIR}/velmorra-${PROJECT_VERSION}-${CMAKE_SYSTEM_PROCESSOR}.tar.gz)
  add_custom_target(release
    COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${CMAKE_BINARY_DIR} -DLV2_DIR=${VELMORRA_LV2_INSTALL_DIR}
            -DOUTPUT=${VELMORRA_RELEASE_ARCHIVE} -P ${CMAKE_CURRENT_LIST_FILE}
    DEPENDS velmorra
    COMMENT "Packing the bundle into ${VELMORRA_RELEASE_ARCHIVE}"
    VERBATIM)
endif()
