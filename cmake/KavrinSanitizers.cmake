# The scanner and its tests get ASan + UBSan in the test build. The launcher
# and the host tool stand-in never do: the launcher must link the C library only.
function(kavrin_sanitize target)
  if(KAVRIN_SANITIZE)
    target_compile_options(${target} PRIVATE -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    target_link_options(${target} PRIVATE -fsanitize=address,undefined)
  endif()
endfunction()

# A static library of the scanner: warnings and sanitizers in one go.
function(kavrin_library target)
  add_library(${target} STATIC ${ARGN})
  kavrin_warnings(${target})
  kavrin_sanitize(${target})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
endfunction()
