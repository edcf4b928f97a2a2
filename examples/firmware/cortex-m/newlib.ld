/*
 * newlib.ld - the memory of QEMU's mps2-an385 (a Cortex-M3) for firmware
 * linked with newlib, which ships no linker script for it: code in SSRAM1
 * at 0x00000000 (where the core reads its vector table at reset), data,
 * .bss, the heap and the stack in SSRAM2 and 3 at 0x20000000. QEMU loads
 * every section where it is linked, .data included, so nothing is copied
 * at start-up (on a board with flash, .data would be loaded into flash and
 * copied to RAM); newlib's crt0 clears .bss (__bss_start__ to __bss_end__)
 * and starts its heap at __end__.
 */
MEMORY
{
  code (rx) : ORIGIN = 0x00000000, LENGTH = 4M
  ram (rwx) : ORIGIN = 0x20000000, LENGTH = 4M
}
ENTRY(_start)
SECTIONS
{
  .text : {
    KEEP(*(.vectors))
    *(.text .text.*)
    KEEP(*(.init))
    KEEP(*(.fini))
    *(.rodata .rodata.*)
    . = ALIGN(4);
    __preinit_array_start = .;
    KEEP(*(.preinit_array))
    __preinit_array_end = .;
    __init_array_start = .;
    KEEP(*(SORT(.init_array.*)))
    KEEP(*(.init_array))
    __init_array_end = .;
    __fini_array_start = .;
    KEEP(*(SORT(.fini_array.*)))
    KEEP(*(.fini_array))
    __fini_array_end = .;
  } > code
  .ARM.exidx : { *(.ARM.exidx .ARM.exidx.*) } > code
  .data : { *(.data .data.*) } > ram
  .bss (NOLOAD) : {
    . = ALIGN(4);
    __bss_start__ = .;
    *(.bss .bss.*)
    *(COMMON)
    . = ALIGN(4);
    __bss_end__ = .;
  } > ram
  __end__ = .;
  end = .;
  __stack = ORIGIN(ram) + LENGTH(ram);
}
