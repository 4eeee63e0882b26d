# The filter engine: OpenGL ES 2 and the standard library only. Three rooms, each leaning only on the
# ones before it: the core (common), the filter classes (filters) and the rule language (filters/rules).
# Each room compiles in a target of its own that sees only its own headers and those of the rooms
# before it (cmake/zavRooms.cmake).
include(${PROJECT_SOURCE_DIR}/cmake/zavRooms.cmake)
set(ZAV_ENGINE_DIRS source/common source/filters source/filters/rules)
zav_add_room(zav_engine_common source/common engine-common USES PkgConfig::GLESV2)
zav_add_room(zav_engine_filters source/filters engine-filters BELOW source/common USES PkgConfig::GLESV2)
zav_add_room(zav_engine_rules source/filters/rules engine-rules BELOW source/common source/filters
             USES PkgConfig::GLESV2)
# What stands on the engine sees all of it.
set(ZAV_ENGINE_VIEW ${ZAV_ROOM_VIEW})
add_library(zav_engine STATIC $<TARGET_OBJECTS:zav_engine_common> $<TARGET_OBJECTS:zav_engine_filters>
            $<TARGET_OBJECTS:zav_engine_rules>)
target_include_directories(zav_engine PUBLIC $<BUILD_INTERFACE:${ZAV_ENGINE_VIEW}> $<INSTALL_INTERFACE:include/zav>)
target_link_libraries(zav_engine PUBLIC PkgConfig::GLESV2)
