# Bare-metal Arm (Debian's gcc-arm-none-eabi and libnewlib-arm-none-eabi). The CPU flags come
# from the project, per target.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER arm-none-eabi-gcc)
set(CMAKE_ASM_COMPILER arm-none-eabi-gcc)
# A test program could not link without a linker script.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
find_program(CMAKE_OBJCOPY arm-none-eabi-objcopy REQUIRED)
find_program(LORVANTELE_ARM_SIZE arm-none-eabi-size REQUIRED)

# Programs run on the build machine; libraries, headers and packages come from the target's
# root only (add the package's prefix to CMAKE_FIND_ROOT_PATH, or give <Package>_DIR).
set(CMAKE_FIND_ROOT_PATH /usr/lib/arm-none-eabi)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
