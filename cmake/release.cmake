# The release, read from the first entry of debian/changelog and nowhere else, so that the
# package, the programs and the AppStream metadata cannot disagree: ISOTERRA_VERSION and
# ISOTERRA_RELEASE_DATE (YYYY-MM-DD, from the entry's date as Debian writes it, "Fri, 25 Dec
# 2026 ..."). Run as a script, `cmake -P cmake/release.cmake` prints the version, for scripts/.
set(changelog ${CMAKE_CURRENT_LIST_DIR}/../debian/changelog)
file(STRINGS ${changelog} changelogHead LIMIT_COUNT 1)
if(NOT changelogHead MATCHES "^isoterra \\(([0-9][0-9A-Za-z.+~-]*)\\) ")
  message(FATAL_ERROR "isoterra: debian/changelog does not start with \"isoterra (VERSION) \": ${changelogHead}")
endif()
set(ISOTERRA_VERSION ${CMAKE_MATCH_1})

file(STRINGS ${changelog} changelogTrailer REGEX "^ -- " LIMIT_COUNT 1)
if(NOT changelogTrailer MATCHES ", ([0-9]+) ([A-Z][a-z][a-z]) ([0-9][0-9][0-9][0-9]) ")
  message(FATAL_ERROR "isoterra: no date in debian/changelog's first entry: ${changelogTrailer}")
endif()
set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
list(FIND months ${CMAKE_MATCH_2} month)
math(EXPR month "${month} + 1" OUTPUT_FORMAT DECIMAL)
string(LENGTH "${month}" length)
if(length EQUAL 1)
  set(month 0${month})
endif()
set(day ${CMAKE_MATCH_1})
string(LENGTH "${day}" length)
if(length EQUAL 1)
  set(day 0${day})
endif()
set(ISOTERRA_RELEASE_DATE ${CMAKE_MATCH_3}-${month}-${day})

if(CMAKE_SCRIPT_MODE_FILE)
  execute_process(COMMAND ${CMAKE_COMMAND} -E echo "${ISOTERRA_VERSION}")
else()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${changelog})
endif()
