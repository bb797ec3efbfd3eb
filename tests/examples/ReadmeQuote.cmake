# The README's "The smallest driver" block must be the quoted part of
# examples/drivers/TinyMeter.h, character for character: the driver there is
# compiled and tested, the README block is not.
#   cmake -DREADME=README.md -DDRIVER=examples/drivers/TinyMeter.h -P ReadmeQuote.cmake

file(READ "${README}" readme)
file(READ "${DRIVER}" driver)

set(heading "### The smallest driver\n")
string(FIND "${readme}" "${heading}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "${README}: no heading \"### The smallest driver\"")
endif()
string(SUBSTRING "${readme}" ${at} -1 readme)
set(open "```cpp\n")
string(FIND "${readme}" "${open}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "${README}: no ```cpp block after \"The smallest driver\"")
endif()
string(LENGTH "${open}" skip)
math(EXPR at "${at} + ${skip}")
string(SUBSTRING "${readme}" ${at} -1 readme)
string(FIND "${readme}" "```\n" at)
if(at EQUAL -1)
  message(FATAL_ERROR "${README}: the block after \"The smallest driver\" is not closed")
endif()
string(SUBSTRING "${readme}" 0 ${at} block)

set(begin "// quoted from here\n")
set(end "// quoted to here\n")
string(FIND "${driver}" "${begin}" from)
string(FIND "${driver}" "${end}" to)
if(from EQUAL -1 OR to EQUAL -1 OR to LESS from)
  message(FATAL_ERROR "${DRIVER}: no \"quoted from here\" ... \"quoted to here\" lines")
endif()
string(LENGTH "${begin}" skip)
math(EXPR from "${from} + ${skip}")
math(EXPR length "${to} - ${from}")
string(SUBSTRING "${driver}" ${from} ${length} quoted)

if(NOT block STREQUAL quoted)
  message(FATAL_ERROR "The README block differs from ${DRIVER}; copy the quoted part of the "
                      "file into README.md.\n--- README.md:\n${block}--- ${DRIVER}:\n${quoted}")
endif()
message(STATUS "The README quotes ${DRIVER} exactly")
