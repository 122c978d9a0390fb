# Build-wide settings for the device's binaries: 64-bit time on 32-bit targets, and the
# hardening every product build gets. Included once, from the top-level list, before any target.

# The year 2038: on a 32-bit target glibc's time_t, off_t, struct stat and semid_ds are 32-bit
# unless asked otherwise, so past 2038 time() fails, stat() fails with EOVERFLOW and a
# semaphore's sem_otime wraps negative. A 64-bit target has 64-bit time already and the flags
# change nothing there. The shared records hold none of these types: their layout checks pass
# with either choice (tests/store), so a daemon built without the flags shares them.
option(TIME64 "64-bit time_t and off_t on 32-bit targets (-D_TIME_BITS=64)" ON)
if(TIME64 AND CMAKE_SIZEOF_VOID_P EQUAL 4)
  add_compile_definitions(_FILE_OFFSET_BITS=64 _TIME_BITS=64)
endif()

# Hardening, for every build but the sanitizers' (their run-time replaces the fortified calls
# and the stack checks with its own):
#   stack protector on every function with an array or an address taken;
#   fortified libc calls (level 3: sizes known only at run time too; GCC 12 and glibc 2.34);
#   stack clash protection (a large frame is touched page by page);
#   read-only relocations resolved at start (full RELRO), a non-executable stack;
#   position-independent executables, so the dynamic programs load at a random address.
# The static build's one executable stays position-dependent: Debian 12's armhf toolchain has
# no static-PIE start file (rcrt1.o), so -static-pie cannot link there (docs/deploy.md).
option(HARDENING "Stack protector, fortified calls, full RELRO, PIE" ON)
if(HARDENING AND NOT ENABLE_SANITIZERS AND NOT FUZZING)
  include(CheckCSourceCompiles)
  set(fortify_level 3)
  check_c_source_compiles("
    #if !defined(__GNUC__) || (!defined(__clang__) && __GNUC__ < 12)
    #error no level 3
    #endif
    int main(void) { return 0; }" HARDENING_FORTIFY_3)
  if(NOT HARDENING_FORTIFY_3)
    set(fortify_level 2)
  endif()
  # Fortification needs the optimiser; a Debug build gets the rest.
  add_compile_options(
    -fstack-protector-strong -fstack-clash-protection
    $<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE>
    $<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=${fortify_level}>)
  add_link_options(-Wl,-z,relro,-z,now,-z,noexecstack)

  include(CheckPIESupported)
  check_pie_supported(LANGUAGES C CXX)
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
endif()
