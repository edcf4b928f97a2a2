/* One ELF image: start-up code first, then the probe, then a stack of its
 * own. PROBE_LOAD_ADDRESS is given on the linker's command line
 * (--defsym), a RAM address of the machine clear of the region image and of
 * what QEMU itself puts in RAM. */
ENTRY(_start)
SECTIONS
{
  . = PROBE_LOAD_ADDRESS;
  .text : {
    KEEP(*(.text.start))
    *(.text .text.*)
  }
  .rodata : { *(.rodata .rodata.* .srodata .srodata.*) }
  .data : { *(.data .data.* .sdata .sdata.*) }
  .bss : { *(.bss .bss.* .sbss .sbss.* COMMON) }
  . = ALIGN(16);
  . += 0x4000;
  probe_stack_top = .;
  /DISCARD/ : { *(.comment) *(.note .note.*) *(.eh_frame .eh_frame_hdr) *(.MIPS.*) *(.reginfo) *(.pdr) *(.gnu.attributes) *(.riscv.attributes) }
}
