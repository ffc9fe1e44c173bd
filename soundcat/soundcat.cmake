# soundcat: the catalogue browser. Its units form a library the tests share;
# the program is the project unit on top.
if(TARGET plat_gui AND TARGET plat_media AND TARGET plat_data AND TARGET plat_dbctrls AND TARGET wwfilter_gui)
  add_library(soundcat_units STATIC
    ${CMAKE_CURRENT_LIST_DIR}/Unit1.cpp ${CMAKE_CURRENT_LIST_DIR}/Unit1.h
    ${CMAKE_CURRENT_LIST_DIR}/Unit4.cpp ${CMAKE_CURRENT_LIST_DIR}/Unit4.h
    ${CMAKE_CURRENT_LIST_DIR}/Soundcat.cpp ${CMAKE_CURRENT_LIST_DIR}/Soundcat.h)
  target_include_directories(soundcat_units PUBLIC ${CMAKE_CURRENT_LIST_DIR})
  target_link_libraries(soundcat_units PUBLIC plat_gui plat_media plat_data plat_settings plat_files plat_dbctrls wwfilter wwfilter_gui)

  add_executable(soundcat ${CMAKE_CURRENT_LIST_DIR}/soundcat.cpp)
  target_link_libraries(soundcat PRIVATE soundcat_units)

  # The sample run: soundcat on the sample catalogue of this build.
  file(GENERATE OUTPUT ${SAMPLE_DIR}/run-soundcat
    CONTENT "#!/usr/bin/env bash
# Starts soundcat on the sample catalogue of this build.
set -euo pipefail
export WINHOST_ALIAS_SOUND=\"${SAMPLE_DIR}/sound\"
exec \"$<TARGET_FILE:soundcat>\" \"$@\"
"
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  if(TARGET paradox_sample)
    add_dependencies(soundcat paradox_sample)
  endif()
endif()
