# The ASan tree checks every byte the tests touch with AddressSanitizer, the framework's
# and the tests' own code included; UBSan, which at -O0 makes code half again as slow to
# compile, instruments only the code we ship (the product and the foundation library, in
# source/ and libs/): undefined behaviour in the framework or in a test's own code is not
# ours to find there. Those two folders add TANDREL_SANITIZER_OWN_CODE_FLAGS.
set(TANDREL_SANITIZER_OWN_CODE_FLAGS "")
if(TANDREL_SANITIZER STREQUAL "address")
    set(_flags -fsanitize=address -fno-omit-frame-pointer)
    set(_link_flags -fsanitize=address,undefined)
    set(TANDREL_SANITIZER_OWN_CODE_FLAGS -fsanitize=undefined -fno-sanitize-recover=undefined)
elseif(TANDREL_SANITIZER STREQUAL "thread")
    set(_flags -fsanitize=thread -fno-omit-frame-pointer)
    set(_link_flags ${_flags})
elseif(TANDREL_SANITIZER)
    message(FATAL_ERROR "TANDREL_SANITIZER must be empty, address or thread")
endif()

# Line tables are all that a sanitizer report needs; full debug information only slows the
# link of these trees (every test program carries the whole framework). Unoptimised code
# compiles in about half the time that -O1 takes under the sanitizers. The framework's
# recommended configuration flags (-g -O0 in a Debug tree) would come after these on every
# command line and win, so sanitizer trees leave them out (cmake/TandrelJuce.cmake).
if(TANDREL_SANITIZER)
    add_compile_options(${_flags} -O0 -g1)
    add_link_options(${_link_flags})
endif()
