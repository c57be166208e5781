# The layering of src/ (ARCHITECTURE.md): for each folder, the folders it
# may include, and the include root that holds only those. Used by the
# build and by the check that proves it refuses a breach (tests/layering).
# core/records.h brings mq/mqexit.h, so a folder that may include core/
# sees mq/ too.
set(TSRN_LAYERS
  "platform:"
  "mq:"
  "core:mq"
  "locks:core,mq,platform"
  "log:locks,core,mq,platform"
  "checks:log,core,mq,platform"
  "limit:locks,log,core,mq,platform"
  "config:checks,log,core,mq,platform"
  "keeper:mq,platform,limit"
  "exit:config,limit,checks,log,locks,core,mq,platform")

# tsrn_layer_allowed(FOLDER OUT): the folders FOLDER may include, into OUT.
function(tsrn_layer_allowed folder out)
  foreach(entry ${TSRN_LAYERS})
    string(REPLACE ":" ";" parts "${entry}")
    list(GET parts 0 name)
    if(name STREQUAL folder)
      string(FIND "${entry}" ":" colon)
      math(EXPR colon "${colon} + 1")
      string(SUBSTRING "${entry}" ${colon} -1 allowed)
      string(REPLACE "," ";" allowed "${allowed}")
      set(${out} ${allowed} PARENT_SCOPE)
      return()
    endif()
  endforeach()
  message(FATAL_ERROR "no layer ${folder} in cmake/layers.cmake")
endfunction()

# tsrn_layer_root(SRC FOLDER OUT): makes the include root of FOLDER under
# the build tree (layers/FOLDER), holding links to SRC/FOLDER and to the
# folders it may include, and nothing else; its path into OUT.
function(tsrn_layer_root src folder out)
  tsrn_layer_allowed(${folder} allowed)
  set(root ${CMAKE_BINARY_DIR}/layers/${folder})
  file(REMOVE_RECURSE ${root})
  file(MAKE_DIRECTORY ${root})
  foreach(seen ${folder} ${allowed})
    file(CREATE_LINK ${src}/${seen} ${root}/${seen} SYMBOLIC)
  endforeach()
  set(${out} ${root} PARENT_SCOPE)
endfunction()
