# Compiler and linker hardening of every build, as hardened desktop security software builds: stack
# protection, checked libc calls outside Debug, full RELRO with immediate binding, position-independent
# executables, and stricter warnings that the tree holds at zero.
#
# Left out: -Wshadow (GoogleTest's parameter-name macros declare the name our name generators use) and
# -Wuseless-cast / -Wnull-dereference (false alarms in Qt's inline headers).

option(NIVELLO_WERROR "Treat compiler warnings as errors (scripts/test sets it)" OFF)

add_compile_options(
    -Wall -Wextra -Wno-unused-parameter
    -Wformat=2 -Werror=format-security -Wmissing-format-attribute
    -Wcast-qual -Wcast-align -Wundef -Wpointer-arith
    "$<$<COMPILE_LANGUAGE:CXX>:-Wnon-virtual-dtor;-Woverloaded-virtual;-Wold-style-cast>"
    -fstack-protector-strong)

# _FORTIFY_SOURCE needs optimisation; Debian's compiler does not set it, others may, so define it anew.
add_compile_options("$<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")

add_link_options(-Wl,-z,relro,-z,now)
include(CheckPIESupported)
check_pie_supported()

if(NIVELLO_WERROR)
    add_compile_options(-Werror)
endif()
