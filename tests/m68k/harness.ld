ENTRY(_start)
SECTIONS
{
  . = 0x2000;
  .all : { *(.all) }
  /DISCARD/ : { *(.note*) *(.comment) }
}
