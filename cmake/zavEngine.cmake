# The filter engine: OpenGL ES 2 and the standard library only. Three rooms, each leaning only on the
# ones before it: the core (common), the filter classes (filters) and the rule language (filters/rules).
set(ZAV_ENGINE_DIRS source/common source/filters source/filters/rules)
set(ZAV_ENGINE_SOURCES)
foreach(dir ${ZAV_ENGINE_DIRS})
  file(GLOB dir_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${dir}/*.cpp)
  list(APPEND ZAV_ENGINE_SOURCES ${dir_sources})
endforeach()
add_library(zav_engine STATIC ${ZAV_ENGINE_SOURCES})
target_include_directories(zav_engine PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>
                                             $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/source/common>
                                             $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/source/filters>
                                             $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/source/filters/rules>
                                             $<INSTALL_INTERFACE:include/zav>)
target_link_libraries(zav_engine PUBLIC PkgConfig::GLESV2)
target_compile_options(zav_engine PRIVATE ${ZAV_WARNINGS})
