# Installing Quarlo (cmake --install, paths from GNUInstallDirs) and its Debian package
# (cpack -G DEB, see `make deb`): the binary, the man page, the systemd unit, the
# logrotate file, the example configuration and the documentation. The package is
# configured with CMAKE_INSTALL_PREFIX=/usr, which puts the configuration in /etc and
# the data and log directories under /var.
include(GNUInstallDirs)

set(QUARLO_CONFIG_FILE ${CMAKE_INSTALL_FULL_SYSCONFDIR}/quarlo/quarlo.toml)
set(QUARLO_DATA_DIR ${CMAKE_INSTALL_FULL_LOCALSTATEDIR}/lib/quarlo)
set(QUARLO_LOG_DIR ${CMAKE_INSTALL_FULL_LOCALSTATEDIR}/log/quarlo)
set(QUARLO_SYSTEMD_UNIT_DIR ${CMAKE_INSTALL_PREFIX}/lib/systemd/system
    CACHE PATH "Where the systemd unit is installed")
set(QUARLO_PACKAGE_MAINTAINER "Quarlo developers <quarlo@example.org>"
    CACHE STRING "Maintainer field of the Debian package")

set(pkg ${CMAKE_SOURCE_DIR}/packaging)
set(gen ${CMAKE_BINARY_DIR}/packaging)
foreach(file quarlo.service quarlo.logrotate quarlo.toml changelog
             debian/postinst debian/postrm debian/conffiles)
  configure_file(${pkg}/${file}.in ${gen}/${file} @ONLY)
endforeach()
configure_file(${pkg}/debian/prerm ${gen}/debian/prerm COPYONLY)

# Manual pages and changelogs are installed compressed, as Debian requires.
set(compressed)
foreach(pair "${CMAKE_SOURCE_DIR}/man/quarlo.1|quarlo.1.gz" "${gen}/changelog|changelog.gz")
  string(REPLACE "|" ";" pair "${pair}")
  list(GET pair 0 in)
  list(GET pair 1 out)
  add_custom_command(OUTPUT ${gen}/${out}
    COMMAND gzip -9nc ${in} > ${gen}/${out}
    DEPENDS ${in})
  list(APPEND compressed ${gen}/${out})
endforeach()
add_custom_target(quarlo_compressed_docs ALL DEPENDS ${compressed})

install(TARGETS quarlo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${gen}/quarlo.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${gen}/quarlo.service DESTINATION ${QUARLO_SYSTEMD_UNIT_DIR})
install(FILES ${gen}/quarlo.logrotate DESTINATION ${CMAKE_INSTALL_FULL_SYSCONFDIR}/logrotate.d
        RENAME quarlo)
install(FILES ${gen}/quarlo.toml DESTINATION ${CMAKE_INSTALL_FULL_SYSCONFDIR}/quarlo)
install(FILES ${pkg}/copyright ${gen}/changelog.gz README.md docs/configuration.md
              docs/deployment.md docs/clients.md
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quarlo)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${QUARLO_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "simple, filesystem-backed S3-compatible object storage server")
# CPack writes the summary as the first line of the description, then these lines.
set(CPACK_PACKAGE_DESCRIPTION
    "Quarlo serves directories as S3 buckets: each object is a plain file. Ordinary
S3 tools and SDKs talk to it over HTTP or HTTPS with AWS Signature V4.

This package runs it as a hardened systemd service under its own user.")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${gen}/debian/postinst ${gen}/debian/prerm ${gen}/debian/postrm ${gen}/debian/conffiles)
include(CPack)
