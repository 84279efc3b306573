if(TANDREL_SANITIZER STREQUAL "address")
    set(_flags -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
elseif(TANDREL_SANITIZER STREQUAL "thread")
    set(_flags -fsanitize=thread -fno-omit-frame-pointer)
elseif(TANDREL_SANITIZER)
    message(FATAL_ERROR "TANDREL_SANITIZER must be empty, address or thread")
endif()

# Line tables are all that a sanitizer report needs; full debug information only slows the
# build of these trees.
if(TANDREL_SANITIZER)
    add_compile_options(${_flags} -O1 -g1)
    add_link_options(${_flags})
endif()
