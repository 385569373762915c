# install.cmake: what `cmake --install` puts in place: the three shared
# libraries, their public C headers, the zamtab tool, a CMake package
# (find_package(zamtable) gives zamtable::zamtable, which brings
# zamtable::zamshare and zamtable::tabengine along), a pkg-config file and
# the application developer's reference (docs/api.md).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# Headers go to <includedir>/zamtable; consumers still write
# #include "zamtable.h" because that folder is their include directory.
set(ZAMTABLE_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/zamtable)
set(ZAMTABLE_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/zamtable)
set(ZAMTABLE_INSTALL_PKGCONFIGDIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

foreach(library zamtable zamshare tabengine)
  target_include_directories(${library} PUBLIC $<INSTALL_INTERFACE:${ZAMTABLE_INSTALL_INCLUDEDIR}>)
endforeach()

# The installed libraries find each other beside themselves ($ORIGIN):
# libzamtable needs libzamshare and libtabengine, and an application's own
# run path does not cover its libraries' dependencies.
set_target_properties(zamtable zamshare tabengine PROPERTIES INSTALL_RPATH "$ORIGIN")

install(TARGETS zamtable zamshare tabengine
  EXPORT zamtableTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
install(FILES
  ${PROJECT_SOURCE_DIR}/zamtable/include/zamtable.h
  ${PROJECT_SOURCE_DIR}/zamshare/zamshare.h
  ${PROJECT_SOURCE_DIR}/engine/tabengine.h
  DESTINATION ${ZAMTABLE_INSTALL_INCLUDEDIR} COMPONENT development)

# The CMake package: targets, config and version files.
install(EXPORT zamtableTargets
  NAMESPACE zamtable::
  FILE zamtableTargets.cmake
  DESTINATION ${ZAMTABLE_INSTALL_CMAKEDIR} COMPONENT development)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/zamtableConfig.cmake.in
  ${PROJECT_BINARY_DIR}/zamtableConfig.cmake
  INSTALL_DESTINATION ${ZAMTABLE_INSTALL_CMAKEDIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/zamtableConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${PROJECT_BINARY_DIR}/zamtableConfig.cmake
  ${PROJECT_BINARY_DIR}/zamtableConfigVersion.cmake
  DESTINATION ${ZAMTABLE_INSTALL_CMAKEDIR} COMPONENT development)

# The pkg-config file finds the prefix from its own place (${pcfiledir}),
# so it stays right whatever prefix `cmake --install --prefix` is given.
function(zamtable_pc_path variable dir)
  if(IS_ABSOLUTE ${dir})
    set(${variable} ${dir} PARENT_SCOPE)
  else()
    set(${variable} "\${prefix}/${dir}" PARENT_SCOPE)
  endif()
endfunction()
if(IS_ABSOLUTE ${ZAMTABLE_INSTALL_PKGCONFIGDIR})
  set(ZAMTABLE_PC_PREFIX ${CMAKE_INSTALL_PREFIX})
else()
  file(RELATIVE_PATH ZAMTABLE_PC_UP /root/${ZAMTABLE_INSTALL_PKGCONFIGDIR} /root)
  string(REGEX REPLACE "/$" "" ZAMTABLE_PC_UP ${ZAMTABLE_PC_UP})
  set(ZAMTABLE_PC_PREFIX "\${pcfiledir}/${ZAMTABLE_PC_UP}")
endif()
zamtable_pc_path(ZAMTABLE_PC_LIBDIR ${CMAKE_INSTALL_LIBDIR})
zamtable_pc_path(ZAMTABLE_PC_INCLUDEDIR ${ZAMTABLE_INSTALL_INCLUDEDIR})
configure_file(${CMAKE_CURRENT_LIST_DIR}/zamtable.pc.in ${PROJECT_BINARY_DIR}/zamtable.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/zamtable.pc
  DESTINATION ${ZAMTABLE_INSTALL_PKGCONFIGDIR} COMPONENT development)

# The application developer's reference, beside the other documentation.
install(FILES ${PROJECT_SOURCE_DIR}/docs/api.md
  DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT development)

# The table tool, when it is built.
if(TARGET zamtab)
  # The installed tool finds the libraries beside it, wherever the prefix.
  file(RELATIVE_PATH ZAMTAB_LIB_FROM_BIN ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
  set_target_properties(zamtab PROPERTIES INSTALL_RPATH "$ORIGIN/${ZAMTAB_LIB_FROM_BIN}")
  install(TARGETS zamtab RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
  # Its man page (made from its --help) and its bash completion.
  install(FILES $<TARGET_FILE_DIR:zamtab>/zamtab.1
    DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT runtime)
  install(FILES ${PROJECT_SOURCE_DIR}/tools/zamtab-completion.bash
    DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME zamtab
    COMPONENT runtime)
endif()
