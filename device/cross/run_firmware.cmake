# Runs a firmware under qemu-system-arm with semihosting and compares what it prints with the
# expected output, byte for byte.
# -DQEMU=qemu-system-arm -DMACHINE=<board> -DFIRMWARE=<elf> -DEXPECTED=<file>
execute_process(COMMAND ${QEMU} -M ${MACHINE} -nographic -semihosting-config enable=on,target=native
                        -kernel ${FIRMWARE}
                TIMEOUT 60 RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
file(READ ${EXPECTED} expected)
if(NOT status EQUAL 0 OR NOT out STREQUAL expected)
  message(FATAL_ERROR "${FIRMWARE} on ${MACHINE}: status ${status}\n--- printed:\n${out}${err}\n--- expected:\n${expected}")
endif()
message("${out}")
