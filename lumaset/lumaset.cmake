# lumaset: the units of the installer, and the program once the unzip
# component is there.
set(LUMASET_UNITS Util.cpp SpeedButton.cpp Vorunbtn.cpp ClockStatus.cpp Pictures.cpp Unit2.cpp)
set(LUMASET_HAS_UNZIPPER OFF)
if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/zip/AbUnZper.h AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/Unit1.cpp AND TARGET abzip)
  set(LUMASET_HAS_UNZIPPER ON)
  list(APPEND LUMASET_UNITS UnZipperUse.cpp Unit1.cpp Startup.cpp)
endif()

if(TARGET plat_gui AND TARGET plat_files)
  add_library(lumaset_units STATIC ${LUMASET_UNITS})
  target_include_directories(lumaset_units PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(lumaset_units PUBLIC plat_core plat_files plat_settings plat_process plat_gui
                        Qt6::Core Qt6::Gui Qt6::Widgets)
  if(LUMASET_HAS_UNZIPPER)
    target_link_libraries(lumaset_units PUBLIC abzip)
    add_executable(lumaset lumaset.cpp)
    target_link_libraries(lumaset PRIVATE lumaset_units)
  endif()
endif()
