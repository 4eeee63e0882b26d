# `cmake --install`: headers under include/zav/, the static libraries, a
# zavConfig.cmake with the targets zav::engine, zav::platform and zav::pipeline,
# and zav-engine.pc for pkg-config.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(ZAV_INSTALL_TARGETS zav_engine)
# Headers keep their paths from the source root (they include each other by them).
set(ZAV_INSTALL_HEADER_DIRS ${ZAV_ENGINE_DIRS})
set_target_properties(zav_engine PROPERTIES EXPORT_NAME engine)
set(ZAV_CONFIG_DEPENDENCIES "pkg_check_modules(GLESV2 REQUIRED IMPORTED_TARGET glesv2)\n")

if(TARGET zav_platform)
  list(APPEND ZAV_INSTALL_HEADER_DIRS ${ZAV_PLATFORM_DIRS} ${ZAV_PIPELINE_DIRS})
  set_target_properties(zav_platform PROPERTIES EXPORT_NAME platform)
  set_target_properties(zav_pipeline PROPERTIES EXPORT_NAME pipeline)
  list(APPEND ZAV_INSTALL_TARGETS zav_platform zav_pipeline)
  # The installed config finds what the libraries link against: every pkg-config
  # module (PkgConfig::NAME) and CMake package they use.
  foreach(target zav_platform zav_pipeline)
    get_target_property(libs ${target} INTERFACE_LINK_LIBRARIES)
    foreach(lib ${libs})
      if(lib MATCHES "^PkgConfig::(.+)$")
        set(prefix ${CMAKE_MATCH_1})
        if(NOT prefix STREQUAL "GLESV2" AND NOT ZAV_CONFIG_DEPENDENCIES MATCHES "\\(${prefix} ")
          # One module is PREFIX_MODULE_NAME; several (cairo and pixman, FFmpeg's
          # libraries) are PREFIX_<module>_MODULE_NAME each.
          set(modules ${${prefix}_MODULE_NAME})
          if(NOT modules)
            get_cmake_property(known VARIABLES)
            list(FILTER known INCLUDE REGEX "^${prefix}_.+_MODULE_NAME$")
            foreach(name ${known})
              list(APPEND modules ${${name}})
            endforeach()
          endif()
          list(JOIN modules " " modules)
          string(APPEND ZAV_CONFIG_DEPENDENCIES
                 "pkg_check_modules(${prefix} REQUIRED IMPORTED_TARGET ${modules})\n")
        endif()
      elseif(lib MATCHES "^JPEG::")
        string(APPEND ZAV_CONFIG_DEPENDENCIES "find_dependency(JPEG)\n")
      elseif(lib MATCHES "^nlohmann_json::")
        string(APPEND ZAV_CONFIG_DEPENDENCIES "find_dependency(nlohmann_json)\n")
      elseif(lib MATCHES "^Threads::")
        string(APPEND ZAV_CONFIG_DEPENDENCIES "find_dependency(Threads)\n")
      endif()
    endforeach()
  endforeach()
endif()

foreach(dir ${ZAV_INSTALL_HEADER_DIRS})
  file(GLOB headers ${PROJECT_SOURCE_DIR}/${dir}/*.h)
  # Headers a class's own source files share among themselves: not part of the API.
  list(REMOVE_ITEM headers ${PROJECT_SOURCE_DIR}/platform/media/zavAssetWriterState.h)
  install(FILES ${headers} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/zav/${dir})
endforeach()
install(TARGETS ${ZAV_INSTALL_TARGETS} EXPORT zavTargets ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(EXPORT zavTargets NAMESPACE zav:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/zav)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/zavConfig.cmake.in ${PROJECT_BINARY_DIR}/zavConfig.cmake
                              INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/zav)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/zavConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/zavConfig.cmake ${PROJECT_BINARY_DIR}/zavConfigVersion.cmake
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/zav)
file(RELATIVE_PATH ZAV_PC_TO_PREFIX "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
configure_file(${PROJECT_SOURCE_DIR}/cmake/zav-engine.pc.in ${PROJECT_BINARY_DIR}/zav-engine.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/zav-engine.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
