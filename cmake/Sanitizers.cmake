# AddressSanitizer and UndefinedBehaviorSanitizer over everything built here
# (scripts/test --sanitize): any report ends the program that made it.
option(PATCHFIELD_SANITIZE "Build with -fsanitize=address,undefined" OFF)
if(PATCHFIELD_SANITIZE)
  # -O1 and line tables: quick to build, fast enough to run, reports with lines.
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer -O1 -g1)
  add_link_options(-fsanitize=address,undefined)
endif()
