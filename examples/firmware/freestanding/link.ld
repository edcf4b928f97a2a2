/* One ELF image for QEMU to load: start-up code first, then the program,
 * its data, and a stack of its own. FIRMWARE_LOAD_ADDRESS, a RAM address of
 * the machine clear of the region image and of what QEMU itself puts in RAM
 * (the device tree), comes from the linker's command line (--defsym; see the
 * Makefile). QEMU loads every section where it is linked, .data included,
 * so nothing is copied at start-up; start.S clears .bss. */
ENTRY(_start)
SECTIONS
{
  . = FIRMWARE_LOAD_ADDRESS;
  .text : {
    KEEP(*(.text.start))
    *(.text .text.*)
  }
  .rodata : { *(.rodata .rodata.* .srodata .srodata.*) }
  .data : { *(.data .data.* .sdata .sdata.*) }
  .bss : {
    __bss_start = .;
    *(.bss .bss.* .sbss .sbss.* COMMON)
    __bss_end = .;
  }
  . = ALIGN(16);
  . += 0x10000;
  __stack_top = .;
  /DISCARD/ : { *(.comment) *(.note .note.*) *(.eh_frame .eh_frame_hdr) *(.MIPS.*) *(.reginfo)
                *(.pdr) *(.gnu.attributes) *(.riscv.attributes) }
}
