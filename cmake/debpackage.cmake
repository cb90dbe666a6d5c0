# Run by CPack after it has installed the folder into its staging tree and
# before it packs: for the .deb, the Debian layout around /opt/valtorin. The
# settings become conffiles in /etc/valtorin with links in the folder (the
# program reads them beside itself); the program is linked as
# /usr/sbin/valtorin; the unit and valtorin-wait.service go to
# /lib/systemd/system,
# the manual page, the completion and the service user's sysusers.d entry to
# their places; the licence becomes the copyright file, with a changelog
# beside it. The marker valtorin.nt, with the data folder on its second line,
# makes the program in /opt/valtorin offer itself to systemd and write into
# /var/lib/valtorin, as the packaged unit runs it. Other generators are left
# as they are.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()

set(source ${CPACK_VALTORIN_SOURCE_DIR})
set(root ${CPACK_TEMPORARY_DIRECTORY})
set(folder ${root}/opt/valtorin)
if(NOT EXISTS ${folder}/valtorin)
  message(FATAL_ERROR "debpackage.cmake: no program in ${folder}")
endif()

# Installs one file with the given mode (644 or 755) under the root.
function(place from to mode)
  get_filename_component(dir ${root}/${to} DIRECTORY)
  file(MAKE_DIRECTORY ${dir})
  file(COPY_FILE ${from} ${root}/${to})
  if(mode STREQUAL 755)
    file(CHMOD ${root}/${to} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
         WORLD_READ WORLD_EXECUTE)
  else()
    file(CHMOD ${root}/${to} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  endif()
endfunction()

# A file compressed as Debian wants it: the most, with no name or time.
function(placegzip from to)
  place(${from} ${to} 644)
  execute_process(COMMAND gzip -9nf ${root}/${to} RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "debpackage.cmake: gzip ${to} failed")
  endif()
endfunction()

foreach(settings valtorin.ini servers.ini)
  place(${folder}/${settings} etc/valtorin/${settings} 644)
  file(REMOVE ${folder}/${settings})
  file(CREATE_LINK /etc/valtorin/${settings} ${folder}/${settings} SYMBOLIC)
endforeach()
place(${folder}/valtorin.service lib/systemd/system/valtorin.service 644)
place(${source}/packaging/valtorin-wait.service lib/systemd/system/valtorin-wait.service 644)
# The program on PATH, as the manual page and the completion name it; it
# finds its folder through the link.
file(MAKE_DIRECTORY ${root}/usr/sbin)
file(CREATE_LINK /opt/valtorin/valtorin ${root}/usr/sbin/valtorin SYMBOLIC)
placegzip(${folder}/valtorin.8 usr/share/man/man8/valtorin.8)
place(${source}/packaging/valtorin.bash-completion usr/share/bash-completion/completions/valtorin 644)
place(${source}/packaging/debian/sysusers.conf usr/lib/sysusers.d/valtorin.conf 644)
place(${source}/packaging/debian/lintian-overrides usr/share/lintian/overrides/valtorin 644)
file(REMOVE ${folder}/valtorin.service ${folder}/valtorin.8 ${folder}/LICENSE)

file(WRITE ${folder}/valtorin.nt
  "The presence of this file causes Valtorin to attempt to run as NT service.\r\nDataFolder=/var/lib/valtorin\r\nStatusFile=/run/valtorin/status\r\n")

# The copyright file in the machine-readable format, the licence's text
# indented below its name.
file(READ ${source}/LICENSE licence)
string(REGEX REPLACE "^MIT License\n\n[^\n]*\n\n" "" licence "${licence}")
string(REGEX REPLACE "\n\n" "\n.\n" licence "${licence}")
string(REGEX REPLACE "\n([^\n])" "\n \\1" licence "${licence}")
file(MAKE_DIRECTORY ${root}/usr/share/doc/valtorin)
file(WRITE ${root}/usr/share/doc/valtorin/copyright
  "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
  "Upstream-Name: valtorin\n"
  "\n"
  "Files: *\n"
  "Copyright: 2026 The Valtorin authors\n"
  "License: Expat\n"
  " ${licence}")

# A native package's changelog: this version, built from the tree.
string(TIMESTAMP stamp "%a, %d %b %Y %H:%M:%S +0000" UTC)
file(WRITE ${root}/changelog.tmp
  "valtorin (${CPACK_VALTORIN_VERSION}) unstable; urgency=medium\n\n"
  "  * Built from the Valtorin tree; see the README for what this version does.\n\n"
  " -- ${CPACK_DEBIAN_PACKAGE_MAINTAINER}  ${stamp}\n")
placegzip(${root}/changelog.tmp usr/share/doc/valtorin/changelog)
file(REMOVE ${root}/changelog.tmp)
