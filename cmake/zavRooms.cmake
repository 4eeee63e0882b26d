# The rooms and their floors, kept by the build. Headers are included by their path from the
# source root ("platform/media/zavAsset.h"). A room's sources are compiled in a target of their
# own whose include path is not the source root but a view of it: a folder in the build tree
# holding, at their paths from the root, links to the headers of that room and of the rooms
# below it, and nothing else. An include of a higher room (or of a room beside it on its
# floor) is then not found and the compile fails. docs/architecture.md draws the floors.

# zav_room_view(VAR NAME DIR...): makes the view NAME of the headers directly in each DIR
# (a folder from the source root; its subfolders are rooms of their own) and sets VAR to it.
function(zav_room_view var name)
  set(view ${PROJECT_BINARY_DIR}/rooms/${name})
  # Made afresh at each configure, so a header removed or moved leaves no link behind; a
  # header added re-runs the configure (CONFIGURE_DEPENDS).
  file(REMOVE_RECURSE ${view})
  foreach(dir ${ARGN})
    file(GLOB headers CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${dir}/*.h)
    file(MAKE_DIRECTORY ${view}/${dir})
    foreach(header ${headers})
      get_filename_component(file ${header} NAME)
      file(CREATE_LINK ${header} ${view}/${dir}/${file} SYMBOLIC)
    endforeach()
  endforeach()
  set(${var} ${view} PARENT_SCOPE)
endfunction()

# zav_add_room(TARGET DIR VIEW-NAME [BELOW dir...] [USES target...]): the sources directly in
# DIR compiled as the object library TARGET, seeing the headers of DIR and of the BELOW rooms
# only (through the view VIEW-NAME), with the usage requirements (include folders of outside
# libraries) of the USES targets. Sets ZAV_ROOM_VIEW to the view.
function(zav_add_room target dir name)
  cmake_parse_arguments(PARSE_ARGV 3 room "" "" "BELOW;USES")
  file(GLOB sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${dir}/*.cpp)
  zav_room_view(view ${name} ${room_BELOW} ${dir})
  add_library(${target} OBJECT ${sources})
  target_include_directories(${target} PRIVATE ${view})
  if(room_USES)
    target_link_libraries(${target} PRIVATE ${room_USES})
  endif()
  target_compile_options(${target} PRIVATE ${ZAV_WARNINGS})
  set(ZAV_ROOM_VIEW ${view} PARENT_SCOPE)
endfunction()
