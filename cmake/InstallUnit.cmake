# Run by "cmake --install": writes the systemd units with the paths of this installation, so a
# "--prefix" given at install time is the one the units name.
set(prefix "${CMAKE_INSTALL_PREFIX}")
set(ZEV_BINDIR "${prefix}/${ZEV_INSTALL_BINDIR}")
set(ZEV_CONFDIR "${prefix}/${ZEV_INSTALL_CONFDIR}")
set(ZEV_PANEL_CONFDIR "${prefix}/${ZEV_INSTALL_PANEL_CONFDIR}")
set(ZEV_DOCDIR "${prefix}/${ZEV_INSTALL_DOCDIR}")
set(ZEV_SYSUSERSDIR "${prefix}/lib/sysusers.d")
set(unit_dir "$ENV{DESTDIR}${prefix}/lib/systemd/system")
file(MAKE_DIRECTORY "${unit_dir}")
foreach(unit zevserver@.service zevpanel.service)
  configure_file("${ZEV_SOURCE_DIR}/dist/${unit}.in" "${unit_dir}/${unit}" @ONLY)
  message(STATUS "Installing: ${unit_dir}/${unit}")
  # Listed in install_manifest.txt like every other installed file, for uninstalling.
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${unit_dir}/${unit}")
endforeach()
