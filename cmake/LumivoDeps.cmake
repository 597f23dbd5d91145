# Imported targets for the libraries that CMake 3.25 finds without targets.

find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

# wxWidgets: one interface target per component set, so each subsystem links
# only what it builds on.
function(lumivo_wx_target name)
  find_package(wxWidgets 3.2 REQUIRED COMPONENTS ${ARGN})
  add_library(${name} INTERFACE IMPORTED GLOBAL)
  target_include_directories(${name} SYSTEM INTERFACE ${wxWidgets_INCLUDE_DIRS})
  target_compile_definitions(${name} INTERFACE ${wxWidgets_DEFINITIONS})
  target_compile_options(${name} INTERFACE ${wxWidgets_CXX_FLAGS})
  target_link_libraries(${name} INTERFACE ${wxWidgets_LIBRARIES})
endfunction()

lumivo_wx_target(wx::base base)
lumivo_wx_target(wx::core core base)
lumivo_wx_target(wx::xrc xrc html adv core base xml)

pkg_check_modules(TINYXML REQUIRED IMPORTED_TARGET tinyxml)
add_library(tinyxml::tinyxml ALIAS PkgConfig::TINYXML)

find_package(GTest)

# Cairo: the skin drawn at build time.
pkg_check_modules(CAIRO REQUIRED IMPORTED_TARGET cairo)

# JACK: our own clients for MIDI and for sound in and out.
pkg_check_modules(JACK REQUIRED IMPORTED_TARGET GLOBAL jack)

# GTK for the X window ids behind wx windows.
pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
add_library(gtk::gtk3 ALIAS PkgConfig::GTK3)
