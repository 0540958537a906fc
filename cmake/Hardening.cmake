# Debian's hardening flags (dpkg-buildflags with hardening=+all on Debian 12) for every program
# of the build, the packaged ones included: fortified libc calls, a stack protector, read-only
# relocations bound at start. _FORTIFY_SOURCE needs optimisation, so a Debug build goes without
# it; the sanitizer and fuzzing builds bring their own instrumentation instead.
option(VENTRA_HARDENING "Build with Debian's hardening flags" ON)
if(VENTRA_HARDENING AND NOT VENTRA_SANITIZE AND NOT VENTRA_FUZZ)
  add_compile_definitions($<$<NOT:$<CONFIG:Debug>>:_FORTIFY_SOURCE=2>)
  add_compile_options(-fstack-protector-strong -Wformat -Werror=format-security -Wdate-time)
  add_link_options(-Wl,-z,relro -Wl,-z,now)
endif()
