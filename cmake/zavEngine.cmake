# The filter engine: OpenGL ES 2 and the standard library only.
file(GLOB ZAV_ENGINE_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/source/common/*.cpp
     ${PROJECT_SOURCE_DIR}/source/filters/*.cpp)
add_library(zav_engine STATIC ${ZAV_ENGINE_SOURCES})
target_include_directories(zav_engine PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/source/common>
                                             $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/source/filters>
                                             $<INSTALL_INTERFACE:include/zav>)
target_link_libraries(zav_engine PUBLIC PkgConfig::GLESV2)
target_compile_options(zav_engine PRIVATE ${ZAV_WARNINGS})
