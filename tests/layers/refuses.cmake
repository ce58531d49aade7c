# cmake -DCHECK=<CheckLayers.cmake> -DWORK=<folder> -P refuses.cmake
# The layer check over small trees: one that keeps the table passes; an include that points
# down the table, a folder the table does not list and a listed folder that is gone each fail
# with their own line, and the check says nothing about what is not ours.
file(REMOVE_RECURSE ${WORK})

function(tree name)
  set(root ${WORK}/${name})
  file(WRITE ${root}/README.md "# T\n\n## Layout\n\n| folder | what |\n|---|---|\n")
  file(APPEND ${root}/README.md "| `src/low` | below |\n| `src/mid` | between |\n| `src/high` | above |\n")
  file(APPEND ${root}/README.md "| `ui/` | not src |\n")
  file(WRITE ${root}/src/low/a.h "#pragma once\n#include <vector>\n#include \"embedded/blob.h\"\n")
  file(WRITE ${root}/src/low/sub/b.cpp "#include \"low/a.h\"\n#include \"b.h\"\n")
  file(WRITE ${root}/src/mid/c.h "#pragma once\n#include \"low/sub/b.h\"\n#include <fmt/format.h>\n")
  file(WRITE ${root}/src/high/d.cpp "#include \"mid/c.h\"\n#include \"low/a.h\"\n#include \"high/d.h\"\n")
  set(root ${root} PARENT_SCOPE)
endfunction()

function(expect name outcome text)
  execute_process(COMMAND ${CMAKE_COMMAND} -DROOT=${WORK}/${name} -P ${CHECK}
                  RESULT_VARIABLE result ERROR_VARIABLE err OUTPUT_VARIABLE out)
  if(outcome STREQUAL "pass" AND NOT result EQUAL 0)
    message(FATAL_ERROR "${name}: refused a tree that keeps the table:\n${err}")
  endif()
  if(outcome STREQUAL "fail")
    if(result EQUAL 0)
      message(FATAL_ERROR "${name}: passed, expected a refusal naming: ${text}")
    endif()
    string(FIND "${err}" "${text}" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "${name}: refused, but without \"${text}\":\n${err}")
    endif()
  endif()
endfunction()

tree(keeps)
expect(keeps pass "")

tree(upward)
file(APPEND ${root}/src/low/a.h "#include \"mid/c.h\"\n")
expect(upward fail "src/low/a.h includes mid/c.h: src/mid is listed below src/low")

tree(upward_from_subfolder)
file(APPEND ${root}/src/low/sub/b.cpp "#  include <high/d.h>\n")
expect(upward_from_subfolder fail "src/low/sub/b.cpp includes high/d.h: src/high is listed below src/low")

tree(unlisted)
file(WRITE ${root}/src/extra/e.cpp "#include \"low/a.h\"\n")
expect(unlisted fail "src/extra is not in the README's layout table (src/extra/e.cpp)")

tree(gone)
file(REMOVE_RECURSE ${root}/src/mid)
file(WRITE ${root}/src/high/d.cpp "#include \"low/a.h\"\n")
expect(gone fail "the README lists src/mid, which does not exist")
