/* One code resource: the start-up code first, then all code and constants,
 * everything PC-relative. The programs have no writable globals: a data or
 * bss section means a program grew one, and the link refuses it. */
OUTPUT_FORMAT("elf32-m68k")
ENTRY(_start)
SECTIONS
{
    . = 0;
    .text : {
        KEEP(*(.text.start))
        *(.text .text.*)
        *(.rodata .rodata.*)
        . = ALIGN(2);
    }
    .data : { *(.data .data.* .sdata .sdata.*) }
    .bss : { *(.bss .bss.* .sbss .sbss.* COMMON) }
    /DISCARD/ : { *(.comment) *(.note.*) *(.eh_frame) *(.got) *(.got.plt) }
}
ASSERT(SIZEOF(.data) == 0, "handheld programs keep no writable globals (.data)");
ASSERT(SIZEOF(.bss) == 0, "handheld programs keep no writable globals (.bss)");
ASSERT(SIZEOF(.text) < 32768, "a code resource must stay below 32 KB");
