| Start-up code: the first bytes of code resource 1, where the system enters
| the program. It asks the system for the launch (SysAppStartup), calls
| PilotMain (cmd, cmdPBP, launchFlags) and hands the launch back
| (SysAppExit). The programs keep no global variables, so there is nothing
| to copy or relocate; code and constants are reached PC-relative.

    .section .text.start,"ax",@progbits
    .globl _start
    .type _start,@function
_start:
    movem.l %d2-%d7/%a2-%a6,-(%sp)
    lea -12(%sp),%sp            | appInfoP, prevGlobalsP, globalsPtr
    pea 8(%sp)                  | &globalsPtr
    pea 8(%sp)                  | &prevGlobalsP (now 4 further away)
    pea 8(%sp)                  | &appInfoP
    trap #15
    .word 0xA08F                | SysAppStartup
    lea 12(%sp),%sp
    tst.w %d0
    bne.s 2f
    move.l (%sp),%a0            | SysAppInfoType
    move.w 6(%a0),-(%sp)        | launchFlags
    move.l 2(%a0),-(%sp)        | cmdPBP
    move.w 0(%a0),-(%sp)        | cmd
    bsr.w PilotMain
    lea 8(%sp),%sp
    move.l %d0,%d7              | PilotMain's result
    move.l 8(%sp),-(%sp)        | globalsPtr
    move.l 8(%sp),-(%sp)        | prevGlobalsP
    move.l 8(%sp),-(%sp)        | appInfoP
    trap #15
    .word 0xA090                | SysAppExit
    lea 12(%sp),%sp
    move.l %d7,%d0
    bra.s 3f
2:  moveq #-1,%d0
3:  lea 12(%sp),%sp
    movem.l (%sp)+,%d2-%d7/%a2-%a6
    rts
    .size _start,.-_start

    .section .note.GNU-stack,"",@progbits
