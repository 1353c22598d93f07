# Builds a relocatable Z80 player resource from its assembly source (run with cmake -P).
#
#   -DPASMO=<assembler> -DSOURCE=<file.asm> -DTURBO=<0|1> -DSYMBOL=<C++ array name>
#   -DOUTPUT=<generated .cpp> -DWORK=<folder for the assemblies>
#
# The player is assembled for address 0 and for a second address; the bytes that differ are the
# ones that move with the load address: whole 16-bit words (they differ by the distance between
# the two addresses) and single low bytes of addresses (they differ by its low byte). Any other
# difference fails the build. A third assembly, for an address with carries in both bytes, must
# then equal the address-0 image relocated by the derived lists, or the build fails too.
#
# The player refers to its own addresses only through whole words or low bytes: the high byte of
# an address alone cannot be relocated from two assemblies (its low byte, which decides the carry,
# is not in the code), so the list of high bytes is always empty.
#
# Resource layout, words little-endian: code length L, variables length V, the L code bytes
# assembled for address 0, the word offsets ended by 0xFFFF, the low-byte offsets ended by 0xFFFF,
# the (offset, value) pairs of high bytes ended by the offset 0xFFFF.

cmake_minimum_required(VERSION 3.25)

set(kSecondOrigin 769)   # 0x0301: the low byte and the high byte both move, by different amounts
set(kCheckOrigin 49407)  # 0xC0FF: relocating to it carries from the low byte into the high byte

function(assemble origin out)
  execute_process(
    COMMAND "${PASMO}" --alocal --equ ORIGIN=${origin} --equ TURBO=${TURBO} "${SOURCE}"
            "${WORK}/${out}.bin" "${WORK}/${out}.sym"
    RESULT_VARIABLE rc OUTPUT_VARIABLE log ERROR_VARIABLE log)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "pasmo failed on ${SOURCE} (origin ${origin}):\n${log}")
  endif()
endfunction()

# The bytes of a binary file as a list of decimal numbers.
function(read_bytes file outVar)
  file(READ "${file}" hex HEX)
  string(REGEX MATCHALL ".." pairs "${hex}")
  set(bytes "")
  foreach(p IN LISTS pairs)
    math(EXPR b "0x${p}")
    list(APPEND bytes ${b})
  endforeach()
  set(${outVar} "${bytes}" PARENT_SCOPE)
endfunction()

file(MAKE_DIRECTORY "${WORK}")
assemble(0 origin0)
assemble(${kSecondOrigin} origin1)
assemble(${kCheckOrigin} check)
read_bytes("${WORK}/origin0.bin" code)
read_bytes("${WORK}/origin1.bin" moved)
read_bytes("${WORK}/check.bin" expected)
list(LENGTH code length)
list(LENGTH moved movedLength)
list(LENGTH expected expectedLength)
if(NOT length EQUAL movedLength OR NOT length EQUAL expectedLength)
  message(FATAL_ERROR "${SOURCE}: the assemblies for different addresses differ in length")
endif()
if(length GREATER_EQUAL 65535)
  message(FATAL_ERROR "${SOURCE}: the player does not fit")
endif()

file(STRINGS "${WORK}/origin0.sym" varsLine REGEX "^VarsLength[ \t]")
if(NOT varsLine MATCHES "EQU[ \t]+0*([0-9A-Fa-f]+)H")
  message(FATAL_ERROR "${SOURCE}: no VarsLength symbol")
endif()
math(EXPR varsLength "0x${CMAKE_MATCH_1}")

# Derive the relocations.
math(EXPR lowDelta "${kSecondOrigin} % 256")
set(words "")
set(lowBytes "")
set(i 0)
while(i LESS length)
  list(GET code ${i} a)
  list(GET moved ${i} b)
  if(a EQUAL b)
    math(EXPR i "${i} + 1")
    continue()
  endif()
  math(EXPR next "${i} + 1")
  set(isWord FALSE)
  if(next LESS length)
    list(GET code ${next} ah)
    list(GET moved ${next} bh)
    math(EXPR diff "((${bh} * 256 + ${b}) - (${ah} * 256 + ${a}) + 65536) % 65536")
    if(diff EQUAL kSecondOrigin)
      set(isWord TRUE)
    endif()
  endif()
  if(isWord)
    list(APPEND words ${i})
    math(EXPR i "${i} + 2")
    continue()
  endif()
  math(EXPR diff "(${b} - ${a} + 256) % 256")
  if(diff EQUAL lowDelta)
    list(APPEND lowBytes ${i})
    math(EXPR i "${i} + 1")
    continue()
  endif()
  message(FATAL_ERROR
    "${SOURCE}: byte ${i} changes with the load address in a way that cannot be relocated")
endwhile()

# Check: relocate to kCheckOrigin and compare with the assembly for that address.
set(relocated ${code})
math(EXPR checkLow "${kCheckOrigin} % 256")
foreach(w IN LISTS words)
  math(EXPR h "${w} + 1")
  list(GET relocated ${w} lo)
  list(GET relocated ${h} hi)
  math(EXPR v "(${hi} * 256 + ${lo} + ${kCheckOrigin}) % 65536")
  math(EXPR lo "${v} % 256")
  math(EXPR hi "${v} / 256")
  list(REMOVE_AT relocated ${w})
  list(INSERT relocated ${w} ${lo})
  list(REMOVE_AT relocated ${h})
  list(INSERT relocated ${h} ${hi})
endforeach()
foreach(o IN LISTS lowBytes)
  list(GET relocated ${o} v)
  math(EXPR v "(${v} + ${checkLow}) % 256")
  list(REMOVE_AT relocated ${o})
  list(INSERT relocated ${o} ${v})
endforeach()
if(NOT relocated STREQUAL expected)
  message(FATAL_ERROR "${SOURCE}: the relocated image differs from the assembly for ${kCheckOrigin}")
endif()

# The resource.
set(resource "")
macro(add_word v)
  math(EXPR _lo "(${v}) % 256")
  math(EXPR _hi "(${v}) / 256")
  list(APPEND resource ${_lo} ${_hi})
endmacro()
add_word(${length})
add_word(${varsLength})
list(APPEND resource ${code})
foreach(w IN LISTS words)
  add_word(${w})
endforeach()
add_word(65535)
foreach(o IN LISTS lowBytes)
  add_word(${o})
endforeach()
add_word(65535)
add_word(65535)

set(text "")
set(column 0)
foreach(b IN LISTS resource)
  string(APPEND text "${b},")
  math(EXPR column "${column} + 1")
  if(column EQUAL 24)
    string(APPEND text "\n")
    set(column 0)
  endif()
endforeach()
list(LENGTH resource resourceLength)
list(LENGTH words wordCount)
list(LENGTH lowBytes lowCount)
file(WRITE "${OUTPUT}.tmp"
"// Generated from ${SOURCE} by cmake/z80_player_resource.cmake; do not edit.
// Code ${length} bytes, variables ${varsLength} bytes, ${wordCount} relocated words, ${lowCount} relocated low bytes.
#include <cstddef>
#include <cstdint>

namespace nebrix {

extern const uint8_t ${SYMBOL}[];
extern const size_t ${SYMBOL}Size;
const uint8_t ${SYMBOL}[] = {
${text}
};
const size_t ${SYMBOL}Size = ${resourceLength};

}  // namespace nebrix
")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
