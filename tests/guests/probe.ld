/* Links the probe as one flat image that runs at 0x10000 (PROBE_IMAGE_BASE
 * in probe_layout.h) with probe_main at its first byte. */
ENTRY(probe_main)
SECTIONS
{
  . = 0x10000;
  .text : {
    KEEP(*(.text.probe_main))
    *(.text .text.*)
  }
  .rodata : { *(.rodata .rodata.* .srodata .srodata.* .sdata2 .sdata2.*) }
  .data : { *(.data .data.* .sdata .sdata.*) }
  .bss : { *(.bss .bss.* .sbss .sbss.* COMMON) }
  /DISCARD/ : { *(.comment) *(.note .note.*) *(.eh_frame .eh_frame_hdr) *(.MIPS.*) *(.reginfo) *(.pdr) *(.gnu.attributes)
              *(.ARM.exidx .ARM.exidx.* .ARM.extab .ARM.extab.*) }
}
